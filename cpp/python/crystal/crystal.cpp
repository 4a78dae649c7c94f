// korvalin.crystal: the UnitCell class, the argument readers the
// crystallographic bindings share, and the submodule's one filler.
#include "python/common/arguments.hpp"
#include "python/crystal/crystal.hpp"

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/diagnostic/registry.hpp"
#include "core/util/float_format.hpp"
#include "core/util/numeric_buffer.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/input_file.hpp"
#include "python/bindings.hpp"
#include "python/root/structure.hpp"
#include "xtal/reflection/binning.hpp"

namespace nb = nanobind;

namespace korvalin::python::crystal {

using geometry::argument;

namespace {

// The cell's transform; a refusal names the lengths and angles it was given.
xtal::CellTransform cell_transform(const core::UnitCell& cell) {
    // The result holds either a transform or a diagnostic, so it must be tested before it is
    // dereferenced. The error is moved out because this function ends here and nothing reads it
    // again.
    auto transform = xtal::CellTransform::make(cell);
    if (!transform) {
        throw error::from_diagnostic(std::move(transform.error())
                                         .with_context("lengths", triple_text({cell.a, cell.b, cell.c}))
                                         .with_context("angles", triple_text({cell.alpha, cell.beta, cell.gamma})));
    }
    return *transform;
}

}  // namespace

// The cell and its transform are stored together, so the transform is worked out once and the
// coordinate and spacing methods reuse it. A cell that cell_transform refuses throws before any
// Python object exists.
nb::object unit_cell(const core::UnitCell& cell) { return nb::cast(PyUnitCell{cell, cell_transform(cell)}); }

// The six values are read as the three lengths and then the three angles, the same order the
// Python constructor fills.
nb::object unit_cell(const std::array<double, 6>& p) {
    return unit_cell(core::UnitCell{p[0], p[1], p[2], p[3], p[4], p[5]});
}

// Joins the three values with ", " inside square brackets. The error context and the UnitCell repr
// both use it, so a refused cell reads the same way as a printed one.
std::string triple_text(const std::array<double, 3>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) out += ", ";
        out += core::format_float_debug(values[i]);
    }
    out += "]";
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    core::contract::append_debug_quoted(out, text);
    return out;
}

const PyStructure& structure_argument(nb::handle value, const char* name) {
    return instance_argument<PyStructure>(value, name, "a Structure");
}

const PyUnitCell& cell_argument(nb::handle value, const char* name) {
    return instance_argument<PyUnitCell>(value, name, "a UnitCell");
}

namespace {

// The items of a sequence of exactly three elements.
std::array<nb::object, 3> three_items(nb::handle value, const char* name) {
    // Strings and bytes satisfy the sequence protocol, so "abc" would otherwise pass as three
    // items. They are turned away here, before the length is looked at.
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || !PySequence_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of three numbers", name);
        throw nb::python_error();
    }
    // Asking for the size can run the object's own __len__, which may raise. A negative result
    // means a Python exception is already set, and it is passed on unchanged.
    Py_ssize_t n = PySequence_Size(value.ptr());
    if (n < 0) throw nb::python_error();
    if (n != 3) {
        PyErr_Format(PyExc_ValueError, "expected a sequence of length 3 (got %zd)", n);
        throw nb::python_error();
    }
    std::array<nb::object, 3> items;
    for (Py_ssize_t i = 0; i < 3; ++i) {
        // PySequence_GetItem returns a new reference, so steal takes ownership without a second
        // increment. A null result carries the exception raised by the object's own item access.
        items[i] = nb::steal(PySequence_GetItem(value.ptr(), i));
        if (!items[i].is_valid()) throw nb::python_error();
    }
    return items;
}

}  // namespace

// Tries a fast path without calling user code, then falls back to a general path. The fast path
// raises nothing itself: whatever it can't take is read again by the general path, which either
// accepts it or produces the error.
std::array<double, 3> three_vector(nb::handle value, const char* name) {
    // The common forms first: a list or tuple of three floats or ints.
    PyObject* o = value.ptr();
    // The exact type tests come first because PySequence_Fast_GET_SIZE is valid only for a list or
    // tuple. Subclasses are left to the general path, since they may override item access or
    // length.
    if ((PyList_CheckExact(o) || PyTuple_CheckExact(o)) && PySequence_Fast_GET_SIZE(o) == 3) {
        std::array<double, 3> out{};
        bool plain = true;
        for (Py_ssize_t i = 0; i < 3 && plain; ++i) {
            // This is a borrowed reference and must not be released. It stays valid because
            // nothing in this loop runs Python code that could alter the list.
            PyObject* item = PySequence_Fast_GET_ITEM(o, i);
            if (PyFloat_CheckExact(item)) {
                out[i] = PyFloat_AS_DOUBLE(item);
            } else if (PyLong_CheckExact(item)) {
                out[i] = PyLong_AsDouble(item);
                // -1.0 is both an ordinary value and the failure marker, so only a pending
                // exception tells them apart. An int such as 10**400 fails here; its error is
                // cleared, and the general path meets the same overflow and raises it.
                if (out[i] == -1.0 && PyErr_Occurred()) {
                    PyErr_Clear();
                    plain = false;
                }
            } else {
                plain = false;
            }
        }
        if (plain) return out;
    }
    return argument(name, [&] {
        std::array<nb::object, 3> items = three_items(value, name);
        std::array<double, 3> out{};
        for (std::size_t i = 0; i < 3; ++i) {
            // PyNumber_Check lets in other objects that can convert to a number, such as NumPy
            // scalars. A bool also arrives here, since it fails the exact int test above, and True
            // is read as 1.0. A string item is refused with TypeError.
            if (!PyFloat_Check(items[i].ptr()) && !PyLong_Check(items[i].ptr()) && !PyNumber_Check(items[i].ptr())) {
                PyErr_Format(PyExc_TypeError, "'%s' must hold numbers", name);
                throw nb::python_error();
            }
            // The conversion may call the item's own __float__, so passing the check above doesn't
            // mean it succeeds.
            out[i] = PyFloat_AsDouble(items[i].ptr());
            if (out[i] == -1.0 && PyErr_Occurred()) throw nb::python_error();
        }
        return out;
    });
}

// Both bounds are inclusive. As in three_vector, the fast path only accepts, and the general path
// decides which error is raised: TypeError for an item that is not an integer, OverflowError for
// one outside the bounds.
std::array<long long, 3> three_integers(nb::handle value, const char* name, long long low, long long high) {
    PyObject* o = value.ptr();
    if ((PyList_CheckExact(o) || PyTuple_CheckExact(o)) && PySequence_Fast_GET_SIZE(o) == 3) {
        std::array<long long, 3> out{};
        bool plain = true;
        for (Py_ssize_t i = 0; i < 3 && plain; ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(o, i);
            int overflow = 0;
            // An item that is not an exact int gets a placeholder 0, which is never returned
            // because the next statement then sets plain to false.
            out[i] = PyLong_CheckExact(item) ? PyLong_AsLongLongAndOverflow(item, &overflow) : 0;
            plain = PyLong_CheckExact(item) && overflow == 0 && !(out[i] == -1 && PyErr_Occurred()) && out[i] >= low &&
                    out[i] <= high;
        }
        if (plain) return out;
        // No exception may stay pending when the general path starts, or its own -1 tests would
        // mistake the old error for a new one.
        PyErr_Clear();
    }
    return argument(name, [&] {
        std::array<nb::object, 3> items = three_items(value, name);
        std::array<long long, 3> out{};
        for (std::size_t i = 0; i < 3; ++i) {
            if (!arguments::is_integer(items[i])) {
                PyErr_Format(PyExc_TypeError, "'%s' must hold integers", name);
                throw nb::python_error();
            }
            int overflow = 0;
            // A value too large for long long returns -1 and sets the flag without raising. So -1
            // has three meanings: a pending exception is a failure, a nonzero flag is an overflow,
            // and neither means the item really is -1.
            long long v = PyLong_AsLongLongAndOverflow(items[i].ptr(), &overflow);
            if (v == -1 && PyErr_Occurred()) throw nb::python_error();
            if (overflow != 0 || v < low || v > high) {
                PyErr_Format(PyExc_OverflowError, "'%s' holds an integer out of range", name);
                throw nb::python_error();
            }
            out[i] = v;
        }
        return out;
    });
}

// The limit is inclusive: with max 255, 255 is returned and 256 raises OverflowError. The lambda
// does nothing but throw, and it runs inside argument() like the refusals of the other readers.
std::uint64_t unsigned_argument(nb::handle value, const char* name, std::uint64_t max) {
    std::uint64_t n = geometry::count(value, name);
    if (n > max) {
        argument(name, [&] {
            PyErr_Format(PyExc_OverflowError, "'%s' is out of range", name);
            throw nb::python_error();
        });
    }
    return n;
}

// The single-value counterpart of three_integers, with the same inclusive bounds and the same
// reading of -1. It has no fast path.
long long signed_argument(nb::handle value, const char* name, long long low, long long high) {
    return argument(name, [&] {
        if (!arguments::is_integer(value)) {
            PyErr_Format(PyExc_TypeError, "'%s' must be an int", name);
            throw nb::python_error();
        }
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        if (overflow != 0 || v < low || v > high) {
            PyErr_Format(PyExc_OverflowError, "'%s' is out of range", name);
            throw nb::python_error();
        }
        return v;
    });
}

std::string text_argument(nb::handle value, const char* name) { return geometry::text(value, name); }

// The 32-bit bounds make the narrowing casts lossless: 2147483647 is accepted, while 2147483648
// raises OverflowError instead of wrapping to a negative index.
xtal::Hkl hkl_argument(nb::handle value, const char* name) {
    auto v = three_integers(value, name, INT32_MIN, INT32_MAX);
    return {static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]), static_cast<std::int32_t>(v[2])};
}

// Copies an n by 3 array into a vector, so the result does not depend on the array's lifetime or
// memory layout. The type and rank check runs before the cast, and wrong_shape is the caller's
// message for a second dimension other than 3. An array with no rows gives an empty vector.
std::vector<xtal::Hkl> hkl_rows(nb::handle hkl, const char* wrong_shape) {
    argument("hkl", [&] { array::check<std::int32_t, 2>(hkl); });
    auto view = nb::cast<nb::ndarray<const std::int32_t, nb::ndim<2>>>(hkl);
    if (view.shape(1) != 3) throw error::plain("KorvalinValueError", wrong_shape);
    const std::size_t n = view.shape(0);
    // nanobind counts strides in elements, not bytes, so they can be added to the typed pointer
    // directly. They are signed because a reversed view has negative strides.
    const std::int64_t s0 = view.stride(0), s1 = view.stride(1);
    const std::int32_t* data = view.data();
    std::vector<xtal::Hkl> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        // For four rows stored row by row, s0 is 3 and s1 is 1, so row 2 starts at element 6 and
        // its indices are 6, 7 and 8. Stored column by column, s0 is 1 and s1 is 4, so the same
        // row is read from 2, 6 and 10. The cast keeps the product signed for negative strides.
        const std::int32_t* row = data + static_cast<std::int64_t>(i) * s0;
        rows[i] = {row[0], row[s1], row[2 * s1]};
    }
    return rows;
}

// Returns the path if the source names a file, and nullopt if it should be read some other way.
// Bytes and bytearray are ruled out before __fspath__ is looked up, so they count as content and
// not as a file name.
std::optional<std::string> source_path(nb::handle source) {
    nb::object path;
    if (PyUnicode_Check(source.ptr())) {
        path = nb::borrow(source);
    } else if (!PyBytes_Check(source.ptr()) && !PyByteArray_Check(source.ptr()) &&
               PyObject_HasAttrString(source.ptr(), "__fspath__")) {
        nb::object text = nb::steal(PyOS_FSPath(source.ptr()));
        if (!text.is_valid()) throw nb::python_error();
        // __fspath__ may also return bytes. Such a path is not taken, so the function returns
        // nullopt and source_bytes then refuses the object with its type error.
        if (PyUnicode_Check(text.ptr())) path = text;
    }
    if (!path.is_valid()) return std::nullopt;
    return nb::cast<std::string>(path);
}

// Returns the exception instead of throwing it, so the caller writes the throw. The err value is
// an errno code, and 0 means no system reason is known, which selects the fixed text.
nb::python_error unreadable(const std::string& path, int err) {
    const std::string reason = err != 0 ? std::strerror(err) : "cannot be read";
    core::Diagnostic failure(core::Code::error(7101));
    failure.with_message(path + ": " + reason).with_context("path", path).with_context("reason", reason);
    return error::from_diagnostic(failure);
}

// The view always points into memory that the same result keeps: the opened file, a held Python
// object or an owned copy. Each branch sets the keeper before the view.
SourceBytes source_bytes(nb::handle source) {
    SourceBytes out;
    if (const std::optional<std::string> path = source_path(source)) {
        // A missing or unreadable file: KorvalinIOError, its message
        // beginning with the path.
        out.file_ = input_file::open(*path);
        out.view_ = out.file_->as_bytes();
    } else if (PyBytes_Check(source.ptr())) {
        // A bytes object is immutable, so holding a reference is enough to keep the pointer valid
        // and no copy is needed.
        out.held_ = nb::borrow(source);
        out.view_ = {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(source.ptr())),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(source.ptr()))};
    } else if (PyByteArray_Check(source.ptr())) {
        auto* p = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(source.ptr()));
        // A bytearray can be changed or resized by Python code later, which could move its buffer,
        // so its content is copied and the view points at the copy.
        out.owned_.assign(p, p + PyByteArray_GET_SIZE(source.ptr()));
        out.view_ = out.owned_;
    } else {
        throw error::plain("KorvalinTypeError", "source must be a path or bytes");
    }
    return out;
}

// Issues one Python warning per finding, in order. If the user's warning filter turns warnings
// into errors, the call to warn raises and the remaining findings are not issued.
void warn_findings(std::span<const core::Diagnostic> findings) {
    if (findings.empty()) return;
    nb::object cls = error::errors_module().attr("CrystalWarning");
    nb::module_ warnings = nb::module_::import_("warnings");
    for (const core::Diagnostic& finding : findings) {
        nb::dict kwargs;
        kwargs["code"] = core::to_string(finding.code);
        kwargs["remedy"] = error::remedy(finding);
        const std::string_view message = finding.message();
        // The length is passed explicitly because a string_view need not end in a null character.
        nb::object args = nb::make_tuple(nb::str(message.data(), message.size()));
        nb::object warning = nb::steal(PyObject_Call(cls.ptr(), args.ptr(), kwargs.ptr()));
        if (!warning.is_valid()) throw nb::python_error();
        // Passing a warning instance makes its own class the category, and keeps the code and
        // remedy attached for handlers to read.
        warnings.attr("warn")(warning, nb::arg("stacklevel") = error::caller_stack_level());
    }
}

nb::list float_list(const std::array<double, 3>& v) {
    PyObject* list = PyList_New(3);
    if (list == nullptr) throw nb::python_error();
    // Ownership is taken before the slots are filled, so a failure halfway frees the list. Slots
    // not yet set are null, which list deallocation tolerates.
    nb::list out = nb::steal<nb::list>(list);
    for (Py_ssize_t i = 0; i < 3; ++i) {
        PyObject* x = PyFloat_FromDouble(v[i]);
        if (x == nullptr) throw nb::python_error();
        // PyList_SET_ITEM takes over the reference to x and does not release an earlier item,
        // which is correct only because the list is new.
        PyList_SET_ITEM(list, i, x);
    }
    return out;
}

nb::bytes bytes_of(std::span<const std::uint8_t> data) {
    return nb::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

// Returns a new reference, or null with a Python exception set. The content is uninitialised, so
// the caller must write all size bytes before the object reaches Python code.
PyObject* unset_bytes(std::size_t size) {
    // A larger size would turn negative in the cast to Py_ssize_t below.
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes != nullptr && size >= core::kHugeBufferBytes) {
        // The whole huge pages inside the object's memory, not touched yet:
        // a hint, whose failure changes nothing.
        constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
        const auto begin = reinterpret_cast<std::uintptr_t>(PyBytes_AS_STRING(bytes));
        // The start is rounded up and the end down, so the hint never covers memory outside the
        // object. With the data at 2 MiB + 32 bytes and a size of 8 MiB, first is 4 MiB and end is
        // 10 MiB, giving 6 MiB of hint.
        const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t end = (begin + size) & ~(kHugePage - 1);
        if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
#endif
    return bytes;
}

// The lengths and angles properties have no setters and build a new list on each read. Python code
// therefore can't change the cell and leave the stored transform out of step with it.
void bind_unit_cell(nb::module_& m) {
    nb::class_<PyUnitCell> cls(declared_scope("korvalin.crystal"), "UnitCell",
                               "UnitCell(lengths, angles)\n--\n\n"
                               "A unit cell: edge lengths in ångström and angles in degrees, with the transforms\n"
                               "between Cartesian and fractional coordinates, reciprocal vectors and d-spacings.");
    cls.def(
           "__init__",
           [](PyUnitCell* self, nb::handle lengths, nb::handle angles) {
               auto l = three_vector(lengths, "lengths");
               auto a = three_vector(angles, "angles");
               core::UnitCell cell{l[0], l[1], l[2], a[0], a[1], a[2]};
               // nanobind supplies raw storage, so __init__ constructs the object in place. A
               // refused cell throws while the initialiser is being evaluated, before the object
               // is complete.
               new (self) PyUnitCell{cell, cell_transform(cell)};
           },
           nb::arg("lengths"), nb::arg("angles"),
           nb::sig("def __init__(self, lengths: typing.Sequence[float], angles: "
                   "typing.Sequence[float]) -> None"))
        .def_prop_ro(
            "lengths", [](const PyUnitCell& c) { return std::vector<double>{c.cell.a, c.cell.b, c.cell.c}; },
            "Edge lengths in ångström.")
        .def_prop_ro(
            "angles", [](const PyUnitCell& c) { return std::vector<double>{c.cell.alpha, c.cell.beta, c.cell.gamma}; },
            "Angles in degrees.")
        .def(
            "to_cartesian",
            [](const PyUnitCell& c, nb::handle f) {
                return float_list(c.transform.to_cartesian(three_vector(f, "fractional")));
            },
            nb::arg("fractional"), nb::sig("def to_cartesian(self, fractional: typing.Sequence[float]) -> list[float]"),
            "to_cartesian($self, fractional)\n--\n\n")
        .def(
            "to_fractional",
            [](const PyUnitCell& c, nb::handle x) {
                return float_list(c.transform.to_fractional(three_vector(x, "cartesian")));
            },
            nb::arg("cartesian"), nb::sig("def to_fractional(self, cartesian: typing.Sequence[float]) -> list[float]"),
            "to_fractional($self, cartesian)\n--\n\n")
        .def(
            "reciprocal_vector",
            [](const PyUnitCell& c, nb::handle hkl) {
                xtal::Hkl h = hkl_argument(hkl);
                const auto& f = c.transform.fractionalization;
                std::vector<double> s(3);
                // This is the row vector hkl times the fractionalization matrix, with no factor of
                // 2π. With a diagonal matrix of 0.1, 0.05 and 0.02, the indices 1, 2, 3 give 0.1,
                // 0.1 and 0.06.
                for (std::size_t j = 0; j < 3; ++j) s[j] = h[0] * f[0][j] + h[1] * f[1][j] + h[2] * f[2][j];
                return s;
            },
            nb::arg("hkl"), nb::sig("def reciprocal_vector(self, hkl: typing.Sequence[int]) -> list[float]"),
            "reciprocal_vector($self, hkl)\n--\n\n")
        .def(
            "reciprocal_spacing_squared",
            [](const PyUnitCell& c, nb::handle hkl) { return xtal::dstar_squared(c.transform, hkl_argument(hkl)); },
            nb::arg("hkl"), nb::sig("def reciprocal_spacing_squared(self, hkl: typing.Sequence[int]) -> float"),
            "reciprocal_spacing_squared($self, hkl)\n--\n\n")
        .def(
            "d_spacing",
            [](const PyUnitCell& c, nb::handle hkl) {
                // A squared spacing of 0.04 gives d = 5. If the squared spacing is zero, the
                // floating-point division yields infinity and not a Python exception.
                return 1.0 / std::sqrt(xtal::dstar_squared(c.transform, hkl_argument(hkl)));
            },
            nb::arg("hkl"), nb::sig("def d_spacing(self, hkl: typing.Sequence[int]) -> float"),
            "d_spacing($self, hkl)\n--\n\n")
        .def("__repr__",
             [](const PyUnitCell& c) {
                 return "UnitCell(lengths=" + triple_text({c.cell.a, c.cell.b, c.cell.c}) +
                        ", angles=" + triple_text({c.cell.alpha, c.cell.beta, c.cell.gamma}) + ")";
             })
        .def(
            "__eq__",
            [](const PyUnitCell& c, nb::handle other) -> nb::object {
                // NotImplemented lets Python try the other operand and then fall back to identity,
                // so comparing a cell with an unrelated object normally gives False, not an error.
                if (!nb::isinstance<PyUnitCell>(other)) return nb::borrow(Py_NotImplemented);
                const auto& o = nb::cast<const PyUnitCell&>(other).cell;
                // The six parameters are compared exactly, with no tolerance. The transform is
                // left out because it is derived from them.
                bool same = c.cell.a == o.a && c.cell.b == o.b && c.cell.c == o.c && c.cell.alpha == o.alpha &&
                            c.cell.beta == o.beta && c.cell.gamma == o.gamma;
                return nb::bool_(same);
            },
            nb::sig("def __eq__(self, other: object, /) -> bool"))
        .def(
            "__ne__",
            [](nb::handle self, nb::handle other) {
                // Asks Python for equality and inverts the answer, so the two operators share one
                // rule. RichCompareBool treats an object as equal to itself without calling
                // __eq__, and returns -1 if the comparison raised.
                int equal = PyObject_RichCompareBool(self.ptr(), other.ptr(), Py_EQ);
                if (equal < 0) throw nb::python_error();
                return equal == 0;
            },
            nb::sig("def __ne__(self, other: object, /) -> bool"));
    // Equality without a hash: instances are not hashable.
    nb::setattr(cls, "__hash__", nb::none());
    attach(m, cls);
}

}  // namespace korvalin::python::crystal

namespace korvalin::python {

// Every step receives the same module, and an exception from one leaves the later steps unrun.
void bind_crystal(nb::module_& m) {
    using namespace crystal;
    bind_assembly_links(m);
    bind_assembly_streams(m);
    bind_ncs(m);
    bind_maps(m);
    bind_reflections(m);
    bind_assembly_instances(m);
    bind_structure_factors(m);
    bind_unit_cell(m);
    bind_symmetry(m);
    bind_statistics(m);
    bind_reduction(m);
}

}  // namespace korvalin::python

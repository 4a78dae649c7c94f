/*
 * Turns Python arguments into native values and reports refusals as Python exceptions that carry a
 * note with the argument's name. The scalar readers set a Python error first and then throw
 * through error::with_note, directly or by way of raise_with_note and raise_type. Integer readers
 * share as_int, so they agree on what counts as an integer. IndexList::convert builds on both
 * layers: it reads integer buffers directly, in place where the layout allows, and otherwise falls
 * back to sequence and unsigned64 item by item. These functions need the interpreter lock.
 */
#include "python/common/arguments.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <limits>
#include <string_view>

#include "python/common/error.hpp"

namespace nb = nanobind;

namespace korvalin::python::arguments {

std::string text_path(nb::handle value, const char* name) {
    PyObject* path = PyOS_FSPath(value.ptr());
    // The error from os.fspath is dropped so that a non-path and a path object giving bytes both
    // end in the same TypeError below.
    if (path == nullptr) PyErr_Clear();
    nb::object owned = nb::steal(path);
    if (path == nullptr || !PyUnicode_Check(path)) {
        PyErr_Format(PyExc_TypeError, "argument '%s' must be str or os.PathLike giving str, not %s", name,
                     Py_TYPE(value.ptr())->tp_name);
        throw error::with_note(name);
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(path, &size);
    if (text == nullptr) throw nb::python_error();
    // The explicit size keeps any embedded NUL character, which a plain C string conversion would
    // cut at.
    return std::string(text, static_cast<std::size_t>(size));
}

std::optional<nb::object> as_int(nb::handle value) {
    // Python's bool is a subclass of int, so True and False pass here and later read as 1 and 0.
    if (PyLong_Check(value.ptr())) return nb::borrow(value);
    if (!PyIndex_Check(value.ptr())) return std::nullopt;
    PyObject* number = PyNumber_Index(value.ptr());
    if (number == nullptr) {
        // __index__ that refuses (a float array of no dimensions): not an integer.
        PyErr_Clear();
        return std::nullopt;
    }
    return nb::steal(number);
}

bool is_integer(nb::handle value) { return as_int(value).has_value(); }

std::uint64_t unsigned64(nb::handle value, const char* name) {
    const std::optional<nb::object> integer = as_int(value);
    if (!integer) {
        PyErr_Format(PyExc_TypeError, "argument '%s' must be int, not %s", name, Py_TYPE(value.ptr())->tp_name);
        throw error::with_note(name);
    }
    const unsigned long long number = PyLong_AsUnsignedLongLong(integer->ptr());
    // The failure value equals 2**64 - 1, which is itself a legal argument, so only a pending
    // Python error tells the two apart. Python's own message is then replaced by one that names
    // the argument and its range.
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_OverflowError, "argument '%s' must be an int from 0 to 2**64 - 1", name);
        throw error::with_note(name);
    }
    return static_cast<std::uint64_t>(number);
}

std::optional<std::uint64_t> optional_unsigned64(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return unsigned64(value, name);
}

nb::object path_object(const std::string& text) {
    // Kept for the life of the process, like the module's other class lookups.
    static PyObject* path_class = nullptr;
    // The reference is released from its owner and never dropped, so no destructor touches Python
    // after the interpreter has shut down.
    if (path_class == nullptr) path_class = nb::object(nb::module_::import_("pathlib").attr("Path")).release().ptr();
    return nb::borrow(path_class)(nb::str(text.data(), text.size()));
}

void raise_with_note(const char* name) { throw error::with_note(name); }

void raise_type(nb::handle value, const char* expected, const char* name) {
    PyErr_Format(PyExc_TypeError, "argument '%s' must be %s, not %s", name, expected, Py_TYPE(value.ptr())->tp_name);
    raise_with_note(name);
}

std::int32_t signed32(nb::handle value, const char* name) {
    const std::optional<nb::object> integer = as_int(value);
    if (!integer) {
        PyErr_Format(PyExc_TypeError, "argument '%s' must be int, not %s", name, Py_TYPE(value.ptr())->tp_name);
        throw error::with_note(name);
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(integer->ptr(), &overflow);
    // Here -1 is both a legal value and the failure value. A value too large for long long sets
    // overflow without raising an error, so it is left to the next check.
    if (number == -1 && PyErr_Occurred()) raise_with_note(name);
    // Both tests are needed: 2**31 fits a long long and fails the range comparison, while 2**64
    // does not fit and is caught only by overflow.
    if (overflow != 0 || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        PyErr_Format(PyExc_OverflowError, "argument '%s' must be an int from -2**31 to 2**31 - 1", name);
        raise_with_note(name);
    }
    return static_cast<std::int32_t>(number);
}

std::uint32_t unsigned32(nb::handle value, const char* name) {
    // Values such as -1 or 2**64 are already refused inside unsigned64; the check below handles
    // those from 2**32 to 2**64 - 1.
    const std::uint64_t v = unsigned64(value, name);
    if (v > std::numeric_limits<std::uint32_t>::max()) {
        PyErr_Format(PyExc_OverflowError, "argument '%s' must be an int from 0 to 2**32 - 1", name);
        raise_with_note(name);
    }
    return static_cast<std::uint32_t>(v);
}

double real(nb::handle value, const char* name) {
    const double v = PyFloat_AsDouble(value.ptr());
    // -1.0 is also an ordinary result, so the pending error decides whether the conversion failed.
    if (v == -1.0 && PyErr_Occurred()) raise_with_note(name);
    return v;
}

bool boolean(nb::handle value, const char* name) {
    // Truthiness is not consulted, so 0, 1 and None are refused.
    if (!PyBool_Check(value.ptr())) raise_type(value, "bool", name);
    return value.ptr() == Py_True;
}

std::string text(nb::handle value, const char* name) {
    if (!PyUnicode_Check(value.ptr())) raise_type(value, "str", name);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    // A str holding a lone surrogate has no UTF-8 form and fails here.
    if (utf8 == nullptr) raise_with_note(name);
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::vector<nb::object> sequence(nb::handle value, const char* name) {
    // A str is a sequence of characters, never the sequence of items meant.
    if (!PySequence_Check(value.ptr()) || PyUnicode_Check(value.ptr())) raise_type(value, "a sequence", name);
    // The length is read once. If the sequence shrinks while its items are fetched,
    // PySequence_GetItem fails and its error is raised with the note.
    const Py_ssize_t n = PySequence_Size(value.ptr());
    if (n < 0) raise_with_note(name);
    std::vector<nb::object> items;
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::object item = nb::steal(PySequence_GetItem(value.ptr(), i));
        if (!item.is_valid()) raise_with_note(name);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace korvalin::python::arguments

namespace korvalin::python::arguments {

// A buffer exported by the caller's array, released (with the interpreter
// lock) when the list goes.
struct IndexList::Exported {
    // Zero-initialised so that destroying an object whose PyObject_GetBuffer call failed is
    // harmless: PyBuffer_Release does nothing when the view has no owner.
    Py_buffer view{};
    ~Exported() {
        // The list may be destroyed by code that has released the interpreter lock; acquiring it
        // again is also fine when this thread already holds it.
        nb::gil_scoped_acquire locked;
        PyBuffer_Release(&view);
    }
};

// These members are defaulted here and not in the header because unique_ptr needs the complete
// Exported type to destroy it. Moving keeps view_ valid in the new list, since neither the
// vector's storage nor the exported buffer changes address.
IndexList::IndexList() = default;
IndexList::~IndexList() = default;
IndexList::IndexList(IndexList&&) noexcept = default;
IndexList& IndexList::operator=(IndexList&&) noexcept = default;

namespace {

[[noreturn]] void negative_index(const char* name) {
    PyErr_Format(PyExc_OverflowError, "argument '%s' must hold integers from 0 to 2**64 - 1", name);
    raise_with_note(name);
}

// The element kind of a buffer format: integer width and sign, and whether
// its bytes are in the opposite of the machine's order; none for a format
// that is not one integer.
struct IntegerFormat {
    std::size_t width = 0;
    bool is_signed = false;
    bool swapped = false;
};

// The width comes from itemsize and not from the letter, because a letter such as 'l' has 4 or 8
// bytes depending on platform and prefix. The letter gives only the sign: lower case is signed. On
// a little-endian machine, ">i4" style data with format ">i" and itemsize 4 gives width 4, signed,
// swapped.
std::optional<IntegerFormat> integer_format(const char* format, Py_ssize_t itemsize) {
    if (format == nullptr) return IntegerFormat{1, false, false};  // bytes-like: unsigned bytes
    std::string_view text(format);
    bool swapped = false;
    if (!text.empty() && (text[0] == '@' || text[0] == '=' || text[0] == '<' || text[0] == '>' || text[0] == '!')) {
        const bool big = text[0] == '>' || text[0] == '!';
        const bool little = text[0] == '<';
        swapped =
            (big && std::endian::native == std::endian::little) || (little && std::endian::native == std::endian::big);
        text.remove_prefix(1);
    }
    // Exactly one letter may remain, so record formats and repeat counts are refused, as are
    // floats and bools by the letter test below.
    if (text.size() != 1) return std::nullopt;
    const char c = text[0];
    if (std::string_view("bhilqn").find(c) == std::string_view::npos &&
        std::string_view("BHILQN").find(c) == std::string_view::npos) {
        return std::nullopt;
    }
    if (itemsize != 1 && itemsize != 2 && itemsize != 4 && itemsize != 8) return std::nullopt;
    return IntegerFormat{static_cast<std::size_t>(itemsize), std::islower(static_cast<unsigned char>(c)) != 0, swapped};
}

// One element as an unsigned 64-bit index; false for a negative one.
bool element(const std::uint8_t* at, const IntegerFormat& f, std::uint64_t& out) {
    std::uint64_t bits = 0;
    std::uint8_t raw[8];
    // Copying through raw allows elements at unaligned addresses and leaves the caller's memory
    // unchanged when the bytes are reversed.
    std::memcpy(raw, at, f.width);
    if (f.swapped) std::reverse(raw, raw + f.width);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&bits, raw, f.width);
    } else {
        // On a big-endian machine the low-order bytes come last, so a narrow value goes at the end
        // of the zeroed 64-bit word.
        std::memcpy(reinterpret_cast<std::uint8_t*>(&bits) + 8 - f.width, raw, f.width);
    }
    // Narrow values are zero-extended, so the sign is tested at its own bit: an int16 of -1 gives
    // bits 0xFFFF, and bit 15 is set.
    if (f.is_signed && f.width < 8) {
        const std::uint64_t sign = std::uint64_t{1} << (8 * f.width - 1);
        if ((bits & sign) != 0) return false;
    }
    if (f.is_signed && f.width == 8 && static_cast<std::int64_t>(bits) < 0) return false;
    out = bits;
    return true;
}

}  // namespace

IndexList IndexList::convert(nb::handle value, const char* name) {
    IndexList out;
    if (PyUnicode_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "argument '%s' must be a sequence of integers, not str", name);
        raise_with_note(name);
    }
    // An array (a NumPy integer scalar too, refused as one of no dimension);
    // bytes stay sequences of small integers.
    if (PyObject_CheckBuffer(value.ptr()) && !PyBytes_Check(value.ptr()) && !PyByteArray_Check(value.ptr())) {
        auto exported = std::make_unique<Exported>();
        // Asks for strides and format and accepts read-only arrays; without the format, element
        // types could not be told apart.
        if (PyObject_GetBuffer(value.ptr(), &exported->view, PyBUF_RECORDS_RO) != 0) {
            PyErr_Clear();  // not an exporter after all: read it as a sequence
        } else {
            const Py_buffer& view = exported->view;
            const auto format = integer_format(view.format, view.itemsize);
            if (view.ndim != 1 || !format) {
                PyErr_Format(PyExc_TypeError, "argument '%s' must be a one-dimensional array of integers", name);
                raise_with_note(name);
            }
            const auto n = static_cast<std::size_t>(view.shape[0]);
            const Py_ssize_t stride = view.strides != nullptr ? view.strides[0] : view.itemsize;
            const auto* base = static_cast<const std::uint8_t*>(view.buf);
            // With at most one element the stride is never used to step, so its value does not
            // matter. A reversed uint64 array has stride -8 and is copied instead.
            const bool in_place = format->width == 8 && !format->swapped && (n <= 1 || stride == 8) &&
                                  reinterpret_cast<std::uintptr_t>(base) % alignof(std::uint64_t) == 0;
            if (in_place) {
                const auto* values = reinterpret_cast<const std::uint64_t*>(base);
                // Signed data can be viewed as unsigned only after every entry is known to be
                // non-negative, since the bit patterns then agree.
                if (format->is_signed) {
                    for (std::size_t i = 0; i < n; ++i) {
                        if (static_cast<std::int64_t>(values[i]) < 0) negative_index(name);
                    }
                }
                out.view_ = std::span<const std::uint64_t>(n == 0 ? nullptr : values, n);
                // Holding the export keeps the caller's memory valid for as long as view_ points
                // into it.
                out.exported_ = std::move(exported);
                return out;
            }
            out.owned_.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                // The signed offset matters: a reversed array has a negative stride and its base
                // is the first logical element.
                if (!element(base + static_cast<Py_ssize_t>(i) * stride, *format, out.owned_[i])) negative_index(name);
            }
            out.view_ = out.owned_;
            return out;
        }
    }
    for (const nb::object& item : sequence(value, name)) out.owned_.push_back(unsigned64(item, name));
    // The view is taken only after the last push_back, because growth of the vector would move the
    // elements.
    out.view_ = out.owned_;
    return out;
}

std::optional<IndexList> optional_indices(nb::handle value, const char* name) {
    if (!value.is_valid() || value.is_none()) return std::nullopt;
    return IndexList::convert(value, name);
}

}  // namespace korvalin::python::arguments

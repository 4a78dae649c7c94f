// The coordinate gate and the argument readers shared by the bindings that
// take coordinate arrays and numbers.
#include "python/common/coordinates.hpp"

#include <string>

#include "core/contract/policy_fields.hpp"
#include "geom/superpose/superpose.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"

namespace nb = nanobind;

namespace korvalin::python::geometry {

// No format is requested, so the element type is not examined here. An object that cannot export a
// strided buffer raises its own Python error.
Borrow::Borrow(nb::handle array) {
    if (PyObject_GetBuffer(array.ptr(), &view_, PyBUF_STRIDES) != 0) throw nb::python_error();
    held_ = true;
}

// Clearing held_ in the source leaves one owner, so the buffer is released exactly once.
Borrow::Borrow(Borrow&& other) noexcept : view_(other.view_), held_(other.held_) { other.held_ = false; }

Borrow::~Borrow() {
    if (held_) PyBuffer_Release(&view_);
}

bool Borrow::contiguous(std::size_t alignment, bool need_data) const noexcept {
    if (PyBuffer_IsContiguous(&view_, 'C') == 0) return false;
    if (!need_data) return true;
    // An empty array has no element to read, so its pointer may be null or unaligned; need_data is
    // false in that case.
    return view_.buf != nullptr && reinterpret_cast<std::uintptr_t>(view_.buf) % alignment == 0;
}

// The rows are viewed in place as geom::Position, so the caller must already have established a
// float32 element type, as float32_matrix does. The result keeps the buffer borrowed for as long
// as its points are used.
Points coordinates(nb::handle array) {
    Points result{Borrow(array)};
    const Py_buffer& v = result.borrow_.view();
    if (v.ndim != 2 || v.shape[1] != 3) throw error::plain("KorvalinValueError", "coordinates must have shape (n, 3)");
    const bool empty = v.shape[0] == 0;
    if (!result.borrow_.contiguous(alignof(float), !empty)) {
        throw error::plain("KorvalinValueError", "coordinates must be C-contiguous; call numpy.ascontiguousarray");
    }
    // For zero rows points_ keeps its default, so the array's data pointer is never used.
    if (!empty) {
        result.points_ = {static_cast<const geom::Position*>(v.buf), static_cast<std::size_t>(v.shape[0])};
    }
    return result;
}

void require_finite(std::span<const geom::Position> points, const char* name) {
    // Only the first bad row is reported, by its zero-based index.
    const auto row = geom::first_non_finite(points);
    if (!row) return;
    throw error::kernel(core::Diagnostic(core::Code::error(5101))
                            .with_message(std::string(name) + " position " + std::to_string(*row) + " is not finite")
                            .with_context(error::kRemedyLabel, geom::kNonFinitePositionRemedy));
}

void float32_matrix(nb::handle value, const char* name) {
    argument(name, [&] { array::check<float, 2>(value); });
}

double number(nb::handle value, const char* name) {
    return argument(name, [&] {
        const double x = PyFloat_AsDouble(value.ptr());
        // -1.0 is also a valid number; only a pending error marks a failed conversion.
        if (x == -1.0 && PyErr_Occurred()) throw nb::python_error();
        return x;
    });
}

std::uint64_t count(nb::handle value, const char* name) {
    return argument(name, [&] {
        const std::optional<nb::object> integer = arguments::as_int(value);
        if (!integer) {
            PyErr_Format(PyExc_TypeError, "'%s' must be an int", name);
            throw nb::python_error();
        }
        const unsigned long long x = PyLong_AsUnsignedLongLong(integer->ptr());
        // A negative or too large int raises Python's own OverflowError, which passes on. The
        // pending-error test lets 2**64 - 1 through, since it equals the failure value.
        if (x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nb::python_error();
        return static_cast<std::uint64_t>(x);
    });
}

std::optional<bool> optional_flag(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return argument(name, [&] {
        // Only True and False are accepted; 0 and 1 are refused, and None has already returned as
        // no choice.
        if (!PyBool_Check(value.ptr())) {
            PyErr_Format(PyExc_TypeError, "'%s' must be a bool", name);
            throw nb::python_error();
        }
        return value.ptr() == Py_True;
    });
}

std::string text(nb::handle value, const char* name) {
    return argument(name, [&] {
        if (!PyUnicode_Check(value.ptr())) {
            PyErr_Format(PyExc_TypeError, "'%s' must be a str", name);
            throw nb::python_error();
        }
        return nb::cast<std::string>(value);
    });
}

// The returned handle owns no reference, so the caller must keep the argument alive while using
// it.
nb::handle context_argument(nb::handle value, const char* name) {
    if (value.is_none() || nb::isinstance<PyExecutionContext>(value)) return value;
    return argument(name, [&]() -> nb::handle {
        PyErr_Format(PyExc_TypeError, "'%s' must be an ExecutionContext or None", name);
        throw nb::python_error();
    });
}

Width width(std::string_view word) {
    // Matching is exact and case-sensitive, with a long and a short spelling for each width.
    if (word == "float64" || word == "f64") return Width::F64;
    if (word == "float32" || word == "f32") return Width::F32;
    std::string message = "dtype must be \"float64\" or \"float32\", not ";
    core::contract::append_debug_quoted(message, word);
    throw error::plain("KorvalinValueError", std::move(message));
}

}  // namespace korvalin::python::geometry

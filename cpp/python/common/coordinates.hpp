// The one gate through which coordinate arrays enter native code, and the
// helpers the geometry, measure and spatial bindings share: arguments read
// with a "while processing" note, owned NumPy results without a copy, and
// the dtype word of the distance functions.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "geom/types.hpp"
#include "python/common/error.hpp"

namespace korvalin::python {
struct PyExecutionContext;
}

namespace korvalin::python::geometry {

// A read-only buffer export of an array (NumPy refuses to resize an array
// while one exists), released with this object. Movable, not copyable.
class Borrow {
public:
    // Throws the exporter's error.
    explicit Borrow(nanobind::handle array);
    Borrow(Borrow&& other) noexcept;
    Borrow& operator=(Borrow&&) = delete;
    Borrow(const Borrow&) = delete;
    ~Borrow();

    const Py_buffer& view() const noexcept { return view_; }
    // Whether the data is C-contiguous and, when `need_data`, aligned for
    // `alignment` with a data pointer.
    bool contiguous(std::size_t alignment, bool need_data) const noexcept;

private:
    Py_buffer view_{};
    bool held_ = false;
};

// A coordinate array read in place under a Borrow.
class Points {
public:
    std::span<const geom::Position> points() const noexcept { return points_; }
    std::size_t size() const noexcept { return points_.size(); }

private:
    friend Points coordinates(nanobind::handle array);
    explicit Points(Borrow borrow) : borrow_(std::move(borrow)) {}
    Borrow borrow_;
    std::span<const geom::Position> points_;
};

// Views an array that passed the float32 two-dimensional check as points:
// KorvalinValueError "coordinates must have shape (n, 3)" unless the second
// dimension is 3, "coordinates must be C-contiguous; call
// numpy.ascontiguousarray" unless the data is C-contiguous (and, when not
// empty, aligned with a data pointer). No copy.
Points coordinates(nanobind::handle array);

// GeometryError E5101 "<name> position <i> is not finite" for the first
// position of `points` with a NaN or infinite coordinate.
void require_finite(std::span<const geom::Position> points, const char* name);

// Runs `read` (one argument's conversion); a Python error it throws gains
// the note "while processing '<name>'".
template <class F>
auto argument(const char* name, F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (nanobind::python_error& e) {
        error::add_note(e, name);
        throw;
    }
}

// The float32 (n, 3)-style array check of one argument, with the note.
void float32_matrix(nanobind::handle value, const char* name);
// A Python number read as a double (float(x)), with the note.
double number(nanobind::handle value, const char* name);
// A non-negative integer below 2^64, with the note.
std::uint64_t count(nanobind::handle value, const char* name);
// None or a bool, with the note.
std::optional<bool> optional_flag(nanobind::handle value, const char* name);
// A str, with the note.
std::string text(nanobind::handle value, const char* name);
// None or an ExecutionContext (returned unchanged), with the note.
nanobind::handle context_argument(nanobind::handle value, const char* name);

// The element width of the distance functions.
enum class Width : std::uint8_t { F64, F32 };
// "float64"/"f64" or "float32"/"f32", exactly; otherwise KorvalinValueError
// `dtype must be "float64" or "float32", not "<word>"` with the word escaped.
Width width(std::string_view word);

namespace detail {
// The array of `owned_array` with element type View (T or const T).
template <class View, class T, class Alloc>
nanobind::object adopt(std::vector<T, Alloc>&& values, std::initializer_list<std::size_t> shape) {
    using Vector = std::vector<T, Alloc>;
    auto* held = new Vector(std::move(values));
    nanobind::capsule owner(held, [](void* p) noexcept { delete static_cast<Vector*>(p); });
    std::vector<std::size_t> extents(shape);
    static T empty_slot{};
    T* data = held->empty() ? &empty_slot : held->data();
    return nanobind::cast(nanobind::ndarray<nanobind::numpy, View>(data, extents.size(), extents.data(), owner));
}
}  // namespace detail

// A new NumPy array that takes over `values` (no copy of the numbers), with
// the given shape (whose product is values.size()).
template <class T, class Alloc>
nanobind::object owned_array(std::vector<T, Alloc>&& values, std::initializer_list<std::size_t> shape) {
    return detail::adopt<T>(std::move(values), shape);
}

// As `owned_array`, but the array is read-only.
template <class T, class Alloc>
nanobind::object owned_readonly_array(std::vector<T, Alloc>&& values, std::initializer_list<std::size_t> shape) {
    return detail::adopt<const T>(std::move(values), shape);
}

}  // namespace korvalin::python::geometry

// Checks of NumPy array arguments: exact element type and dimension count,
// refused with a KorvalinTypeError that says how to convert.
#pragma once

#include <cstdint>
#include <string>

#include <nanobind/nanobind.h>

namespace korvalin::python::array {

// Throws KorvalinTypeError unless `object` is a numpy.ndarray of element
// type T (double, float, std::uint32_t, std::uint64_t, std::int32_t or bool) with exactly D dimensions. Layout
// (strides, contiguity) is not checked.
template <class T, int D>
void check(nanobind::handle object);

// A Python argument that passed `check<T, D>`; holds a new reference.
template <class T, int D>
class Array {
public:
    static Array from(nanobind::handle object) {
        check<T, D>(object);
        return Array(nanobind::borrow(object));
    }
    const nanobind::object& object() const { return object_; }

private:
    explicit Array(nanobind::object object) : object_(std::move(object)) {}
    nanobind::object object_;
};

// The `name` attribute of a NumPy dtype ("float32"); throws the failure.
std::string dtype_name(nanobind::handle dtype);

}  // namespace korvalin::python::array

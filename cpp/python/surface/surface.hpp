// The pieces the korvalin.surface bindings share: one-dimensional arrays
// read in place, the mesh object, and the registration of the mesh and
// external-program families that the submodule's filler calls.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "python/common/coordinates.hpp"

namespace korvalin::surface {
class IndexedSurfaceMesh;
}

namespace korvalin::python::surface_bindings {

// A one-dimensional array of T read in place under a Borrow; empty arrays
// give an empty span.
template <class T>
class Slice {
public:
    std::span<const T> values() const noexcept { return values_; }
    std::size_t size() const noexcept { return values_.size(); }

    // `message` (a KorvalinValueError) unless the data is contiguous and,
    // when not empty, aligned with a data pointer. The dtype and dimension
    // count were checked before.
    static Slice view(nanobind::handle array, const char* message);

private:
    explicit Slice(geometry::Borrow borrow) : borrow_(std::move(borrow)) {}
    geometry::Borrow borrow_;
    std::span<const T> values_;
};

extern template class Slice<float>;
extern template class Slice<std::uint32_t>;
extern template class Slice<std::uint8_t>;

// The float32 one-dimensional check of `radii`, with the note.
void float32_vector(nanobind::handle value, const char* name);

// The array with its writeable flag cleared (the same object).
nanobind::object frozen(nanobind::object array);

// A new (n, 3) array copied from rows of three values.
template <class T>
nanobind::object rows3(std::span<const std::array<T, 3>> rows) {
    std::vector<T> flat;
    flat.reserve(rows.size() * 3);
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    return geometry::owned_array(std::move(flat), {rows.size(), 3});
}

// The bytes of a file-system path given as str or path-like object, with
// the note.
std::string fs_path(nanobind::handle value, const char* name);

// A new Python Mesh over a shared mesh (no copy).
nanobind::object mesh_object(std::shared_ptr<const surface::IndexedSurfaceMesh> mesh);

// The classes Mesh and Curvatures.
void register_mesh(nanobind::module_& m);
// NativeSurfaceProvider, MolecularSurface and native_surface.
void register_native(nanobind::module_& m);

}  // namespace korvalin::python::surface_bindings

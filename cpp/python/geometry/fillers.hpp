// The fillers of korvalin.geometry, in the order bind_geometry runs them.
#pragma once

#include <nanobind/nanobind.h>

namespace korvalin::python {

// centroid, distance_matrix, distance_matrix_blocks, DistanceBlocks, rmsd (arrays.cpp)
void bind_geometry_arrays(nanobind::module_& m);
// distances .. rmsf, backbone_torsions (measures.cpp)
void bind_measures(nanobind::module_& m);
// InternalCoordinates, internal_coordinates, place_atom (internal_coordinates.cpp)
void bind_internal_coordinates(nanobind::module_& m);

}  // namespace korvalin::python

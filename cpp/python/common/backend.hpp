// The `backend=` word of spatial operations.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvalin::python::backend {

// The spatial backend choice, with the spatial component's one-byte codes.
enum class SpatialBackend : std::uint8_t { BruteForce = 0, CellList = 1, KdTree = 2, NeighborList = 3, Auto = 4 };

// "brute-force", "cell-list" (or "cell"), "kd-tree", "neighbor-list", "auto";
// "_" reads as "-", otherwise exact and case-sensitive. Throws PolicyError
// (E6104) "invalid policy value for backend: ..." for any other word.
SpatialBackend parse(std::string_view word);

}  // namespace korvalin::python::backend

#pragma once
// The per-atom kernel of sphere-sampling accessible areas: the read-only
// view of one slab or frame (`Sampling`), the area of one atom, and the
// batched burial test of up to 64 neighbour spheres against an atom's test
// points. A point is buried when it lies strictly inside a neighbour's
// expanded sphere (radius + probe); the area of atom i is
// ((4 pi / n) * (n - buried)) * R * R, or (4 pi * R) * R when no neighbour
// overlaps it. Every area depends only on the view and the atom, so results
// do not depend on blocks, windows or workers.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/geometry/periodic.hpp"
#include "surface/exposure/sampling.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::surface {

// Up to 64 neighbour spheres in structure-of-arrays order, tested four lanes
// at a time. Unused lanes carry r^2 = 0 and never bury a point.
struct NeighbourTile {
    static constexpr std::size_t kWidth = 64;
    alignas(32) double x[kWidth];
    alignas(32) double y[kWidth];
    alignas(32) double z[kWidth];
    alignas(32) double r2[kWidth];
    std::uint64_t fill = 0;

    // Marks the clear points lying strictly inside a filled lane's sphere;
    // returns how many it marked. `order`, when given, is the order in which
    // the points are tried (a permutation of their indices; it changes only
    // the speed).
    std::uint32_t occlude(std::span<const Direction> points, std::span<std::uint64_t> buried,
                          std::span<const std::uint16_t> order = {}) const noexcept;
};

// One neighbour sphere: centre and squared expanded radius.
struct NeighbourRecord {
    double x = 0.0, y = 0.0, z = 0.0, r2 = 0.0;
};

// The read-only view the kernel runs on, shared by every worker.
struct Sampling {
    spatial::Positions positions;              // by atom index
    std::span<const float> radii;              // van der Waals radii, same indexing
    std::span<const Direction> directions;     // the m unit test directions
    const spatial::CellList* cells = nullptr;  // holds every atom that can overlap a measured one
    double probe = 0.0;
    const spatial::PeriodicBox* box = nullptr;  // exactly when the list is a periodic grid
    float cutoff = 0.0f;                        // twice the largest expanded radius, rounded up
    std::span<const std::uint16_t> order;       // the order points are tried in (locality_order), or empty
    // With a box whose every width is at least twice the cutoff: a neighbour
    // has at most one image within the cutoff of an atom, the one nearest it
    // (found by rounding fractional coordinates), and only that image can bury
    // a point of the atom's sphere (its other images are then farther from
    // every such point than their own radius).
    bool single_image = false;

    // The accessible area of atom `atom` in square angstroms. `points` holds
    // n test points and `buried` ceil(n / 64) words of window scratch.
    std::expected<double, spatial::SpatialError> area(std::uint64_t atom, std::span<Direction> points,
                                                      std::span<std::uint64_t> buried) const;

    // The list form of the burial test (minimum images when a box is given).
    static std::uint32_t occlude(const spatial::PeriodicBox* box, std::span<const Direction> points,
                                 std::span<std::uint64_t> buried, std::span<const NeighbourRecord> records) noexcept;
};

// The body of one block of items [begin, end): the areas of the items' atoms
// in item order, checking the token before each; `atom_of(k)` maps item k to
// its atom. Stops at the first error.
template <class AtomOf>
std::expected<std::vector<double>, SasaError> sample_window(const Sampling& view, AtomOf&& atom_of, std::size_t begin,
                                                            std::size_t end, const core::CancellationToken& token) {
    const std::size_t n = view.directions.size();
    std::vector<Direction> points(n, Direction{0.0, 0.0, 0.0});
    std::vector<std::uint64_t> buried((n + 63) / 64, 0);
    std::vector<double> areas;
    areas.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
        if (token.is_cancelled()) return std::unexpected(SasaError::from_spatial(spatial::SpatialError::cancelled()));
        auto area = view.area(atom_of(k), points, buried);
        if (!area) return std::unexpected(SasaError::from_spatial(area.error()));
        areas.push_back(*area);
    }
    return areas;
}

}  // namespace korvalin::surface

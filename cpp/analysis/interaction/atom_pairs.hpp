#pragma once
// Atom contacts: every pair of a query and a target atom within a cutoff,
// with its distance.

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// One contact: the lower atom index, the higher, and their distance (not
// squared), 12 bytes.
struct Contact {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    float distance = 0.0f;
    friend bool operator==(const Contact&, const Contact&) = default;
};
static_assert(sizeof(Contact) == 12);

// The distance a contact records, measured again from the positions rather
// than taken from the engine's squared distance: without a box the 64-bit
// square root of (dy^2 + dx^2) + dz^2 over the widened coordinates, rounded
// to 32 bits; with a box the 32-bit square root of the narrowed
// minimum-image components' squares.
float contact_distance(spatial::Positions positions, const spatial::PeriodicBox* box, std::uint32_t i,
                       std::uint32_t j) noexcept;
// The same without a box, from the two positions (a the lower index's).
inline float contact_distance(const spatial::Position& a, const spatial::Position& b) noexcept {
    const double dx = static_cast<double>(b[0]) - static_cast<double>(a[0]);
    const double dy = static_cast<double>(b[1]) - static_cast<double>(a[1]);
    const double dz = static_cast<double>(b[2]) - static_cast<double>(a[2]);
    return static_cast<float>(std::sqrt((dy * dy + dx * dx) + dz * dz));
}

// Every contact within `cutoff` between the two selections (each pair once,
// also when both atoms lie in both), sorted by (first, second). Runs on the
// pair-reduce engine with the default options and `backend`; its errors are
// the engine's.
spatial::SpatialResult<std::vector<Contact>> collect_contacts(spatial::Positions positions,
                                                              const spatial::PeriodicBox* box,
                                                              const core::AtomSelection& query,
                                                              const core::AtomSelection& target, float cutoff,
                                                              spatial::SpatialBackend backend,
                                                              const core::ExecutionContext& context);

}  // namespace korvalin::analysis

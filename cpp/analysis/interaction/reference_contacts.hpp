#pragma once
// Native contacts: how many of the atom pairs within a cutoff in a reference
// are still within the cutoff plus a tolerance in a target.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// The reference contacts seen and those kept in the target.
struct KeptCounts {
    std::uint64_t reference = 0;
    std::uint64_t kept = 0;
    friend bool operator==(const KeptCounts&, const KeptCounts&) = default;
};

// (cutoff + tolerance)^2 x 1.000001 in 64-bit floats.
double kept_threshold_squared(float cutoff, float tolerance) noexcept;

// The counting fold over reference pairs (d2 unused): counts the reference
// contact, maps both atoms to target atoms (through `correspondence`, one
// entry per reference atom, when given; an unmapped atom or one past the
// table stops there, the contact not kept; by index otherwise), and counts
// it kept when their 64-bit squared distance in the target, (dy^2 + dx^2) +
// dz^2, is within the threshold (a NaN never is).
struct CountKept {
    spatial::Positions target;
    double threshold_squared = 0.0;
    std::optional<std::span<const std::optional<std::uint32_t>>> correspondence;
    void operator()(KeptCounts& counts, std::uint32_t i, std::uint32_t j, float d2) const noexcept;
};

KeptCounts sum_counts(std::span<const KeptCounts> blocks) noexcept;

// The counts over the reference pairs of `selection` within `cutoff` (one
// selection, each pair once).
spatial::SpatialResult<KeptCounts> count_kept_contacts(
    spatial::Positions reference, spatial::Positions target, const core::AtomSelection& selection,
    std::optional<std::span<const std::optional<std::uint32_t>>> correspondence, float cutoff, float tolerance,
    spatial::SpatialBackend backend, const core::ExecutionContext& context);

}  // namespace korvalin::analysis

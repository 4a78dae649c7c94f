#pragma once
// Hydrogen-bond candidates over a trajectory segment: the donor-hydrogen-
// acceptor triples whose donor and acceptor come within a distance of each
// other somewhere on the straight path from the start coordinates to the
// end coordinates. No angle is tested and the hydrogens' coordinates are
// not read: a superset for the caller to filter frame by frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/interaction/hbond.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

struct HydrogenBondCandidateOptions {
    float max_distance = 0.0f;             // finite, > 0
    std::uint64_t maximum_candidates = 0;  // 1 to 2^32 - 1 raw candidates, before de-duplication
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
};

struct HydrogenBondCandidate {
    std::uint32_t donor = 0;
    std::uint32_t hydrogen = 0;
    std::uint32_t acceptor = 0;
    friend bool operator==(const HydrogenBondCandidate&, const HydrogenBondCandidate&) = default;
    friend auto operator<=>(const HydrogenBondCandidate&, const HydrogenBondCandidate&) = default;
};

// Column-wise, ascending by (donor, hydrogen, acceptor), each triple once.
struct HydrogenBondCandidateTable {
    std::vector<std::uint32_t> donor;
    std::vector<std::uint32_t> hydrogen;
    std::vector<std::uint32_t> acceptor;

    static HydrogenBondCandidateTable from_rows(const std::vector<HydrogenBondCandidate>& rows);
    std::size_t size() const noexcept { return donor.size(); }
    HydrogenBondCandidate row(std::size_t k) const noexcept { return {donor[k], hydrogen[k], acceptor[k]}; }
};

// max_distance widened by twice the largest movement from start to end of
// a donor or an acceptor relative to the first of them (donors first), as a
// 32-bit float, then the next float above: the radius of the one search on
// the start coordinates. None when it reaches the largest 32-bit float.
std::optional<float> candidate_search_radius(spatial::Positions start, spatial::Positions end,
                                             const core::AtomSelection& donors, const core::AtomSelection& acceptors,
                                             float max_distance);

// Donors and acceptors from the "hbond_donor" / "hbond_acceptor" columns,
// hydrogens from the bond table; the structure's rows as they are (no
// alternate conformer removed), its own positions unused, never periodic.
// In order: the options and both coordinate arrays (InvalidOptions: one row
// per atom), every coordinate finite (Spatial, NonFiniteCoordinate naming
// the first atom of "start", then of "end"), connectivity and the role columns
// (MissingChemistry), a search radius beyond 32-bit floats
// (InvalidOptions), the pair search (Spatial), then more raw candidates
// than the maximum (TooManyCandidates).
HydrogenBondResult<HydrogenBondCandidateTable> hydrogen_bond_candidates_over_segment(
    const core::Structure& structure, spatial::Positions start, spatial::Positions end,
    const HydrogenBondCandidateOptions& options, const core::ExecutionContext& context);

}  // namespace korvalin::analysis

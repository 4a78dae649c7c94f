/*
 * Finds donor-hydrogen-acceptor triples that could bond at some moment while every atom moves in a
 * straight line between two coordinate sets. A single neighbour search runs on the start
 * coordinates, with a radius widened by candidate_search_radius so that pairs which only meet
 * later are still found; approaches then tests each pair against the real cutoff along the path.
 * Search blocks fill separate accumulators, which are capped, joined, sorted and stripped of
 * duplicates before they become columns.
 */
#include "analysis/interaction/hbond_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "analysis/interaction/atom_facts.hpp"
#include "analysis/interaction/pair_pass.hpp"
#include "spatial/model/finite.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

namespace {

constexpr std::uint8_t kDonorRole = 1;
constexpr std::uint8_t kAcceptorRole = 2;

// What one search block collects. The flag goes up when a triple arrives with rows already at the
// cap, so exactly cap rows is still a valid block.
struct Candidates {
    std::vector<HydrogenBondCandidate> rows;
    bool saturated = false;
};

}  // namespace

// Two atoms whose displacements differ from a shared reference by at most L change their
// separation by at most 2L, so a pair that comes within max_distance on the path starts within
// max_distance + 2L. Taking the first atom's displacement as reference cancels a drift of the
// whole system, which would otherwise inflate the radius. With max_distance 3.5 and L 1.0 the sum
// is 5.5.
std::optional<float> candidate_search_radius(spatial::Positions start, spatial::Positions end,
                                             const core::AtomSelection& donors, const core::AtomSelection& acceptors,
                                             float max_distance) {
    bool first = true;
    double reference[3] = {0, 0, 0};
    double largest = 0.0;
    const auto visit = [&](std::uint32_t atom) {
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = static_cast<double>(end[atom][k]) - static_cast<double>(start[atom][k]);
        if (first) {
            for (int k = 0; k < 3; ++k) reference[k] = d[k];
            first = false;
        }
        const double x = d[0] - reference[0], y = d[1] - reference[1], z = d[2] - reference[2];
        largest = std::max(largest, x * x + y * y + z * z);
    };
    for (const std::uint32_t atom : donors) visit(atom);
    for (const std::uint32_t atom : acceptors) visit(atom);
    const double widening = first ? 0.0 : 2.0 * std::sqrt(largest);
    const double sum = static_cast<double>(max_distance) + widening;
    if (!(sum < static_cast<double>(std::numeric_limits<float>::max()))) return std::nullopt;
    // The cast to float may round down and lose a pair at the very edge; stepping to the next
    // float prevents that.
    return std::nextafter(static_cast<float>(sum), std::numeric_limits<float>::infinity());
}

namespace {

// Whether the donor-acceptor distance comes within r on the straight path.
bool approaches(spatial::Positions start, spatial::Positions end, std::uint32_t d, std::uint32_t a, double r) noexcept {
    double s[3], delta[3];
    for (int k = 0; k < 3; ++k) {
        s[k] = static_cast<double>(start[d][k]) - static_cast<double>(start[a][k]);
        const double e = static_cast<double>(end[d][k]) - static_cast<double>(end[a][k]);
        delta[k] = e - s[k];
    }
    const double dd = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];
    double t = 0.0;
    // The t in 0 to 1 that minimises |s + t * delta|. For s = (3, 4, 0) and delta = (-6, 0, 0), t
    // is 18 / 36 = 0.5 and the squared distance 16, although both ends lie 5 apart. If the
    // separation does not change, dd is 0 and t stays 0 without a division.
    if (dd > 0.0) t = std::clamp(-(s[0] * delta[0] + s[1] * delta[1] + s[2] * delta[2]) / dd, 0.0, 1.0);
    double closest = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double c = s[k] + t * delta[k];
        closest += c * c;
    }
    // The slack of one millionth of the squared cutoff keeps borderline pairs from being lost to
    // rounding.
    return closest <= r * r + r * r * 1e-6;
}

}  // namespace

HydrogenBondCandidateTable HydrogenBondCandidateTable::from_rows(const std::vector<HydrogenBondCandidate>& rows) {
    HydrogenBondCandidateTable table;
    table.donor.reserve(rows.size());
    table.hydrogen.reserve(rows.size());
    table.acceptor.reserve(rows.size());
    for (const HydrogenBondCandidate& row : rows) {
        table.donor.push_back(row.donor);
        table.hydrogen.push_back(row.hydrogen);
        table.acceptor.push_back(row.acceptor);
    }
    return table;
}

HydrogenBondResult<HydrogenBondCandidateTable> hydrogen_bond_candidates_over_segment(
    const core::Structure& structure, spatial::Positions start, spatial::Positions end,
    const HydrogenBondCandidateOptions& options, const core::ExecutionContext& context) {
    using Kind = HydrogenBondError::Kind;
    const auto invalid = [] { return std::unexpected(HydrogenBondError::of(Kind::InvalidOptions)); };
    const core::StructureData& data = structure.data();
    const std::uint32_t n = data.atom_count();
    if (!std::isfinite(options.max_distance) || !(options.max_distance > 0.0f) || options.maximum_candidates == 0 ||
        options.maximum_candidates > 0xFFFF'FFFFull || start.size() != end.size() || start.size() != n) {
        return invalid();
    }
    // Every atom of both sets, not only donors and acceptors, the first of
    // `start` before any of `end`.
    for (const auto& [points, name] : {std::pair{start, "start"}, std::pair{end, "end"}}) {
        if (auto finite = spatial::refuse_non_finite(points, name); !finite) {
            return std::unexpected(HydrogenBondError::of(std::move(finite.error())));
        }
    }
    // Hydrogens are reached only through the donor's bonds, so no triple can be formed without a
    // bond table.
    if (!data.bonds.available()) return std::unexpected(HydrogenBondError::of(Kind::MissingChemistry));
    auto donors = role_selection(data, "hbond_donor");
    if (!donors) return std::unexpected(donors.error());
    auto acceptors = role_selection(data, "hbond_acceptor");
    if (!acceptors) return std::unexpected(acceptors.error());
    const auto radius = candidate_search_radius(start, end, *donors, *acceptors, options.max_distance);
    if (!radius) return invalid();

    const core::BondAdjacency& adjacency = data.bonds.adjacency(n);
    const AtomFacts facts(structure);
    const std::vector<std::uint32_t> alts = facts.alts();
    const std::vector<std::uint8_t> flags = facts.atom_flags();
    std::vector<std::uint8_t> roles(n, 0);
    for (const std::uint32_t atom : *donors) roles[atom] |= kDonorRole;
    for (const std::uint32_t atom : *acceptors) roles[atom] |= kAcceptorRole;
    const double r = options.max_distance;
    const std::uint64_t cap = options.maximum_candidates;
    const auto alt = [&](std::uint32_t atom) { return atom < alts.size() ? alts[atom] : 0u; };

    auto fold = [&](Candidates& acc, std::uint32_t i, std::uint32_t j, float) {
        if (acc.saturated || i >= n || j >= n) return;
        // Adds one triple per compatible hydrogen bonded to d and returns false only when the cap
        // is hit. Since eligible_pair refuses an acceptor bonded to the donor, h cannot be a
        // itself.
        const auto orient = [&](std::uint32_t d, std::uint32_t a) {
            if (!eligible_pair(alts, adjacency, d, a) || !approaches(start, end, d, a, r)) return true;
            for (const core::AtomIndex neighbour : adjacency.neighbours(d)) {
                const auto h = static_cast<std::uint32_t>(neighbour.index());
                if (h >= n || (flags[h] & AtomFacts::kHydrogen) == 0) continue;
                if (!altloc_compatible(alt(h), alt(d)) || !altloc_compatible(alt(h), alt(a))) continue;
                if (acc.rows.size() >= cap) {
                    acc.saturated = true;
                    return false;
                }
                acc.rows.push_back({d, h, a});
            }
            return true;
        };
        // An atom may hold both roles, so both directions are tried and one pair can yield triples
        // each way.
        if ((roles[i] & kDonorRole) && (roles[j] & kAcceptorRole) && !orient(i, j)) return;
        if ((roles[j] & kDonorRole) && (roles[i] & kAcceptorRole)) orient(j, i);
    };
    const spatial::PairRequest request{
        start, nullptr, *donors, *acceptors, context, pass_detail::options_with(options.backend), *radius};
    auto blocks = spatial::reduce_pairs_within_unsorted(request, [] { return Candidates{}; }, fold);
    if (!blocks) return std::unexpected(HydrogenBondError::of(std::move(blocks.error())));

    std::vector<HydrogenBondCandidate> rows;
    for (Candidates& block : *blocks) {
        // rows never grows past cap, so the subtraction cannot wrap. With cap 10 and 7 rows
        // joined, a block of 4 fails because only 3 places are left.
        if (block.saturated || block.rows.size() > cap - rows.size()) {
            HydrogenBondError e = HydrogenBondError::of(Kind::TooManyCandidates);
            e.maximum = static_cast<std::size_t>(cap);
            return std::unexpected(std::move(e));
        }
        rows.insert(rows.end(), block.rows.begin(), block.rows.end());
    }
    // std::unique drops only adjacent equals, so the sort must come first; it also makes the
    // result independent of block order.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return HydrogenBondCandidateTable::from_rows(rows);
}

}  // namespace korvalin::analysis

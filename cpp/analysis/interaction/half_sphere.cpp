/*
 * Counts, for each residue that has both carbons, the other centres on either side of its alpha
 * carbon. One walk over the residues finds the two atoms by role, builds a list of centres and a
 * table from atom row to centre index, and stops at the first error. The alpha carbons then go to
 * the spatial search as both sides of the pairing, and each reported pair is turned back into two
 * centres through the table and counted at both ends. The counters live in the centres until the
 * search has finished and are then copied into the result.
 */
#include "analysis/interaction/half_sphere.hpp"

#include <algorithm>
#include <limits>

#include "analysis/interaction/atom_facts.hpp"
#include "analysis/interaction/pair_pass.hpp"
#include "spatial/model/finite.hpp"
#include "spatial/queries/visit_within.hpp"

namespace korvalin::analysis {

namespace {

// Marks an atom row that is no centre's alpha carbon.
constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

const core::IntegerColumn* role_column(const core::Structure& structure) noexcept {
    return integer_annotation(structure.data(), chem::kPolymerAtomRoleColumn);
}

// The residue's atom rows, empty when the range passes 32 bits or the
// residue does not exist.
std::pair<std::uint64_t, std::uint64_t> atom_range(const core::StructureData& data, std::uint32_t residue) noexcept {
    const auto& residues = data.topology.residues;
    if (residue >= residues.size()) return {0, 0};
    // The sum is taken in 64 bits so that it cannot wrap: first 4294967290 with 10 atoms ends at
    // 4294967300, above 4294967295, and the range comes back empty. Callers rely on this when they
    // narrow an atom row to 32 bits.
    const std::uint64_t first = residues.first_atom[residue];
    const std::uint64_t end = first + residues.atom_count[residue];
    if (end > 0xFFFF'FFFFull) return {0, 0};
    return {first, end};
}

// The value is a bit mask, and one shared bit is enough, so `role` may itself be a mask of several
// roles. A negative value or one above the full mask counts as no role at all, even if some of its
// bits would match.
bool has_role(const core::IntegerColumn* column, std::uint64_t atom, std::int64_t role) noexcept {
    const auto value = integer_at(column, static_cast<std::uint32_t>(atom));
    return value && *value >= 0 && *value <= chem::role::kAllRoles && (*value & role) != 0;
}

// `direction` runs from the alpha to the beta carbon and is not normalised, since only the sign of
// a dot product with it is used.
struct Centre {
    std::uint32_t residue = 0;
    std::uint32_t atom = 0;
    core::Vec3f position{};
    core::Vec3f direction{};
    std::uint32_t upper = 0;
    std::uint32_t lower = 0;
};

// Only `centre` is changed, so a pair needs two calls with the arguments swapped. With the centre
// at the origin, direction (0, 0, 1.5) and the other at (3, 0, -2), the dot product is -3 and
// `lower` grows. A neighbour exactly in the plane gives 0 and also counts as lower, as does every
// neighbour when the two carbons coincide.
void count_side(Centre& centre, const Centre& other) noexcept {
    const float dx = other.position[0] - centre.position[0];
    const float dy = other.position[1] - centre.position[1];
    const float dz = other.position[2] - centre.position[2];
    const float dot = (dx * centre.direction[0] + dy * centre.direction[1]) + dz * centre.direction[2];
    if (dot > 0.0f) {
        ++centre.upper;
    } else {
        ++centre.lower;
    }
}

}  // namespace

std::string HseError::message() const {
    switch (kind) {
        case Kind::Spatial: return spatial.message_after("half-sphere neighbour search failed: ");
        case Kind::MissingRoles: return "half-sphere exposure requires explicit CCD polymer atom-role annotations";
        case Kind::MultipleRoleAtoms:
            return "residue residue(" + std::to_string(residue) + ") has multiple atoms for polymer role " +
                   std::to_string(role);
    }
    return {};
}

core::Diagnostic HseError::to_diagnostic() const {
    if (kind == Kind::Spatial) return spatial.into_diagnostic().with_message(message());
    core::Code code = core::Code::error(6103);
    if (kind == Kind::MultipleRoleAtoms) code = core::Code::error(5105);
    return core::Diagnostic(code).with_message(message());
}

HseResult<std::optional<std::uint32_t>> role_atom(const core::Structure& structure, std::uint32_t residue,
                                                  std::int64_t role) {
    const core::IntegerColumn* column = role_column(structure);
    const auto [first, end] = atom_range(structure.data(), residue);
    std::optional<std::uint32_t> found;
    // The scan does not stop at the first match: it has to reach the end of the residue, or a
    // second atom with the role would go unnoticed.
    for (std::uint64_t atom = first; atom < end; ++atom) {
        if (!has_role(column, atom, role)) continue;
        if (found) {
            HseError e;
            e.kind = HseError::Kind::MultipleRoleAtoms;
            e.residue = residue;
            e.role = role;
            return std::unexpected(e);
        }
        found = static_cast<std::uint32_t>(atom);
    }
    return found;
}

std::uint32_t protein_domain(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    const core::IntegerColumn* column = role_column(structure);
    if (column == nullptr) return 0;
    std::uint32_t count = 0;
    const std::size_t residues = data.topology.residues.size();
    // The second condition keeps the cast to 32 bits below lossless.
    for (std::size_t r = 0; r < residues && r <= 0xFFFF'FFFFull; ++r) {
        const auto [first, end] = atom_range(data, static_cast<std::uint32_t>(r));
        for (std::uint64_t atom = first; atom < end; ++atom) {
            if (has_role(column, atom, kProteinRoleMask)) {
                if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
                // One matching atom settles the residue, so it is counted once however many
                // protein atoms it holds.
                break;
            }
        }
    }
    return count;
}

HseResult<std::vector<HalfSphereExposure>> half_sphere_exposure(const core::Structure& structure,
                                                                spatial::SpatialBackend backend,
                                                                const core::ExecutionContext& context, float radius) {
    if (role_column(structure) == nullptr) {
        HseError e;
        e.kind = HseError::Kind::MissingRoles;
        return std::unexpected(e);
    }
    const core::StructureData& data = structure.data();
    const std::uint32_t n = data.atom_count();
    const auto positions = structure.positions();
    // Maps an atom row to its index in `centres`, because the search reports atom rows and the
    // counters are kept per centre.
    std::vector<std::uint32_t> slots(n, kNoSlot);
    std::vector<Centre> centres;
    const std::size_t residues = data.topology.residues.size();
    for (std::size_t r = 0; r < residues && r <= 0xFFFF'FFFFull; ++r) {
        const auto residue = static_cast<std::uint32_t>(r);
        auto alpha = role_atom(structure, residue, kProteinAlphaCarbonRole);
        // A duplicate role in one residue fails the whole call; the alpha carbon is looked up
        // first, so its error wins over one for the beta carbon.
        if (!alpha) return std::unexpected(alpha.error());
        auto beta = role_atom(structure, residue, kProteinBetaCarbonRole);
        if (!beta) return std::unexpected(beta.error());
        // A residue lacking either carbon, such as glycine, gets no record and is not counted as a
        // neighbour of others either.
        if (!*alpha || !*beta || **alpha >= positions.size() || **beta >= positions.size()) continue;
        const core::Vec3f& a = positions[**alpha];
        const core::Vec3f& b = positions[**beta];
        // The search refuses an alpha carbon without a finite position; the
        // beta carbon, which only sets the direction, is refused here.
        if (!spatial::is_finite(a) || !spatial::is_finite(b)) {
            HseError e;
            // Names the lower row of the carbons that are not finite. With both bad, alpha 12 and
            // beta 15 give 12, and alpha 15 and beta 12 also give 12; with one bad, that one is
            // named. The kind is left at its default, Spatial.
            e.spatial = spatial::SpatialError::non_finite_coordinate(
                !spatial::is_finite(a) && (**alpha < **beta || spatial::is_finite(b)) ? **alpha : **beta);
            return std::unexpected(std::move(e));
        }
        if (**alpha < n) slots[**alpha] = static_cast<std::uint32_t>(centres.size());
        centres.push_back({residue, **alpha, a, {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, 0, 0});
    }
    std::vector<std::uint32_t> alphas;
    alphas.reserve(centres.size());
    for (const Centre& c : centres) alphas.push_back(c.atom);
    // Centres follow residue order, which need not be the order of their atom rows, while the
    // selection is built from rows that must already be sorted.
    std::sort(alphas.begin(), alphas.end());
    const auto selection = core::AtomSelection::from_sorted(std::move(alphas));
    const spatial::PairSearchRequest request{
        positions, nullptr, selection, selection, context, pass_detail::options_with(backend), radius};
    // The counts are right only if each unordered pair arrives once, since both ends are credited
    // here. The order of arrival does not matter, as the counters are only incremented. They are
    // updated without a lock, so calls must not overlap.
    auto visited = spatial::for_each_pairs_within_unsorted(request, [&](const spatial::NeighborPair& pair) {
        if (pair.i >= slots.size() || pair.j >= slots.size()) return;
        const std::uint32_t a = slots[pair.i];
        const std::uint32_t b = slots[pair.j];
        if (a == kNoSlot || b == kNoSlot) return;
        count_side(centres[a], centres[b]);
        count_side(centres[b], centres[a]);
    });
    if (!visited) {
        HseError e;
        e.spatial = std::move(visited.error());
        return std::unexpected(std::move(e));
    }
    std::vector<HalfSphereExposure> out;
    out.reserve(centres.size());
    for (const Centre& c : centres) out.push_back({c.residue, c.upper, c.lower});
    std::stable_sort(out.begin(), out.end(),
                     [](const HalfSphereExposure& x, const HalfSphereExposure& y) { return x.residue < y.residue; });
    return out;
}

}  // namespace korvalin::analysis

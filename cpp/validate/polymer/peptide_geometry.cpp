/*
 * Finds peptide links whose backbone torsion is near zero by walking the consecutive residue pairs
 * of the chains. A pair goes through role lookup, a link test by bond table or distance, a
 * placement check and the torsion, and drops out at the first step it does not pass. A duplicated
 * role ends the walk at once, while an atom without a finite position is only noted, so that the
 * lowest one met can be named at the end.
 */
#include "validate/polymer/peptide_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "analysis/interaction/atom_facts.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"
#include "geom/measure/measure.hpp"
#include "spatial/model/finite.hpp"
#include "validate/polymer/backbone.hpp"

namespace korvalin::validate {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr float kShortestLink = 1.2f;
constexpr float kLongestLink = 1.5f;

using RoleResult = std::expected<std::optional<std::uint32_t>, core::Diagnostic>;

// False also stands for an unavailable bond table, which sends the caller to the distance test.
// The binary search relies on each neighbour list being in ascending order.
bool bonded(const core::BondTable& bonds, std::uint32_t n, std::uint32_t a, std::uint32_t b) {
    if (!bonds.available()) return false;
    const auto neighbours = bonds.adjacency(n).neighbours(a);
    return std::binary_search(neighbours.begin(), neighbours.end(), core::AtomIndex(b));
}

// The lowest of `atoms` without a finite position.
std::optional<std::uint32_t> unplaced_among(const analysis::AtomFacts& facts,
                                            std::initializer_list<std::uint32_t> atoms) {
    std::optional<std::uint32_t> lowest;
    for (const std::uint32_t atom : atoms) {
        const auto p = facts.position(atom);
        if (!p || !spatial::is_finite(*p)) spatial::keep_lowest(lowest, atom);
    }
    return lowest;
}

// C(i) and N(i+1), both placed, within peptide-bond distance.
bool close_enough(const analysis::AtomFacts& facts, std::uint32_t c, std::uint32_t n) {
    // Both positions are read without a check, so the caller first runs unplaced_among on the two
    // atoms.
    const auto p = facts.position(c);
    const auto q = facts.position(n);
    const float dx = (*p)[0] - (*q)[0];
    const float dy = (*p)[1] - (*q)[1];
    const float dz = (*p)[2] - (*q)[2];
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    return distance >= kShortestLink && distance <= kLongestLink;
}

}  // namespace

std::expected<std::vector<CisPeptide>, core::Diagnostic> cis_peptides(const core::Structure& structure,
                                                                      double threshold_degrees) {
    // Zero passes and keeps only torsions of exactly zero.
    if (!std::isfinite(threshold_degrees) || threshold_degrees < 0.0) {
        return std::unexpected(core::Diagnostic(core::Code::error(5101))
                                   .with_context("parameter", "threshold_degrees")
                                   .with_context("value", core::format_float(threshold_degrees)));
    }
    if (role_column(structure) == nullptr) {
        return std::unexpected(core::Diagnostic(core::Code::error(4003))
                                   .with_context("required", "explicit CCD polymer atom-role annotations"));
    }
    const core::StructureData& data = structure.data();
    const analysis::AtomFacts facts(structure);
    const std::uint32_t atoms = facts.atom_count();
    const auto& chains = data.topology.chains;
    std::vector<CisPeptide> out;
    std::optional<std::uint32_t> unplaced;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::uint64_t first = chains.first_residue[c];
        const std::uint64_t end = first + chains.residue_count[c];
        if (end > 0xFFFF'FFFFull) continue;
        // Comparing r + 1 with end leaves no pair for an empty or one-residue chain; first 10 with
        // 3 residues gives (10, 11) and (11, 12).
        for (std::uint64_t r = first; r + 1 < end; ++r) {
            const auto i = static_cast<std::uint32_t>(r);
            RoleResult lookups[4] = {
                role_atom(structure, i, kAlphaCarbonRole), role_atom(structure, i, kCarbonylCarbonRole),
                role_atom(structure, i + 1, kNitrogenRole), role_atom(structure, i + 1, kAlphaCarbonRole)};
            std::uint32_t found[4] = {};
            bool complete = true;
            // A missing role does not stop the loop: a duplicate among the later lookups must
            // still refuse the structure.
            for (std::size_t k = 0; k < 4; ++k) {
                if (!lookups[k]) return std::unexpected(std::move(lookups[k].error()));
                if (!*lookups[k]) {
                    complete = false;
                } else {
                    found[k] = **lookups[k];
                }
            }
            if (!complete) continue;
            const auto [ca, carbon, nitrogen, next_ca] = found;
            // An atom the pair would measure without a finite position refuses
            // the structure (the lowest one over all pairs is named), whether
            // the link needs its distance or the torsion its position.
            if (!bonded(data.bonds, atoms, carbon, nitrogen)) {
                // Only a pair without a recorded bond must pass the alternate-location test; a
                // bond in the table settles the link by itself.
                if (!analysis::altloc_compatible(facts.alt(carbon), facts.alt(nitrogen))) continue;
                if (const auto atom = unplaced_among(facts, {carbon, nitrogen})) {
                    spatial::keep_lowest(unplaced, *atom);
                    continue;
                }
                if (!close_enough(facts, carbon, nitrogen)) continue;
            }
            // Bonded pairs arrive here with no position checked, so all four atoms are tested
            // before the reads below.
            if (const auto atom = unplaced_among(facts, {ca, carbon, nitrogen, next_ca})) {
                spatial::keep_lowest(unplaced, *atom);
                continue;
            }
            const auto p0 = facts.position(ca);
            const auto p1 = facts.position(carbon);
            const auto p2 = facts.position(nitrogen);
            const auto p3 = facts.position(next_ca);
            const auto torsion = geom::dihedral(*p0, *p1, *p2, *p3);
            if (!torsion) continue;
            const double omega = *torsion * kDegreesPerRadian;
            // The sign is ignored for the test but kept in the result: at a threshold of 30, -12
            // is recorded as -12 and 170 is dropped.
            if (std::fabs(omega) <= threshold_degrees) out.push_back(CisPeptide{i + 1, omega});
        }
    }
    // Reported only after the walk, so a duplicated role in a later chain takes precedence and the
    // atom named does not depend on chain order.
    if (unplaced) return std::unexpected(spatial::unplaced_atom(structure.positions(), *unplaced).to_diagnostic());
    // The walk follows the chain table, whose residue ranges need not ascend.
    std::stable_sort(out.begin(), out.end(),
                     [](const CisPeptide& a, const CisPeptide& b) { return a.residue < b.residue; });
    return out;
}

}  // namespace korvalin::validate

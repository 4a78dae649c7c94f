/*
 * Walks the bond table once and sorts each bond between two hetero-residue atoms into one of three
 * outcomes: no deviation obtainable, an atom without a finite position, or assessed. The first
 * only feeds the unknown-element count, the second fails the whole call once the loop has ended,
 * and the third is compared with the tolerance. A structure without bonds yields an empty report,
 * not an error.
 */
#include "validate/geometry/ligand_geometry.hpp"

#include <cmath>

#include "analysis/interaction/atom_facts.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/unknown_elements.hpp"
#include "spatial/model/finite.hpp"

namespace korvalin::validate {

std::expected<LigandGeometryReport, spatial::SpatialError> ligand_geometry(const core::Structure& structure,
                                                                           const chem::CovalentRadii& radii,
                                                                           float tolerance) {
    LigandGeometryReport report;
    const core::StructureData& data = structure.data();
    const core::BondTable& bonds = data.bonds;
    if (!bonds.available() || bonds.empty()) return report;
    const analysis::AtomFacts facts(structure);
    const std::span<const core::Vec3f> positions = structure.positions();
    const auto hetero = [&](std::uint32_t atom) {
        const auto residue = facts.residue(atom);
        return residue && data.topology.residues.is_hetero(core::ResidueIndex(*residue));
    };
    // Unknown-element flags, taken when a bond first goes unmeasured.
    std::vector<std::uint8_t> unknown;
    std::optional<std::uint32_t> unplaced;
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        const core::BondRecord record = bonds.row(i);
        const std::uint32_t a = record.atom_a.value();
        const std::uint32_t b = record.atom_b.value();
        // A bond joining a hetero residue to any other, or touching an atom with no residue, is
        // left out of `intended` too.
        if (!hetero(a) || !hetero(b)) continue;
        ++report.intended;
        const auto m = bond_deviation(structure, positions, radii, a, b, record.order);
        if (!m) {
            if (unknown.empty()) unknown = core::unknown_element_flags(data);
            for (const std::uint32_t atom : {a, b}) {
                // The flag moves from 1 to 2 so that an atom shared by several unmeasured bonds
                // adds one, not one per bond.
                if (atom < unknown.size() && unknown[atom] == 1) {
                    unknown[atom] = 2;  // counted
                    ++report.unknown_element_atoms;
                }
            }
            continue;
        }
        if (const auto atom = unplaced_bond_atom(positions, a, b)) {
            spatial::keep_lowest(unplaced, *atom);
            continue;
        }
        ++report.assessed;
        if (std::fabs(m->deviation) > tolerance) {
            report.outliers.push_back(BondDeviation{a, b, m->observed, m->expected, m->deviation, m->reference});
        }
    }
    // Reported only after the loop, because a later bond may hold a lower atom index than the
    // first one found.
    if (unplaced) return std::unexpected(spatial::SpatialError::non_finite_coordinate(*unplaced));
    return report;
}

}  // namespace korvalin::validate

/*
 * Each residue takes phi from the bond behind it and psi and omega from the bond ahead, so a chain
 * break clears angles on both sides.
 */
#include "geom/measure/polymer.hpp"

#include "geom/measure/measure.hpp"

namespace korvalin::geom {

namespace {

std::optional<double> torsion(const std::optional<Position>& a, const std::optional<Position>& b,
                              const std::optional<Position>& c, const std::optional<Position>& d) {
    if (!a || !b || !c || !d) return std::nullopt;
    return dihedral(*a, *b, *c, *d);
}

}  // namespace

std::vector<BackboneTorsions> backbone_torsions(std::span<const BackboneResidue> residues) {
    std::vector<BackboneTorsions> out(residues.size());
    for (std::size_t i = 0; i < residues.size(); ++i) {
        const BackboneResidue& r = residues[i];
        // The bond flag sits on the earlier residue, and the index test must come first because i
        // - 1 would wrap at 0.
        if (i >= 1 && residues[i - 1].peptide_bond_to_next) {
            out[i].phi = torsion(residues[i - 1].c, r.n, r.ca, r.c);
        }
        // The last residue has no successor, so its flag is ignored.
        if (i + 1 < residues.size() && r.peptide_bond_to_next) {
            const BackboneResidue& next = residues[i + 1];
            out[i].psi = torsion(r.n, r.ca, r.c, next.n);
            out[i].omega = torsion(r.ca, r.c, next.n, next.ca);
        }
    }
    return out;
}

}  // namespace korvalin::geom

#pragma once
// Backbone torsions (phi, psi, omega) of one protein chain.

#include <optional>
#include <span>
#include <vector>

#include "geom/types.hpp"

namespace korvalin::geom {

// One residue of a chain, in chain order.
struct BackboneResidue {
    std::optional<Position> n;
    std::optional<Position> ca;
    std::optional<Position> c;
    // This residue's carbonyl carbon is bonded to the next entry's nitrogen.
    bool peptide_bond_to_next = false;
};

// The torsions of one residue, in radians; none where undefined.
struct BackboneTorsions {
    std::optional<double> phi;
    std::optional<double> psi;
    std::optional<double> omega;

    friend bool operator==(const BackboneTorsions&, const BackboneTorsions&) = default;
};

// One entry per residue, in input order:
//   phi(i)   = dihedral(C(i-1), N(i), CA(i), C(i)), when residue i-1 bonds to i;
//   psi(i)   = dihedral(N(i), CA(i), C(i), N(i+1)), when residue i bonds to i+1;
//   omega(i) = dihedral(CA(i), C(i), N(i+1), CA(i+1)), when residue i bonds to i+1;
// each only when all four positions are present and the torsion has a value.
std::vector<BackboneTorsions> backbone_torsions(std::span<const BackboneResidue> residues);

}  // namespace korvalin::geom

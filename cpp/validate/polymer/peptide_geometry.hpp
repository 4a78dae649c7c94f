#pragma once
// Cis peptides: consecutive residues of one chain joined by a peptide link
// whose torsion CA(i)-C(i)-N(i+1)-CA(i+1) lies within a threshold of zero.
// Backbone atoms are found by their polymer roles, never by atom names.

#include <cstdint>
#include <expected>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::validate {

struct CisPeptide {
    std::uint32_t residue = 0;  // the second residue, whose nitrogen closes the bond
    double omega = 0.0;         // signed, degrees

    friend bool operator==(const CisPeptide&, const CisPeptide&) = default;
};

// The cis peptides sorted by residue. A pair is linked when the bond table
// (when available) bonds C(i) to N(i+1), else when the two atoms are
// alternate-location compatible and 1.2 to 1.5 angstrom apart. Fails with
// E5101 for a threshold that is NaN, infinite or negative, E4003 without an
// integer "polymer_atom_role" column, E4002 for a residue with two atoms of
// one looked-up role (before any other refusal), and E5101 "atom N has a
// non-finite coordinate" naming the lowest atom the pairs would measure
// (their C(i) and N(i+1) for the link, all four for the torsion) that has no
// finite position.
std::expected<std::vector<CisPeptide>, core::Diagnostic> cis_peptides(const core::Structure& structure,
                                                                      double threshold_degrees);

}  // namespace korvalin::validate

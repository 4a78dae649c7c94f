#pragma once
// The covalent bond lengths of heterogen components: bonds whose two atoms
// both lie in hetero-flagged residues, measured as `bond_deviation` does,
// with the counts of bonds meant and able to be measured.

#include <cstddef>
#include <expected>
#include <vector>

#include "validate/geometry/covalent_length.hpp"

namespace korvalin::validate {

struct LigandGeometryReport {
    std::vector<BondDeviation> outliers;  // |deviation| > tolerance, bond-table order
    std::size_t intended = 0;             // bonds with both atoms in hetero residues
    std::size_t assessed = 0;             // of those, the measured ones
    // Atoms of unknown element among the unmeasured bonds (each atom once).
    std::size_t unknown_element_atoms = 0;

    friend bool operator==(const LigandGeometryReport&, const LigandGeometryReport&) = default;
};

// The tolerance is used as given (negative: every non-NaN deviation is an
// outlier; NaN: none is). A measured hetero bond with an atom whose position
// is not finite refuses the structure with NonFiniteCoordinate (E5101)
// naming the lowest such atom.
std::expected<LigandGeometryReport, spatial::SpatialError> ligand_geometry(const core::Structure& structure,
                                                                           const chem::CovalentRadii& radii,
                                                                           float tolerance);

}  // namespace korvalin::validate

#pragma once
// One value per atom from the atom's element: its van der Waals radius from a
// radius table, its atomic weight, or its atomic number. The lists have one
// entry per atom row (the end row of the last atom chunk) in atom order; an
// atom without a value holds NaN.

#include <cstdint>
#include <vector>

#include "chem/radii/element_radii.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem {

// The atomic number of every atom row, 0 for an atom without a known element
// (and for rows no chunk holds).
std::vector<std::uint8_t> atom_element_numbers(const core::StructureData& data);

// The table's radius of every atom's element.
std::vector<float> atom_radii(const core::Structure& structure, const VdwRadii& radii);

// The standard atomic weight of every atom's element.
std::vector<double> atom_masses(const core::Structure& structure);

}  // namespace korvalin::chem

#pragma once
// Over-valent atoms: atoms of hydrogen, carbon, nitrogen, oxygen,
// phosphorus or sulfur listed in more bonds of the structure's bond table
// than their element allows (1, 4, 4, 2, 5, 6). Bond orders and
// coordinates play no part; metal coordination bonds count like covalent
// ones; other elements are never reported.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/structure/structure.hpp"

namespace korvalin::validate {

// One over-valent atom (a finding, not a failure).
struct ValenceError {
    std::uint32_t atom = 0;
    std::size_t bonds = 0;
    std::size_t maximum = 0;

    friend bool operator==(const ValenceError&, const ValenceError&) = default;
};

// In ascending atom order; empty when the bond table is unavailable.
std::vector<ValenceError> overvalent_atoms(const core::Structure& structure);

}  // namespace korvalin::validate

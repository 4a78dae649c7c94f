#pragma once
// Reference properties of the elements 1 to 118: period, IUPAC group,
// valence electrons, Pauling electronegativity and standard atomic weight.

#include <cstdint>
#include <optional>

#include "core/element/element.hpp"

namespace korvalin::chem {

struct ElementProperties {
    core::Element element;
    double atomic_weight = 0.0;
    std::optional<float> electronegativity;  // Pauling scale; absent where none is tabulated
    std::uint8_t valence_electrons = 0;
    std::uint8_t period = 0;
    std::optional<std::uint8_t> group;  // 1 to 18; absent for Ce-Lu and Th-Lr
};

// The properties of a known element (1 to 118); none otherwise.
std::optional<ElementProperties> element_properties(core::Element element) noexcept;

}  // namespace korvalin::chem

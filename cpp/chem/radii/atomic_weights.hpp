#pragma once
// Standard atomic weights of the elements 1 to 118.

#include <optional>
#include <span>
#include <string_view>

#include "core/element/element.hpp"

namespace korvalin::chem {

// One element's weight, in unified atomic mass units: the conventional
// standard atomic weight, or the mass number of the longest-lived isotope for
// an element that has none.
struct AtomicWeight {
    std::string_view symbol;
    double weight;
};

// The 118 weights in atomic-number order (entry z - 1 is element z).
std::span<const AtomicWeight> atomic_weights() noexcept;

// The weight of an element; none for the unknown element and numbers above
// 118.
std::optional<double> atomic_weight(core::Element element) noexcept;

}  // namespace korvalin::chem

#pragma once
// The polymer type each entity declares in entity_poly, taken from the
// polymer kinds of its chains.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/structure/structure.hpp"

namespace korvalin::cif::write::polymer {

// The entity_poly.type text of a chain's polymer kind code; empty for codes
// that declare nothing (0 and above 5).
std::string_view declared_type(std::uint8_t polymer_kind) noexcept;

// (entity index, declared type) for each entity, in entity order, from the
// first of its chains (in chain order) whose kind declares a type; entities
// with no such chain are left out.
std::vector<std::pair<std::uint32_t, std::string_view>> declared_polymer_types(const core::Structure& structure);

}  // namespace korvalin::cif::write::polymer

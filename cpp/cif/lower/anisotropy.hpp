#pragma once
// Anisotropic displacement tensors from atom_site_anisotrop (or, without it,
// from the aniso_ items of atom_site), matched to atoms by serial number. B
// values are converted to U values.

#include <cstddef>
#include <span>
#include <optional>
#include <string_view>

#include "cif/document/document.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::lower {

// 1 / (8 pi^2): the factor from B to U.
inline constexpr double kBToU = 0.012665147955292222;

// The first candidate item whose value at the row reads as a number, narrowed
// to 32 bits; none when no candidate gives one.
std::optional<float> component_value(const Category& category, std::size_t row,
                                     std::span<const std::string_view> candidates) noexcept;

// Replaces the anisotropy table; leaves it unchanged when the block has
// neither category or the structure has no atom serials.
void lower_anisotropy(const DataBlock& block, core::StructureData& data);

}  // namespace korvalin::cif::lower

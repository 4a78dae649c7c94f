#pragma once
// The supplementary run written just before atom_site: space group,
// refinement, secondary structure and the caller's extra CIF text.

#include <optional>
#include <string>
#include <string_view>

#include "core/structure/structure.hpp"

namespace korvalin::cif::write::supplement {

// Whether the extra text already carries a space-group item.
bool extra_names_space_group(std::optional<std::string_view> extra) noexcept;

// The refinement identifier: "NEUTRON DIFFRACTION" when the method names
// neutrons (any letter case), "X-RAY DIFFRACTION" for an X-ray or absent
// method, otherwise the method itself, so that electron microscopy or NMR
// structures are not labelled as X-ray ones.
std::string_view refinement_id(std::optional<std::string_view> method) noexcept;

// The space-group item (unless the extra text has one) and the refinement
// items (when the resolution is known), each closed by a "#" line.
void append_space_group_and_refinement(std::string& out, const core::Structure& structure,
                                       std::optional<std::string_view> extra);

// Appends the extra text verbatim, with a final line feed when it lacks one.
void append_extra(std::string& out, std::optional<std::string_view> extra);

// The whole run: space group, refinement, secondary structure, extra text.
void write(std::string& out, const core::Structure& structure, std::optional<std::string_view> extra);

}  // namespace korvalin::cif::write::supplement

#pragma once
// Metal-site tables: for each listed metal its typical charge, typical
// coordination, spin state and a van der Waals radius, which van der Waals
// tables usually lack.
//
//   # element charge coordination spin vdw-radius
//   Zn 2 IV - 2.39
//   Fe 2 VI HS 2.44
//
// The built-in table is "macromolecular-metals"; the profile names the table
// in use under "metals".

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chem/radii/table_rows.hpp"
#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_kind.hpp"
#include "core/element/element.hpp"

namespace korvalin::chem {

// One metal's row.
struct MetalSite {
    std::string coordination;  // free text; the built-in table writes Shannon notation ("IV", "VI", "IVSQ")
    float vdw_radius = 0.0f;   // in (0, 20] ångström
    std::int8_t charge = 0;    // typical oxidation state
    Spin spin = Spin::None;

    friend bool operator==(const MetalSite&, const MetalSite&) = default;
};

// One optional site per atomic number 0 to 118; the default table is empty.
class MetalSites {
public:
    static constexpr std::string_view profile_key = "metals";
    static constexpr std::string_view kind_word = "metals";
    static constexpr std::string_view label = "metal site table";
    static constexpr std::string_view option = "";  // named by the profile only
    static constexpr std::string_view builtin_name = "macromolecular-metals";

    // Rows of exactly five fields: element symbol (any letter case; D and T are
    // hydrogen), charge, coordination, spin and van der Waals radius, checked in
    // that order; each element at most once; at least one row. No header
    // beyond the identity headers. The identity comes from the headers, never
    // from `fallback`.
    static std::expected<Provided<MetalSites>, TableTextError> decode(std::string_view bytes, TableIdentity fallback);

    // The site of an atomic number; null when not listed or out of range.
    const MetalSite* site(std::size_t atomic_number) const noexcept {
        if (atomic_number >= sites_.size() || !sites_[atomic_number]) return nullptr;
        return &*sites_[atomic_number];
    }

    // How many metals the table lists.
    std::size_t size() const noexcept;

    // Fills an element's slot (for callers that build a table in code).
    void set(core::Element element, MetalSite site) { sites_[element.atomic_number()] = std::move(site); }

private:
    std::array<std::optional<MetalSite>, core::Element::MAX_ATOMIC_NUMBER + 1> sites_{};
};

}  // namespace korvalin::chem

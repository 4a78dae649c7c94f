#pragma once
// Tables of one radius per chemical element, in ångström: covalent radii and
// van der Waals radii. Both kinds read the same rows ("<element> <radius>")
// under the identity headers and differ only in their constants.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_kind.hpp"
#include "core/element/element.hpp"

namespace korvalin::chem {

// Marker of covalent radius tables.
struct Covalent {
    static constexpr std::string_view profile_key = "covalent-radii";
    static constexpr std::string_view kind_word = "covalent";
    static constexpr std::string_view label = "covalent radius table";
};

// Marker of van der Waals radius tables.
struct Vdw {
    static constexpr std::string_view profile_key = "vdw-radii";
    static constexpr std::string_view kind_word = "radii";
    static constexpr std::string_view label = "van der Waals radius table";
};

// One optional radius per atomic number 1 to 118, each greater than 0 and at
// most 20 Å. An element the table does not list has no radius.
template <class Marker>
class ElementRadii {
public:
    static constexpr std::string_view profile_key = Marker::profile_key;
    static constexpr std::string_view kind_word = Marker::kind_word;
    static constexpr std::string_view label = Marker::label;

    // Rows of exactly two fields: an element symbol (any letter case; D and T
    // are hydrogen) and its radius. No header beyond the identity headers; at
    // least one element. The identity comes from the headers, never from
    // `fallback`.
    static std::expected<Provided<ElementRadii>, TableTextError> decode(std::string_view bytes, TableIdentity fallback);

    std::optional<float> radius(core::Element element) const noexcept {
        const std::size_t z = element.atomic_number();
        if (z >= radii_.size() || radii_[z] == 0.0f) return std::nullopt;
        return radii_[z];
    }

    // How many elements the table lists.
    std::size_t size() const noexcept;

private:
    // 0 marks an element the table does not list (no listed radius is 0).
    std::array<float, core::Element::MAX_ATOMIC_NUMBER + 1> radii_{};
};

extern template class ElementRadii<Covalent>;
extern template class ElementRadii<Vdw>;

using CovalentRadii = ElementRadii<Covalent>;
using VdwRadii = ElementRadii<Vdw>;

// How radius selections and radius policies tell a user to pass a van der
// Waals table file, in the store's missing-table message.
inline constexpr std::string_view kVdwRadiiOption = "radii";

}  // namespace korvalin::chem

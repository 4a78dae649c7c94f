#pragma once
// Bond reach tables: a bonding reach per element, in ångström, with metals
// marked. Distance-based bond perception bonds two atoms when they are at most
// (reach_a + reach_b) / 1.95 apart; the single-pair covalent test refuses
// metals.
//
//   # element reach-in-angstrom [metal]
//   C 1.75
//   Fe 2.90 metal
//
// The built-in table is "macromolecular-reach"; the profile names the table in
// use under "bond-reach".

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_kind.hpp"
#include "core/element/element.hpp"

namespace korvalin::chem {

class BondReach {
public:
    static constexpr std::string_view profile_key = "bond-reach";
    static constexpr std::string_view kind_word = "reach";
    static constexpr std::string_view label = "bond reach table";
    static constexpr std::string_view builtin_name = "macromolecular-reach";
    // Reach limit, in ångström: every listed reach lies in (0, kMaxReach].
    static constexpr float kMaxReach = 20.0f;

    // One element's entry.
    struct Entry {
        float reach = 0.0f;
        bool metal = false;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Rows of two fields (element, reach) or three, the third being exactly
    // "metal"; the element symbol in either case (D and T are hydrogen), each at
    // most once; at least one row. No header beyond the identity headers. The
    // identity comes from the headers, never from `fallback`.
    static std::expected<Provided<BondReach>, TableTextError> decode(std::string_view bytes, TableIdentity fallback);

    // The entry of an atomic number (0 to 118); none when not listed or out of
    // range.
    std::optional<Entry> entry(std::size_t atomic_number) const noexcept {
        if (atomic_number >= entries_.size() || !entries_[atomic_number]) return std::nullopt;
        return entries_[atomic_number];
    }
    std::optional<float> reach(std::size_t atomic_number) const noexcept {
        const std::optional<Entry> e = entry(atomic_number);
        return e ? std::optional<float>(e->reach) : std::nullopt;
    }
    bool is_metal(std::size_t atomic_number) const noexcept {
        const std::optional<Entry> e = entry(atomic_number);
        return e && e->metal;
    }

    // The number of listed elements, and of those flagged as metals.
    std::size_t size() const noexcept;
    std::size_t metal_count() const noexcept;

    // A table from entries set directly (for callers that build one in code).
    void set(core::Element element, Entry entry) noexcept { entries_[element.atomic_number()] = entry; }

private:
    std::array<std::optional<Entry>, core::Element::MAX_ATOMIC_NUMBER + 1> entries_{};
};

}  // namespace korvalin::chem

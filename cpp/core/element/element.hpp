#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin::core {

// The chemical element of an atom: its atomic number, 1 (H) to 118 (Og), or 0
// for an unknown element. One byte, compared by number.
class Element {
public:
    static constexpr std::uint8_t MAX_ATOMIC_NUMBER = 118;

    constexpr Element() noexcept = default;
    // Numbers above 118 are stored as they are; `is_known` is false for them.
    constexpr explicit Element(std::uint8_t atomic_number) noexcept : number_(atomic_number) {}

    static constexpr Element unknown() noexcept { return Element{}; }

    // An explicit element symbol, surrounding white space ignored, letter case
    // not significant ("Fe", "FE", " fe "). "D" and "T" are hydrogen. None for
    // anything that is not one of the 118 symbols.
    static std::optional<Element> from_symbol(std::string_view text) noexcept;

    // The element implied by an atom name when a file gives none: a leading
    // letter pair that forms a symbol ("CA" is calcium), else the first letter
    // on its own; unknown when neither matches.
    static Element infer_from_name(std::string_view name) noexcept;

    // The same rule on the raw four-byte atom-name field of a PDB record
    // (columns 13-16, blanks kept): " CA " is carbon, "CA  " calcium.
    static Element infer_from_pdb_atom_name(std::string_view field) noexcept { return infer_from_name(field); }

    constexpr std::uint8_t atomic_number() const noexcept { return number_; }
    constexpr bool is_known() const noexcept { return number_ >= 1 && number_ <= MAX_ATOMIC_NUMBER; }

    // Standard symbol ("Fe"); empty for unknown.
    std::string_view symbol() const noexcept;

    // "Element(Fe)", or "Element(unknown)".
    std::string debug_string() const;

    friend constexpr auto operator<=>(Element, Element) noexcept = default;

private:
    std::uint8_t number_ = 0;
};

static_assert(sizeof(Element) == 1);

// Symbols by atomic number; entry 0 is empty. Defined in element_table.cpp.
extern const std::array<std::string_view, Element::MAX_ATOMIC_NUMBER + 1> ELEMENT_SYMBOLS;

}  // namespace korvalin::core

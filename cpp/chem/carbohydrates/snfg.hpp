#pragma once
// The Symbol Nomenclature for Glycans (SNFG): the curated identity of a
// monosaccharide (abbreviation, full name, colour, 3-D shape) looked up from a
// chemical component identifier ("NAG") or an SNFG abbreviation ("GlcNAc").
// Two fixed tables compiled in: 79 symbols and 124 component identifiers.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvalin::chem {

// The 3-D SNFG shapes; the code is the position in this list.
enum class SnfgShape : std::uint8_t {
    FilledSphere = 0,
    FilledCube = 1,
    CrossedCube = 2,
    DividedDiamond = 3,
    FilledCone = 4,
    DividedCone = 5,
    FlatBox = 6,
    FilledStar = 7,
    FilledDiamond = 8,
    FlatDiamond = 9,
    FlatHexagon = 10,
    Pentagon = 11,
};

inline constexpr std::size_t kSnfgShapeCount = 12;

// "filled_sphere", "filled_cube", "crossed_cube", "divided_diamond",
// "filled_cone", "divided_cone", "flat_box", "filled_star", "filled_diamond",
// "flat_diamond", "flat_hexagon", "pentagon".
std::string_view to_string(SnfgShape shape) noexcept;

// Whether a shape is drawn in two colours (crossed cube, divided diamond,
// divided cone), the second one white.
constexpr bool is_divided(SnfgShape shape) noexcept {
    return shape == SnfgShape::CrossedCube || shape == SnfgShape::DividedDiamond || shape == SnfgShape::DividedCone;
}

// One monosaccharide's SNFG identity. Colours are 0xRRGGBB; the texts are
// static.
struct SnfgSymbol {
    // The white second fill of a divided shape, absent for the others.
    std::optional<std::uint32_t> secondary_color;
    std::string_view abbreviation;
    std::string_view name;
    std::uint32_t color = 0;
    SnfgShape shape = SnfgShape::FilledSphere;

    friend bool operator==(const SnfgSymbol&, const SnfgSymbol&) = default;
};

// The symbol of a ring without an SNFG identity: "Unk", "Unknown", F1ECE1,
// flat hexagon. Never returned by `snfg_symbol`.
extern const SnfgSymbol kUnknownSnfgSymbol;

// The SNFG identity of a component identifier or an abbreviation: a
// three-byte text that is a listed identifier is replaced by its abbreviation
// first; the text is then looked up among the abbreviations. Exact and
// case-sensitive, nothing trimmed; none when nothing matches. Allocates
// nothing; callable from any thread.
std::optional<SnfgSymbol> snfg_symbol(std::string_view component) noexcept;

}  // namespace korvalin::chem

/*
 * Checks snfg_symbol, which turns a residue identifier or a symbol abbreviation into an
 * SnfgSymbol. A table of inputs drives the first test, which compares the abbreviation, name,
 * colour, shape and secondary colour of the result. The second test feeds near misses that must
 * give std::nullopt, and the last one pins the shape names and the constant kUnknownSnfgSymbol.
 * The tests share no state and can run in any order.
 */
#include "chem/carbohydrates/snfg.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace korvalin::chem {
namespace {

struct SymbolCase {
    std::string_view input;
    std::string_view abbreviation;
    std::string_view name;
    std::uint32_t color;
    SnfgShape shape;
};

// Several identifiers may lead to one symbol: NAG, NDG, NGZ and GlcNAc all give GlcNAc. Case can
// also separate two symbols: SIA gives Neu5Ac with colour 0xA54399, while Sia gives Sia with
// 0xED1C24, so folding case in the lookup would merge them.
TEST(Snfg, IdentifiersAndAbbreviationsGiveTheirSymbol) {
    constexpr std::optional<std::uint32_t> none;
    for (const SymbolCase& c : {
             SymbolCase{"NAG", "GlcNAc", "N-Acetyl Glucosamine", 0x0090BC, SnfgShape::FilledCube},
             SymbolCase{"NDG", "GlcNAc", "N-Acetyl Glucosamine", 0x0090BC, SnfgShape::FilledCube},
             SymbolCase{"NGZ", "GlcNAc", "N-Acetyl Glucosamine", 0x0090BC, SnfgShape::FilledCube},
             SymbolCase{"GlcNAc", "GlcNAc", "N-Acetyl Glucosamine", 0x0090BC, SnfgShape::FilledCube},
             SymbolCase{"GCS", "GlcN", "Glucosamine", 0x0090BC, SnfgShape::CrossedCube},
             SymbolCase{"IDR", "IdoA", "Iduronic Acid", 0xA17A4D, SnfgShape::DividedDiamond},
             SymbolCase{"Z9W", "QuiNAc", "N-Acetyl Quinovosamine", 0x0090BC, SnfgShape::DividedCone},
             SymbolCase{"FUC", "Fuc", "Fucose", 0xED1C24, SnfgShape::FilledCone},
             SymbolCase{"Glc", "Glc", "Glucose", 0x0090BC, SnfgShape::FilledSphere},
             SymbolCase{"GLC", "Glc", "Glucose", 0x0090BC, SnfgShape::FilledSphere},
             SymbolCase{"SIA", "Neu5Ac", "N-Acetyl Neuraminic Acid", 0xA54399, SnfgShape::FilledDiamond},
             SymbolCase{"Sia", "Sia", "Sialic acid", 0xED1C24, SnfgShape::FilledDiamond},
             SymbolCase{"289", "DDmanHep", "D-Glycero-D-Manno-Heptose", 0xF69EA1, SnfgShape::FlatHexagon},
             SymbolCase{"GMH", "LDmanHep", "L-Glycero-D-Manno Heptose", 0x00A651, SnfgShape::FlatHexagon},
             SymbolCase{"LDmanHep", "LDmanHep", "L-Glycero-D-Manno Heptose", 0x00A651, SnfgShape::FlatHexagon},
             SymbolCase{"GlcNS", "GlcNS", "N-sulfo Glucosamine", 0x0090BC, SnfgShape::CrossedCube},
             SymbolCase{"dUA", "dUA", "4-deoxy-4,5-didehydro iduronic acid", 0xF1ECE1, SnfgShape::FlatHexagon},
             SymbolCase{"TTV", "Psi", "Psicose", 0xF69EA1, SnfgShape::Pentagon},
         }) {
        const std::optional<SnfgSymbol> symbol = snfg_symbol(c.input);
        // The checks below dereference the optional, so a missing symbol must end the test here.
        // The input is streamed because the loop otherwise hides which row failed.
        ASSERT_TRUE(symbol) << c.input;
        EXPECT_EQ(symbol->abbreviation, c.abbreviation) << c.input;
        EXPECT_EQ(symbol->name, c.name) << c.input;
        EXPECT_EQ(symbol->color, c.color) << c.input;
        EXPECT_EQ(symbol->shape, c.shape) << c.input;
        // The second colour follows from the shape: IDR has a DividedDiamond and must carry
        // 0xFFFFFF, while NAG has a FilledCube and must carry no second colour.
        EXPECT_EQ(symbol->secondary_color, is_divided(c.shape) ? std::optional<std::uint32_t>(0xFFFFFF) : none)
            << c.input;
    }
}

TEST(Snfg, LookupIsExactAndCaseSensitive) {
    // Spaces are not trimmed, and a full name such as Glucose is no key although Glc and GLC are.
    // Unk gives nullopt too, even though it is the abbreviation of kUnknownSnfgSymbol, so a caller
    // can tell a failed lookup from a found symbol.
    for (std::string_view input : {"nag", " NAG", "NAG ", "glcnac", "Unk", "HOH", "ALA", "", "Glucose"}) {
        EXPECT_EQ(snfg_symbol(input), std::nullopt) << '"' << input << '"';
    }
}

TEST(Snfg, ShapeNamesAndTheUnknownSymbol) {
    EXPECT_EQ(to_string(SnfgShape::FilledSphere), "filled_sphere");
    EXPECT_EQ(to_string(SnfgShape::CrossedCube), "crossed_cube");
    EXPECT_EQ(to_string(SnfgShape::DividedCone), "divided_cone");
    EXPECT_EQ(to_string(SnfgShape::Pentagon), "pentagon");
    EXPECT_EQ(kUnknownSnfgSymbol, (SnfgSymbol{std::nullopt, "Unk", "Unknown", 0xF1ECE1, SnfgShape::FlatHexagon}));
}

}  // namespace
}  // namespace korvalin::chem

/*
 * Resolves a text to a glycan symbol in two steps over constant tables: a binary search may turn a
 * component identifier into an abbreviation, then a linear scan finds the row with that
 * abbreviation. The returned symbol is built from that row, with the second colour derived from
 * the shape rather than stored. Compile-time checks tie the tables together, so a listed
 * identifier cannot lead to an abbreviation without a row. Shape names are read from a separate
 * array indexed by enum value. All shared state is constant, so calls need no order or locking.
 */
#include "chem/carbohydrates/snfg.hpp"

#include <algorithm>
#include <array>

namespace korvalin::chem {

namespace {

// One row of the symbol table. It holds no second colour because symbol_of derives that from the
// shape, so a row cannot disagree with is_divided.
struct Entry {
    std::string_view abbreviation;
    std::string_view name;
    std::uint32_t color;
    SnfgShape shape;
};

// A listed component identifier and the abbreviation it stands for.
struct Identifier {
    // The binary search key: exactly three bytes, unique, and in ascending order across the table.
    // The static assertions below enforce all three.
    std::string_view id;
    // Must match a kSymbols abbreviation byte for byte, case included. Several identifiers may
    // share one: GLC, BGC and MLR all give "Glc".
    std::string_view abbreviation;
};

// The symbols in their fixed order: the first entry with a matching
// abbreviation wins.
constexpr std::array<Entry, 79> kSymbols = {{
    {"Glc", "Glucose", 0x0090BC, SnfgShape::FilledSphere},
    {"Man", "Mannose", 0x00A651, SnfgShape::FilledSphere},
    {"Gal", "Galactose", 0xFFD400, SnfgShape::FilledSphere},
    {"Gul", "Gulose", 0xF47920, SnfgShape::FilledSphere},
    {"Alt", "Altrose", 0xF69EA1, SnfgShape::FilledSphere},
    {"All", "Allose", 0xA54399, SnfgShape::FilledSphere},
    {"Tal", "Talose", 0x8FCCE9, SnfgShape::FilledSphere},
    {"Ido", "Idose", 0xA17A4D, SnfgShape::FilledSphere},
    {"GlcNAc", "N-Acetyl Glucosamine", 0x0090BC, SnfgShape::FilledCube},
    {"ManNAc", "N-Acetyl Mannosamine", 0x00A651, SnfgShape::FilledCube},
    {"GalNAc", "N-Acetyl Galactosamine", 0xFFD400, SnfgShape::FilledCube},
    {"GulNAc", "N-Acetyl Gulosamine", 0xF47920, SnfgShape::FilledCube},
    {"AltNAc", "N-Acetyl Altrosamine", 0xF69EA1, SnfgShape::FilledCube},
    {"AllNAc", "N-Acetyl Allosamine", 0xA54399, SnfgShape::FilledCube},
    {"TalNAc", "N-Acetyl Talosamine", 0x8FCCE9, SnfgShape::FilledCube},
    {"IdoNAc", "N-Acetyl Idosamine", 0xA17A4D, SnfgShape::FilledCube},
    {"GlcN", "Glucosamine", 0x0090BC, SnfgShape::CrossedCube},
    {"ManN", "Mannosamine", 0x00A651, SnfgShape::CrossedCube},
    {"GalN", "Galactosamine", 0xFFD400, SnfgShape::CrossedCube},
    {"GulN", "Gulosamine", 0xF47920, SnfgShape::CrossedCube},
    {"AltN", "Altrosamine", 0xF69EA1, SnfgShape::CrossedCube},
    {"AllN", "Allosamine", 0xA54399, SnfgShape::CrossedCube},
    {"TalN", "Talosamine", 0x8FCCE9, SnfgShape::CrossedCube},
    {"IdoN", "Idosamine", 0xA17A4D, SnfgShape::CrossedCube},
    {"GlcNS", "N-sulfo Glucosamine", 0x0090BC, SnfgShape::CrossedCube},
    {"GlcA", "Glucuronic Acid", 0x0090BC, SnfgShape::DividedDiamond},
    {"ManA", "Mannuronic Acid", 0x00A651, SnfgShape::DividedDiamond},
    {"GalA", "Galacturonic Acid", 0xFFD400, SnfgShape::DividedDiamond},
    {"GulA", "Guluronic Acid", 0xF47920, SnfgShape::DividedDiamond},
    {"AltA", "Altruronic Acid", 0xF69EA1, SnfgShape::DividedDiamond},
    {"AllA", "Alluronic Acid", 0xA54399, SnfgShape::DividedDiamond},
    {"TalA", "Taluronic Acid", 0x8FCCE9, SnfgShape::DividedDiamond},
    {"IdoA", "Iduronic Acid", 0xA17A4D, SnfgShape::DividedDiamond},
    {"Qui", "Quinovose", 0x0090BC, SnfgShape::FilledCone},
    {"Rha", "Rhamnose", 0x00A651, SnfgShape::FilledCone},
    {"6dGul", "6-Deoxy Gulose", 0xF47920, SnfgShape::FilledCone},
    {"6dAlt", "6-Deoxy Altrose", 0xF69EA1, SnfgShape::FilledCone},
    {"6dTal", "6-Deoxy Talose", 0x8FCCE9, SnfgShape::FilledCone},
    {"Fuc", "Fucose", 0xED1C24, SnfgShape::FilledCone},
    {"QuiNAc", "N-Acetyl Quinovosamine", 0x0090BC, SnfgShape::DividedCone},
    {"RhaNAc", "N-Acetyl Rhamnosamine", 0x00A651, SnfgShape::DividedCone},
    {"6dAltNAc", "N-Acetyl 6-Deoxy Altrosamine", 0xF69EA1, SnfgShape::DividedCone},
    {"6dTalNAc", "N-Acetyl 6-Deoxy Talosamine", 0x8FCCE9, SnfgShape::DividedCone},
    {"FucNAc", "N-Acetyl Fucosamine", 0xED1C24, SnfgShape::DividedCone},
    {"AAT", "AAT", 0xED1C24, SnfgShape::DividedCone},
    {"Oli", "Olivose", 0x0090BC, SnfgShape::FlatBox},
    {"Tyv", "Tyvelose", 0x00A651, SnfgShape::FlatBox},
    {"Abe", "Abequose", 0xF47920, SnfgShape::FlatBox},
    {"Par", "Paratose", 0xF69EA1, SnfgShape::FlatBox},
    {"Dig", "Digitoxose", 0xA54399, SnfgShape::FlatBox},
    {"Col", "Colitose", 0x8FCCE9, SnfgShape::FlatBox},
    {"Ara", "Arabinose", 0x00A651, SnfgShape::FilledStar},
    {"Lyx", "Lyxose", 0xFFD400, SnfgShape::FilledStar},
    {"Xyl", "Xylose", 0xF47920, SnfgShape::FilledStar},
    {"Rib", "Ribose", 0xF69EA1, SnfgShape::FilledStar},
    {"Kdn", "Keto-Deoxy Nonulonic Acid", 0x00A651, SnfgShape::FilledDiamond},
    {"Neu5Ac", "N-Acetyl Neuraminic Acid", 0xA54399, SnfgShape::FilledDiamond},
    {"Neu5Gc", "N-Glycolyl Neuraminic Acid", 0x8FCCE9, SnfgShape::FilledDiamond},
    {"Neu", "Neuraminic Acid", 0xA17A4D, SnfgShape::FilledDiamond},
    {"Sia", "Sialic acid", 0xED1C24, SnfgShape::FilledDiamond},
    {"Pse", "Pseudaminic Acid", 0x00A651, SnfgShape::FlatDiamond},
    {"Leg", "Legionaminic Acid", 0xFFD400, SnfgShape::FlatDiamond},
    {"Aci", "Acinetaminic Acid", 0xF69EA1, SnfgShape::FlatDiamond},
    {"4eLeg", "4-Epilegionaminic Acid", 0x8FCCE9, SnfgShape::FlatDiamond},
    {"Bac", "Bacillosamine", 0x0090BC, SnfgShape::FlatHexagon},
    {"LDmanHep", "L-Glycero-D-Manno Heptose", 0x00A651, SnfgShape::FlatHexagon},
    {"Kdo", "Keto-Deoxy Octulonic Acid", 0xFFD400, SnfgShape::FlatHexagon},
    {"Dha", "3-Deoxy Lyxo-Heptulosaric Acid", 0xF47920, SnfgShape::FlatHexagon},
    {"DDmanHep", "D-Glycero-D-Manno-Heptose", 0xF69EA1, SnfgShape::FlatHexagon},
    {"MurNAc", "N-Acetyl Muramic Acid", 0xA54399, SnfgShape::FlatHexagon},
    {"MurNGc", "N-Glycolyl Muramic Acid", 0x8FCCE9, SnfgShape::FlatHexagon},
    {"Mur", "Muramic Acid", 0xA17A4D, SnfgShape::FlatHexagon},
    {"K3O", "D-glycero-a-D-talo-oct-2-Ulosonic Acid", 0xED1C24, SnfgShape::FlatHexagon},
    {"dUA", "4-deoxy-4,5-didehydro iduronic acid", 0xF1ECE1, SnfgShape::FlatHexagon},
    {"Api", "Apicose", 0x00A651, SnfgShape::Pentagon},
    {"Fru", "Fructose", 0x00A651, SnfgShape::Pentagon},
    {"Tag", "Tagatose", 0xFFD400, SnfgShape::Pentagon},
    {"Sor", "Sorbose", 0xF47920, SnfgShape::Pentagon},
    {"Psi", "Psicose", 0xF69EA1, SnfgShape::Pentagon},
}};

// Rows stay in ascending byte order, where digits come before capital letters, so "0MK" is first
// and "ZEE" last. A new row goes in its sorted place and the array size grows with it; a size
// larger than the row count would leave empty identifiers at the end and fail the sort check.
constexpr std::array<Identifier, 124> kIdentifiers = {{
    {"0MK", "Rib"},    {"1GN", "GalN"},   {"1S4", "Mur"},      {"289", "DDmanHep"}, {"32O", "Rib"},
    {"3MK", "Alt"},    {"49T", "FucNAc"}, {"4GL", "Gul"},      {"4N2", "Ido"},      {"64K", "Ara"},
    {"66O", "6dGul"},  {"95Z", "ManN"},   {"A2G", "GalNAc"},   {"A5C", "Tal"},      {"ABE", "Abe"},
    {"ADA", "GalA"},   {"AFD", "All"},    {"AHR", "Ara"},      {"ALL", "All"},      {"AMU", "MurNAc"},
    {"ARA", "Ara"},    {"ARB", "Ara"},    {"BDF", "Fru"},      {"BDP", "GlcA"},     {"BDR", "Rib"},
    {"BEM", "ManA"},   {"BGC", "Glc"},    {"BM3", "ManNAc"},   {"BM7", "ManNAc"},   {"BMA", "Man"},
    {"BXX", "Ara"},    {"BXY", "Ara"},    {"DDA", "Oli"},      {"FCA", "Fuc"},      {"FCB", "Fuc"},
    {"FRU", "Fru"},    {"FUB", "Ara"},    {"FUC", "Fuc"},      {"FUL", "Fuc"},      {"G6D", "Qui"},
    {"GAL", "Gal"},    {"GCS", "GlcN"},   {"GCU", "GlcA"},     {"GIV", "Gal"},      {"GL0", "Gul"},
    {"GLA", "Gal"},    {"GLC", "Glc"},    {"GMH", "LDmanHep"}, {"GTK", "GalA"},     {"GTR", "GalA"},
    {"GUP", "Gul"},    {"GXL", "Gal"},    {"GYE", "Fuc"},      {"GZL", "Gal"},      {"HSQ", "IdoNAc"},
    {"HSY", "Xyl"},    {"IDR", "IdoA"},   {"KDM", "Kdn"},      {"KDN", "Kdn"},      {"KDO", "Kdo"},
    {"LDY", "Lyx"},    {"LFR", "Fru"},    {"LGU", "GulA"},     {"LXB", "GulNAc"},   {"LXC", "Xyl"},
    {"LXZ", "IdoNAc"}, {"MAN", "Man"},    {"MAV", "ManA"},     {"MLR", "Glc"},      {"MUB", "MurNAc"},
    {"MUR", "Mur"},    {"NAA", "AllNAc"}, {"NAG", "GlcNAc"},   {"NDG", "GlcNAc"},   {"NGA", "GalNAc"},
    {"NGC", "Neu5Gc"}, {"NGE", "Neu5Gc"}, {"NGZ", "GlcNAc"},   {"PA1", "GlcN"},     {"PSV", "Psi"},
    {"PZU", "Par"},    {"RAE", "Oli"},    {"RAM", "Rha"},      {"RIB", "Rib"},      {"RIP", "Rib"},
    {"RM4", "Rha"},    {"SDY", "Tal"},    {"SEJ", "Ara"},      {"SF6", "Psi"},      {"SF9", "Psi"},
    {"SHD", "Alt"},    {"SIA", "Neu5Ac"}, {"SLB", "Neu5Ac"},   {"SOE", "Sor"},      {"T6T", "Tag"},
    {"TRE", "Glc"},    {"TTV", "Psi"},    {"TYV", "Tyv"},      {"UEA", "Sor"},      {"WOO", "All"},
    {"X0X", "TalA"},   {"X1X", "TalA"},   {"X6X", "GalN"},     {"XXM", "Api"},      {"XXR", "Rha"},
    {"XYP", "Xyl"},    {"XYS", "Xyl"},    {"XYZ", "Xyl"},      {"YYK", "Qui"},      {"YYM", "Rib"},
    {"YYQ", "GalNAc"}, {"Z0F", "Ido"},    {"Z2D", "All"},      {"Z3U", "Dig"},      {"Z4W", "Lyx"},
    {"Z5J", "Oli"},    {"Z6H", "Alt"},    {"Z6J", "Rib"},      {"Z8H", "Gul"},      {"Z8T", "Glc"},
    {"Z9N", "Fru"},    {"Z9W", "QuiNAc"}, {"ZCD", "Ido"},      {"ZEE", "Tal"},
}};

// lower_bound in snfg_symbol relies on this order; a misplaced row could be missed at run time
// with no error.
static_assert(std::ranges::is_sorted(kIdentifiers, {}, &Identifier::id));
// Comparing neighbours is enough to find duplicates because the order is already checked. Of two
// equal identifiers, lower_bound would reach only the first, leaving the second row dead.
static_assert(std::ranges::adjacent_find(kIdentifiers, {}, &Identifier::id) == kIdentifiers.end());
// The lookup consults this table only for three-byte texts, so an identifier of another length
// could not be found. One whose abbreviation had no symbol row would be matched and then still
// give no result.
static_assert(std::ranges::all_of(kIdentifiers, [](const Identifier& i) {
    return i.id.size() == 3 && std::ranges::find(kSymbols, i.abbreviation, &Entry::abbreviation) != kSymbols.end();
}));

// Indexed by the enum value, so the order must follow SnfgShape: CrossedCube is 2 and gives
// "crossed_cube". A name left out would still compile and leave an empty text at the end.
constexpr std::array<std::string_view, kSnfgShapeCount> kShapeNames = {
    "filled_sphere", "filled_cube", "crossed_cube",   "divided_diamond", "filled_cone",  "divided_cone",
    "flat_box",      "filled_star", "filled_diamond", "flat_diamond",    "flat_hexagon", "pentagon",
};

constexpr std::uint32_t kWhite = 0xFFFFFF;

// Turns a table row into the public symbol. GlcN is a crossed cube and gets 0xFFFFFF as second
// colour; Glc is a filled sphere and gets none.
SnfgSymbol symbol_of(const Entry& entry) noexcept {
    // The values are positional and follow SnfgSymbol's field order, which starts with the second
    // colour, unlike Entry. Abbreviation and name have the same type, so swapping them would
    // compile unnoticed.
    return SnfgSymbol{is_divided(entry.shape) ? std::optional<std::uint32_t>(kWhite) : std::nullopt, entry.abbreviation,
                      entry.name, entry.color, entry.shape};
}

}  // namespace

// Shares its colour and shape with the "dUA" row, so only the abbreviation and name tell the two
// apart. "Unk" has no row in kSymbols, so looking it up gives no result.
const SnfgSymbol kUnknownSnfgSymbol{std::nullopt, "Unk", "Unknown", 0xF1ECE1, SnfgShape::FlatHexagon};

std::string_view to_string(SnfgShape shape) noexcept {
    // The enum's underlying type is unsigned, so one upper bound check covers a value cast from
    // outside the list; such a value gives an empty text.
    const auto code = static_cast<std::size_t>(shape);
    return code < kShapeNames.size() ? kShapeNames[code] : std::string_view{};
}

// "NAG" becomes "GlcNAc" and gives the blue 0x0090BC filled cube, while "GlcNAc" itself skips the
// identifier step and reaches the same row.
std::optional<SnfgSymbol> snfg_symbol(std::string_view component) noexcept {
    std::string_view abbreviation = component;
    // Abbreviations can be three bytes long too, so this length only makes a text worth searching
    // for, not an identifier.
    if (component.size() == 3) {
        // Gives the first identifier not less than the text, which need not be equal: "GLX" lands
        // on "GMH".
        const auto it = std::ranges::lower_bound(kIdentifiers, component, {}, &Identifier::id);
        // The end test must come before the dereference, since a text above "ZEE" lands there.
        // Without an exact match the text stays as it was, so "Glc" goes on to the scan as an
        // abbreviation.
        if (it != kIdentifiers.end() && it->id == component) abbreviation = it->abbreviation;
    }
    // Every residue name of a read that no table knows comes here: the
    // first byte settles most entries without a comparison call.
    if (abbreviation.empty()) return std::nullopt;
    for (const Entry& entry : kSymbols) {
        // Equal sizes keep "Glc" from matching "GlcNAc", and with the empty text already turned
        // away they make both first bytes readable. "GalNAc" and "GlcNAc" pass both quick tests,
        // so the full comparison still decides.
        if (entry.abbreviation.size() == abbreviation.size() && entry.abbreviation[0] == abbreviation[0] &&
            entry.abbreviation == abbreviation) {
            // The texts come from the table row, not from the argument, so the result stays valid
            // after the caller's buffer is gone.
            return symbol_of(entry);
        }
    }
    // A residue name such as "ALA" ends here after the whole scan. Substituting kUnknownSnfgSymbol
    // is left to the caller, which can thus tell an unlisted name from a listed one.
    return std::nullopt;
}

}  // namespace korvalin::chem

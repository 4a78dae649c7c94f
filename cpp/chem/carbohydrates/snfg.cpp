#include "chem/carbohydrates/snfg.hpp"

#include <algorithm>
#include <array>

namespace korvalin::chem {

namespace {

struct Entry {
  std::string_view abbreviation;
  std::string_view name;
  std::uint32_t color;
  SnfgShape shape;
};

// A listed component identifier and the index of its symbol.
struct Identifier {
  std::string_view id;
  std::uint8_t symbol;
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

constexpr std::array<Identifier, 124> kIdentifiers = {{
    {"0MK", 54},  // Rib
    {"1GN", 18},  // GalN
    {"1S4", 71},  // Mur
    {"289", 68},  // DDmanHep
    {"32O", 54},  // Rib
    {"3MK", 4},  // Alt
    {"49T", 43},  // FucNAc
    {"4GL", 3},  // Gul
    {"4N2", 7},  // Ido
    {"64K", 51},  // Ara
    {"66O", 35},  // 6dGul
    {"95Z", 17},  // ManN
    {"A2G", 10},  // GalNAc
    {"A5C", 6},  // Tal
    {"ABE", 47},  // Abe
    {"ADA", 27},  // GalA
    {"AFD", 5},  // All
    {"AHR", 51},  // Ara
    {"ALL", 5},  // All
    {"AMU", 69},  // MurNAc
    {"ARA", 51},  // Ara
    {"ARB", 51},  // Ara
    {"BDF", 75},  // Fru
    {"BDP", 25},  // GlcA
    {"BDR", 54},  // Rib
    {"BEM", 26},  // ManA
    {"BGC", 0},  // Glc
    {"BM3", 9},  // ManNAc
    {"BM7", 9},  // ManNAc
    {"BMA", 1},  // Man
    {"BXX", 51},  // Ara
    {"BXY", 51},  // Ara
    {"DDA", 45},  // Oli
    {"FCA", 38},  // Fuc
    {"FCB", 38},  // Fuc
    {"FRU", 75},  // Fru
    {"FUB", 51},  // Ara
    {"FUC", 38},  // Fuc
    {"FUL", 38},  // Fuc
    {"G6D", 33},  // Qui
    {"GAL", 2},  // Gal
    {"GCS", 16},  // GlcN
    {"GCU", 25},  // GlcA
    {"GIV", 2},  // Gal
    {"GL0", 3},  // Gul
    {"GLA", 2},  // Gal
    {"GLC", 0},  // Glc
    {"GMH", 65},  // LDmanHep
    {"GTK", 27},  // GalA
    {"GTR", 27},  // GalA
    {"GUP", 3},  // Gul
    {"GXL", 2},  // Gal
    {"GYE", 38},  // Fuc
    {"GZL", 2},  // Gal
    {"HSQ", 15},  // IdoNAc
    {"HSY", 53},  // Xyl
    {"IDR", 32},  // IdoA
    {"KDM", 55},  // Kdn
    {"KDN", 55},  // Kdn
    {"KDO", 66},  // Kdo
    {"LDY", 52},  // Lyx
    {"LFR", 75},  // Fru
    {"LGU", 28},  // GulA
    {"LXB", 11},  // GulNAc
    {"LXC", 53},  // Xyl
    {"LXZ", 15},  // IdoNAc
    {"MAN", 1},  // Man
    {"MAV", 26},  // ManA
    {"MLR", 0},  // Glc
    {"MUB", 69},  // MurNAc
    {"MUR", 71},  // Mur
    {"NAA", 13},  // AllNAc
    {"NAG", 8},  // GlcNAc
    {"NDG", 8},  // GlcNAc
    {"NGA", 10},  // GalNAc
    {"NGC", 57},  // Neu5Gc
    {"NGE", 57},  // Neu5Gc
    {"NGZ", 8},  // GlcNAc
    {"PA1", 16},  // GlcN
    {"PSV", 78},  // Psi
    {"PZU", 48},  // Par
    {"RAE", 45},  // Oli
    {"RAM", 34},  // Rha
    {"RIB", 54},  // Rib
    {"RIP", 54},  // Rib
    {"RM4", 34},  // Rha
    {"SDY", 6},  // Tal
    {"SEJ", 51},  // Ara
    {"SF6", 78},  // Psi
    {"SF9", 78},  // Psi
    {"SHD", 4},  // Alt
    {"SIA", 56},  // Neu5Ac
    {"SLB", 56},  // Neu5Ac
    {"SOE", 77},  // Sor
    {"T6T", 76},  // Tag
    {"TRE", 0},  // Glc
    {"TTV", 78},  // Psi
    {"TYV", 46},  // Tyv
    {"UEA", 77},  // Sor
    {"WOO", 5},  // All
    {"X0X", 31},  // TalA
    {"X1X", 31},  // TalA
    {"X6X", 18},  // GalN
    {"XXM", 74},  // Api
    {"XXR", 34},  // Rha
    {"XYP", 53},  // Xyl
    {"XYS", 53},  // Xyl
    {"XYZ", 53},  // Xyl
    {"YYK", 33},  // Qui
    {"YYM", 54},  // Rib
    {"YYQ", 10},  // GalNAc
    {"Z0F", 7},  // Ido
    {"Z2D", 5},  // All
    {"Z3U", 49},  // Dig
    {"Z4W", 52},  // Lyx
    {"Z5J", 45},  // Oli
    {"Z6H", 4},  // Alt
    {"Z6J", 54},  // Rib
    {"Z8H", 3},  // Gul
    {"Z8T", 0},  // Glc
    {"Z9N", 75},  // Fru
    {"Z9W", 39},  // QuiNAc
    {"ZCD", 7},  // Ido
    {"ZEE", 6},  // Tal
}};

static_assert(std::ranges::is_sorted(kIdentifiers, {}, &Identifier::id));
static_assert(std::ranges::adjacent_find(kIdentifiers, {}, &Identifier::id) == kIdentifiers.end());
static_assert(std::ranges::all_of(kIdentifiers, [](const Identifier& i) {
  return i.id.size() == 3 && i.symbol < kSymbols.size();
}));

constexpr std::array<std::string_view, kSnfgShapeCount> kShapeNames = {
    "filled_sphere", "filled_cube",    "crossed_cube", "divided_diamond", "filled_cone",  "divided_cone",
    "flat_box",      "filled_star",    "filled_diamond", "flat_diamond",  "flat_hexagon", "pentagon",
};

constexpr std::uint32_t kWhite = 0xFFFFFF;

SnfgSymbol symbol_of(const Entry& entry) noexcept {
  return SnfgSymbol{is_divided(entry.shape) ? std::optional<std::uint32_t>(kWhite) : std::nullopt,
                    entry.abbreviation, entry.name, entry.color, entry.shape};
}

}  // namespace

const SnfgSymbol kUnknownSnfgSymbol{std::nullopt, "Unk", "Unknown", 0xF1ECE1, SnfgShape::FlatHexagon};

std::string_view to_string(SnfgShape shape) noexcept {
  const auto code = static_cast<std::size_t>(shape);
  return code < kShapeNames.size() ? kShapeNames[code] : std::string_view{};
}

std::optional<SnfgSymbol> snfg_symbol(std::string_view component) noexcept {
  std::string_view abbreviation = component;
  if (component.size() == 3) {
    const auto it = std::ranges::lower_bound(kIdentifiers, component, {}, &Identifier::id);
    if (it != kIdentifiers.end() && it->id == component) abbreviation = kSymbols[it->symbol].abbreviation;
  }
  for (const Entry& entry : kSymbols) {
    if (entry.abbreviation == abbreviation) return symbol_of(entry);
  }
  return std::nullopt;
}

}  // namespace korvalin::chem

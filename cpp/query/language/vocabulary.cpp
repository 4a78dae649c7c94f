/*
 * Holds the words of the selection language and converts them to enum values and back. Each table
 * is indexed by the enum value, so one array serves both directions: reading scans for a word and
 * casts its position, printing indexes with the enum. Words match without regard to ASCII case and
 * print in the table's spelling. The remaining functions classify columns, operators and names for
 * the parser and the printer.
 */
#include "query/language/vocabulary.hpp"

namespace korvalin::query {
namespace {

struct ColumnRow {
    std::string_view keyword;
    std::string_view debug_name;
    // True for the columns that have a number to compare, which are those that numeric handles.
    bool comparable;
};

// Row order must be the order of Column. A row inserted or moved on one side alone shifts every
// later column to the wrong keyword, with no compile error. Too many rows fail to compile, but too
// few leave blank rows at the end.
constexpr std::array<ColumnRow, kColumnCount> kColumns = {{
    {"index", "Index", true},
    {"bynum", "ByNumber", true},
    {"id", "AtomSiteId", true},
    {"resindex", "ResidueIndex", true},
    {"chainindex", "ChainIndex", true},
    {"modelindex", "ModelIndex", true},
    {"chain", "Chain", false},
    {"label_chain", "LabelChain", false},
    {"auth_chain", "AuthChain", false},
    {"resid", "ResidueId", false},
    {"label_resid", "LabelResidueId", false},
    {"auth_resid", "AuthResidueId", false},
    {"resname", "ResidueName", false},
    {"label_resname", "LabelResidueName", false},
    {"auth_resname", "AuthResidueName", false},
    {"name", "AtomName", false},
    {"label_name", "LabelAtomName", false},
    {"auth_name", "AuthAtomName", false},
    {"altloc", "AlternateLocation", false},
    {"model", "Model", true},
    {"entity", "Entity", false},
    {"entity_type", "EntityType", false},
    {"element", "Element", false},
    {"segid", "SegmentId", false},
    {"icode", "InsertionCode", false},
    {"record_type", "RecordType", false},
    {"x", "X", true},
    {"y", "Y", true},
    {"z", "Z", true},
    {"mass", "Mass", true},
    {"charge", "Charge", true},
    {"formalcharge", "FormalCharge", true},
    {"radius", "Radius", true},
    {"bfactor", "BFactor", true},
    {"occupancy", "Occupancy", true},
    {"plddt", "Plddt", true},
    {"pae", "Pae", true},
    {"assembly", "Assembly", true},
}};

// In MacroKind order, under the same rule as the column table: position i is the enum value i.
constexpr std::array<std::string_view, kMacroCount> kMacros = {
    "protein",
    "backbone",
    "sidechain",
    "nucleic",
    "nucleicbackbone",
    "nucleicbase",
    "nucleicsugar",
    "water",
    "ion",
    "lipid",
    "saccharide",
    "hetero",
    "hydrogen",
    "heavy",
    "polymer",
    "ligand",
    "aromatic",
    "polar_hydrogen",
    "nonpolar_hydrogen",
    "helix",
    "strand",
    "sheet",
    "alpha_helix",
    "helix_310",
    "pi_helix",
    "polyproline",
    "bridge",
    "turn",
    "bend",
    "coil",
    "plddt_very_high",
    "plddt_confident",
    "plddt_low",
    "plddt_very_low",
};

// In SameRelation order.
constexpr std::array<std::string_view, 6> kRelations = {"residue", "chain", "model", "entity", "fragment", "segment"};

// Maps just A to Z, so 'A' (65) becomes 'a' (97). Other bytes, including those of UTF-8
// characters, stay as they are, and the locale plays no part.
constexpr char fold(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr bool ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

bool equals_ascii_folded(std::string_view word, std::string_view keyword) noexcept {
    // Words match whole, never by prefix: "chains" is not "chain". The test also keeps the loop
    // inside both views.
    if (word.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (fold(word[i]) != fold(keyword[i])) return false;
    }
    return true;
}

std::optional<Column> column_from_name(std::string_view name) noexcept {
    // Keeps an empty name from matching a row with a blank keyword.
    if (name.empty()) return std::nullopt;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        if (equals_ascii_folded(name, kColumns[i].keyword)) return static_cast<Column>(i);
    }
    // A second spelling accepted on reading. The table has one keyword per column, so such a
    // column prints as "bfactor".
    if (equals_ascii_folded(name, "tempfactor")) return Column::BFactor;
    return std::nullopt;
}

std::string_view column_keyword(Column column) noexcept {
    // The remainder keeps the index inside the table even for a value outside the enum; for valid
    // columns it changes nothing.
    return kColumns[static_cast<std::size_t>(column) % kColumnCount].keyword;
}

std::string_view column_debug_name(Column column) noexcept {
    return kColumns[static_cast<std::size_t>(column) % kColumnCount].debug_name;
}

bool is_comparable(Column column) noexcept {
    return kColumns[static_cast<std::size_t>(column) % kColumnCount].comparable;
}

bool splits_namespace_prefix(Column column) noexcept {
    // resid is absent although it has label and auth columns too, so resolved_column leaves it
    // unresolved.
    return column == Column::Chain || column == Column::ResidueName || column == Column::AtomName;
}

std::optional<MacroKind> macro_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kMacros.size(); ++i) {
        if (equals_ascii_folded(name, kMacros[i])) return static_cast<MacroKind>(i);
    }
    return std::nullopt;
}

std::string_view macro_keyword(MacroKind macro) noexcept {
    return kMacros[static_cast<std::size_t>(macro) % kMacroCount];
}

std::string_view compare_op_text(CompareOp op) noexcept {
    switch (op) {
        case CompareOp::Lt: return "<";
        case CompareOp::Le: return "<=";
        case CompareOp::Gt: return ">";
        case CompareOp::Ge: return ">=";
        case CompareOp::Eq: return "==";
        case CompareOp::Ne: return "!=";
    }
    // Reached just for a value outside the enum, as every operator returns above.
    return "==";
}

// Gives the operator for swapped operands, not the opposite test: 5 < x becomes x > 5, so Lt maps
// to Gt and not to Ge. Equality and inequality read the same both ways.
CompareOp mirrored(CompareOp op) noexcept {
    switch (op) {
        case CompareOp::Lt: return CompareOp::Gt;
        case CompareOp::Le: return CompareOp::Ge;
        case CompareOp::Gt: return CompareOp::Lt;
        case CompareOp::Ge: return CompareOp::Le;
        case CompareOp::Eq:
        case CompareOp::Ne: return op;
    }
    return op;
}

std::optional<SameKey> same_key_from_name(std::string_view name) noexcept {
    // Relations are tried before columns because "chain", "model" and "entity" are in both tables;
    // these words give the relation, not the column.
    for (std::size_t i = 0; i < kRelations.size(); ++i) {
        if (equals_ascii_folded(name, kRelations[i])) {
            return SameKey::of(static_cast<SameRelation>(i));
        }
    }
    if (auto column = column_from_name(name)) return SameKey::of(*column);
    return std::nullopt;
}

std::string_view same_key_keyword(SameKey key) noexcept {
    if (auto column = key.column()) return column_keyword(*column);
    return kRelations[static_cast<std::size_t>(key.relation()) % kRelations.size()];
}

bool is_query_name(std::string_view text) noexcept {
    // The first character may not be a digit: "_a1" passes, "1a" does not. The empty test comes
    // first because front needs at least one character.
    if (text.empty() || !(ascii_letter(text.front()) || text.front() == '_')) return false;
    for (char c : text.substr(1)) {
        if (!(ascii_letter(c) || ascii_digit(c) || c == '_')) return false;
    }
    return true;
}

}  // namespace korvalin::query

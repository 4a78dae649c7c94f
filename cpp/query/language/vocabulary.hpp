#pragma once
// The fixed words of the selection language: selectable columns, macros,
// comparison operators and the keys of "same KEY as". Their numeric values are
// hashed by the query fingerprint, so they are a stable format: never renumber.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvalin::query {

// A selectable column, one byte, 0 to 37.
enum class Column : std::uint8_t {
    Index = 0,
    ByNumber = 1,
    AtomSiteId = 2,
    ResidueIndex = 3,
    ChainIndex = 4,
    ModelIndex = 5,
    Chain = 6,
    LabelChain = 7,
    AuthChain = 8,
    ResidueId = 9,
    LabelResidueId = 10,
    AuthResidueId = 11,
    ResidueName = 12,
    LabelResidueName = 13,
    AuthResidueName = 14,
    AtomName = 15,
    LabelAtomName = 16,
    AuthAtomName = 17,
    AlternateLocation = 18,
    Model = 19,
    Entity = 20,
    EntityType = 21,
    Element = 22,
    SegmentId = 23,
    InsertionCode = 24,
    RecordType = 25,
    X = 26,
    Y = 27,
    Z = 28,
    Mass = 29,
    Charge = 30,
    FormalCharge = 31,
    Radius = 32,
    BFactor = 33,
    Occupancy = 34,
    Plddt = 35,
    Pae = 36,
    Assembly = 37,
};
inline constexpr std::size_t kColumnCount = 38;

// The column named by a keyword, ASCII letters folded ("Name" and "NAME" are
// AtomName; "tempfactor" is a second name of BFactor). Nothing for any other
// text; letters outside ASCII are never folded.
std::optional<Column> column_from_name(std::string_view name) noexcept;
// The canonical keyword ("bfactor", never "tempfactor").
std::string_view column_keyword(Column column) noexcept;
// The variant name shown in diagnostics ("ResidueName").
std::string_view column_debug_name(Column column) noexcept;
// Whether a comparison may use the column (the numeric columns).
bool is_comparable(Column column) noexcept;
// Chain, ResidueName and AtomName: the columns whose values may carry a
// "label:" or "auth:" prefix; their label and auth forms follow them.
bool splits_namespace_prefix(Column column) noexcept;
inline Column label_form(Column column) noexcept { return static_cast<Column>(static_cast<std::uint8_t>(column) + 1); }
inline Column auth_form(Column column) noexcept { return static_cast<Column>(static_cast<std::uint8_t>(column) + 2); }

// A built-in selection macro, one byte: the position of its word.
enum class MacroKind : std::uint8_t {
    Protein,
    Backbone,
    Sidechain,
    Nucleic,
    NucleicBackbone,
    NucleicBase,
    NucleicSugar,
    Water,
    Ion,
    Lipid,
    Saccharide,
    Hetero,
    Hydrogen,
    Heavy,
    Polymer,
    Ligand,
    Aromatic,
    PolarHydrogen,
    NonpolarHydrogen,
    Helix,
    Strand,
    Sheet,
    AlphaHelix,
    Helix310,
    PiHelix,
    Polyproline,
    Bridge,
    Turn,
    Bend,
    Coil,
    PlddtVeryHigh,
    PlddtConfident,
    PlddtLow,
    PlddtVeryLow,
};
inline constexpr std::size_t kMacroCount = 34;

// The macro named by a word, ASCII letters folded.
std::optional<MacroKind> macro_from_name(std::string_view name) noexcept;
// The macro's word, which is also its canonical text ("polar_hydrogen").
std::string_view macro_keyword(MacroKind macro) noexcept;

// A comparison operator, one byte.
enum class CompareOp : std::uint8_t { Lt = 0, Le = 1, Gt = 2, Ge = 3, Eq = 4, Ne = 5 };

// "<", "<=", ">", ">=", "==", "!=".
std::string_view compare_op_text(CompareOp op) noexcept;
// The operator for the operands written the other way round: < and > swap,
// <= and >= swap, == and != stay.
CompareOp mirrored(CompareOp op) noexcept;

// The structural relations of "same KEY as"; Column stands for a column key.
// The numbering is the relation's variant index in the fingerprint.
enum class SameRelation : std::uint8_t {
    Residue = 0,
    Chain = 1,
    Model = 2,
    Entity = 3,
    Fragment = 4,
    Segment = 5,
    Column = 6,
};

// The key of "same KEY as", one byte: 0 to 37 a Column, 38 to 43 the
// relations residue, chain, model, entity, fragment and segment.
class SameKey {
public:
    static constexpr std::uint8_t kFirstRelation = 38;

    static constexpr SameKey of(Column column) noexcept { return SameKey(static_cast<std::uint8_t>(column)); }
    // One of the six structural relations (not SameRelation::Column).
    static constexpr SameKey of(SameRelation relation) noexcept {
        return SameKey(static_cast<std::uint8_t>(kFirstRelation + static_cast<std::uint8_t>(relation)));
    }
    // The byte value; nothing above 43.
    static constexpr std::optional<SameKey> from_byte(std::uint8_t value) noexcept {
        if (value > kFirstRelation + 5) return std::nullopt;
        return SameKey(value);
    }

    constexpr std::uint8_t value() const noexcept { return value_; }
    constexpr bool is_column() const noexcept { return value_ < kFirstRelation; }
    constexpr std::optional<Column> column() const noexcept {
        if (!is_column()) return std::nullopt;
        return static_cast<Column>(value_);
    }
    constexpr SameRelation relation() const noexcept {
        return is_column() ? SameRelation::Column : static_cast<SameRelation>(value_ - kFirstRelation);
    }

    friend constexpr bool operator==(SameKey, SameKey) noexcept = default;

private:
    constexpr explicit SameKey(std::uint8_t value) noexcept : value_(value) {}
    std::uint8_t value_ = 0;
};

// The key named by the word after "same": the relation words first (so
// "chain" and "model" are relations, not columns), then the column names.
std::optional<SameKey> same_key_from_name(std::string_view name) noexcept;
// "residue", "chain", ... for a relation; the column's canonical keyword
// otherwise.
std::string_view same_key_keyword(SameKey key) noexcept;

// Whole-word comparison folding ASCII letters only; lengths are compared
// first, and no lower-case copy is made.
bool equals_ascii_folded(std::string_view word, std::string_view keyword) noexcept;

// Whether a text is a query name: an ASCII letter or "_", then ASCII
// letters, digits and "_" only. Used by "$NAME" references and by the alias
// store alike.
bool is_query_name(std::string_view text) noexcept;

}  // namespace korvalin::query

#pragma once
// One MOL block or SDF record in memory: the three header lines, the
// molecular graph, per-atom and per-bond CTfile data and the SDF data items,
// plus the one error type of MOL/SDF reading and writing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/element/element.hpp"

namespace korvalin::chem::formats {

// One atom: coordinates as written (any float, infinities and NaN included)
// and the element, absent for query atoms, pseudo-atoms and unknown symbols.
struct MolAtom {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::optional<core::Element> element;

    friend bool operator==(const MolAtom&, const MolAtom&) = default;
};

// A bond: 0-based atom positions and the bond type byte exactly as the file
// gives it.
struct MolBond {
    std::size_t first = 0;
    std::size_t second = 0;
    std::uint8_t order = 0;

    friend bool operator==(const MolBond&, const MolBond&) = default;
};

struct Molecule {
    std::vector<MolAtom> atoms;
    std::vector<MolBond> bonds;

    friend bool operator==(const Molecule&, const Molecule&) = default;
};

struct MolAtomMetadata {
    std::optional<std::uint16_t> isotope;
    // The MDL formal charge; absent is neutral, as in the file.
    std::optional<std::int8_t> charge;
    std::optional<std::uint8_t> parity;
    // The MDL valence field: the atom's total valence, 0 for "no implicit
    // hydrogens" (V2000 code 15, V3000 VAL=-1); absent when not given.
    std::optional<std::uint8_t> valence;
    // The formal charge is not known (an atom of a structure that records
    // none, such as a MOL2 atom): `charge` is then absent, and the writers,
    // which must state a charge, write the atom neutral with a finding.
    bool charge_unknown = false;
    // The MDL radical code: 1 singlet, 2 doublet, 3 triplet; absent for none.
    std::optional<std::uint8_t> radical;

    friend bool operator==(const MolAtomMetadata&, const MolAtomMetadata&) = default;
};

struct MolBondMetadata {
    std::optional<std::uint8_t> stereo;

    friend bool operator==(const MolBondMetadata&, const MolBondMetadata&) = default;
};

// An SDF data item; the value's lines are joined with "\n".
struct SdfProperty {
    std::string name;
    std::string value;

    friend bool operator==(const SdfProperty&, const SdfProperty&) = default;
};

// An atom whose symbol names no element: a query or R-group atom ("R#",
// "A", "Q", "*", an atom list), its symbol as written. The atom has no
// element.
struct MolQueryAtom {
    std::size_t atom = 0;
    std::string symbol;

    friend bool operator==(const MolQueryAtom&, const MolQueryAtom&) = default;
};

enum class MolVersion : std::uint8_t { V2000 = 0, V3000 = 1 };

// "V2000" or "V3000".
std::string_view to_string(MolVersion version) noexcept;

struct MolRecord {
    std::string name;
    std::string program;
    std::string comment;
    Molecule molecule;
    std::vector<MolAtomMetadata> atom_metadata;
    std::vector<MolBondMetadata> bond_metadata;
    std::vector<SdfProperty> properties;
    MolVersion version = MolVersion::V2000;
    std::vector<MolQueryAtom> query_atoms;  // ascending by atom; rare

    // The symbol of atom `atom` when it is a query or R-group atom.
    std::optional<std::string_view> query_symbol(std::size_t atom) const noexcept {
        for (const MolQueryAtom& query : query_atoms) {
            if (query.atom == atom) return query.symbol;
        }
        return std::nullopt;
    }

    friend bool operator==(const MolRecord&, const MolRecord&) = default;
};

class MolError {
public:
    enum class Kind : std::uint8_t {
        Malformed,
        MetadataLength,
        BondEndpoint,
        Unrepresentable,
        // A header line or data item holds "$$$$", which ends an SDF record.
        Separator,
        // A header line or data-item name holds a line break, or a data-item
        // value one the item's lines cannot keep.
        LineBreak,
    };

    static MolError malformed() noexcept { return MolError(Kind::Malformed); }
    static MolError separator() noexcept { return MolError(Kind::Separator); }
    static MolError line_break() noexcept { return MolError(Kind::LineBreak); }
    static MolError metadata_length() noexcept { return MolError(Kind::MetadataLength); }
    static MolError bond_endpoint() noexcept { return MolError(Kind::BondEndpoint); }
    static MolError unrepresentable(MolVersion version) noexcept { return MolError(Kind::Unrepresentable, version); }

    // The same error at `token`, a piece of the text being read.
    MolError at(std::string_view token) const {
        MolError out = *this;
        out.token_.assign(token);
        out.where_ = token.data();
        return out;
    }
    // The same error placed at `where` (a place in the text being read),
    // its token kept: for a token read from text joined out of several lines.
    MolError placed(const char* where) const {
        MolError out = *this;
        out.where_ = where;
        return out;
    }
    // The same error saying what is wrong beyond its fixed message ("an atom
    // symbol that names no element").
    MolError because(std::string detail) const {
        MolError out = *this;
        out.detail_ = std::move(detail);
        return out;
    }
    // The same error in record `index` (1-based) of an SDF text.
    MolError in_record(std::size_t index) const {
        MolError out = *this;
        out.record_ = index;
        return out;
    }
    // The token at fault, empty when the error names none.
    std::string_view token() const noexcept { return token_; }
    std::string_view detail() const noexcept { return detail_; }
    std::optional<std::size_t> record() const noexcept { return record_; }
    // The 1-based line of the token in `text`, the text that was read; none
    // when the error names no place in it.
    std::optional<std::size_t> line_in(std::string_view text) const noexcept;
    // "record 3, line 57: cannot read 'Mv' (an atom symbol that names no
    // element)": where in `text` and what, as far as the error names them;
    // empty when it names nothing.
    std::string place_in(std::string_view text) const;
    // The error's diagnostic (code and fixed message as `to_diagnostic`)
    // with the place in `text` appended to the message and given as the
    // context items "record", "line", "token" and "detail", and the help of
    // the MOL and SDF formats as its remedy.
    core::Diagnostic to_diagnostic_in(std::string_view text) const;

    Kind kind() const noexcept { return kind_; }
    // The dialect an Unrepresentable error names.
    MolVersion version() const noexcept { return version_; }
    std::string message() const;
    // Codes 1201, 5102, 3006 and 4105 (the last three kinds) with the message.
    core::Diagnostic to_diagnostic() const;

    // Errors of one kind are equal wherever they stand.
    friend bool operator==(const MolError& a, const MolError& b) noexcept {
        return a.kind_ == b.kind_ && a.version_ == b.version_;
    }

private:
    explicit MolError(Kind kind, MolVersion version = MolVersion::V2000) noexcept : kind_(kind), version_(version) {}

    Kind kind_;
    MolVersion version_;
    std::string token_;
    const char* where_ = nullptr;  // compared, never read
    std::string detail_;
    std::optional<std::size_t> record_;
};

// The help of a refused MOL or SDF record.
inline constexpr std::string_view kMolRemedy =
    "correct the named line of the record: a V2000 atom line holds x, y and z in columns 1-30 and the element "
    "symbol in columns 32-34, a bond line the two atom numbers and the bond type in columns 1-9, each record "
    "ends with \"M  END\" (V3000 lines begin with \"M  V30 \"); RDKit or Open Babel can rewrite a record they read";

// What a query or R-group atom symbol stands for ("an R-group", "any atom
// but hydrogen", ...); none for a symbol that is no such atom.
std::optional<std::string_view> query_atom_meaning(std::string_view symbol) noexcept;

// W3208 naming the record's query and R-group atoms (number, symbol and
// what it stands for); none when it has none.
std::optional<core::Diagnostic> query_atoms_finding(const MolRecord& record);

}  // namespace korvalin::chem::formats

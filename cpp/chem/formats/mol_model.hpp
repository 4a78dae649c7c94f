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
    // The token at fault, empty when the error names none.
    std::string_view token() const noexcept { return token_; }
    // The 1-based line of the token in `text`, the text that was read; none
    // when the error names no place in it.
    std::optional<std::size_t> line_in(std::string_view text) const noexcept;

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
};

}  // namespace korvalin::chem::formats

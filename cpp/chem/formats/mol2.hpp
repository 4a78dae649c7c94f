#pragma once
// One Tripos MOL2 record: the MOLECULE header, atoms and bonds (in the graph
// types of the MOL/SDF model) with their MOL2 columns, and every other section
// kept verbatim. Read only; there is no MOL2 writer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chem/formats/mol_model.hpp"

namespace korvalin::chem::formats {

struct Mol2AtomMetadata {
    std::uint64_t id = 0;
    std::string name;
    std::string atom_type;
    std::optional<std::uint64_t> substructure_id;
    std::optional<std::string> substructure_name;
    std::optional<double> charge;  // partial charge
    std::optional<std::string> status_bits;

    friend bool operator==(const Mol2AtomMetadata&, const Mol2AtomMetadata&) = default;
};

struct Mol2BondMetadata {
    std::uint64_t id = 0;
    std::string bond_type;
    std::optional<std::string> status_bits;

    friend bool operator==(const Mol2BondMetadata&, const Mol2BondMetadata&) = default;
};

struct Mol2Section {
    std::string name;
    std::vector<std::string> lines;

    friend bool operator==(const Mol2Section&, const Mol2Section&) = default;
};

// What the reader read other than as written, for the caller's findings.
struct Mol2Notes {
    // Atom types that are not SYBYL types (sorted, each once) and the number
    // of atoms whose element was therefore taken from the atom name.
    std::vector<std::string> name_typed;
    std::size_t name_typed_atoms = 0;
    // Atoms whose subst_id was 0, read as no substructure.
    std::size_t zero_substructures = 0;

    friend bool operator==(const Mol2Notes&, const Mol2Notes&) = default;
};

struct Mol2Record {
    std::string name;
    std::string molecule_type;
    std::string charge_type;
    std::vector<std::size_t> other_counts;
    std::optional<std::string> status_bits;
    std::optional<std::string> comment;
    Molecule molecule;
    std::vector<Mol2AtomMetadata> atom_metadata;
    std::vector<Mol2BondMetadata> bond_metadata;
    std::vector<Mol2Section> sections;  // every section but MOLECULE, ATOM and BOND
    Mol2Notes notes;

    friend bool operator==(const Mol2Record&, const Mol2Record&) = default;
};

class Mol2Error {
public:
    enum class Kind : std::uint8_t { Malformed, CountMismatch, MetadataLength, Identifier, Unrepresentable };

    explicit Mol2Error(Kind kind) noexcept : kind_(kind) {}
    // The error at `token`, a piece of the text being read.
    Mol2Error(Kind kind, std::string_view token) : kind_(kind), token_(token), where_(token.data()) {}
    Kind kind() const noexcept { return kind_; }
    std::string_view message() const noexcept;
    // The token at fault, empty when the error names none (a missing line).
    std::string_view token() const noexcept { return token_; }
    // The 1-based line of the token in `text`, the text that was read; none
    // when the error names no place in it.
    std::optional<std::size_t> line_in(std::string_view text) const noexcept;

    // Errors of one kind are equal wherever they stand.
    friend bool operator==(const Mol2Error& a, const Mol2Error& b) noexcept { return a.kind_ == b.kind_; }

private:
    Kind kind_;
    std::string token_;
    const char* where_ = nullptr;  // compared, never read
};

// A section's lines as borrowed from the text.
struct Mol2SectionView {
    std::string_view name;
    std::vector<std::string_view> lines;
};

struct Mol2Atoms {
    Molecule molecule;  // no bonds
    std::vector<Mol2AtomMetadata> metadata;
    Mol2Notes notes;
    std::unordered_map<std::uint64_t, std::size_t> positions;  // atom id to position
};

struct Mol2Bonds {
    std::vector<MolBond> bonds;
    std::vector<Mol2BondMetadata> metadata;
};

// The text holds exactly one record. Blank lines and comment lines (the
// first non-blank byte "#") are skipped wherever they stand in the ATOM and
// BOND sections, as before the first section; other sections keep them.
std::expected<Mol2Record, Mol2Error> parse_mol2_record(std::string_view text);

std::expected<Mol2Atoms, Mol2Error> parse_atoms(std::span<const std::string_view> lines);
std::expected<Mol2Bonds, Mol2Error> parse_bonds(std::span<const std::string_view> lines,
                                                const std::unordered_map<std::uint64_t, std::size_t>& atoms);

// The lines of the section named BOND.
std::optional<std::span<const std::string_view>> required_section(std::span<const Mol2SectionView> sections);

// Whether `atom_type` is a SYBYL atom type, in SYBYL's letter case: one of
// the Tripos list (C.3, C.ar, N.pl3, O.co2, S.O2, H, Cl, Du, LP, Any, ...)
// or, as SYBYL writes the metals its list leaves out, a bare element symbol
// spelled as the periodic table spells it ("Pt", "Hg"). Force-field types
// (AMBER's CA and HO, GAFF's ca and ho, CHARMM's CT1, OPLS's opls_135) are
// not.
bool is_sybyl_type(std::string_view atom_type) noexcept;

// The element a SYBYL atom type names: its part before the first "." as an
// element symbol; none for the dummy, lone-pair and wildcard types (Du, LP,
// Any, Hal, Het, Hev) and for a type that is not a SYBYL type.
std::optional<core::Element> mol2_type_element(std::string_view atom_type) noexcept;

// The element of an atom whose type is not a SYBYL type, from its name and
// its substructure name (the residue, trailing digits of a SYBYL-style
// "ALA12" dropped), by the rule the PDB reader applies to names without an
// element column, except that a name whose first letter is H, C, N, O, S or
// P stays that element unless it names the substructure's ion or begins
// with Cl: force-field names such as HO, HG, CA, CD, NA, OS, SE or PT are
// hydrogens, carbons, nitrogens, oxygens, sulfurs and phosphorus, not
// holmium, mercury, calcium, cadmium, sodium, osmium, selenium or platinum.
std::optional<core::Element> mol2_name_element(std::string_view name, std::string_view substructure) noexcept;

}  // namespace korvalin::chem::formats

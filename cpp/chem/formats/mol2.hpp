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

    friend bool operator==(const Mol2Record&, const Mol2Record&) = default;
};

class Mol2Error {
public:
    enum class Kind : std::uint8_t { Malformed, CountMismatch, MetadataLength, Identifier, Unrepresentable };

    explicit Mol2Error(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    std::string_view message() const noexcept;

    friend bool operator==(const Mol2Error&, const Mol2Error&) = default;

private:
    Kind kind_;
};

// A section's lines as borrowed from the text.
struct Mol2SectionView {
    std::string_view name;
    std::vector<std::string_view> lines;
};

struct Mol2Atoms {
    Molecule molecule;  // no bonds
    std::vector<Mol2AtomMetadata> metadata;
    std::unordered_map<std::uint64_t, std::size_t> positions;  // atom id to position
};

struct Mol2Bonds {
    std::vector<MolBond> bonds;
    std::vector<Mol2BondMetadata> metadata;
};

// The text holds exactly one record.
std::expected<Mol2Record, Mol2Error> parse_mol2_record(std::string_view text);

std::expected<Mol2Atoms, Mol2Error> parse_atoms(std::span<const std::string_view> lines);
std::expected<Mol2Bonds, Mol2Error> parse_bonds(std::span<const std::string_view> lines,
                                                const std::unordered_map<std::uint64_t, std::size_t>& atoms);

// The lines of the section named BOND.
std::optional<std::span<const std::string_view>> required_section(std::span<const Mol2SectionView> sections);

// The element a SYBYL atom type names: its part before the first ".", looked
// up as an element symbol when it begins with an upper-case ASCII letter
// (GAFF's lower-case types such as "ca" or "ho" name none).
std::optional<core::Element> mol2_type_element(std::string_view atom_type) noexcept;

}  // namespace korvalin::chem::formats

#pragma once
// Small-molecule (core) CIF: the atom sites, unit cell, space group,
// symmetry operators and geom_bond bonds of one crystal, read out of a parsed
// document as found. Nothing is computed: fractional and Cartesian positions
// stay in the frame they were written in.
//
// Two naming conventions: the dotted form (_atom_site.fract_x) and, with
// `legacy_names`, the core names (_atom_site_fract_x), which the parser keeps
// as a category and an item that both carry the whole name.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::cif::small_cif {

struct SmallCifAtom {
    std::string label;
    std::string type_symbol;
    std::optional<std::array<double, 3>> fract;
    std::optional<std::array<double, 3>> cartn;
    std::optional<double> occupancy;
    std::optional<double> u_iso;  // isotropic displacement U
    std::optional<double> b_iso;  // isotropic displacement B, where the file gives B
    // U11, U22, U33, U12, U13, U23 of the atom_site_aniso row with this label
    std::optional<std::array<double, 6>> u_aniso{};
    std::optional<std::string> charge{};

    friend bool operator==(const SmallCifAtom&, const SmallCifAtom&) = default;
};

struct SmallCifBond {
    std::size_t first = 0;   // index into atoms
    std::size_t second = 0;  // index into atoms
    std::optional<double> distance;
    std::optional<std::string> site_symmetry;
    std::optional<std::string> bond_type;

    friend bool operator==(const SmallCifBond&, const SmallCifBond&) = default;
};

struct SmallCifStructure {
    // a, b, c, alpha, beta, gamma
    std::optional<std::array<double, 6>> cell;
    std::vector<SmallCifAtom> atoms;
    std::vector<SmallCifBond> bonds;
    std::string name;
    std::optional<std::string> space_group;
    std::optional<std::int32_t> space_group_number;
    std::vector<std::string> symmetry_operations;
};

class SmallCifError {
public:
    enum class Kind : std::uint8_t { NoAtomSite, AtomLabels, InvalidCoordinates, InvalidCell, BondAtom, TypeSymbol };

    explicit SmallCifError(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    std::string_view message() const noexcept;
    // E1201 (a malformed file) carrying the message.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const SmallCifError&, const SmallCifError&) = default;

private:
    Kind kind_;
};

// The data block being read and the naming convention of its items.
class Source {
public:
    Source(const DataBlock& block, bool legacy_names) noexcept : block_(block), legacy_(legacy_names) {}

    // The column of (category, item), or of the core name with `legacy_names`.
    const Column* column(std::string_view category, std::string_view item, std::string_view core_name) const noexcept;
    // A float, an integer, or a text of optional sign then a digit or "."
    // that reads whole as a decimal number; nothing otherwise.
    static std::optional<double> number(const Column* column, std::size_t row) noexcept;
    // The first value as an identifier (texts as is, numbers formatted).
    static std::optional<std::string> identifier(const Column* column);
    // The first value as an integer that fits 32 signed bits.
    static std::optional<std::int32_t> integer(const Column* column) noexcept;

    const DataBlock& block() const noexcept { return block_; }

private:
    const DataBlock& block_;
    bool legacy_;
};

// The atom_site prefix_x/y/z of a row ("fract" or "Cartn"): nothing when all
// three are absent, the values when all are present and finite, else
// InvalidCoordinates.
std::expected<std::optional<std::array<double, 3>>, SmallCifError> coordinate(const Source& source,
                                                                              std::string_view prefix, std::size_t row);

// The text operators of the symmetry column in row order (other values skipped).
std::vector<std::string> symmetry_operations(const Source& source);

// Reads the first data block of `document`.
std::expected<SmallCifStructure, SmallCifError> lower_small_cif_with_options(const Document& document,
                                                                             bool legacy_names);

}  // namespace korvalin::cif::small_cif

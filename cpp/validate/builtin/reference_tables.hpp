#pragma once
// Two reference-table kinds of the built-in scorings, in the table text
// format (chem/tables/table_text.hpp); none is built in.
//
// Geometry targets: bond and angle means and standard deviations per residue
// name, and link targets across the bond to the previous residue. Rows are
// tab-separated `kind residue atoms mean sd [source]`:
//
//   name: example-geometry
//   version: 1
//   source: worked example
//   licence: MIT
//   bond	ALA	N-CA	1.459	0.020
//   angle	ALA	N-CA-C	111.0	2.7
//   link	*	C-N	1.336	0.023
//   link	*	CA-C-N	117.2	2.2
//   link	PRO	C-N	1.341	0.016
//
// A link row's atoms before the first atom named N belong to the previous
// residue. `link` rows with residue `*` apply to every residue; a residue's
// own link row replaces the generic row with the same atoms.
//
// Chi definitions: per residue name, the rotamer table that scores it and the
// four atoms of each chi angle, rows `residue table chi | chi ...` separated
// by tabs:
//
//   ASN	asn	N CA CB CG | CA CB CG OD1

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_kind.hpp"
#include "core/util/text_hash.hpp"

namespace korvalin::validate::builtin {

template <class V>
using NameMap = std::unordered_map<std::string, V, core::TextHash, std::equal_to<>>;

// A finite 64-bit float from a whole text: an optional sign, then a decimal
// number; none for anything else and for values beyond the double range.
std::optional<double> finite_double(std::string_view text) noexcept;

// One reference value: two atoms make a bond (angstrom), three an angle at the
// middle atom (degrees).
struct Target {
    std::vector<std::string> atoms;
    double mean = 0.0;
    double sd = 0.0;  // always > 0

    friend bool operator==(const Target&, const Target&) = default;
};

class GeometryTargets {
public:
    static constexpr std::string_view profile_key = "geometry";
    static constexpr std::string_view kind_word = "geometry";
    static constexpr std::string_view label = "geometry table";
    static constexpr std::string_view file_option = "geometry_table";

    // The table of the text, with the identity of its headers; errors carry the
    // label and the line ("the table has no rows" at line 0).
    static std::expected<chem::Provided<GeometryTargets>, chem::TableTextError> decode(std::string_view bytes,
                                                                                       chem::TableIdentity fallback);

    // The bond and angle targets of a residue name, in row order.
    std::span<const Target> residue(std::string_view name) const noexcept;

    // The generic link targets and, when the name has link rows of its own,
    // those (which replace generic rows of the same atoms).
    struct Links {
        std::span<const Target> generic;
        std::optional<std::span<const Target>> own;
    };
    Links link(std::string_view name) const noexcept;

    std::vector<Target> links;                   // `link` rows of residue `*`
    NameMap<std::vector<Target>> targets;        // `bond` and `angle` rows by residue
    NameMap<std::vector<Target>> residue_links;  // `link` rows by residue
};

// The rotamer table that scores a residue name and its chi angles, chi1 first.
struct ChiDefinition {
    std::string table;
    std::vector<std::array<std::string, 4>> chis;

    friend bool operator==(const ChiDefinition&, const ChiDefinition&) = default;
};

class ChiDefinitions {
public:
    static constexpr std::string_view profile_key = "chi";
    static constexpr std::string_view kind_word = "chi";
    static constexpr std::string_view label = "chi table";
    static constexpr std::string_view file_option = "chi_table";

    static std::expected<chem::Provided<ChiDefinitions>, chem::TableTextError> decode(std::string_view bytes,
                                                                                      chem::TableIdentity fallback);

    // The definition of a residue name (exact match); null when it has none.
    const ChiDefinition* find(std::string_view residue) const noexcept;

    NameMap<ChiDefinition> residues;
};

}  // namespace korvalin::validate::builtin

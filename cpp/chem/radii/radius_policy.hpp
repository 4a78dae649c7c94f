#pragma once
// Radius policies: one radius per atom for surface-area, burial and overlap
// analyses, and the choice of which heteroatom residues take part.
//
// A policy holds a van der Waals table by element, a fallback for metals the
// table lacks (none; the metal-site table's own van der Waals radius; or the
// ionic radius matching the metal's typical charge, coordination and spin)
// and the heteroatom classes it includes. Policy words are parsed
// case-sensitively after trimming white space.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chem/model/component.hpp"
#include "chem/radii/element_radii.hpp"
#include "chem/radii/metal_tables.hpp"
#include "chem/tables/table_error.hpp"
#include "chem/tables/table_request.hpp"
#include "core/element/element.hpp"
#include "core/index/typed_index.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::chem {

// A rejected policy word, with the label of what was parsed and the accepted
// forms.
struct PolicyWordError {
    std::string word;
    std::string_view label;
    std::string_view accepted;

    // "unknown {label} `{word}`; expected {accepted}".
    std::string message() const;

    friend bool operator==(const PolicyWordError&, const PolicyWordError&) = default;
};

// The heteroatom residue classes that take part besides the solute.
struct HeteroPolicy {
    bool waters = false;
    bool ligands = false;
    bool ions = false;

    // Items separated by ",", each trimmed, empty ones skipped: "water(s)",
    // "ligand(s)" and "ion(s)" add their class, "solute" adds ligands and ions,
    // "all" all three, "none" and "polymer" nothing. Items only ever add, so
    // the empty text is none. Any other item fails with label "heteroatom
    // class".
    static std::expected<HeteroPolicy, PolicyWordError> parse(std::string_view text);

    // "all", "solute" (ligands and ions), "none", or the classes set among
    // "waters", "ligands", "ions" joined by ","; parsing it gives the policy
    // back.
    std::string text() const;

    friend bool operator==(const HeteroPolicy&, const HeteroPolicy&) = default;
};

enum class MetalFallback : std::uint8_t { None = 0, Vdw = 1, Ionic = 2 };

// Exactly "none", "vdw" or "ionic" after trimming; anything else fails with
// label "metal fallback".
std::expected<MetalFallback, PolicyWordError> parse_metal_fallback(std::string_view text);

// "none", "vdw", "ionic".
std::string_view metal_fallback_word(MetalFallback fallback) noexcept;

enum class ResidueClass : std::uint8_t { Solute = 0, Water = 1, Ion = 2, Ligand = 3 };

struct RadiusPolicy {
    SharedTable<VdwRadii> vdw;
    // The metal-site table exactly when the fallback is vdw or ionic; the ionic
    // table exactly when it is ionic.
    MetalTables metals;
    MetalFallback fallback = MetalFallback::None;
    HeteroPolicy hetero;

    // The metal tables the fallback needs, as the profile names them ("metals",
    // and "ionic-radii" for ionic; there is no built-in ionic table), then the
    // van der Waals table of the request. The first `TableError` is returned.
    static std::expected<RadiusPolicy, TableError> resolve(const TableRequest<VdwRadii>& vdw, MetalFallback fallback,
                                                           HeteroPolicy hetero, const TableStore& store);

    // The van der Waals radius of the element when the table has one; else,
    // by the fallback, the metal site's van der Waals radius, or the effective
    // radius of the first ionic row of the element whose charge, coordination
    // (byte for byte) and spin are the site's. None when nothing applies.
    std::optional<float> radius(core::Element element) const noexcept;
};

// The class of a residue. Water names (core::is_water_name: "HOH", "WAT",
// "DOD", "H2O", "SOL", "TIP3", ...) are water whatever the kind; then the
// component kind decides (peptide and nucleic acid: solute; saccharide, lipid and
// non-polymer: ligand; water; ion); with kind other or none, a residue not
// marked hetero is solute, a hetero amino acid is solute, a hetero residue of
// exactly one atom is an ion, and any other hetero residue a ligand.
ResidueClass classify_residue(const core::Structure& structure, core::ResidueIndex residue,
                              std::optional<ComponentKind> kind);

// One flag per atom row (1 included, 0 excluded). Residues are reached
// through the chains; a residue's kind comes from an integer "component_kind"
// column at its first atom (codes 1 to 7 are peptide to ion, 0 other). Solute
// is always included, the other classes as the policy says; atoms of
// residues no chain holds stay excluded.
std::vector<std::uint8_t> included_atoms(const core::Structure& structure, HeteroPolicy hetero);

// One radius per atom row under the policy: NaN for excluded atoms, atoms
// without an element and atoms whose element has no radius.
std::vector<float> policy_radii(const core::Structure& structure, const RadiusPolicy& policy);

}  // namespace korvalin::chem

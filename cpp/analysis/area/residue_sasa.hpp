#pragma once
// Solvent-accessible surface area per residue: the per-atom areas of one
// whole-structure computation summed over each residue's measured atoms,
// with counts of what was left out and why, and the radius policy applied.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "chem/radii/radius_report.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "surface/exposure/sasa_error.hpp"
#include "surface/exposure/structure_sasa.hpp"

namespace korvalin::analysis {

// One listed residue.
struct ResidueArea {
    std::string chain;           // author label, else label, else empty
    std::int32_t number = 0;     // author number, else label number, else 0
    std::string insertion_code;  // empty when the residue has none
    std::string name;            // "?" when unreadable
    std::size_t atoms = 0;       // measured atoms
    double area = 0.0;           // sum of their areas, in atom-row order

    friend bool operator==(const ResidueArea&, const ResidueArea&) = default;
};

struct ResidueAreas {
    std::vector<ResidueArea> residues;  // chain-table order, residue order within a chain
    chem::AppliedRadiusPolicy radius_policy;
    std::size_t excluded_hetero_residues = 0;  // residues not listed
    std::size_t skipped_atoms = 0;             // atoms of listed residues not measured
    std::size_t missing_radius = 0;            // skipped for want of a usable radius
    std::size_t unknown_element = 0;           // skipped for an unknown element
};

struct ResidueAreaError {
    enum class Kind : std::uint8_t { NoMeasurableAtoms, Surface, UnknownElements };

    Kind kind = Kind::NoMeasurableAtoms;
    surface::SasaError surface{};  // Surface only
    std::size_t unknown = 0;       // UnknownElements only
    // NoMeasurableAtoms: the residues the hetero option left out and the
    // atoms of included residues without a radius, for the remedy.
    std::uint64_t excluded_residues = 0;
    std::uint64_t missing_radius = 0;

    // "the structure has no included atom with a van der Waals radius to
    // measure"; "the surface could not be computed: " and the surface error's
    // text, save for an atom without a finite position, refused in the
    // surface's own words ("atom 4 has a non-finite coordinate"); for UnknownElements the refusal naming the atoms of unknown
    // element and how to read them with elements.
    std::string message() const;
    // 5103; the surface error's own code; 4003.
    core::Code code() const;
    // The code, its registry severity and message() as the message; for
    // NoMeasurableAtoms the remedy of its cause (no_measurable_atoms_remedy).
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const ResidueAreaError&, const ResidueAreaError&) = default;
};

// What to do when no atom is left to measure: pass hetero="all" when the
// hetero option left out every residue that has atoms (a ligand or a small
// molecule under the default, which measures polymer residues only), name a
// radius table when the included atoms have no radius; none when neither
// (a structure without atoms).
std::optional<std::string> no_measurable_atoms_remedy(std::uint64_t excluded_residues, std::uint64_t missing_radius);

// Residues are listed when they have atoms and their first atom is included
// under the options' hetero policy; every other residue of the chains counts
// as excluded. Within a listed residue every atom is measured as the
// per-atom areas measure it (hydrogens and alternate conformers included:
// the analysed structure holds the ones its policy keeps), except an atom of
// unknown element or without a finite positive radius, which is skipped
// (neither measured nor an occluder) and counted apart by its reason. So a
// residue's area is the sum of the per-atom areas of its atoms. The areas
// come from one call of measure_atoms over the structure's current
// coordinates. When no listed residue keeps an atom: UnknownElements if
// atoms of unknown element were skipped, else NoMeasurableAtoms; the area
// computation's failure as Surface.
std::expected<ResidueAreas, ResidueAreaError> residue_areas(const core::Structure& structure,
                                                            const surface::SasaOptions& options,
                                                            const core::ExecutionContext& context);

}  // namespace korvalin::analysis

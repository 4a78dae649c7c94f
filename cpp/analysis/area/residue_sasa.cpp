/*
 * Per-residue areas are gathered in two passes around a single surface computation. The first pass
 * walks chains, residues and atoms, lists the included residues and collects the rows of their
 * measurable atoms in one flat list, while blanking the radius of each atom it skips.
 * measure_atoms then runs once over the whole structure, and the second pass sums its per-atom
 * results through the ranges stored with each residue. Failures travel as a ResidueAreaError,
 * whose kind selects the text, code and remedy that its methods build.
 */
#include "analysis/area/residue_sasa.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "chem/radii/radius_policy.hpp"
#include "core/diagnostic/render.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/unknown_elements.hpp"
#include "core/topology/residue_table.hpp"

namespace korvalin::analysis {
namespace {

// The text of a symbol, or `absent` when it has none.
std::string symbol_text(const core::Structure& structure, core::SymbolId id, std::string_view absent = {}) {
    return std::string(structure.resolve(id).value_or(absent));
}

// Row `row` of a column, or `absent` past its end.
template <class T>
T row_or(const core::SharedVec<T>& column, std::size_t row, T absent) {
    // Optional columns may be shorter than their table or empty, so a missing row reads as the
    // absent value instead of running past the end.
    return row < column.size() ? column[row] : absent;
}

// A listed residue with the rows of its measured atoms (consecutive ranges
// of one list shared by all residues).
struct Listed {
    // Identity fields are filled in the first pass; the atom count and area stay zero until the
    // surface has been computed.
    ResidueArea area;
    std::size_t first_measured = 0;
    std::size_t end_measured = 0;
};

}  // namespace

std::string ResidueAreaError::message() const {
    if (kind == Kind::NoMeasurableAtoms)
        return "the structure has no included atom with a van der Waals radius to measure";
    if (kind == Kind::UnknownElements) return core::unknown_element_refusal_message(unknown);
    // A refused position reads the same from every analysis.
    if (surface.kind == surface::SasaError::Kind::NonFiniteCoordinate ||
        (surface.kind == surface::SasaError::Kind::Spatial &&
         surface.spatial.kind == spatial::SpatialError::Kind::NonFiniteCoordinate)) {
        return surface.message();
    }
    std::string text = "the surface could not be computed: ";
    text += surface.message();
    return text;
}

// Only a Surface error leaves the switch, and it keeps the code of the underlying surface error.
core::Code ResidueAreaError::code() const {
    switch (kind) {
        case Kind::NoMeasurableAtoms: return core::Code::error(5103);
        case Kind::UnknownElements: return core::Code::error(4003);
        case Kind::Surface: break;
    }
    return surface.to_diagnostic().code;
}

// A missing radius is tested first: it shows that some residues were included, so widening the
// hetero option would not address those atoms. With 3 excluded residues and no missing radius, the
// text ends in "all 3 residues".
std::optional<std::string> no_measurable_atoms_remedy(std::uint64_t excluded_residues, std::uint64_t missing_radius) {
    if (missing_radius > 0) {
        return "name a radius table that covers the elements of the included atoms (radii=, or the policy's "
               "vdw_radii); the one that applied has a radius for none of them";
    }
    if (excluded_residues > 0) {
        const std::string left =
            excluded_residues == 1 ? "its one residue" : "all " + std::to_string(excluded_residues) + " residues";
        return "pass hetero=\"all\" to measure waters, ligands and ions; the default measures polymer residues "
               "only, and the hetero option left out " +
               left;
    }
    return std::nullopt;
}

// Unknown elements return early with the shared refusal, so the remedy lookup applies only to
// NoMeasurableAtoms.
core::Diagnostic ResidueAreaError::to_diagnostic() const {
    if (kind == Kind::UnknownElements) return core::unknown_element_refusal(unknown);
    core::Diagnostic d = core::Diagnostic(code()).with_message(message());
    if (kind == Kind::NoMeasurableAtoms) {
        if (auto remedy = no_measurable_atoms_remedy(excluded_residues, missing_radius)) {
            d.with_context(core::kRemedyLabel, std::move(*remedy));
        }
    }
    return d;
}

std::expected<ResidueAreas, ResidueAreaError> residue_areas(const core::Structure& structure,
                                                            const surface::SasaOptions& options,
                                                            const core::ExecutionContext& context) {
    const core::StructureData& data = structure.data();
    // This is a mutable local copy, because the walk below overwrites the entries of skipped atoms
    // before the surface call reads them.
    std::vector<float> radii = chem::policy_radii(structure, options.policy);
    const std::vector<std::uint8_t> included = chem::included_atoms(structure, options.policy.hetero);
    // Both arrays are indexed by atom row, so the walk is bounded by the shorter one.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min(radii.size(), included.size()));
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

    ResidueAreas result;
    std::vector<Listed> listed;
    std::vector<std::uint32_t> measured;
    // The highest measured row is tracked so that one comparison can check the whole list against
    // the coordinates later.
    std::uint32_t last_measured = 0;
    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const core::ChainIndex chain(static_cast<std::uint32_t>(c));
        const std::optional<core::ChildRange> range = chains.residues(chain);
        if (!range) continue;
        std::string chain_text = symbol_text(structure, row_or(chains.auth_label, c, core::NO_SYMBOL));
        if (chain_text.empty()) chain_text = symbol_text(structure, row_or(chains.label, c, core::NO_SYMBOL));
        for (std::uint32_t r = range->first; r < range->end; ++r) {
            const core::ResidueIndex residue(r);
            const std::optional<core::ChildRange> atoms = r < residues.size() ? residues.atoms(residue) : std::nullopt;
            // The first atom decides for the whole residue. A residue without atoms, or one
            // starting beyond the usable rows, also counts as excluded here, whatever the hetero
            // option says.
            if (!atoms || atoms->empty() || atoms->first >= n || included[atoms->first] == 0) {
                ++result.excluded_hetero_residues;
                continue;
            }
            Listed entry;
            entry.area.chain = chain_text;
            const std::int32_t auth = row_or(residues.auth_number, r, core::NO_SEQUENCE_NUMBER);
            const std::int32_t label = row_or(residues.number, r, core::NO_SEQUENCE_NUMBER);
            // With no author number and a label number of 12 the residue reports 12; with neither
            // it reports 0, so 0 can also mean that no number exists.
            entry.area.number = auth != core::NO_SEQUENCE_NUMBER ? auth : label != core::NO_SEQUENCE_NUMBER ? label : 0;
            entry.area.insertion_code = symbol_text(structure, row_or(residues.insertion_code, r, core::NO_SYMBOL));
            entry.area.name = symbol_text(structure, row_or(residues.name, r, core::NO_SYMBOL), "?");
            entry.first_measured = measured.size();

            // Every atom the structure holds is measured as the per-atom
            // areas measure it: hydrogens and alternate conformers are the
            // analysis policy's to keep or drop, so the residue's area is the
            // sum of its atoms' areas.
            const std::uint32_t end = std::min(atoms->end, n);
            for (std::uint32_t a = atoms->first; a < end; ++a) {
                const core::AtomRef atom(data, core::AtomIndex(a));
                const std::uint8_t element = atom.element().value_or(core::Element::unknown()).atomic_number();
                const bool unknown = core::is_unknown_element(element);
                // A zero or negative radius is no radius: the area kernel would
                // leave the atom unmeasured and its residue's sum NaN.
                const bool no_radius = !(std::isfinite(radii[a]) && radii[a] > 0.0f);
                // An unknown element takes precedence over a missing radius. An atom with both
                // problems counts once, as unknown, so skipped_atoms equals the sum of the two
                // reason counts.
                if (unknown || no_radius) {
                    // NaN marks the atom as having no radius, so it is neither measured nor able
                    // to occlude its neighbours.
                    radii[a] = kNaN;
                    ++result.skipped_atoms;
                    if (unknown) {
                        ++result.unknown_element;
                    } else {
                        ++result.missing_radius;
                    }
                    continue;
                }
                measured.push_back(a);
                last_measured = std::max(last_measured, a);
            }
            // The range may be empty when every atom was skipped. Such a residue stays listed with
            // zero atoms and zero area, provided that some other residue has a measured atom.
            entry.end_measured = measured.size();
            listed.push_back(std::move(entry));
        }
    }
    if (measured.empty()) {
        // One unknown element is enough to choose this refusal, even if other atoms were skipped
        // for want of a radius.
        if (result.unknown_element > 0) {
            return std::unexpected(ResidueAreaError{ResidueAreaError::Kind::UnknownElements, surface::SasaError{},
                                                    result.unknown_element});
        }
        ResidueAreaError refused{ResidueAreaError::Kind::NoMeasurableAtoms};
        refused.excluded_residues = result.excluded_hetero_residues;
        refused.missing_radius = result.missing_radius;
        return std::unexpected(refused);
    }
    // A ragged ensemble has no current block: refuse rather than sum NaN.
    const std::span<const core::Vec3f> positions = structure.positions();
    // Rows are zero-based, so a last measured row of 9 needs at least 10 positions; with exactly 9
    // the call is refused.
    if (last_measured >= positions.size()) {
        return std::unexpected(ResidueAreaError{ResidueAreaError::Kind::Surface,
                                                surface::SasaError::radius_count(positions.size(), radii.size())});
    }
    // All atoms go into one call so that neighbouring residues occlude each other; separate calls
    // per residue would expose surfaces that are buried in the structure.
    auto areas = surface::measure_atoms(positions, radii, options, context);
    if (!areas) return std::unexpected(ResidueAreaError{ResidueAreaError::Kind::Surface, std::move(areas.error())});

    result.residues.reserve(listed.size());
    for (Listed& entry : listed) {
        // The range indexes the measured list, and its entries index the areas by atom row. Two
        // residues with 4 and 3 measured atoms use [0, 4) and [4, 7).
        for (std::size_t k = entry.first_measured; k < entry.end_measured; ++k)
            entry.area.area += (*areas)[measured[k]];
        entry.area.atoms = entry.end_measured - entry.first_measured;
        // Moving the area out is the last use of the entry, and it keeps the order of the walk.
        result.residues.push_back(std::move(entry.area));
    }
    result.radius_policy = options.applied_policy();
    return result;
}

}  // namespace korvalin::analysis

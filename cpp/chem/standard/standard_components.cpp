/*
 * Turns residue names into per-atom kind codes: kind_of classifies a name, and the callback handed
 * to add_residue_column writes the code to the residue's atoms.
 */
#include "chem/standard/standard_components.hpp"

#include "chem/carbohydrates/snfg.hpp"
#include "chem/standard/residue_column.hpp"
#include "chem/standard/standard_bonds.hpp"

namespace korvalin::chem {

namespace {

// The code of a residue name; none for a residue that is left unmarked.
std::optional<std::int64_t> kind_of(std::string_view name) noexcept {
    // The first test that accepts the name wins, so the order settles a name that more than one
    // would accept.
    if (is_amino_acid_component(name)) return component_kind::kPeptide;
    if (is_nucleotide_component(name)) return component_kind::kNucleotide;
    if (snfg_symbol(name)) return component_kind::kSaccharide;
    return std::nullopt;
}

}  // namespace

std::expected<core::Structure, core::Diagnostic> annotate_standard_components(const core::Structure& structure) {
    return annotate::add_residue_column(
        structure, kComponentKindColumn, core::Code::error(6008),
        "component-role column exceeds the supported row count",
        [](std::uint32_t, std::uint32_t, std::string_view name, core::ChildRange atoms, annotate::Entries& entries) {
            const std::optional<std::int64_t> kind = kind_of(name);
            if (!kind) return;
            // Entries are indexed by atom and the range is half open: an alanine with first 10 and
            // end 15 marks 10 to 14.
            for (std::uint32_t a = atoms.first; a < atoms.end; ++a) entries[a] = {*kind, core::Presence::Present};
        });
}

}  // namespace korvalin::chem

/*
 * Walks chains, residues and atoms, lets the visitor fill one vector of entries, and puts the
 * resulting integer column on a copy of the structure. The input is left as it was.
 */
#include "chem/standard/residue_column.hpp"

#include <algorithm>

#include "core/annotation/atom_annotations.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem::annotate {

std::expected<core::Structure, core::Diagnostic> add_residue_column(const core::Structure& structure,
                                                                    std::string_view column, core::Code code,
                                                                    std::string_view message,
                                                                    const ResidueVisitor& visit) {
    const core::StructureData& data = structure.data();
    // Only the name is compared: a column already there is kept whatever it holds, and the visitor
    // is not called.
    if (data.annotations.contains(column)) return structure;

    const std::uint32_t n = data.atom_count();
    Entries entries(n, {0, core::Presence::Unknown});
    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::optional<core::ChildRange> range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range) continue;
        for (std::uint32_t r = range->first; r < range->end; ++r) {
            // Checked before the name is read, since the row is used as an index into that table.
            if (r >= residues.name.size()) continue;
            const std::optional<std::string_view> name = data.symbols.resolve(residues.name[r]);
            if (!name) continue;
            const std::optional<core::ChildRange> atoms = residues.atoms(core::ResidueIndex(r));
            if (!atoms) continue;
            // With n = 10, atoms 8 to 14 are cut to 8 to 10, and 12 to 14 becomes the empty 12 to
            // 12; the outer max keeps the end from falling below the start.
            const core::ChildRange kept{atoms->first, std::max(atoms->first, std::min(atoms->end, n))};
            visit(static_cast<std::uint32_t>(c), r, *name, kept, entries);
        }
    }

    std::expected<core::IntegerColumn, core::CapacityError> built =
        core::IntegerColumn::from_entries(std::move(entries));
    if (!built) {
        return std::unexpected(
            core::Diagnostic(code).with_message(message).with_context("cause", built.error().message()));
    }
    // The data is copied only once the column has been built, so the error path makes no copy.
    core::StructureData copy = data;
    copy.annotations.insert(column, std::move(*built));
    return core::Structure(std::move(copy));
}

}  // namespace korvalin::chem::annotate

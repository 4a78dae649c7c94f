#pragma once
// Where every selectable column of an atom comes from: its text, its symbol
// and its number, the namespace of the plain identifier columns, the radius
// table behind "radius", and the walk over the hierarchy merged with a scope
// that the predicates share. An atom without a value in the form a predicate
// reads never matches that predicate.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "query/language/vocabulary.hpp"

namespace korvalin::chem {
struct Vdw;
template <class Marker>
class ElementRadii;
template <class T>
struct Provided;
}  // namespace korvalin::chem

namespace korvalin::query {

// The read handles of one atom, its residue and its chain.
struct AtomContext {
    core::AtomRef atom;
    core::ResidueRef residue;
    core::ChainRef chain;
};

// The van der Waals radius table read by the "radius" column.
using RadiusTable = std::shared_ptr<const chem::Provided<chem::ElementRadii<chem::Vdw>>>;

// chain, resname and name to their label or auth form; unchanged under the
// explicit namespace and for every other column.
Column resolved_column(Column column, core::contract::Namespace space) noexcept;

// Whether the column is one of the unqualified chain, resid, resname, name.
bool is_unqualified(Column column) noexcept;

std::optional<std::string_view> text_resolved(const core::StructureData& data, const AtomContext& at,
                                              Column column) noexcept;
std::optional<core::SymbolId> symbol_value(const core::StructureData& data, const AtomContext& at,
                                           Column column) noexcept;
std::optional<double> numeric(const core::StructureData& data, const AtomContext& at, Column column,
                              const RadiusTable& radii) noexcept;

// The radius table the policy names, for "radius" only (none for any other
// column); the table store's error as a diagnostic.
std::expected<RadiusTable, core::Diagnostic> radius_source(Column column, core::contract::RadiiSet set);

// The text of a symbol of the structure; none for NO_SYMBOL or an unknown id.
std::optional<std::string_view> symbol_text(const core::StructureData& data, core::SymbolId id) noexcept;

// The number of an annotation column for one atom: reals as they are,
// integers up to 2^53 in magnitude; none otherwise.
std::optional<double> annotation_number(const core::StructureData& data, std::string_view name,
                                        std::uint32_t atom) noexcept;

// The atom's residue and chain context, found through its chunk's parent
// mapping and the chain table; none when a step fails.
std::optional<AtomContext> context_of(const core::StructureData& data, std::uint32_t atom) noexcept;

// The value of a table column at a row; none past its end.
template <typename T>
std::optional<T> table_cell(const core::SharedVec<T>& column, std::size_t row) noexcept {
    if (row >= column.size()) return std::nullopt;
    return column[row];
}

// A symbol, or none for NO_SYMBOL.
inline std::optional<core::SymbolId> present_symbol(std::optional<core::SymbolId> id) noexcept {
    if (!id || *id == core::NO_SYMBOL) return std::nullopt;
    return id;
}

// Visits every residue chain by chain, in index order, calling
// visit(chain, residue, atom range); rows beyond their tables and ranges
// that overflow 32 bits are skipped. A visit that returns false ends the
// walk.
template <typename Visit>
void walk_residues(const core::StructureData& data, Visit&& visit) {
    const auto& chains = data.topology.chains;
    const std::size_t chain_count = std::min<std::size_t>(chains.size(), 0xFFFFFFFFu);
    for (std::size_t c = 0; c < chain_count; ++c) {
        const auto rr = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!rr) continue;
        for (std::uint32_t r = rr->first; r < rr->end; ++r) {
            const auto atoms = data.topology.residues.atoms(core::ResidueIndex(r));
            if (!atoms) continue;
            if (!visit(static_cast<std::uint32_t>(c), r, *atoms)) return;
        }
    }
}

// Visits the scope's atoms chain by chain and residue by residue, calling
// visit(chain, residue, start, end) for each block [start, end) of scope
// atoms inside one residue's atom range. One cursor moves forward through
// the scope as the walk goes, so scope atoms the walk has passed are not
// visited later; scope atoms outside every residue are never visited. Stops
// once the scope is used up.
template <typename Visit>
void walk_scope_blocks(const core::StructureData& data, const core::AtomSelection& scope, Visit&& visit) {
    core::RunIter runs(scope);
    std::optional<core::AtomRun> run = runs.next();
    if (!run) return;
    walk_residues(data, [&](std::uint32_t c, std::uint32_t r, core::ChildRange atoms) {
        std::uint32_t a = atoms.first;
        while (a < atoms.end) {
            while (run && run->end <= a) run = runs.next();
            if (!run) return false;
            run->start = std::max(run->start, a);
            if (run->start >= atoms.end) break;
            const std::uint32_t stop = std::min(run->end, atoms.end);
            visit(c, r, run->start, stop);
            run->start = stop;
            a = stop;
        }
        return true;
    });
}

// Visits the atoms of the scope chain by chain, residue by residue, atom by
// atom, in ascending order, calling visit(atom index, context). Scope atoms
// outside every residue are never visited. Stops once the scope is used up.
template <typename Visit>
void walk_scope(const core::StructureData& data, const core::AtomSelection& scope, Visit&& visit) {
    walk_scope_blocks(data, scope, [&](std::uint32_t c, std::uint32_t r, std::uint32_t start, std::uint32_t end) {
        const core::ResidueRef residue(data, core::ResidueIndex(r));
        const core::ChainRef chain(data, core::ChainIndex(c));
        for (std::uint32_t a = start; a < end; ++a) {
            visit(a, AtomContext{core::AtomRef(data, core::AtomIndex(a)), residue, chain});
        }
    });
}

// Calls visit(start, end) for the scope's atoms as ascending, disjoint
// half-open runs (consecutive listed atoms are joined).
template <typename Visit>
void for_each_run(const core::AtomSelection& scope, Visit&& visit) {
    core::RunIter runs(scope);
    for (auto run = runs.next(); run; run = runs.next()) visit(run->start, run->end);
}

// Ascending runs as a selection, merged as they come; runs out of order go
// through AtomSelection::from_runs.
core::AtomSelection selection_from_runs(const std::vector<core::AtomRun>& runs);

// Whether the scope is the all-rows form over every atom of the structure.
bool covers_structure(const core::StructureData& data, const core::AtomSelection& scope) noexcept;

}  // namespace korvalin::query

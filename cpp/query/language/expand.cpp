/*
 * Computes atom selections by testing column values, elements or residue numbers over a candidate
 * set, and by widening a seed to whole residues or to atoms sharing a value. Tests that hold for a
 * whole residue walk the residue table, collect atom runs and cut them to the candidates at the
 * end; the others visit atoms one by one. Same-value expansion takes two passes, first gathering
 * keys from the seed and then testing the domain against them. Atom lists must be ascending when
 * they are turned into a selection.
 */
#include "query/language/expand.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>
#include <unordered_set>

#include "core/element/element.hpp"
#include "query/execution/annotation.hpp"
#include "query/language/values.hpp"

namespace korvalin::query {
namespace {

using core::AtomSelection;

// Columns that text_membership decides once per residue, from its first atom. A column may be
// added only if its text is the same for all atoms of a residue, as the other atoms are not looked
// at.
bool is_residue_level(Column column) noexcept {
    switch (column) {
        case Column::LabelChain:
        case Column::AuthChain:
        case Column::AuthResidueName:
        case Column::Entity:
        case Column::EntityType:
        case Column::InsertionCode:
        case Column::RecordType: return true;
        default: return false;
    }
}

AtomSelection runs_in(const core::StructureData& data, const std::vector<core::AtomRun>& runs,
                      const AtomSelection& candidates) {
    AtomSelection found = selection_from_runs(runs);
    // When the candidates cover the whole structure the runs already lie inside them, so the
    // intersection would change nothing and is skipped.
    if (covers_structure(data, candidates)) return found;
    return intersect(found, candidates);
}

// Tests each distinct text once against the globs.
class GlobMemo {
public:
    // Keeps a reference to the globs and uses views as memo keys, so both the globs and the tested
    // texts must outlive this object.
    explicit GlobMemo(const std::vector<Glob>& globs) : globs_(globs) {}
    bool matches(std::string_view text) {
        const auto found = memo_.find(text);
        if (found != memo_.end()) return found->second;
        const bool hit = std::any_of(globs_.begin(), globs_.end(), [&](const Glob& g) { return g.matches(text); });
        memo_.emplace(text, hit);
        return hit;
    }

private:
    const std::vector<Glob>& globs_;
    std::unordered_map<std::string_view, bool> memo_;
};

std::optional<core::Element> element_at(const core::StructureData& data, std::uint32_t atom) noexcept {
    const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
    if (chunk == nullptr) return std::nullopt;
    // The chunk counts rows from its own first atom: atom 130 in a chunk that starts at 100 is row
    // 30.
    return chunk->element(atom - chunk->first_atom());
}

// Changes ASCII letters only and does not depend on the locale.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_numeric_column(Column column) noexcept { return is_comparable(column); }

}  // namespace

AtomSelection text_membership(const AtomSelection& candidates, const core::StructureData& data, Column column,
                              const std::vector<Glob>& globs, bool empty_text) {
    if (candidates.is_empty()) return AtomSelection::empty();
    GlobMemo memo(globs);
    if (is_residue_level(column)) {
        std::vector<core::AtomRun> runs;
        // Walks all residues, whatever the candidates are; runs_in removes the atoms outside them
        // afterwards.
        walk_residues(data, [&](std::uint32_t c, std::uint32_t r, core::ChildRange atoms) {
            const AtomContext at{core::AtomRef(data, core::AtomIndex(atoms.first)),
                                 core::ResidueRef(data, core::ResidueIndex(r)),
                                 core::ChainRef(data, core::ChainIndex(c))};
            const auto text = text_resolved(data, at, column);
            if (text && memo.matches(*text) && !atoms.empty()) runs.push_back({atoms.first, atoms.end});
            return true;
        });
        return runs_in(data, runs, candidates);
    }
    std::vector<std::uint32_t> kept;
    walk_scope(data, candidates, [&](std::uint32_t atom, const AtomContext& at) {
        const auto text = text_resolved(data, at, column);
        if (!text) return;
        if ((text->empty() && empty_text) || memo.matches(*text)) kept.push_back(atom);
    });
    // The atoms were kept in the order of the walk, which has to be ascending for from_sorted.
    return AtomSelection::from_sorted(std::move(kept));
}

AtomSelection element_membership(const AtomSelection& candidates, const core::StructureData& data,
                                 const std::vector<std::string>& values) {
    std::vector<std::uint8_t> numbers;
    std::vector<Glob> globs;
    for (const std::string& value : values) {
        // A value with a glob character is matched against symbols, any other is looked up as an
        // element symbol. One that names no element is dropped without an error, and if nothing
        // remains the result is empty.
        if (value.find_first_of("*?[") != std::string::npos) {
            globs.emplace_back(upper(value));
        } else if (const auto element = core::Element::from_symbol(value)) {
            numbers.push_back(element->atomic_number());
        }
    }
    if (numbers.empty() && globs.empty()) return AtomSelection::empty();
    AtomSelection tested = candidates;
    // Chunk summaries can rule out whole chunks only when every value is a plain element number. A
    // glob may match elements that are not in that list, so with any glob all candidates are
    // tested.
    if (globs.empty()) {
        std::vector<core::AtomRun> runs;
        for (const core::AtomChunk& chunk : data.chunks.span()) {
            const bool any = std::any_of(numbers.begin(), numbers.end(),
                                         [&](std::uint8_t z) { return chunk.summary().has_element(z); });
            if (any && chunk.rows() > 0) runs.push_back({chunk.first_atom(), chunk.end_atom()});
        }
        tested = intersect(AtomSelection::from_runs(runs), candidates);
    }
    std::vector<std::uint32_t> kept;
    for (auto it = tested.begin(); it != std::nullopt; ++it) {
        const auto element = element_at(data, *it);
        if (!element) continue;
        const std::uint8_t z = element->atomic_number();
        bool hit = std::find(numbers.begin(), numbers.end(), z) != numbers.end();
        if (!hit && !globs.empty()) {
            // Patterns were turned to upper case above, so the symbol must be too: "c*" becomes
            // "C*" and matches Cl as "CL". An unknown element has an empty symbol, which "*" still
            // matches.
            const std::string symbol = upper(element->is_known() ? element->symbol() : std::string_view());
            hit = std::any_of(globs.begin(), globs.end(), [&](const Glob& g) { return g.matches(symbol); });
        }
        if (hit) kept.push_back(*it);
    }
    return AtomSelection::from_sorted(std::move(kept));
}

AtomSelection residue_membership(const AtomSelection& candidates, const core::StructureData& data, Column column,
                                 core::contract::Namespace space, const ResidueMatcher& matcher) {
    if (candidates.is_empty()) return AtomSelection::empty();
    // The label number is used for the label column, and for the unqualified column when the
    // namespace is Label; all other cases take the author numbering.
    const bool label =
        column == Column::LabelResidueId || (column == Column::ResidueId && space == core::contract::Namespace::Label);
    const auto& residues = data.topology.residues;
    std::vector<core::AtomRun> runs;
    ResidueKey key;
    walk_residues(data, [&](std::uint32_t, std::uint32_t r, core::ChildRange atoms) {
        // A missing cell is folded into the "no number" value, so one test below leaves out both
        // kinds of residue before the matcher sees them.
        const std::int32_t number = label ? table_cell(residues.number, r).value_or(core::NO_SEQUENCE_NUMBER)
                                          : residues.auth_number_or_label(r);
        if (number == core::NO_SEQUENCE_NUMBER) return true;
        key.number = number;
        // The key is reused for all residues, so the code must be cleared each time. Otherwise
        // residue 53 after 52A would be tested as 53A.
        key.insertion_code.clear();
        if (r < residues.insertion_code.size()) {
            if (const auto code = symbol_text(data, residues.insertion_code[r])) key.insertion_code.assign(*code);
        }
        if (matcher.matches(key) && !atoms.empty()) runs.push_back({atoms.first, atoms.end});
        return true;
    });
    return runs_in(data, runs, candidates);
}

// A seed atom is itself returned only if the domain holds it. With seed 5 in a residue of atoms 4
// to 7 and the domain 4, 5, 9, the result is 4, 5.
AtomSelection same_residue(const core::StructureData& data, const AtomSelection& domain, const AtomSelection& seed) {
    if (seed.is_empty()) return AtomSelection::empty();
    std::vector<std::uint32_t> residues;
    const auto chunks = data.chunks.span();
    for (auto it = seed.begin(); it != std::nullopt; ++it) {
        const core::AtomChunk* chunk = core::find_chunk(chunks, *it);
        if (chunk == nullptr) continue;
        const auto residue = chunk->residue(*it - chunk->first_atom(), data.topology.residues);
        // This check drops only repeats that follow each other, which keeps the list short for
        // seeds covering whole residues; the sort and unique below remove the rest.
        if (residue && (residues.empty() || residues.back() != residue->value())) residues.push_back(residue->value());
    }
    std::sort(residues.begin(), residues.end());
    residues.erase(std::unique(residues.begin(), residues.end()), residues.end());
    std::vector<std::uint32_t> kept;
    for (const std::uint32_t r : residues) {
        const auto atoms = data.topology.residues.atoms(core::ResidueIndex(r));
        if (!atoms) continue;
        for (std::uint32_t a = atoms->first; a < atoms->end; ++a) {
            if (domain.contains(a)) kept.push_back(a);
        }
    }
    // Residue atom ranges are disjoint and ascending with the residue index.
    std::sort(kept.begin(), kept.end());
    return AtomSelection::from_sorted(std::move(kept));
}

std::expected<AtomSelection, core::Diagnostic> same_column(const core::StructureData& data, const AtomSelection& domain,
                                                           const AtomSelection& seed, Column column,
                                                           core::contract::Namespace space,
                                                           core::contract::RadiiSet radii) {
    if (space == core::contract::Namespace::Explicit && is_unqualified(column)) {
        return std::unexpected(core::Diagnostic(core::Code::error(6001)));
    }
    // Both checks come before the test for empty input, so a wrong or unavailable column is
    // reported even when there is nothing to select.
    if (auto ok = require_available(data, column); !ok) return std::unexpected(std::move(ok.error()));
    if (domain.is_empty() || seed.is_empty()) return AtomSelection::empty();
    std::vector<std::uint32_t> kept;
    if (is_numeric_column(column)) {
        auto table = radius_source(column, radii);
        if (!table) return std::unexpected(std::move(table.error()));
        std::unordered_set<std::uint64_t> keys;
        walk_scope(data, seed, [&](std::uint32_t, const AtomContext& at) {
            // Comparing bit patterns makes equality exact: 0.0 and -0.0 are different keys, and a
            // NaN equals one with the same bits. Atoms without a value add no key and never match.
            if (const auto v = numeric(data, at, column, *table)) keys.insert(std::bit_cast<std::uint64_t>(*v));
        });
        if (keys.empty()) return AtomSelection::empty();
        walk_scope(data, domain, [&](std::uint32_t atom, const AtomContext& at) {
            const auto v = numeric(data, at, column, *table);
            if (v && keys.contains(std::bit_cast<std::uint64_t>(*v))) kept.push_back(atom);
        });
        return AtomSelection::from_sorted(std::move(kept));
    }
    // The namespace is settled once, so that seed and domain are read from the same column.
    const Column resolved = resolved_column(column, space);
    // The keys are views, so the texts must stay in place through both walks. An empty text is a
    // key like any other, while an atom with no text at all is left out.
    std::unordered_set<std::string_view> keys;
    walk_scope(data, seed, [&](std::uint32_t, const AtomContext& at) {
        if (const auto text = text_resolved(data, at, resolved)) keys.insert(*text);
    });
    if (keys.empty()) return AtomSelection::empty();
    walk_scope(data, domain, [&](std::uint32_t atom, const AtomContext& at) {
        const auto text = text_resolved(data, at, resolved);
        if (text && keys.contains(*text)) kept.push_back(atom);
    });
    return AtomSelection::from_sorted(std::move(kept));
}

}  // namespace korvalin::query

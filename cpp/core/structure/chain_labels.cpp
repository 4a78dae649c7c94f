/*
 * Rewrites a structure's chain labels and residue numbers until chains and residues can be told
 * apart by them, working on a copy and leaving the input as it was. Chain labels are handled
 * first, then the numbers within each chain, and structures with ragged coordinates repeat the
 * whole process for each member model. The summary of changes comes from running the same rewrite
 * and comparing the topologies before and after, so it cannot drift from what the rewrite does.
 */
#include "core/structure/chain_labels.hpp"

#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/structure/structure_data.hpp"

namespace korvalin::core {
namespace {

constexpr std::int32_t kMaxNumber = std::numeric_limits<std::int32_t>::max();

// An absent symbol and one that does not resolve both read as empty text, so callers treat them
// alike.
std::string_view text_or_empty(const Interner& symbols, SymbolId id) {
    return id == NO_SYMBOL ? std::string_view{} : symbols.resolve(id).value_or(std::string_view{});
}

// The n-th generated chain label: A..Z, then AA..ZZ, then AAA..ZZZ.
std::string generated_label(std::uint32_t n) {
    // Base 26 without a zero digit, built from the last letter forwards; the k - 1 in each step
    // does this. For n = 26, k = 27 gives "A" and leaves k = 1, which gives another "A", so "AA"
    // follows "Z". For n = 702 the result is "AAA".
    std::string label;
    for (std::uint32_t k = n + 1; k > 0; k = (k - 1) / 26) label.insert(label.begin(), char('A' + (k - 1) % 26));
    return label;
}

// The number of labels with one to three letters, 18278, which bounds the search for a free one.
constexpr std::uint32_t kGeneratedLabels = 26 + 26 * 26 + 26 * 26 * 26;

// Gives chains without a label text (a PDB file's blank chain column) the
// first free generated label and relabels later duplicates; true when a label
// changed. A chain keeps its label when every candidate is taken.
bool distinct_chain_labels(StructureData& data) {
    auto& labels = data.topology.chains.label;
    // Starts with every original label, including those of chains not yet visited, so a new label
    // cannot take one that a later chain holds. With "A", "A", "A2" the second chain skips "A2"
    // and becomes "A3".
    std::unordered_set<SymbolId> used(labels.begin(), labels.end());
    std::unordered_set<SymbolId> seen;
    // The suffix each label tries next: the ones before it are taken, so a
    // label repeated many times does not try them all again.
    std::unordered_map<SymbolId, std::uint32_t> next_suffix;
    std::uint32_t next_generated = 0;
    bool changed = false;
    for (std::size_t c = 0; c < labels.size(); ++c) {
        if (text_or_empty(data.symbols, labels[c]).empty()) {
            // The counter is shared by all blank chains and is not reset, since labels before it
            // have already been tried. The break skips the loop's own increment, hence the extra
            // one before it.
            for (; next_generated < kGeneratedLabels; ++next_generated) {
                auto candidate = data.symbols.intern(generated_label(next_generated));
                if (!candidate || used.contains(*candidate)) continue;
                used.insert(*candidate);
                labels.mut()[c] = *candidate;
                seen.insert(*candidate);
                changed = true;
                ++next_generated;
                break;
            }
            continue;
        }
        // The first chain with a label keeps it; only later ones go on to the suffix search.
        if (seen.insert(labels[c]).second) continue;
        // An owned copy, so the base text does not depend on the symbol table while new labels are
        // interned below.
        const std::string base(text_or_empty(data.symbols, labels[c]));
        // The counter belongs to the original label, and the reference stays valid when the
        // chain's label is replaced below.
        std::uint32_t& j = next_suffix.try_emplace(labels[c], 2).first->second;
        for (; j <= 99999; ++j) {
            auto candidate = data.symbols.intern(base + std::to_string(j));
            if (!candidate || used.contains(*candidate)) continue;
            used.insert(*candidate);
            labels.mut()[c] = *candidate;
            seen.insert(*candidate);
            changed = true;
            ++j;
            break;
        }
    }
    return changed;
}

// Shifts residue numbers that only an insertion code told apart; true when a
// number changed.
bool distinct_residue_numbers(StructureData& data) {
    const ChainTable& chains = data.topology.chains;
    const ResidueTable& residues = data.topology.residues;
    struct Gathered {
        std::uint32_t residue;
        std::int32_t number;
        std::string_view code;
    };
    // Changes are gathered here and written after all chains are read, so the scan sees only
    // original numbers.
    std::vector<std::pair<std::uint32_t, std::int32_t>> updates;
    std::vector<Gathered> gathered;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        auto range = chains.residues(ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range) continue;
        gathered.clear();
        for (std::uint32_t r = range->first; r < range->end && r < residues.number.size(); ++r) {
            // Residues without a number take no part: they neither cause a conflict nor get
            // shifted.
            if (residues.number[r] == NO_SEQUENCE_NUMBER) continue;
            const SymbolId code = r < residues.insertion_code.size() ? residues.insertion_code[r] : NO_SYMBOL;
            gathered.push_back({r, residues.number[r], text_or_empty(data.symbols, code)});
        }
        // A conflict is one number seen with two different codes. The same number repeated with
        // the same code is not one, and a chain without a conflict keeps all its numbers.
        std::unordered_map<std::int32_t, std::string_view> first_code;
        bool conflict = false;
        for (const Gathered& g : gathered) {
            auto [it, inserted] = first_code.emplace(g.number, g.code);
            if (!inserted && it->second != g.code) {
                conflict = true;
                break;
            }
        }
        if (!conflict) continue;
        // The shift grows by one wherever neighbours share a number but differ in code, and
        // applies to everything after that point. 52, 52A, 52B, 53 become 52, 53, 54, 55. The
        // comparison uses the original numbers, not the moved ones.
        std::int64_t shift = 0;
        for (std::size_t k = 0; k < gathered.size(); ++k) {
            if (k > 0 && gathered[k].number == gathered[k - 1].number && gathered[k].code != gathered[k - 1].code)
                ++shift;
            if (shift > 0) {
                // The sum is taken in 64 bits, so it cannot overflow before it is capped at the
                // largest 32-bit number.
                const std::int64_t moved = std::min<std::int64_t>(gathered[k].number + shift, kMaxNumber);
                updates.emplace_back(gathered[k].residue, static_cast<std::int32_t>(moved));
            }
        }
    }
    if (updates.empty()) return false;
    auto& numbers = data.topology.residues.number.mut();
    for (auto [residue, number] : updates) numbers[residue] = number;
    return true;
}

}  // namespace

std::optional<Structure> with_distinct_labels(const Structure& structure) {
    StructureData copy = structure.data();
    bool changed = distinct_chain_labels(copy);
    // The call stands first so that short-circuiting cannot skip the number pass when a label has
    // already changed.
    changed = distinct_residue_numbers(copy) || changed;
    // Ragged models are structures of their own, so each is rewritten by recursion. The store is
    // rebuilt only when at least one member changed.
    if (copy.coordinates.is_ragged()) {
        std::vector<Structure> members(copy.coordinates.ragged_models().begin(),
                                       copy.coordinates.ragged_models().end());
        bool replaced = false;
        for (Structure& member : members) {
            if (auto rewritten = with_distinct_labels(member)) {
                member = std::move(*rewritten);
                replaced = true;
            }
        }
        if (replaced) {
            copy.coordinates = CoordinateStore::ragged(std::move(members));
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    return Structure(std::move(copy));
}

LabelRewrites label_rewrites(const Structure& structure) {
    LabelRewrites out;
    auto rewritten = with_distinct_labels(structure);
    if (!rewritten) return out;
    const auto& before = structure->topology;
    const auto& after = (*rewritten)->topology;
    const std::size_t chains = std::min(before.chains.label.size(), after.chains.label.size());
    for (std::size_t c = 0; c < chains; ++c) {
        // Each symbol is resolved through its own structure and compared as text, because the copy
        // may have gained symbols. A pair is listed only when both labels resolve.
        auto old_text = structure.resolve(before.chains.label[c]);
        auto new_text = rewritten->resolve(after.chains.label[c]);
        if (old_text && new_text && *old_text != *new_text)
            out.chains.emplace_back(std::string(*old_text), std::string(*new_text));
    }
    const std::size_t residues = std::min(before.residues.size(), after.residues.size());
    for (std::size_t r = 0; r < residues; ++r) {
        // A row beyond the end of the number column reads as having no number, so short columns
        // compare without reading out of bounds.
        const auto number_at = [r](const ResidueTable& t) {
            return r < t.number.size() ? t.number[r] : NO_SEQUENCE_NUMBER;
        };
        if (number_at(before.residues) != number_at(after.residues)) ++out.shifted_residues;
    }
    return out;
}

}  // namespace korvalin::core

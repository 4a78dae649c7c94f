/*
 * Decides which atoms stay when some are recorded under several alternate-location labels. Each
 * rule reads labels, names and occupancies through one chunk-caching reader, collects the indices
 * of kept atoms and returns them as a selection with a flag for labelled atoms. The label rules
 * score or find a label for a residue or chain first and then walk the same atoms again to keep
 * the blank ones and those with the chosen label. The policy entry point runs one rule, checks its
 * row count against the structure and turns the outcome into an analysis with coverage and
 * warnings.
 */
#include "core/structure/disorder.hpp"

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "core/chunk/atom_chunk.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "core/topology/topology.hpp"

namespace korvalin::core {
namespace {

using contract::Analysis;
using contract::AnalysisStatus;
using contract::Coverage;
using contract::Indeterminacy;
using contract::Outcome;
using contract::Provenance;
using AltKind = contract::AltlocPolicy::Kind;

// Reads atoms by index through the chunk that holds them. Consecutive reads
// in ascending order stay in the current chunk or step to the next one; any
// other index is found by binary search. The alternate-location column of the
// current chunk is decoded once, in one sequential pass.
class AtomReader {
public:
    // `decode_chunks`: decode each entered chunk's label column in one pass
    // (worth it when whole chunks are walked, not for one residue).
    explicit AtomReader(const StructureData& data, bool decode_chunks = true) noexcept
        : chunks_(data.chunks.span()), decode_chunks_(decode_chunks) {}

    std::uint32_t atom_count() const noexcept { return atom_count_of(chunks_); }

    // No value means the label cannot be read, which differs from a blank label, a value whose
    // has_label() is false. The rules that build a kept list skip the first and keep the second.
    std::optional<AltId> alt_id(std::uint32_t atom) noexcept {
        const AtomChunk* chunk = locate(atom);
        if (chunk == nullptr) return std::nullopt;
        const std::uint32_t row = atom - chunk->first_atom();
        // The row indexes the buffer of the chunk that locate has just made current, so locate
        // must run before this read.
        if (decoded_) return AltId(alt_ids_[row]);
        return chunk->alt_id(row);
    }

    std::optional<SymbolId> name(std::uint32_t atom) noexcept {
        const AtomChunk* chunk = locate(atom);
        return chunk ? chunk->atom_name(atom - chunk->first_atom()) : std::nullopt;
    }

    // The occupancy when present, otherwise 1.0.
    float used_occupancy(std::uint32_t atom) noexcept {
        const AtomChunk* chunk = locate(atom);
        if (chunk == nullptr) return 1.0F;
        auto value = chunk->occupancy(atom - chunk->first_atom());
        return value && value->second == Presence::Present ? value->first : 1.0F;
    }

private:
    const AtomChunk* locate(std::uint32_t atom) noexcept {
        // False until a first chunk is entered, because the start value of current_ is the largest
        // size_t; this also keeps current_ + 1 below from wrapping.
        if (current_ < chunks_.size()) {
            if (chunks_[current_].contains(atom)) return &chunks_[current_];
            if (current_ + 1 < chunks_.size() && chunks_[current_ + 1].contains(atom)) {
                enter(current_ + 1);
                return &chunks_[current_];
            }
        }
        std::size_t index = find_chunk_index(chunks_, atom);
        // The found chunk is tested again, so an index that falls in no chunk gives null and
        // leaves the current chunk and its decoded labels in place.
        if (index >= chunks_.size() || !chunks_[index].contains(atom)) return nullptr;
        enter(index);
        return &chunks_[index];
    }

    void enter(std::size_t index) {
        if (index == current_) return;
        current_ = index;
        // decoded_ stays false in this mode, so alt_id asks the chunk for each row.
        if (!decode_chunks_) return;
        const AtomChunk& chunk = chunks_[index];
        // The buffer is reused from chunk to chunk and holds labels of the current one only.
        alt_ids_.resize(chunk.rows());
        // A column shorter than its chunk is read row by row instead, so that
        // its missing rows read as unreadable.
        decoded_ = chunk.columns().alt_id.decode(0, std::span<std::uint32_t>(alt_ids_));
    }

    std::span<const AtomChunk> chunks_;
    std::size_t current_ = static_cast<std::size_t>(-1);  // none entered yet
    bool decode_chunks_ = true;
    bool decoded_ = false;
    std::vector<std::uint32_t> alt_ids_;
};

// The atoms of residue `r`, empty when the row or its range cannot be read.
ChildRange residue_atoms(const StructureData& data, std::uint32_t r) noexcept {
    return data.topology.residues.atoms(ResidueIndex(r)).value_or(ChildRange{});
}

ChildRange chain_residues(const StructureData& data, std::uint32_t c) noexcept {
    return data.topology.chains.residues(ChainIndex(c)).value_or(ChildRange{});
}

// Caps the row count so that the 32-bit loop counters of the rules cannot wrap and run forever.
std::uint32_t clamp_rows(std::size_t rows) noexcept {
    return rows > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(rows);
}

// Adds the labelled atoms of `atoms` to the label scores.
void score_atoms(AtomReader& reader, ChildRange atoms, LabelScores& scores) {
    for (std::uint32_t atom = atoms.first; atom < atoms.end; ++atom) {
        auto alt = reader.alt_id(atom);
        // Blank atoms add nothing to a score, since they are kept whichever label wins.
        if (!alt || !alt->has_label()) continue;
        // The size is read before the insertion, so labels are numbered 0, 1, 2 as they appear.
        // For a label already present try_emplace changes nothing and the sum goes on.
        auto [it, inserted] = scores.try_emplace(alt->raw(), LabelScore{scores.size(), 0.0F});
        // One NaN occupancy makes the label's sum NaN for good. An absent occupancy counts as 1.0,
        // so two atoms without one give a sum of 2.0.
        it->second.occupancy_sum += reader.used_occupancy(atom);
    }
}

// The occupancy rule over filled scores: the first label met when its sum is
// NaN, otherwise the largest sum that is a number, ties to the first met.
LabelChoice pick_label(const LabelScores& scores) noexcept {
    if (scores.empty()) return {};
    const std::pair<const std::uint32_t, LabelScore>* first = nullptr;
    const std::pair<const std::uint32_t, LabelScore>* best = nullptr;
    // The map has no fixed iteration order, so both the first label and the ties are settled by
    // first_seen; the choice then does not depend on hashing. With A at 0.4 + 0.4 and B at 0.6 +
    // 0.6, B wins by 1.2 to 0.8; at equal sums the label with the lower first_seen wins.
    for (const auto& entry : scores) {
        const LabelScore& s = entry.second;
        if (first == nullptr || s.first_seen < first->second.first_seen) first = &entry;
        if (std::isnan(s.occupancy_sum)) continue;
        if (best == nullptr || s.occupancy_sum > best->second.occupancy_sum ||
            (s.occupancy_sum == best->second.occupancy_sum && s.first_seen < best->second.first_seen)) {
            best = &entry;
        }
    }
    // best can be null only when every sum is NaN, and then first is chosen, so the pointer read
    // below is never null.
    const auto* chosen = std::isnan(first->second.occupancy_sum) ? first : best;
    return {AltId(chosen->first), true};
}

LabelChoice highest_occupancy(const StructureData& data, AtomReader& reader, std::uint32_t residue,
                              LabelScores& scores) {
    // Scores of the previous residue must go, or they would add to this one's sums and shift
    // first_seen.
    scores.clear();
    score_atoms(reader, residue_atoms(data, residue), scores);
    return pick_label(scores);
}

LabelChoice first_label(const StructureData& data, AtomReader& reader, std::uint32_t residue) {
    ChildRange atoms = residue_atoms(data, residue);
    // Stops at the first labelled atom in index order; occupancies play no part.
    for (std::uint32_t atom = atoms.first; atom < atoms.end; ++atom) {
        auto alt = reader.alt_id(atom);
        if (alt && alt->has_label()) return {*alt, true};
    }
    return {};
}

// Appends the blank atoms of `atoms` and those carrying `chosen`.
void keep_label(AtomReader& reader, ChildRange atoms, std::optional<AltId> chosen, std::vector<std::uint32_t>& kept) {
    for (std::uint32_t atom = atoms.first; atom < atoms.end; ++atom) {
        auto alt = reader.alt_id(atom);
        if (!alt) continue;
        // Without a chosen label only the blank atoms pass.
        if (!alt->has_label() || (chosen && *alt == *chosen)) kept.push_back(atom);
    }
}

struct RuleResult {
    AtomSelection selection;
    bool has_labels = false;
    bool ordered = true;               // the kept atoms came out strictly ascending
    std::uint64_t unordered_rows = 0;  // rows pushed when they did not
};

// Turns a kept list into a selection only when it is strictly ascending, which from_sorted is
// given in every use here. A list such as 4, 5, 5 yields an empty selection, ordered = false and
// unordered_rows = 3, and resolve_altlocs turns that into an indeterminate result.
RuleResult from_kept(std::vector<std::uint32_t> kept, bool has_labels) {
    for (std::size_t i = 1; i < kept.size(); ++i) {
        // Residue and chain ranges are ascending and disjoint in a valid
        // structure; anything else is reported as an inconsistent selection.
        if (kept[i] <= kept[i - 1]) return {AtomSelection::empty(), has_labels, false, kept.size()};
    }
    return {AtomSelection::from_sorted(std::move(kept)), has_labels, true};
}

RuleResult keep_all(AtomReader& reader) {
    const std::uint32_t n = reader.atom_count();
    RuleResult out{AtomSelection::all(n)};
    // The selection already holds all atoms; the scan only looks for a labelled one, which makes
    // the final status ambiguous, and stops at the first.
    for (std::uint32_t atom = 0; atom < n; ++atom) {
        auto alt = reader.alt_id(atom);
        if (alt && alt->has_label()) {
            out.has_labels = true;
            break;
        }
    }
    return out;
}

// Chooses one label for a whole chain, so its residues do not mix conformers. Occupancies are
// summed over all residues of the chain, so a residue where the chosen label has the lower
// occupancy still follows it, and one that lacks the label keeps only its blank atoms.
RuleResult conformer_consistent(const StructureData& data, AtomReader& reader) {
    LabelScores scores;
    std::vector<std::uint32_t> kept;
    bool has_labels = false;
    const std::uint32_t chains = clamp_rows(data.topology.chains.size());
    for (std::uint32_t c = 0; c < chains; ++c) {
        ChildRange residues = chain_residues(data, c);
        // Cleared per chain, not per residue, so that the sums build up over the chain.
        scores.clear();
        for (std::uint32_t r = residues.first; r < residues.end; ++r) {
            score_atoms(reader, residue_atoms(data, r), scores);
        }
        LabelChoice choice = pick_label(scores);
        has_labels = has_labels || choice.has_labels;
        // A second walk is needed because the label is known only once the last residue has been
        // scored.
        for (std::uint32_t r = residues.first; r < residues.end; ++r) {
            keep_label(reader, residue_atoms(data, r), choice.chosen, kept);
        }
    }
    return from_kept(std::move(kept), has_labels);
}

// Chooses one label per residue with `choose` and keeps the residue's blank
// atoms and the atoms carrying that label.
template <typename Choose>
RuleResult per_residue(const StructureData& data, AtomReader& reader, Choose&& choose) {
    std::vector<std::uint32_t> kept;
    bool has_labels = false;
    const std::uint32_t residues = clamp_rows(data.topology.residues.size());
    // Only atoms inside some residue's range are visited; a range that cannot be read counts as
    // empty and adds none.
    for (std::uint32_t r = 0; r < residues; ++r) {
        LabelChoice choice = choose(r);
        has_labels = has_labels || choice.has_labels;
        keep_label(reader, residue_atoms(data, r), choice.chosen, kept);
    }
    return from_kept(std::move(kept), has_labels);
}

// Chooses among copies of the same atom name, so one residue can end up with atoms of different
// labels. With CA at A 0.6 and B 0.4, and CB at A 0.3 and B 0.7, it keeps CA from A and CB from B.
// The first pass records the winning atom index per name, the second pushes blank atoms and
// winners in index order.
RuleResult highest_occupancy_per_atom(const StructureData& data, AtomReader& reader) {
    std::unordered_map<SymbolId, AtomChoice> names;
    std::vector<std::uint32_t> kept;
    bool has_labels = false;
    const std::uint32_t residues = clamp_rows(data.topology.residues.size());
    for (std::uint32_t r = 0; r < residues; ++r) {
        ChildRange atoms = residue_atoms(data, r);
        // Names repeat from residue to residue, so without this a copy in an earlier residue would
        // compete with this one's.
        names.clear();
        for (std::uint32_t atom = atoms.first; atom < atoms.end; ++atom) {
            auto alt = reader.alt_id(atom);
            if (!alt || !alt->has_label()) continue;
            // Set before the name is read, so a labelled atom without a readable name still leads
            // to the warning.
            has_labels = true;
            auto name = reader.name(atom);
            if (!name) continue;
            float occupancy = reader.used_occupancy(atom);
            auto [it, inserted] = names.try_emplace(*name, AtomChoice{atom, occupancy});
            // Strictly greater: ties keep the earlier copy, and NaN never wins.
            if (!inserted && occupancy > it->second.occupancy) it->second = AtomChoice{atom, occupancy};
        }
        // Winners are not pushed from the map, whose order is unspecified; walking the atoms again
        // keeps the list ascending, as from_kept requires.
        for (std::uint32_t atom = atoms.first; atom < atoms.end; ++atom) {
            auto alt = reader.alt_id(atom);
            if (!alt) continue;
            if (!alt->has_label()) {
                kept.push_back(atom);
                continue;
            }
            if (names.empty()) continue;
            auto name = reader.name(atom);
            if (!name) continue;
            auto it = names.find(*name);
            // Compares atom indices, not labels, so exactly one labelled copy per name is kept in
            // a residue.
            if (it != names.end() && it->second.atom == atom) kept.push_back(atom);
        }
    }
    return from_kept(std::move(kept), has_labels);
}

// Walks all atoms by index without using residues or chains. An empty label keeps the blank atoms
// only, and matched then stays false.
LabelSelection select_label_in(AtomReader& reader, std::optional<AltId> label) {
    LabelSelection out;
    std::vector<std::uint32_t> kept;
    const std::uint32_t n = reader.atom_count();
    for (std::uint32_t atom = 0; atom < n; ++atom) {
        auto alt = reader.alt_id(atom);
        if (!alt) continue;
        if (!alt->has_label()) {
            kept.push_back(atom);
            continue;
        }
        out.has_labels = true;
        if (label && *alt == *label) {
            out.matched = true;
            kept.push_back(atom);
        }
    }
    // The loop pushes each index at most once and in rising order, so the list needs no order
    // check.
    out.selection = AtomSelection::from_sorted(std::move(kept));
    return out;
}

// Builds the result for a structure on which no selection can be given: the value carries the
// reason, while the status is still Complete and the diagnostic tells what went wrong.
Analysis<AtomSelection> indeterminate(const AnalysisPolicy& policy, Coverage coverage, Diagnostic diagnostic) {
    return Analysis<AtomSelection>{
        .value = Outcome<AtomSelection>::indeterminate(Indeterminacy::no_consistent_conformer()),
        .status = AnalysisStatus::Complete,
        .coverage = coverage,
        .diagnostics = {std::move(diagnostic)},
        .assumptions = {},
        .provenance = Provenance(policy),
        .atom_origin = std::nullopt,
    };
}

}  // namespace

LabelChoice HighestOccupancy::choose(const Structure& structure, std::uint32_t residue, LabelScores& scores) {
    // A new reader per call serves a single residue, so decoding a whole chunk's labels would cost
    // more than reading these few rows.
    AtomReader reader(structure.data(), /*decode_chunks=*/false);
    return highest_occupancy(structure.data(), reader, residue, scores);
}

LabelChoice FirstLabel::choose(const Structure& structure, std::uint32_t residue, LabelScores& /*scores*/) {
    AtomReader reader(structure.data(), /*decode_chunks=*/false);
    return first_label(structure.data(), reader, residue);
}

LabelSelection select_label(const Structure& structure, std::optional<AltId> label) {
    AtomReader reader(structure.data());
    return select_label_in(reader, label);
}

// Runs the policy's rule once and checks the outcome before reporting it. Both failures, an
// unresolved model and an inconsistent selection, come back as an indeterminate value and not as
// an exception.
Analysis<AtomSelection> resolve_altlocs(const Structure& structure, const AnalysisPolicy& policy) {
    // Has to come before any atom is read, since the rules need one atom axis shared by the
    // models; the coverage stays at its defaults because no atom was counted.
    if (auto resolved = structure.require_resolved_model(); !resolved) {
        return indeterminate(policy, Coverage{}, std::move(resolved.error()));
    }

    const StructureData& data = structure.data();
    AtomReader reader(data);
    const std::uint32_t n = reader.atom_count();
    const AltKind rule = policy.altloc.kind;

    RuleResult result;
    bool label_missing = false;
    switch (rule) {
        case AltKind::KeepAll: result = keep_all(reader); break;
        case AltKind::ConformerConsistent: result = conformer_consistent(data, reader); break;
        case AltKind::Label: {
            std::optional<AltId> label;
            // When the lookup finds no symbol, the label stays empty: the selection holds the
            // blank atoms only and the missing-label warning follows.
            if (auto symbol = data.symbols.get(policy.altloc.label)) label = AltId::from_label(*symbol);
            LabelSelection selected = select_label_in(reader, label);
            label_missing = !label || !selected.matched;
            result = {std::move(selected.selection), selected.has_labels};
            break;
        }
        case AltKind::First:
            result = per_residue(data, reader, [&](std::uint32_t r) { return first_label(data, reader, r); });
            break;
        case AltKind::HighestOccupancyPerResidue: {
            // Kept outside the lambda so that the residues share one map; highest_occupancy clears
            // it on each call.
            LabelScores scores;
            result =
                per_residue(data, reader, [&](std::uint32_t r) { return highest_occupancy(data, reader, r, scores); });
            break;
        }
        case AltKind::HighestOccupancyPerAtom: result = highest_occupancy_per_atom(data, reader); break;
    }

    // An unordered result carries an empty selection, so its pushed rows are reported instead of a
    // misleading 0.
    const std::uint64_t kept = result.ordered ? result.selection.len() : result.unordered_rows;
    // Past this test kept is at most n, which makes the narrowing to 32 bits below exact and keeps
    // n - used from wrapping.
    if (!result.ordered || kept > std::numeric_limits<std::uint32_t>::max() || kept > n) {
        return indeterminate(
            policy, Coverage{.intended = n, .used = 0, .missing = n, .ambiguous = 0},
            Diagnostic(Code::error(3001)).with_context("selection rows", kept).with_context("atoms", n));
    }

    std::vector<Diagnostic> diagnostics;
    // Warns whenever labelled atoms exist, even if the chosen copies happen to share one label.
    if (rule == AltKind::HighestOccupancyPerAtom && result.has_labels) {
        diagnostics.emplace_back(Code::warning(6001));
    }
    if (rule == AltKind::Label && label_missing) {
        diagnostics.push_back(Diagnostic(Code::warning(4003)).with_context("altloc", policy.altloc.label));
    }

    const auto used = static_cast<std::uint32_t>(kept);
    // Atoms left out count as ambiguous, not missing: with 10 atoms and 7 kept, coverage is used
    // 7, missing 0, ambiguous 3. Atoms whose label could not be read are among them unless
    // keep-all ran, which leaves out none and shows its doubt through the status instead.
    return Analysis<AtomSelection>{
        .value = Outcome<AtomSelection>::determinate(std::move(result.selection)),
        .status = rule == AltKind::KeepAll && result.has_labels ? AnalysisStatus::Ambiguous : AnalysisStatus::Complete,
        .coverage = Coverage{.intended = n, .used = used, .missing = 0, .ambiguous = n - used},
        .diagnostics = std::move(diagnostics),
        .assumptions = {},
        .provenance = Provenance(policy),
        .atom_origin = std::nullopt,
    };
}

}  // namespace korvalin::core

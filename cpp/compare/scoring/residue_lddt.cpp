/*
 * Scores each paired residue, and the model as a whole, by how well distances between heavy atoms
 * are kept. The residue pairs become slots of a flat table that holds reference atoms beside the
 * model atoms of the same name. A naming vector, starting as the identity and possibly changed by
 * symmetry resolution, then redirects model lookups without touching the table. The pair pass
 * tallies into one SlotCounts per window, and these are merged into totals per slot and a global
 * score. Checks run from options to unknown elements, mapping and coordinates, which decides the
 * error reported when several apply.
 */
#include "compare/scoring/residue_lddt.hpp"

#include <cmath>
#include <limits>
#include <map>

#include "compare/scoring/residue_lddt_pairs.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/unknown_elements.hpp"

namespace korvalin::compare {

namespace rld = residue_local_distance;

namespace {

using Unexpected = std::unexpected<MappedCompareError>;

Unexpected fail(CompareError::Kind kind) { return Unexpected(MappedCompareError{CompareError::of(kind)}); }

bool valid(const ResidueLddtOptions& o) noexcept {
    return valid_tolerances(o.tolerances) && std::isfinite(o.inclusion_radius) && o.inclusion_radius > 0.0;
}

bool finite(const geom::Position& p) noexcept {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The chain ordinal of every residue of the structure; -1 outside chains.
std::vector<std::int32_t> chain_ordinals(const core::Structure& s) {
    std::vector<std::int32_t> out(s->topology.residues.size(), -1);
    std::int32_t ordinal = 0;
    for (const core::ChainRef chain : core::chain_refs(s.data())) {
        const core::ChildRange range = chain.residue_range();
        // Residues no chain covers keep -1 and so compare as if they shared one chain. The second
        // bound protects the write if a chain's range runs past the residue list.
        for (std::uint32_t r = range.first; r < range.end && r < out.size(); ++r) out[r] = ordinal;
        ++ordinal;
    }
    return out;
}

// One test can add up to the number of tolerances to preserved, so it may exceed tested.
struct Counts {
    std::uint64_t tested = 0;
    std::uint64_t preserved = 0;
};

// Per-window counts by slot in an open-addressing table (a window touches
// few slots, spread over the whole slot range), with the last slot touched
// kept at hand: the engine reports the pairs of one atom together.
class SlotCounts {
public:
    struct Entry {
        // The marker means a free cell, so it cannot serve as a real slot number.
        std::uint32_t slot = kEmpty;
        Counts counts;
    };
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

    void add(std::uint32_t slot, std::uint64_t met) {
        // Runs of the same slot skip the hash lookup. A lookup may grow the table and clear the
        // cached pair, which is why both members are set again after it.
        if (slot != last_slot_) {
            last_ = &find(slot);
            last_slot_ = slot;
        }
        ++last_->tested;
        last_->preserved += met;
    }

    const std::vector<Entry>& entries() const noexcept { return table_; }

private:
    Counts& find(std::uint32_t slot) {
        // Keeping the table at most half full guarantees a free cell, which ends the probe below.
        // It also creates the table on first use. With 64 cells, the lookup after the 32nd slot
        // doubles it.
        if ((used_ + 1) * 2 > table_.size()) grow();
        const std::size_t mask = table_.size() - 1;
        // The mask works as a modulo because the size is a power of two: 64, then doubled.
        // Collisions move to the next cell and wrap at the end.
        for (std::size_t h = (slot * std::size_t{0x9E3779B1u}) & mask;; h = (h + 1) & mask) {
            if (table_[h].slot == slot) return table_[h].counts;
            if (table_[h].slot == kEmpty) {
                table_[h].slot = slot;
                ++used_;
                return table_[h].counts;
            }
        }
    }

    void grow() {
        std::vector<Entry> old = std::move(table_);
        table_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
        used_ = 0;
        // The cached pointer refers to the old cells, so it must be dropped along with them.
        last_slot_ = kEmpty;
        last_ = nullptr;
        for (const Entry& e : old) {
            if (e.slot == kEmpty) continue;
            // Reinserting goes through find, which counts used_ up again from zero. The doubled
            // table has room for the old slots, so this cannot trigger another growth.
            Counts& c = find(e.slot);
            c = e.counts;
        }
    }

    std::vector<Entry> table_;
    std::size_t used_ = 0;
    std::uint32_t last_slot_ = kEmpty;
    // Points into table_, so whatever replaces the cells has to reset it.
    Counts* last_ = nullptr;
};

// The atoms of the paired reference residues whose element is unknown: they
// cannot be told from hydrogens, so the heavy atoms are not known.
std::uint64_t unknown_reference_atoms(const core::Structure& reference,
                                      std::span<const ResidueCorrespondence> residues) {
    const std::vector<std::uint8_t> unknown = core::unknown_element_flags(reference.data());
    std::uint64_t count = 0;
    // A reference residue listed in two pairs has its unknown atoms counted twice.
    for (const ResidueCorrespondence& pair : residues) {
        const auto atoms = reference->topology.residues.atoms(pair.reference);
        if (!atoms) continue;
        for (std::uint32_t a = atoms->first; a < atoms->end && a < unknown.size(); ++a) count += unknown[a];
    }
    return count;
}

std::expected<rld::Table, CompareError> build_table(const core::Structure& reference, const core::Structure& model,
                                                    std::span<const ResidueCorrespondence> residues) {
    const CompareError invalid = CompareError::of(CompareError::Kind::InvalidMapping);
    // Slot and atom numbers are stored in 32 bits, so sizes are checked against this limit before
    // they are narrowed.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
    const std::vector<std::int32_t> chains = chain_ordinals(reference);
    rld::Table t;
    if (residues.size() > kLimit) return std::unexpected(invalid);
    for (std::size_t s = 0; s < residues.size(); ++s) {
        const ResidueCorrespondence& pair = residues[s];
        // Both indices are checked before any lookup, as chains is indexed further down without a
        // check of its own.
        if (pair.reference.index() >= reference->topology.residues.size()) return std::unexpected(invalid);
        if (pair.model && pair.model->index() >= model->topology.residues.size()) return std::unexpected(invalid);
        if (t.names.size() >= kLimit) return std::unexpected(invalid);
        const auto ref_atoms = rld::heavy_atoms(reference, pair.reference);
        std::map<std::string_view, geom::Position> model_atoms;
        if (pair.model) {
            for (const auto& [name, xyz] : rld::heavy_atoms(model, *pair.model)) model_atoms.emplace(name, xyz);
        }
        const auto first = static_cast<std::uint32_t>(t.names.size());
        // The per-atom vectors grow together and must stay parallel, since one table index
        // addresses them all.
        for (const auto& [name, xyz] : ref_atoms) {
            t.names.push_back(name);
            t.reference.push_back(xyz);
            const auto found = model_atoms.find(name);
            // A missing model atom keeps its row with an empty position, so its distances are
            // still tested and count as lost.
            t.model.push_back(found == model_atoms.end() ? std::nullopt : std::optional<geom::Position>(found->second));
            t.atom_slots.push_back(static_cast<std::uint32_t>(s));
        }
        if (t.names.size() >= kLimit) return std::unexpected(invalid);
        // Atoms of a slot are contiguous. Slots with 5 and 8 atoms get (0, 5) and (5, 13), and a
        // slot without heavy atoms gets an empty range.
        t.slot_ranges.emplace_back(first, static_cast<std::uint32_t>(t.names.size()));
        t.slot_components.push_back(core::ResidueRef(reference.data(), pair.reference).name().value_or(""));
        t.slot_chains.push_back(chains[pair.reference.index()]);
        // Sequence separation is measured on these residue indices of the reference, not on slot
        // numbers, so gaps in the mapping keep their length.
        t.slot_positions.push_back(pair.reference.value());
    }
    return t;
}

}  // namespace

namespace residue_local_distance {

std::vector<std::uint32_t> Table::identity(std::size_t n) {
    std::vector<std::uint32_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint32_t>(i);
    return out;
}

std::vector<std::pair<std::string_view, geom::Position>> heavy_atoms(const core::Structure& structure,
                                                                     core::ResidueIndex residue) {
    std::vector<std::pair<std::string_view, geom::Position>> out;
    for (const core::AtomRef atom : core::ResidueRef(structure.data(), residue).atoms()) {
        const auto element = atom.element();
        // An atom without an element passes this test and is kept as heavy.
        if (element && element->atomic_number() == 1) continue;
        const auto name = atom.name();
        const auto xyz = atom.position();
        // Atoms are matched by name and measured by position, so one lacking either is of no use.
        if (!name || !xyz) continue;
        bool seen = false;
        // Names stay unique within a residue, the first atom winning, so each name matches one
        // model atom at most.
        for (const auto& kept : out) seen = seen || kept.first == *name;
        if (!seen) out.emplace_back(*name, *xyz);
    }
    return out;
}

}  // namespace residue_local_distance

std::expected<ResidueLddt, MappedCompareError> residue_lddt(
    const core::Structure& reference, const core::Structure& model, std::span<const ResidueCorrespondence> residues,
    const chem::ComponentProvider& provider, const ResidueLddtOptions& options, const core::ExecutionContext& context) {
    if (!valid(options)) return fail(CompareError::Kind::NonFinite);
    // Comes before the table is built, because heavy_atoms would take atoms of unknown element for
    // heavy ones.
    if (const std::uint64_t unknown = unknown_reference_atoms(reference, residues); unknown > 0) {
        return Unexpected(MappedCompareError{core::unknown_element_refusal(unknown)});
    }
    auto built = build_table(reference, model, residues);
    if (!built) return Unexpected(MappedCompareError{built.error()});
    const rld::Table& table = *built;
    // Checked here because the pair search is set to skip non-finite atoms, which would otherwise
    // drop out of the score without an error.
    for (std::size_t i = 0; i < table.names.size(); ++i) {
        if (!finite(table.reference[i]) || (table.model[i] && !finite(*table.model[i]))) {
            return fail(CompareError::Kind::NonFinite);
        }
    }

    ResidueLddt out;
    // Entry i tells which table row supplies the model position for reference atom i. With the
    // identity each atom uses its own row.
    std::vector<std::uint32_t> naming = rld::Table::identity(table.names.size());
    if (options.symmetry.kind == SymmetryMode::Kind::TopologyOnly) {
        auto counts = rld::resolve_symmetry(table, provider, options, naming, context);
        if (!counts) return Unexpected(std::move(counts.error()));
        out.renamed_residues = counts->first;
        out.unresolved_symmetry = counts->second;
    }

    const double r2 = options.inclusion_radius * options.inclusion_radius;
    const std::span<const double> tolerances = options.tolerances;
    const std::uint32_t separation = options.sequence_separation;
    auto windows = rld::table_pairs(
        table, options.inclusion_radius, context, [] { return SlotCounts{}; },
        [&](SlotCounts& acc, std::uint32_t i, std::uint32_t j) {
            const std::uint32_t si = table.atom_slots[i], sj = table.atom_slots[j];
            // Rejects pairs within one slot, and pairs of one chain whose residue indices differ
            // by no more than the separation.
            if (!table.testable(si, sj, separation)) return;
            const double d2 = rld::squared_distance(table.reference[i], table.reference[j]);
            // The search cutoff is slightly wider than the radius, so the exact limit is applied
            // here. There is no lower bound, and coincident reference atoms are tested too.
            if (!(d2 <= r2)) return;
            const auto& mi = table.model[naming[i]];
            const auto& mj = table.model[naming[j]];
            std::uint64_t met = 0;
            // If either model atom is missing, met stays 0 but the test is still recorded below.
            if (mi && mj) {
                const double deviation = std::abs(std::sqrt(rld::squared_distance(*mi, *mj)) - std::sqrt(d2));
                met = rld::tolerances_met(deviation, tolerances);
            }
            // Each pair is booked for both residues. The slots differ, as testable has turned away
            // equal ones.
            acc.add(si, met);
            acc.add(sj, met);
        });
    if (!windows) return Unexpected(MappedCompareError{windows.error()});

    std::vector<Counts> merged(residues.size());
    for (const SlotCounts& w : *windows) {
        for (const SlotCounts::Entry& e : w.entries()) {
            // The whole table is exposed, free cells included, and their marker would index far
            // outside merged.
            if (e.slot == SlotCounts::kEmpty) continue;
            merged[e.slot].tested += e.counts.tested;
            merged[e.slot].preserved += e.counts.preserved;
        }
    }
    const double lanes = static_cast<double>(tolerances.size());
    std::uint64_t tested = 0, preserved = 0;
    out.residues.reserve(residues.size());
    for (std::size_t s = 0; s < residues.size(); ++s) {
        const Counts& c = merged[s];
        ResidueScore score{std::nullopt, residues[s].model, c.tested, c.preserved, residues[s].reference};
        // Ten tests with 30 tolerances met out of four each give 30 / (10 * 4) = 0.75. A residue
        // without tests keeps an absent score rather than 0.
        if (c.tested > 0) {
            score.score = static_cast<double>(c.preserved) / (static_cast<double>(c.tested) * lanes);
        }
        // One entry per input pair, in input order, even when nothing was tested.
        out.residues.push_back(score);
        tested += c.tested;
        preserved += c.preserved;
    }
    if (tested == 0) {
        if (options.require_pairs) return fail(CompareError::Kind::NoEligiblePairs);
        out.score = 1.0;
        out.considered = 0;
    } else {
        // Both sums count every pair twice, once per residue, so the factor cancels.
        out.score = static_cast<double>(preserved) / (lanes * static_cast<double>(tested));
        // Undoes the double booking; the sum is even because each pair added exactly two.
        out.considered = tested / 2;
    }
    return out;
}

}  // namespace korvalin::compare

/*
 * Turns pairs of corresponding residues into pairs of corresponding atoms. For each residue pair,
 * map_atoms looks up the shared component, reduces it to the atoms both residues carry, gets the
 * admissible renamings from equivalent_mappings and keeps the one with the smallest summed squared
 * distance between the coordinates as they stand. Where no component applies, atoms pair by name
 * alone. Component lookups, sorted names and renamings go through a cache that successive calls
 * may share. A last pass over the collected pairs rejects a result that uses an atom twice.
 */
#include "compare/matching/atom_correspondence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <map>

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::compare {

namespace {

// map_atoms skips a residue pair that fails this test, so that no ResidueRef is built from an
// index beyond the table.
bool has_residue(const core::Structure& s, core::ResidueIndex r) { return r.index() < s->topology.residues.size(); }

AtomPairs widened(const NarrowAtomPairs& pairs) { return AtomPairs(pairs.begin(), pairs.end()); }

// The positions of the fragment atoms in both residues.
struct FragmentPositions {
    // Both lists run parallel to the fragment's atoms. One empty entry is enough to make
    // naming_score infinite.
    std::vector<std::optional<core::Vec3f>> reference, target;
};

// A fragment atom: its component position and the atoms of that name.
struct Matched {
    // `position` counts in the whole component's atom list, not in the fragment. Sorting by it
    // gives the fragment's own order.
    std::uint32_t position, ref_atom, target_atom;
};

// The position of an atom; none when it has none (its coordinates are not
// finite) or lies beyond the coordinates.
std::optional<core::Vec3f> placed(std::span<const core::Vec3f> positions, std::size_t atom) {
    if (atom >= positions.size()) return std::nullopt;
    const core::Vec3f& p = positions[atom];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return std::nullopt;
    return p;
}

// The summed squared distances of a naming; +infinity when an atom is
// missing or has no position.
double naming_score(const FragmentPositions& at, const EquivalentAtomMapping& m) {
    // Position j of the reference is held against position m[j] of the target. With m = {0, 2, 1},
    // reference atom 1 is measured to target atom 2 and reference atom 2 to target atom 1. An
    // empty fragment scores 0, which is finite.
    const double inf = std::numeric_limits<double>::infinity();
    const std::size_t n = at.reference.size();
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        if (j >= m.size() || m[j] >= n) return inf;
        const auto& a = at.reference[j];
        const auto& b = at.target[m[j]];
        if (!a || !b) return inf;
        for (int k = 0; k < 3; ++k) {
            // Widening before the subtraction keeps float rounding out of the differences, which
            // matters because scores are compared to about one part in 1e9.
            const double d = static_cast<double>((*a)[k]) - static_cast<double>((*b)[k]);
            sum += d * d;
        }
    }
    return sum;
}

bool within_tolerance(double s, double b) {
    // The relative term serves ordinary sums and the absolute one sums near zero. For scores of
    // about 100 the bound is about 1e-7, so a difference of 5e-8 is a tie. An infinite score ties
    // with nothing, not even with another infinite one.
    return std::isfinite(s) && std::isfinite(b) && std::abs(s - b) <= 1e-9 * std::max(std::abs(s), std::abs(b)) + 1e-12;
}

}  // namespace

std::string_view status_name(MappingStatus status) noexcept {
    switch (status) {
        case MappingStatus::Complete: return "complete";
        case MappingStatus::Partial: return "partial";
        case MappingStatus::Ambiguous: return "ambiguous";
        case MappingStatus::Indeterminate: return "indeterminate";
    }
    // Reached only by a value that is none of the enumerators.
    return "complete";
}

// The sort must be stable: erasing duplicates keeps the first entry of each run, which is then the
// first atom of that name in the order given. The entries are views, so the text they refer to
// must outlive the index.
AtomNameIndex::AtomNameIndex(std::vector<Entry> atoms) : entries_(std::move(atoms)) {
    const auto by_name = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    if (entries_.size() <= 32) {
        // A residue's few atoms: an insertion sort, stable and without a buffer.
        for (std::size_t i = 1; i < entries_.size(); ++i) {
            // The strict comparison stops at an equal name, so atoms of one name never pass each
            // other.
            for (std::size_t j = i; j > 0 && by_name(entries_[j], entries_[j - 1]); --j)
                std::swap(entries_[j], entries_[j - 1]);
        }
    } else {
        std::stable_sort(entries_.begin(), entries_.end(), by_name);
    }
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.first == b.first; }),
                   entries_.end());
}

// The binary search relies on the order set up by the constructor. The result points into the
// index and is valid only as long as the index is.
const AtomNameIndex::Entry* AtomNameIndex::find(std::string_view name) const noexcept {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                     [](const Entry& e, std::string_view n) { return e.first < n; });
    return it != entries_.end() && it->first == name ? &*it : nullptr;
}

AtomNameIndex atoms_by_name(const core::Structure& structure, core::ResidueIndex residue) {
    std::vector<AtomNameIndex::Entry> atoms;
    for (const core::AtomRef atom : core::ResidueRef(structure.data(), residue).atoms()) {
        // Atoms without a name stay out of the index and so cannot pair.
        if (const auto name = atom.name()) atoms.emplace_back(*name, atom.index().value());
    }
    return AtomNameIndex(std::move(atoms));
}

NarrowAtomPairs named_pairs(const core::Structure& reference, core::ResidueIndex reference_residue,
                            const core::Structure& target, core::ResidueIndex target_residue) {
    const AtomNameIndex ref = atoms_by_name(reference, reference_residue);
    const AtomNameIndex tgt = atoms_by_name(target, target_residue);
    NarrowAtomPairs out;
    for (const core::AtomRef atom : core::ResidueRef(reference.data(), reference_residue).atoms()) {
        const auto name = atom.name();
        if (!name) continue;
        const auto* r = ref.find(*name);
        // Only the first atom of a repeated name goes on. If atoms 10 and 11 are both called CA,
        // the index holds 10, and atom 11 is skipped rather than pairing with the same target atom
        // again.
        if (!r || r->second != atom.index().value()) continue;
        if (const auto* t = tgt.find(*name)) out.emplace_back(r->second, t->second);
    }
    return out;
}

std::pair<NarrowAtomPairs, bool> pairs_for_mapping(std::span<const chem::ComponentAtom> fragment_atoms,
                                                   const AtomNameIndex& reference, const AtomNameIndex& target,
                                                   const EquivalentAtomMapping& mapping) {
    const std::size_t n = fragment_atoms.size();
    NarrowAtomPairs out;
    bool renamed = false;
    std::vector<std::string_view> fragment_names;
    for (std::size_t j = 0; j < n; ++j) {
        const std::string_view source = fragment_atoms[j].atom_id;
        // Recorded before the checks below, so a fragment atom that finds no partner under this
        // naming is not paired by plain name in the second loop.
        fragment_names.push_back(source);
        if (j >= mapping.size() || mapping[j] >= n) continue;
        const std::string_view dest = fragment_atoms[mapping[j]].atom_id;
        const auto* r = reference.find(source);
        const auto* t = target.find(dest);
        if (!r || !t) continue;
        out.emplace_back(r->second, t->second);
        renamed = renamed || source != dest;
    }
    std::sort(fragment_names.begin(), fragment_names.end());
    for (const auto& [name, atom] : reference) {
        if (std::binary_search(fragment_names.begin(), fragment_names.end(), name)) continue;
        if (const auto* t = target.find(name)) out.emplace_back(atom, t->second);
    }
    return {std::move(out), renamed};
}

std::expected<AtomMapping, MappedCompareError> map_atoms(
    const core::Structure& reference, const core::Structure& target,
    std::span<const std::pair<core::ResidueIndex, core::ResidueIndex>> residues,
    const chem::ComponentProvider& provider, std::size_t limit) {
    // The cache lasts for this one call, so repeated components within `residues` still profit
    // from it.
    AtomMappingCache cache;
    return map_atoms(reference, target, residues, provider, limit, cache);
}

std::expected<AtomMapping, MappedCompareError> map_atoms(
    const core::Structure& reference, const core::Structure& target,
    std::span<const std::pair<core::ResidueIndex, core::ResidueIndex>> residues,
    const chem::ComponentProvider& provider, std::size_t limit, AtomMappingCache& cache) {
    AtomMapping out;
    const auto reference_positions = reference.positions();
    const auto target_positions = target.positions();
    auto& components = cache.components;
    // The key holds neither provider nor limit. A cache reused with a different limit would answer
    // with the renamings, or the failure, found under the earlier one.
    auto& symmetries = cache.symmetries;
    auto& sorted_names = cache.sorted_names;
    for (const auto& [ref_residue, target_residue] : residues) {
        if (!has_residue(reference, ref_residue) || !has_residue(target, target_residue)) continue;
        const auto ref_name = core::ResidueRef(reference.data(), ref_residue).name();
        const auto target_name = core::ResidueRef(target.data(), target_residue).name();
        chem::ComponentRef component;
        // Residues with differing or missing names leave `component` null and take the pairing by
        // name below.
        if (ref_name && target_name && *ref_name == *target_name) {
            auto known = components.find(*ref_name);
            if (known == components.end()) {
                auto answer = provider.get(*ref_name);
                if (!answer) return std::unexpected(MappedCompareError{std::move(answer.error())});
                // A null answer is stored too, so an unknown component is requested once per
                // cache. A failed request is returned and not stored.
                known = components.emplace(std::string(*ref_name), std::move(*answer)).first;
            }
            component = known->second;
        }
        if (!component) {
            const NarrowAtomPairs named = named_pairs(reference, ref_residue, target, target_residue);
            out.pairs.insert(out.pairs.end(), named.begin(), named.end());
            continue;
        }
        const AtomNameIndex ref_index = atoms_by_name(reference, ref_residue);
        const AtomNameIndex target_index = atoms_by_name(target, target_residue);
        // The key is the component's address, and the entries are views of its atom names. The
        // ComponentRef in cache.components stays in place beside them.
        auto names = sorted_names.find(component.get());
        if (names == sorted_names.end()) {
            std::vector<AtomNameIndex::Entry> list;
            const auto component_atoms = component->atom_list();
            for (std::uint32_t k = 0; k < component_atoms.size(); ++k) list.emplace_back(component_atoms[k].atom_id, k);
            std::sort(list.begin(), list.end());
            names = sorted_names.emplace(component.get(), std::move(list)).first;
        }
        // One merge of the three name lists: the component atoms both residues
        // carry (the fragment) and the other names both carry.
        std::vector<Matched> matched;
        NarrowAtomPairs leftover;
        {
            // Both indexes and the component's list are in name order, so one forward pass
            // suffices. With reference names C, CA, OXT and target names C, CA, N, the first two
            // match; then N sorts before OXT, the target side advances and the loop ends.
            const auto& list = names->second;
            auto r = ref_index.begin();
            auto t = target_index.begin();
            std::size_t c = 0;
            while (r != ref_index.end() && t != target_index.end()) {
                if (r->first != t->first) {
                    (r->first < t->first ? ++r : ++t);
                    continue;
                }
                while (c < list.size() && list[c].first < r->first) ++c;
                bool in_component = false;
                // `k` scans ahead while `c` stays. A name the component lists twice gives two
                // entries for the same atoms, which the check at the end of the function turns
                // into InvalidMapping.
                for (std::size_t k = c; k < list.size() && list[k].first == r->first; ++k) {
                    matched.push_back({list[k].second, r->second, t->second});
                    in_component = true;
                }
                // These pair by name whichever renaming wins.
                if (!in_component) leftover.emplace_back(r->second, t->second);
                ++r;
                ++t;
            }
        }
        // Back from name order to component order. component_fragment keeps that order as well, so
        // matched[j] and fragment atom j are the same atom; the renamings index both.
        std::sort(matched.begin(), matched.end(),
                  [](const Matched& a, const Matched& b) { return a.position < b.position; });
        std::vector<std::uint32_t> kept;
        for (const Matched& m : matched) kept.push_back(m.position);
        // The kept positions belong to the key because a residue with missing atoms has another
        // bond graph, and so other renamings, than a full one.
        auto cached = symmetries.find({component.get(), kept});
        if (cached == symmetries.end()) {
            chem::Component fragment = component_fragment(*component, [&](std::string_view name) {
                return ref_index.contains(name) && target_index.contains(name);
            });
            // The whole component goes along because bond orders are judged on it, including bonds
            // to atoms the fragment lacks.
            auto found = equivalent_mappings(fragment, *component, limit);
            cached = symmetries
                         .emplace(std::make_pair(component.get(), std::move(kept)),
                                  AtomMappingCache::Symmetry{std::move(fragment), std::move(found)})
                         .first;
        }
        const auto& mappings = cached->second.mappings;
        // The failure is cached like a result, so a later call with this cache fails here without
        // enumerating again.
        if (!mappings) return std::unexpected(MappedCompareError{CompareError::mapping_limit(limit)});

        const auto atoms = cached->second.fragment.atom_list();
        const std::size_t n = std::min(atoms.size(), matched.size());
        FragmentPositions at;
        for (std::size_t j = 0; j < n; ++j) {
            at.reference.push_back(placed(reference_positions, matched[j].ref_atom));
            at.target.push_back(placed(target_positions, matched[j].target_atom));
        }
        // The pairs of a naming: the fragment atoms, then the other shared names.
        const auto pairs_of = [&](const EquivalentAtomMapping& m) {
            std::pair<NarrowAtomPairs, bool> out_pairs{{}, false};
            for (std::size_t j = 0; j < n; ++j) {
                if (j >= m.size() || m[j] >= n) continue;
                out_pairs.first.emplace_back(matched[j].ref_atom, matched[m[j]].target_atom);
                // Compares names, not positions, so that only pairs of differently named atoms
                // count as a swap.
                out_pairs.second = out_pairs.second || atoms[j].atom_id != atoms[m[j]].atom_id;
            }
            out_pairs.first.insert(out_pairs.first.end(), leftover.begin(), leftover.end());
            return out_pairs;
        };
        double best = 0.0;
        std::vector<std::size_t> tied;
        for (std::size_t k = 0; k < mappings->size(); ++k) {
            const double s = naming_score(at, (*mappings)[k]);
            // Entry 0 is the identity, so pairing by name is the baseline and a renaming replaces
            // it only when it is better by more than the tolerance. Scores of 4.0 for the identity
            // and 1.0 for a swap select the swap. When an atom has no position, all scores are
            // infinite and the identity stays, without alternatives.
            if (k == 0) {
                best = s;
                tied = {0};
            } else if (best > s && !within_tolerance(s, best)) {
                best = s;
                tied = {k};
            } else if (within_tolerance(s, best)) {
                // `best` is left unchanged on a tie, so a run of tiny differences cannot make it
                // drift.
                tied.push_back(k);
            }
        }
        auto [pairs, renamed] = pairs_of((*mappings)[tied.front()]);
        if (renamed) ++out.swapped_residues;
        if (tied.size() >= 2) {
            AtomMappingAlternative alternative{{}, ref_residue, target_residue};
            // The chosen naming is included and comes first, so an alternative holds at least two
            // mappings.
            for (const std::size_t k : tied) alternative.mappings.push_back(widened(pairs_of((*mappings)[k]).first));
            out.alternatives.push_back(std::move(alternative));
        }
        out.pairs.insert(out.pairs.end(), pairs.begin(), pairs.end());
    }

    const std::size_t ref_atoms = reference->atom_count(), target_atoms = target->atom_count();
    std::vector<char> ref_seen(ref_atoms, 0), target_seen(target_atoms, 0);
    for (const auto& [a, b] : out.pairs) {
        // The range tests come first because the two lookups depend on them. Listing a reference
        // residue twice in `residues` ends here: its atoms come up a second time and are found
        // already seen.
        if (a >= ref_atoms || b >= target_atoms || ref_seen[a] || target_seen[b]) {
            return std::unexpected(MappedCompareError{CompareError::of(CompareError::Kind::InvalidMapping)});
        }
        ref_seen[a] = target_seen[b] = 1;
    }
    out.status = out.alternatives.empty() ? MappingStatus::Complete : MappingStatus::Ambiguous;
    return out;
}

}  // namespace korvalin::compare

// The renaming of interchangeable model atoms before the lDDT tally: each
// residue with chemically equivalent renamings takes the one that preserves
// the most reference distances to the atoms of other residues, chosen first
// against the unchanged naming and then refined in a few passes.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "compare/matching/atom_equivalence.hpp"
#include "compare/scoring/residue_lddt.hpp"
#include "compare/scoring/residue_lddt_pairs.hpp"

namespace korvalin::compare::residue_local_distance {

namespace {

using Alternatives = std::shared_ptr<const std::vector<std::vector<std::uint32_t>>>;

// Components by name and alternatives by (component, matched atoms), for
// one call.
struct SymmetryCache {
    // The keys are views of the table's slot names, so an entry is valid only while the table is
    // alive. A null answer is kept too.
    std::map<std::string_view, chem::ComponentRef> components;
    // A null value records that the renamings could not be enumerated, so later residues with the
    // same key do not try again.
    std::map<std::pair<std::string, std::vector<std::uint32_t>>, Alternatives> alternatives;
};

// One end of a reference pair, stored under the other end. The distance is the reference one; the
// model distance is worked out again for each candidate.
struct Neighbour {
    std::uint32_t atom;
    float distance;
};

// A pair of table atoms within the inclusion radius in the reference, at least one of which some
// renaming can move.
struct Candidate {
    std::uint32_t i, j;
    float distance;
};

// Upper bound on the refinement passes; the loop stops earlier once a pass changes no site.
constexpr std::size_t kPasses = 8;

// The model atom standing for site position p under candidate c.
std::uint32_t candidate_atom(const Site& site, std::size_t c, std::size_t p) {
    // Candidate 0 is the unchanged naming, so candidate c reads alternatives[c - 1]. With atoms
    // {10, 11, 12} and a first alternative {0, 2, 1}, candidate 1 puts atom 12 at position 1 and
    // atom 11 at position 2.
    return c == 0 ? site.atoms[p] : site.atoms[(*site.alternatives)[c - 1][p]];
}

// Scores one candidate and leaves the choice to the caller. Only the movable positions in entries
// are summed, since the others add the same amount under every candidate.
std::uint64_t best(const Site& site, std::size_t c, const Table& table,
                   const std::vector<std::vector<Neighbour>>& neighbours, const std::vector<std::uint32_t>& naming,
                   std::span<const double> tolerances) {
    std::uint64_t sum = 0;
    for (const auto& [a, p] : site.entries) {
        const auto& m = table.model[candidate_atom(site, c, p)];
        if (!m) continue;
        for (const Neighbour& n : neighbours[a]) {
            // The other end is looked up through the naming, so a renaming already applied to its
            // residue counts here. The site's own atoms come from the candidate instead.
            const auto& other = table.model[naming[n.atom]];
            if (!other) continue;
            const double deviation =
                std::abs(std::sqrt(squared_distance(*m, *other)) - static_cast<double>(n.distance));
            sum += tolerances_met(deviation, tolerances);
        }
    }
    return sum;
}

// Rewrites every position of the site from its original atoms, which never change. Candidates can
// therefore be applied one after another, and applying 0 restores the unchanged naming.
void apply(const Site& site, std::size_t c, std::vector<std::uint32_t>& naming) {
    for (std::size_t p = 0; p < site.atoms.size(); ++p) naming[site.atoms[p]] = candidate_atom(site, c, p);
}

}  // namespace

// Builds one site for each slot in which some renaming moves an atom, and counts the slots whose
// renamings could not be enumerated. A provider error ends the whole call, while a null component
// only skips its slot.
std::expected<std::pair<std::vector<Site>, std::uint64_t>, core::Diagnostic> sites_of(
    const Table& table, const chem::ComponentProvider& provider, std::size_t limit) {
    SymmetryCache cache;
    std::vector<Site> sites;
    std::uint64_t unresolved = 0;
    for (std::size_t s = 0; s < table.slot_ranges.size(); ++s) {
        const std::string_view name = table.slot_components[s];
        if (name.empty()) continue;
        auto known = cache.components.find(name);
        if (known == cache.components.end()) {
            auto answer = provider.get(name);
            if (!answer) return std::unexpected(std::move(answer.error()));
            known = cache.components.emplace(name, std::move(*answer)).first;
        }
        const chem::ComponentRef& component = known->second;
        if (!component) continue;

        const auto [first, end] = table.slot_ranges[s];
        const auto atoms = component->atom_list();
        std::vector<std::uint32_t> positions, matched;
        for (std::uint32_t k = 0; k < atoms.size(); ++k) {
            // The first table atom with the component's atom name wins, so a duplicate name in a
            // slot is ignored. The two lists stay parallel: matched[p] is the table atom for
            // component position positions[p].
            for (std::uint32_t a = first; a < end; ++a) {
                if (table.names[a] == atoms[k].atom_id) {
                    positions.push_back(k);
                    matched.push_back(a);
                    break;
                }
            }
        }
        // An exchange needs at least two matched atoms.
        if (matched.size() < 2) continue;

        // The matched positions are part of the key because renamings index into them. Two
        // residues of one component with different atoms missing must not share a list.
        auto key = std::make_pair(component->id, positions);
        auto cached = cache.alternatives.find(key);
        if (cached == cache.alternatives.end()) {
            std::vector<std::string_view> kept_names;
            for (const std::uint32_t k : positions) kept_names.push_back(atoms[k].atom_id);
            const auto accept = [&](std::string_view n) {
                return std::find(kept_names.begin(), kept_names.end(), n) != kept_names.end();
            };
            const chem::Component fragment = component_fragment(*component, accept);
            auto mappings = equivalent_mappings(fragment, *component, limit);
            Alternatives alternatives;
            if (mappings) {
                // Candidate 0 already stands for the identity, so keeping it here would score it
                // twice. The erase relies on a successful list being non-empty with the identity
                // first.
                mappings->erase(mappings->begin());  // the identity
                alternatives = std::make_shared<const std::vector<std::vector<std::uint32_t>>>(std::move(*mappings));
            }
            cached = cache.alternatives.emplace(std::move(key), std::move(alternatives)).first;
        }
        // Counted per slot, not per key: three residues sharing one failed key add three.
        if (!cached->second) {
            ++unresolved;
            continue;
        }
        Site site{matched, {}, cached->second, 0};
        for (const auto& perm : *site.alternatives) {
            for (std::size_t p = 0; p < perm.size() && p < matched.size(); ++p) {
                // Collects each position that at least one alternative moves. For the single
                // alternative {0, 2, 1, 3} the entries cover positions 1 and 2 only.
                if (perm[p] == p) continue;
                const bool present =
                    std::any_of(site.entries.begin(), site.entries.end(), [&](const auto& e) { return e.second == p; });
                if (!present) site.entries.emplace_back(matched[p], p);
            }
        }
        // Nothing can move in this residue, so it becomes neither a site nor an unresolved slot.
        if (site.entries.empty()) continue;
        std::sort(site.entries.begin(), site.entries.end());
        sites.push_back(std::move(site));
    }
    return std::make_pair(std::move(sites), unresolved);
}

// Returns the number of renamed residues and the number of unresolved ones. The naming is indexed
// by table atom and is rewritten in place only after the last error return, so a failed call
// leaves it as it was.
std::expected<std::pair<std::uint64_t, std::uint64_t>, MappedCompareError> resolve_symmetry(
    const Table& table, const chem::ComponentProvider& provider, const ResidueLddtOptions& options,
    std::vector<std::uint32_t>& naming, const core::ExecutionContext& context) {
    auto found = sites_of(table, provider, options.symmetry.automorphism_limit);
    if (!found) return std::unexpected(MappedCompareError{std::move(found.error())});
    auto& [sites, unresolved] = *found;
    if (sites.empty()) return std::make_pair(std::uint64_t{0}, unresolved);

    const std::size_t n = table.names.size();
    // Marks the atoms that can move. Pairs between two unmarked atoms cannot tell candidates apart
    // and are dropped in the search below.
    std::vector<char> mask(n, 0);
    for (const Site& site : sites) {
        for (const auto& entry : site.entries) mask[entry.first] = 1;
    }
    const double r2 = options.inclusion_radius * options.inclusion_radius;
    const std::uint32_t separation = options.sequence_separation;
    auto windows = table_pairs(
        table, options.inclusion_radius, context, [] { return std::vector<Candidate>{}; },
        [&](std::vector<Candidate>& acc, std::uint32_t i, std::uint32_t j) {
            if (!mask[i] && !mask[j]) return;
            if (!table.testable(table.atom_slots[i], table.atom_slots[j], separation)) return;
            const double d2 = squared_distance(table.reference[i], table.reference[j]);
            // Written as a negation so that a NaN distance is rejected as well; a pair exactly at
            // the radius is kept.
            if (!(d2 <= r2)) return;
            acc.push_back({i, j, static_cast<float>(std::sqrt(d2))});
        });
    if (!windows) return std::unexpected(MappedCompareError{windows.error()});
    std::vector<std::vector<Neighbour>> neighbours(n);
    for (const auto& window : *windows) {
        for (const Candidate& c : window) {
            // A pair of two movable atoms is stored under both, so each of their sites sees the
            // other.
            if (mask[c.i]) neighbours[c.i].push_back({c.j, c.distance});
            if (mask[c.j]) neighbours[c.j].push_back({c.i, c.distance});
        }
    }

    const std::span<const double> tolerances = options.tolerances;
    // The first round scores every site against this copy, which makes its choices independent of
    // the order of the sites.
    const std::vector<std::uint32_t> snapshot = naming;
    for (Site& site : sites) {
        std::uint64_t top = best(site, 0, table, neighbours, snapshot, tolerances);
        for (std::size_t c = 1; c <= site.alternatives->size(); ++c) {
            const std::uint64_t score = best(site, c, table, neighbours, snapshot, tolerances);
            // Strictly greater, so the earliest candidate wins a tie: scores 40, 44, 44 choose
            // candidate 1, and 40, 40 keep the unchanged naming.
            if (score > top) {
                top = score;
                site.chosen = c;
            }
        }
    }
    for (const Site& site : sites) apply(site, site.chosen, naming);

    // Here sites are scored against the live naming, so a change made by one site is seen by the
    // sites after it in the same pass.
    for (std::size_t pass = 0; pass < kPasses; ++pass) {
        bool changed = false;
        for (Site& site : sites) {
            // Starting from the current choice means a tie never causes a switch. The loop still
            // begins at 0, so a site can return to the unchanged naming.
            std::uint64_t top = best(site, site.chosen, table, neighbours, naming, tolerances);
            std::size_t choice = site.chosen;
            for (std::size_t c = 0; c <= site.alternatives->size(); ++c) {
                const std::uint64_t score = best(site, c, table, neighbours, naming, tolerances);
                if (score > top) {
                    top = score;
                    choice = c;
                }
            }
            if (choice != site.chosen) {
                site.chosen = choice;
                apply(site, choice, naming);
                changed = true;
            }
        }
        // With no switch the naming is the same as before the pass, and another pass would repeat
        // the same scores.
        if (!changed) break;
    }
    std::uint64_t renamed = 0;
    // Only the final choice counts; a renaming that was undone during refinement is not included.
    for (const Site& site : sites) renamed += site.chosen != 0 ? 1 : 0;
    return std::make_pair(renamed, unresolved);
}

}  // namespace korvalin::compare::residue_local_distance

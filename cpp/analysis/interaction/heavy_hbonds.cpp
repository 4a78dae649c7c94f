/*
 * Detects hydrogen bonds without using hydrogens. assign_roles types the atoms and covalent_graph
 * links the heavy ones; heavy_atom_hydrogen_bonds then searches donor-acceptor pairs and uses the
 * graph twice, to refuse pairs that are one or two bonds apart and to find the acceptor's
 * neighbours for the angle test. The graph's runs have to be ascending, because the pair test
 * searches and merges them as sorted lists. Surviving pairs are sorted and de-duplicated before
 * they go into the column table.
 */
#include "analysis/interaction/heavy_hbonds.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "analysis/interaction/atom_facts.hpp"
#include "analysis/interaction/covalent_contacts.hpp"
#include "analysis/interaction/pair_pass.hpp"
#include "analysis/interaction/salt_bridges.hpp"
#include "core/structure/structure_data.hpp"
#include "geom/measure/measure.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

}  // namespace

// Roles are first written to a byte per atom during the chain walk and turned into selections
// afterwards. An atom lacking a residue name or an atom name keeps role 0, whatever its element or
// annotations say.
Roles assign_roles(const core::Structure& structure, const HeavyRoleTable& table, bool include_sulfur) {
    const core::StructureData& data = structure.data();
    const AtomFacts facts(structure);
    const std::uint32_t n = data.atom_count();
    std::vector<std::uint8_t> role(n, 0);
    const core::BooleanColumn* donor_column = boolean_annotation(data, "hbond_donor");
    const core::BooleanColumn* acceptor_column = boolean_annotation(data, "hbond_acceptor");
    // Both columns must exist with one row per atom; if either fails, neither is used and
    // uncovered residues are typed by element.
    const bool annotated =
        donor_column && acceptor_column && donor_column->row_count() == n && acceptor_column->row_count() == n;
    for_each_chain_atom(data, [&](std::uint32_t atom, bool chain_start) {
        if (atom >= n) return;
        const auto residue_name = facts.component(atom);
        const auto atom_name = facts.name(atom);
        if (!residue_name || !atom_name) return;
        const std::string_view parent = parent_residue(*residue_name);
        const bool covered = table.water_residues().contains(*residue_name) ||
                             table.nucleic_residues().contains(*residue_name) ||
                             table.amino_residues().contains(parent);
        if (covered) {
            // A covered residue is settled by the table alone: an atom with no rule under either
            // name gets role 0 and does not fall back to annotations or elements.
            auto found = table.rule(*residue_name, *atom_name, chain_start, include_sulfur);
            if (!found && parent != *residue_name) found = table.rule(parent, *atom_name, chain_start, include_sulfur);
            role[atom] = found.value_or(0);
        } else if (annotated) {
            role[atom] = static_cast<std::uint8_t>((flagged(donor_column, atom) ? 1 : 0) |
                                                   (flagged(acceptor_column, atom) ? 2 : 0));
        } else {
            const auto z = facts.element(atom);
            // 3 sets both bits, so a nitrogen or oxygen is donor and acceptor at once; an unknown
            // element gets 0.
            role[atom] = z && (*z == 7 || *z == 8) ? 3 : 0;
        }
    });
    std::vector<std::uint32_t> donors, acceptors;
    // Counting up through the atom indices gives the ascending order that from_sorted relies on,
    // independent of the order of the chain walk.
    for (std::uint32_t atom = 0; atom < n; ++atom) {
        if (role[atom] & 1) donors.push_back(atom);
        if (role[atom] & 2) acceptors.push_back(atom);
    }
    return Roles{core::AtomSelection::from_sorted(std::move(donors)),
                 core::AtomSelection::from_sorted(std::move(acceptors))};
}

// Collects edges as index pairs, then packs them into offsets and neighbours by counting, summing
// and filling. Each edge is stored in the runs of both its atoms.
spatial::SpatialResult<Covalent> covalent_graph(const core::Structure& structure, float covalent_distance,
                                                spatial::SpatialBackend backend,
                                                const core::ExecutionContext& context) {
    auto distance_edges = covalent_contacts(structure, covalent_distance, backend, context);
    if (!distance_edges) return std::unexpected(std::move(distance_edges.error()));
    std::vector<AtomPair> edges = std::move(*distance_edges);
    const core::StructureData& data = structure.data();
    const std::uint32_t n = data.atom_count();
    if (data.bonds.available()) {
        const AtomFacts facts(structure);
        const std::vector<std::uint8_t> flags = facts.atom_flags();
        const std::vector<std::uint32_t> alts = facts.alts();
        const core::BondAdjacency& adjacency = data.bonds.adjacency(n);
        const std::size_t merged_from = edges.size();
        for (std::uint32_t i = 0; i < n; ++i) {
            if (flags[i] & AtomFacts::kHydrogen) continue;
            for (const core::AtomIndex neighbour : adjacency.neighbours(i)) {
                const auto j = static_cast<std::uint32_t>(neighbour.index());
                // Keeping only j above i enters each bond once, as (lower, higher), and drops an
                // atom listed as its own neighbour.
                if (j <= i || j >= n || (flags[j] & AtomFacts::kHydrogen)) continue;
                if (!altloc_compatible(alts[i], alts[j])) continue;
                edges.emplace_back(i, j);
            }
        }
        if (edges.size() > merged_from) {
            // The merge relies on both halves being ascending by (first, second). It brings a pair
            // found by distance and by the bond table side by side, so that unique can remove the
            // copy; a copy left in would repeat a neighbour in both runs.
            std::inplace_merge(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(merged_from), edges.end());
            edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        }
    }
    Covalent graph;
    // Degrees are counted one slot up, so the running sum turns them into start offsets. For 3
    // atoms and edges (0,2) and (1,2), the counts 0,1,1,2 become 0,1,2,4, and the filled
    // neighbours are 2,2,0,1.
    graph.offsets.assign(std::size_t{n} + 1, 0);
    for (const auto& [a, b] : edges) {
        ++graph.offsets[a + 1];
        ++graph.offsets[b + 1];
    }
    for (std::size_t k = 1; k < graph.offsets.size(); ++k) graph.offsets[k] += graph.offsets[k - 1];
    graph.neighbours.resize(graph.offsets.back());
    // Separate write cursors, one per atom, because offsets must keep the starts of the runs.
    std::vector<std::size_t> at(graph.offsets.begin(), graph.offsets.end() - 1);
    for (const auto& [a, b] : edges) {
        graph.neighbours[at[a]++] = b;
        graph.neighbours[at[b]++] = a;
    }
    // Edges come sorted by (first, second), so each run is already ascending
    // except where the lower ends (placed first) meet the higher ones.
    for (std::uint32_t atom = 0; atom < n; ++atom) {
        const auto begin = graph.neighbours.begin() + static_cast<std::ptrdiff_t>(graph.offsets[atom]);
        const auto end = graph.neighbours.begin() + static_cast<std::ptrdiff_t>(graph.offsets[atom + 1]);
        if (!std::is_sorted(begin, end)) std::sort(begin, end);
    }
    return graph;
}

HeavyAtomHydrogenBondTable HeavyAtomHydrogenBondTable::with_capacity(std::size_t rows) {
    HeavyAtomHydrogenBondTable t;
    t.donor.reserve(rows);
    t.acceptor.reserve(rows);
    t.distance.reserve(rows);
    t.acceptor_angle.reserve(rows);
    return t;
}

// size() reads the donor column alone, so every push has to extend all four columns together.
void HeavyAtomHydrogenBondTable::push(const HeavyAtomHydrogenBond& bond) {
    donor.push_back(bond.donor);
    acceptor.push_back(bond.acceptor);
    distance.push_back(bond.distance);
    acceptor_angle.push_back(bond.acceptor_angle);
}

HydrogenBondResult<HeavyAtomHydrogenBondTable> heavy_atom_hydrogen_bonds(const core::Structure& structure,
                                                                         const HeavyRoleTable& table,
                                                                         const HeavyAtomHydrogenBondOptions& options,
                                                                         const core::ExecutionContext& context) {
    const auto& angle = options.min_acceptor_angle;
    // Equal minimum and maximum distances are refused, and as the minimum cannot be negative, the
    // maximum is necessarily above 0.
    if (!std::isfinite(options.max_distance) || !std::isfinite(options.min_distance) || options.min_distance < 0.0f ||
        !(options.max_distance > options.min_distance) || !std::isfinite(options.covalent_distance) ||
        !(options.covalent_distance > 0.0f) ||
        (angle && !(std::isfinite(*angle) && *angle >= 0.0 && *angle <= 180.0))) {
        return std::unexpected(HydrogenBondError::of(HydrogenBondError::Kind::InvalidOptions));
    }
    const Roles roles = assign_roles(structure, table, options.include_sulfur);
    auto graph = covalent_graph(structure, options.covalent_distance, options.backend, context);
    if (!graph) return std::unexpected(HydrogenBondError::of(std::move(graph.error())));

    const AtomFacts facts(structure);
    const std::vector<std::uint32_t> alts = facts.alts();
    const auto positions = structure.positions();
    // The search hands over squared distances, so the lower bound is squared as well. It is
    // inclusive: a minimum of 2.5 gives 6.25, which drops a d2 of 6.0 and keeps 6.25.
    const float min_d2 = options.min_distance * options.min_distance;
    const auto candidate = [&](std::vector<HeavyAtomHydrogenBond>& out, std::uint32_t d, std::uint32_t x, float d2) {
        if (d == x) return;
        if (!alts.empty() && !altloc_compatible(alts[d], alts[x])) return;
        const auto run_d = graph->run(d);
        const auto run_x = graph->run(x);
        if (std::binary_search(run_d.begin(), run_d.end(), x)) return;
        // Walks the two ascending runs in step to find a shared neighbour, meaning the atoms are
        // two bonds apart. For runs 3,7 and 5,7 it skips 3, then 5, and stops at 7, refusing the
        // pair.
        for (auto p = run_d.begin(), q = run_x.begin(); p != run_d.end() && q != run_x.end();) {
            if (*p == *q) return;
            if (*p < *q) {
                ++p;
            } else {
                ++q;
            }
        }
        if (!options.include_same_residue) {
            const auto rd = facts.residue(d);
            const auto rx = facts.residue(x);
            // The pair is dropped only when both residues are known; an atom without one passes
            // this test.
            if (rd && rx && *rd == *rx) return;
        }
        double smallest = std::numeric_limits<double>::quiet_NaN();
        bool measured = false;
        // Takes the smallest angle over the acceptor's covalent neighbours. The measured flag is
        // needed because smallest starts as NaN, which cannot serve as a first value to compare
        // against.
        for (const std::uint32_t y : run_x) {
            if (y >= positions.size()) continue;
            const auto radians = geom::angle(positions[d], positions[x], positions[y]);
            if (!radians) continue;
            const double degrees = *radians * kDegreesPerRadian;
            if (!measured || std::strong_order(degrees, smallest) < 0) smallest = degrees;
            measured = true;
        }
        // With a minimum of 90, neighbours at 118 and 85 degrees give 85 and drop the pair. An
        // acceptor with no measurable neighbour, such as an isolated water oxygen, passes and
        // keeps NaN as its angle.
        if (angle && measured && smallest < *angle) return;
        out.push_back({d, x, std::sqrt(d2), smallest});
    };
    const auto fold = [&](std::vector<HeavyAtomHydrogenBond>& out, std::uint32_t a, std::uint32_t b, float d2) {
        if (d2 < min_d2) return;
        // Two atoms that are each donor and acceptor can produce two rows, one per direction;
        // these differ in donor and so both survive de-duplication.
        if (roles.donors.contains(a) && roles.acceptors.contains(b)) candidate(out, a, b, d2);
        if (roles.donors.contains(b) && roles.acceptors.contains(a)) candidate(out, b, a, d2);
    };
    const spatial::PairRequest request{positions,           nullptr, roles.donors,
                                       roles.acceptors,     context, pass_detail::options_with(options.backend),
                                       options.max_distance};
    auto blocks =
        spatial::reduce_pairs_within_unsorted(request, [] { return std::vector<HeavyAtomHydrogenBond>{}; }, fold);
    if (!blocks) return std::unexpected(HydrogenBondError::of(std::move(blocks.error())));
    std::vector<HeavyAtomHydrogenBond> rows = pass_detail::concatenate(std::move(*blocks));
    // Compares the indices only: a NaN angle never equals itself, so comparing whole rows would
    // leave such duplicates in place.
    const auto same = [](const HeavyAtomHydrogenBond& x, const HeavyAtomHydrogenBond& y) {
        return x.donor == y.donor && x.acceptor == y.acceptor;
    };
    if (rows.size() >= 2) {
        // Sorting by the same two indices puts duplicates next to each other, as unique requires,
        // and gives the table its documented order.
        std::stable_sort(rows.begin(), rows.end(), [](const HeavyAtomHydrogenBond& x, const HeavyAtomHydrogenBond& y) {
            return x.donor != y.donor ? x.donor < y.donor : x.acceptor < y.acceptor;
        });
        rows.erase(std::unique(rows.begin(), rows.end(), same), rows.end());
    }
    HeavyAtomHydrogenBondTable out = HeavyAtomHydrogenBondTable::with_capacity(rows.size());
    for (const HeavyAtomHydrogenBond& row : rows) out.push(row);
    return out;
}

}  // namespace korvalin::analysis

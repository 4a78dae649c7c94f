#pragma once
// Which bonds of a molecular graph lie on a ring: the bonds that are not
// bridges of the graph, found by one depth-first walk with low links.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvalin::core {

// Marks, for each of `bond_count` bonds, whether it lies on a cycle of the
// bonds `follows(bond)` accepts, over `atoms` atoms whose neighbour lists
// `row(atom)` gives (entries with `neighbour` and `bond`, each bond seen from
// both ends). Bonds that join the same two atoms count as one, so a pair of
// parallel bonds alone is no ring; a bond from an atom to itself lies on a
// ring when it is followed. Bonds not followed are left unmarked. The walk
// keeps an explicit stack, so any graph runs in constant native stack.
template <class Row, class Follows>
std::vector<std::uint8_t> ring_bond_marks(std::size_t atoms, std::size_t bond_count, const Row& row,
                                          const Follows& follows) {
    constexpr std::size_t kUnseen = static_cast<std::size_t>(-1);
    std::vector<std::size_t> order(atoms, kUnseen), low(atoms, 0), parent(atoms, kUnseen);
    std::vector<std::uint8_t> on_ring(bond_count, 0);
    struct Step {
        std::size_t atom;
        std::size_t next;
    };
    std::vector<Step> stack;
    std::size_t clock = 0;
    for (std::size_t root = 0; root < atoms; ++root) {
        if (order[root] != kUnseen) continue;
        order[root] = low[root] = clock++;
        stack.push_back({root, 0});
        while (!stack.empty()) {
            Step& step = stack.back();
            const std::size_t a = step.atom;
            const auto r = row(a);
            if (step.next < r.size()) {
                const auto& e = r[step.next++];
                const std::size_t b = e.neighbour;
                if (b == a || b == parent[a] || !follows(e.bond)) continue;
                if (order[b] == kUnseen) {
                    parent[b] = a;
                    order[b] = low[b] = clock++;
                    stack.push_back({b, 0});
                } else {
                    low[a] = std::min(low[a], order[b]);
                }
                continue;
            }
            stack.pop_back();
            if (parent[a] != kUnseen) low[parent[a]] = std::min(low[parent[a]], low[a]);
        }
    }
    for (std::size_t a = 0; a < atoms; ++a) {
        for (const auto& e : row(a)) {
            if (e.bond >= bond_count || !follows(e.bond)) continue;
            const std::size_t b = e.neighbour;
            const bool bridge =
                b != a && ((parent[b] == a && low[b] > order[a]) || (parent[a] == b && low[a] > order[b]));
            if (!bridge) on_ring[e.bond] = 1;
        }
    }
    return on_ring;
}

}  // namespace korvalin::core

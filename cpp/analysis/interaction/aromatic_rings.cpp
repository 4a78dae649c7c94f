/*
 * Finds aromatic rings by linear algebra over cycles. It cuts the bond graph down to bonds between
 * flagged atoms, searches a short ring through each of those bonds, and writes each ring found as
 * a bit set over numbered edges. Rings are then taken smallest first, and one is kept only if it
 * is no XOR combination of those already kept, until the cycle rank is reached. The surviving atom
 * lists are sorted, checked for positions when the caller asks, and turned into rings with a plane
 * and a residue. The edge numbers tie these stages together, so they must not change once the
 * graph is built.
 */
#include "analysis/interaction/aromatic_rings.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <utility>

#include "analysis/interaction/atom_facts.hpp"
#include "core/structure/structure_data.hpp"
#include "geom/moments/planar.hpp"
#include "spatial/model/finite.hpp"

namespace korvalin::analysis {

namespace {

// Depth counts the atoms on the path from the start, which is itself 1: a vertex at depth 7 may
// still reach an eighth atom, one at depth 8 is not expanded.
constexpr std::uint32_t kMaxDepth = 7;  // rings of at most 8 atoms

using Bits = std::vector<std::uint64_t>;

// Edge numbers run from 0 without gaps because they serve as bit positions in Bits. edge_number
// accepts the ends in either order and throws for a pair that is not an edge.
struct Subgraph {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> edges;  // (lower, higher) -> number
    std::vector<std::uint32_t> vertices;                                   // ascending
    std::map<std::uint32_t, std::vector<std::uint32_t>> neighbours;        // aromatic neighbours, ascending
    std::size_t edge_number(std::uint32_t a, std::uint32_t b) const { return edges.at(std::minmax(a, b)); }
};

// The smallest ring through the edge (a, b), as the atoms from b back to a;
// empty when none of at most 8 atoms exists.
std::vector<std::uint32_t> ring_through(const Subgraph& g, std::uint32_t a, std::uint32_t b) {
    // The start is its own parent, which marks it as visited. Breadth-first order makes the first
    // arrival at b a shortest one, so the search can stop there.
    std::map<std::uint32_t, std::uint32_t> parent{{a, a}};
    std::deque<std::pair<std::uint32_t, std::uint32_t>> queue{{a, 1}};
    while (!queue.empty()) {
        const auto [v, depth] = queue.front();
        queue.pop_front();
        if (depth > kMaxDepth) continue;
        for (const std::uint32_t w : g.neighbours.at(v)) {
            // Without this skip the edge itself would be the shortest path, giving a "ring" of two
            // atoms. Barring it forces the way round, so a ring has at least 3 atoms.
            if (v == a && w == b) continue;
            if (parent.contains(w)) continue;
            parent[w] = v;
            if (w == b) {
                std::vector<std::uint32_t> ring{b};
                // Parents lead back from v to a, so neighbours in the list are bonded, and the
                // barred edge (a, b) joins its two ends.
                for (std::uint32_t at = v; at != a; at = parent[at]) ring.push_back(at);
                ring.push_back(a);
                return ring;
            }
            queue.emplace_back(w, depth + 1);
        }
    }
    return {};
}

std::size_t lowest_bit(const Bits& bits) {
    for (std::size_t w = 0; w < bits.size(); ++w) {
        if (bits[w] != 0) return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits[w]));
    }
    return std::numeric_limits<std::size_t>::max();
}

bool has_bit(const Bits& bits, std::size_t k) { return (bits[k / 64] >> (k % 64)) & 1u; }

}  // namespace

std::expected<std::vector<AromaticRing>, geom::EigenError> aromatic_rings(const core::Structure& structure,
                                                                          double relative_tolerance,
                                                                          std::uint64_t maximum_sweeps,
                                                                          std::optional<std::uint32_t>* unplaced) {
    const core::StructureData& data = structure.data();
    if (!data.bonds.available()) return std::vector<AromaticRing>{};
    const core::BooleanColumn* aromatic = boolean_annotation(data, "aromatic");
    if (aromatic == nullptr) return std::vector<AromaticRing>{};
    const std::uint32_t n = data.atom_count();
    const core::BondAdjacency& adjacency = data.bonds.adjacency(n);
    // The annotation column may be shorter than the atom list; atoms past its end count as not
    // aromatic.
    const auto is_aromatic = [&](std::uint32_t atom) {
        return atom < aromatic->values.size() && flagged(aromatic, atom);
    };

    Subgraph g;
    std::vector<std::uint32_t> vertices;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!is_aromatic(i)) continue;
        for (const core::AtomIndex neighbour : adjacency.neighbours(i)) {
            const auto j = static_cast<std::uint32_t>(neighbour.index());
            if (!is_aromatic(j)) continue;
            g.neighbours[i].push_back(j);
            // A bond is met from both ends, and only the lower end numbers it. A repeated pair
            // leaves the map unchanged, so the numbering stays without gaps.
            if (j > i) {
                g.edges.emplace(std::pair(i, j), g.edges.size());
                vertices.push_back(i);
                vertices.push_back(j);
            }
        }
    }
    const std::size_t edge_count = g.edges.size();
    if (edge_count == 0) return std::vector<AromaticRing>{};
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    // Neighbours of vertices whose only aromatic neighbours are lower also
    // exist above; keep the lists ascending (adjacency order already is).

    std::map<std::pair<std::size_t, Bits>, std::vector<std::uint32_t>> candidates;
    const std::size_t words = (edge_count + 63) / 64;
    for (const auto& [edge, number] : g.edges) {
        std::vector<std::uint32_t> ring = ring_through(g, edge.first, edge.second);
        if (ring.empty()) continue;
        Bits bits(words, 0);
        // The modulo adds the closing edge from the last atom to the first. This must run before
        // the sort below, which destroys the order round the ring.
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const std::size_t e = g.edge_number(ring[k], ring[(k + 1) % ring.size()]);
            bits[e / 64] ^= std::uint64_t{1} << (e % 64);
        }
        const std::size_t size = ring.size();
        std::sort(ring.begin(), ring.end());
        // The key removes duplicates and orders by size. A lone six-membered ring is found once
        // from each of its 6 edges, with the same bits each time, and leaves one candidate.
        candidates.try_emplace(std::pair(size, std::move(bits)), std::move(ring));
    }

    // Cycle rank E - V + C.
    std::size_t components = 0;
    {
        std::map<std::uint32_t, bool> reached;
        for (const std::uint32_t start : vertices) {
            if (reached[start]) continue;
            ++components;
            std::vector<std::uint32_t> stack{start};
            reached[start] = true;
            while (!stack.empty()) {
                const std::uint32_t v = stack.back();
                stack.pop_back();
                for (const std::uint32_t w : g.neighbours[v]) {
                    if (!reached[w]) {
                        reached[w] = true;
                        stack.push_back(w);
                    }
                }
            }
        }
    }
    // The number of independent cycles. Two fused six-membered rings have 11 edges, 10 vertices
    // and 1 component, so the rank is 11 - 10 + 1 = 2.
    const std::size_t rank = edge_count - vertices.size() + components;

    std::vector<Bits> basis;
    std::vector<std::vector<std::uint32_t>> accepted;
    for (auto& [key, atoms] : candidates) {
        if (accepted.size() == rank) break;
        Bits reduced = key.second;
        // Gaussian elimination over bits, with each vector's lowest bit as its pivot. Insertion
        // order matters: a later vector was already cleared at the earlier pivots, so XORing it in
        // cannot set those bits again.
        for (const Bits& vector : basis) {
            if (has_bit(reduced, lowest_bit(vector))) {
                for (std::size_t w = 0; w < words; ++w) reduced[w] ^= vector[w];
            }
        }
        // Nothing left means the ring is the XOR of rings already kept, so it adds no independent
        // cycle.
        if (lowest_bit(reduced) == std::numeric_limits<std::size_t>::max()) continue;
        basis.push_back(std::move(reduced));
        accepted.push_back(atoms);
    }
    // Candidates came in order of size and edge bits; callers are promised the order of the atom
    // lists.
    std::sort(accepted.begin(), accepted.end());

    const AtomFacts facts(structure);
    if (unplaced != nullptr) {
        // Rings are ascending lists, so each ring's first unplaced atom is its
        // lowest; the lowest over all rings is the one to name.
        for (const std::vector<std::uint32_t>& atoms : accepted) {
            for (const std::uint32_t atom : atoms) {
                const auto p = atom < n ? facts.position(atom) : std::nullopt;
                if (p && spatial::is_finite(*p)) continue;
                spatial::keep_lowest(*unplaced, atom);
                break;
            }
        }
        // The optional must be empty on entry, since a value left in it would also end the call
        // here with no rings.
        if (*unplaced) return std::vector<AromaticRing>{};
    }
    // The sweep limit is clamped before narrowing: a plain cast would turn 4294967296 into 0,
    // whereas this gives 4294967295.
    const geom::EigenOptions fit{relative_tolerance, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                         maximum_sweeps, std::numeric_limits<std::uint32_t>::max()))};
    std::vector<AromaticRing> rings;
    for (std::vector<std::uint32_t>& atoms : accepted) {
        std::vector<geom::Position> points;
        bool complete = true;
        for (const std::uint32_t atom : atoms) {
            const auto p = atom < n ? facts.position(atom) : std::nullopt;
            if (!p) {
                complete = false;
                break;
            }
            points.push_back(*p);
        }
        if (!complete) continue;
        // Two outcomes are told apart: an error ends the whole call, while a fit that yields no
        // plane drops just this ring.
        auto plane = geom::best_fit_plane_with_options(points, fit);
        if (!plane) return std::unexpected(plane.error());
        if (!*plane) continue;
        // Read before the atom list is moved into the result, after which front() would no longer
        // be valid.
        const auto residue = facts.residue(atoms.front());
        if (!residue) continue;
        rings.push_back(AromaticRing{std::move(atoms), (*plane)->centre, (*plane)->normal, *residue});
    }
    return rings;
}

}  // namespace korvalin::analysis

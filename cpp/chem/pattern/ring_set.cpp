// Relevant rings: the rings that no sum of shorter rings gives, found for
// each biconnected block over its chains (`count_block`). A block whose
// shortest paths are too many to list takes the older road of Horton's
// candidates (`horton_block`): for every atom r and every bond (x, y) off
// r's breadth-first tree whose tree paths to r part at r, the ring of the
// two paths and the bond. Those hold a smallest set of smallest rings, but
// not every relevant ring where shortest paths tie (a ring whose arcs no
// tree follows), so that road may count fewer. Either way, taken by length,
// a ring counts when no sum of shorter rings gives it (elimination over
// GF(2) on the bond sets), and rings of one length are checked against the
// shorter ones only, so that equal rings which together depend on each other
// (the six faces of cubane) all count.

#include "chem/pattern/ring_set.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <span>
#include <unordered_set>
#include <utility>

namespace korvalin::chem::pattern {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Neighbour {
    std::size_t atom;
    std::size_t edge;  // local to the ring system
};

// Each atom's neighbours and the edges to them, in edge order.
std::vector<std::vector<Neighbour>> adjacency_of(std::size_t atoms,
                                                 const std::vector<std::pair<std::size_t, std::size_t>>& edges) {
    std::vector<std::vector<Neighbour>> adjacency(atoms);
    for (std::size_t k = 0; k < edges.size(); ++k) {
        adjacency[edges[k].first].push_back({edges[k].second, k});
        adjacency[edges[k].second].push_back({edges[k].first, k});
    }
    return adjacency;
}

// Bond (or chain) sets of one block's rings, one row of `words` words each,
// with their lengths.
struct Candidates {
    std::size_t words = 0;
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> lengths;

    std::size_t size() const noexcept { return lengths.size(); }
    const std::uint64_t* row(std::size_t k) const noexcept { return bits.data() + k * words; }
};

struct RowHash {
    const Candidates* c;
    std::size_t operator()(std::size_t k) const noexcept {
        std::uint64_t h = 0x9e3779b97f4a7c15ull ^ c->lengths[k];
        const std::uint64_t* r = c->row(k);
        for (std::size_t w = 0; w < c->words; ++w) h = (h ^ r[w]) * 0x100000001b3ull + (h >> 29);
        return static_cast<std::size_t>(h);
    }
};

struct RowEqual {
    const Candidates* c;
    bool operator()(std::size_t a, std::size_t b) const noexcept {
        return c->lengths[a] == c->lengths[b] && std::equal(c->row(a), c->row(a) + c->words, c->row(b));
    }
};

// A basis of bond sets in echelon form: rows_[p] has p as its highest bit.
class Basis {
public:
    explicit Basis(std::size_t words) : words_(words), pivot_(words * 64, kNone) {}

    std::size_t rank() const noexcept { return rank_; }

    // Reduces v by the basis in place; true when something is left.
    bool reduce(std::vector<std::uint64_t>& v) const {
        for (std::size_t w = words_; w-- > 0;) {
            while (v[w] != 0) {
                const std::size_t bit = w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(v[w]));
                const std::size_t p = pivot_[bit];
                if (p == kNone) return true;
                const std::uint64_t* r = rows_.data() + p * words_;
                for (std::size_t k = 0; k <= w; ++k) v[k] ^= r[k];
            }
        }
        return false;
    }

    // Adds v, which `reduce` has left nonzero.
    void add(const std::vector<std::uint64_t>& v) {
        std::size_t w = words_;
        while (w-- > 0 && v[w] == 0) {
        }
        const std::size_t bit = w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(v[w]));
        pivot_[bit] = rank_++;
        rows_.insert(rows_.end(), v.begin(), v.end());
    }

private:
    std::size_t words_;
    std::vector<std::size_t> pivot_;
    std::vector<std::uint64_t> rows_;
    std::size_t rank_ = 0;
};

// Counts the relevant rings of one biconnected block (its atoms, global
// indices, its edges as local atom pairs, the number of its independent
// rings and the adjacency `count_block` built of it) into `counts`, by
// Horton's candidates over the atoms (see the top of the file): the road for
// a block whose shortest paths are too many to list.
void horton_block(const std::vector<std::size_t>& members,
                  const std::vector<std::pair<std::size_t, std::size_t>>& local_edges, std::size_t cyclomatic,
                  std::vector<std::vector<Neighbour>> adjacency, std::vector<std::uint32_t>& counts) {
    const std::size_t v = members.size();
    const std::size_t e = local_edges.size();
    for (auto& row : adjacency) {
        std::sort(row.begin(), row.end(), [](const Neighbour& a, const Neighbour& b) { return a.atom < b.atom; });
    }

    Candidates c;
    c.words = (e + 63) / 64;
    std::unordered_set<std::size_t, RowHash, RowEqual> seen(64, RowHash{&c}, RowEqual{&c});
    std::vector<std::size_t> dist(v), parent_edge(v), parent(v), branch(v), queue;
    queue.reserve(v);
    for (std::size_t r = 0; r < v; ++r) {
        std::fill(dist.begin(), dist.end(), kNone);
        dist[r] = 0;
        parent_edge[r] = parent[r] = kNone;
        branch[r] = r;
        queue.assign(1, r);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::size_t x = queue[head];
            for (const Neighbour& n : adjacency[x]) {
                if (dist[n.atom] != kNone) continue;
                dist[n.atom] = dist[x] + 1;
                parent[n.atom] = x;
                parent_edge[n.atom] = n.edge;
                branch[n.atom] = x == r ? n.atom : branch[x];
                queue.push_back(n.atom);
            }
        }
        for (std::size_t k = 0; k < e; ++k) {
            const auto [x, y] = local_edges[k];
            if (parent_edge[x] == k || parent_edge[y] == k || branch[x] == branch[y]) continue;
            const std::size_t at = c.bits.size();
            c.bits.resize(at + c.words, 0);
            const auto set = [&](std::size_t edge) { c.bits[at + edge / 64] |= std::uint64_t{1} << (edge % 64); };
            set(k);
            for (std::size_t a = x; a != r; a = parent[a]) set(parent_edge[a]);
            for (std::size_t a = y; a != r; a = parent[a]) set(parent_edge[a]);
            c.lengths.push_back(static_cast<std::uint32_t>(dist[x] + dist[y] + 1));
            if (!seen.insert(c.size() - 1).second) {
                c.lengths.pop_back();
                c.bits.resize(at);
            }
        }
    }

    std::vector<std::size_t> by_length(c.size());
    std::iota(by_length.begin(), by_length.end(), std::size_t{0});
    std::stable_sort(by_length.begin(), by_length.end(),
                     [&](std::size_t a, std::size_t b) { return c.lengths[a] < c.lengths[b]; });
    Basis basis(c.words);
    std::vector<std::uint64_t> reduced(c.words);
    std::vector<std::size_t> group;
    std::vector<std::uint8_t> on(v);
    for (std::size_t start = 0; start < by_length.size() && basis.rank() < cyclomatic;) {
        std::size_t end = start;
        while (end < by_length.size() && c.lengths[by_length[end]] == c.lengths[by_length[start]]) ++end;
        // Against the shorter rings only.
        group.clear();
        for (std::size_t k = start; k < end; ++k) {
            const std::uint64_t* row = c.row(by_length[k]);
            reduced.assign(row, row + c.words);
            if (basis.reduce(reduced)) group.push_back(by_length[k]);
        }
        for (const std::size_t ring : group) {
            const std::uint64_t* row = c.row(ring);
            std::fill(on.begin(), on.end(), 0);
            for (std::size_t edge = 0; edge < e; ++edge) {
                if ((row[edge / 64] >> (edge % 64) & 1) == 0) continue;
                on[local_edges[edge].first] = on[local_edges[edge].second] = 1;
            }
            for (std::size_t a = 0; a < v; ++a) counts[members[a]] += on[a];
            reduced.assign(row, row + c.words);
            if (basis.reduce(reduced)) basis.add(reduced);
        }
        start = end;
    }
}

// A path of ring atoms between two branch atoms (three or more ring bonds)
// through atoms of two: in a cycle, all of it or none.
struct Chain {
    std::uint32_t a = 0, b = 0;  // its end nodes
    std::uint32_t weight = 0;    // its bonds
    std::uint32_t interior = 0;  // its inner atoms: interior_atoms[interior, interior + inner)
    std::uint32_t inner = 0;
};

// Paths listed for one family beyond which a block takes Horton's road.
constexpr std::size_t kMemberCap = 256;
// Nodes beyond which it does.
constexpr std::size_t kMostNodes = 2048;

// Counts the relevant rings of one biconnected block into `counts`: the
// rings that are no sum of shorter rings, each once.
//
// The chains of atoms of two ring bonds contract to weighted edges between
// the branch atoms (nodes), so the search runs over a few hundred nodes
// where a protein's ring system has thousands of atoms. A relevant ring C
// of length L holds, from each of its nodes r, its two arcs of at most L/2
// as shortest paths (else C is the sum of two shorter closed walks); so from
// its smallest node r, over the nodes from r up, C is one of the rings of a
// family: two shortest paths from r, vertex-disjoint but for r, closed by a
// chain on no shortest path (its far point inside the chain) or meeting at
// a node by two different chains (its far point that node). The rings of a
// family differ by closed walks of two shortest paths, shorter than L: they
// are all relevant or none, and one of them decides. Taken by length, a
// family counts when that ring is no sum of shorter ones (elimination over
// GF(2) on the chain sets, against the shorter families only), and then
// every ring of it counts, each distinct ring once.
void count_block(const std::vector<std::size_t>& members,
                 const std::vector<std::pair<std::size_t, std::size_t>>& local_edges,
                 std::vector<std::uint32_t>& counts) {
    const std::size_t v = members.size();
    const std::size_t e = local_edges.size();
    if (e + 1 <= v) return;  // a tree: no ring
    const std::size_t cyclomatic = e + 1 - v;
    std::vector<std::vector<Neighbour>> adjacency = adjacency_of(v, local_edges);
    std::vector<std::uint32_t> node_of(v, static_cast<std::uint32_t>(-1));
    std::vector<std::size_t> atom_of;
    for (std::size_t a = 0; a < v; ++a) {
        if (adjacency[a].size() >= 3) {
            node_of[a] = static_cast<std::uint32_t>(atom_of.size());
            atom_of.push_back(a);
        }
    }
    if (atom_of.empty()) {  // one plain ring
        for (const std::size_t a : members) ++counts[a];
        return;
    }
    // The chains, walked from each node along each bond not walked yet.
    std::vector<Chain> chains;
    std::vector<std::uint32_t> interior_atoms;
    {
        std::vector<std::uint8_t> walked(e, 0);
        for (const std::size_t u : atom_of) {
            for (const Neighbour& start : adjacency[u]) {
                if (walked[start.edge]) continue;
                walked[start.edge] = 1;
                Chain chain;
                chain.a = node_of[u];
                chain.interior = static_cast<std::uint32_t>(interior_atoms.size());
                chain.weight = 1;
                std::size_t at = start.atom, in = start.edge;
                while (node_of[at] == static_cast<std::uint32_t>(-1)) {
                    interior_atoms.push_back(static_cast<std::uint32_t>(at));
                    const Neighbour& next = adjacency[at][0].edge == in ? adjacency[at][1] : adjacency[at][0];
                    walked[next.edge] = 1;
                    in = next.edge;
                    at = next.atom;
                    ++chain.weight;
                }
                chain.b = node_of[at];
                chain.inner = static_cast<std::uint32_t>(interior_atoms.size()) - chain.interior;
                chains.push_back(chain);
            }
        }
    }
    const std::size_t m = atom_of.size();
    const std::size_t c = chains.size();
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> links(m);  // (other node, chain)
    for (std::size_t k = 0; k < c; ++k) {
        links[chains[k].a].emplace_back(chains[k].b, static_cast<std::uint32_t>(k));
        links[chains[k].b].emplace_back(chains[k].a, static_cast<std::uint32_t>(k));
    }
    const auto other_end = [&](std::uint32_t k, std::uint32_t x) {
        return chains[k].a == x ? chains[k].b : chains[k].a;
    };

    // Past this many nodes the table of distances from every node would be
    // large: such a block takes Horton's road.
    if (m > kMostNodes) {
        horton_block(members, local_edges, cyclomatic, std::move(adjacency), counts);
        return;
    }
    // Shortest paths from each node r over the nodes from r up, and the
    // families they give, as their length and what closes them; their rings
    // are listed only when the search reaches their length.
    constexpr std::uint32_t kFar = static_cast<std::uint32_t>(-1);
    struct Family {
        std::uint32_t length;
        std::uint32_t root;
        std::uint32_t first, second;  // the closing chain (second: kFar), or the two chains meeting at `meet`
        std::uint32_t meet;
    };
    std::vector<Family> families;
    std::vector<std::uint32_t> dist(m * m, kFar);
    {
        // Distances are whole bond counts: a ring of buckets, one per
        // distance modulo the longest chain plus one, takes nodes in order.
        std::uint32_t longest = 1;
        for (const Chain& chain : chains) longest = std::max(longest, chain.weight);
        std::vector<std::vector<std::uint32_t>> buckets(longest + 1);
        std::vector<std::uint32_t> reached, in, branch(m, kFar);
        constexpr std::uint32_t kMixed = kFar - 1;
        for (std::uint32_t r = 0; r < m; ++r) {
            std::uint32_t* d = dist.data() + static_cast<std::size_t>(r) * m;
            reached.clear();
            d[r] = 0;
            buckets[0].push_back(r);
            for (std::size_t at = 0, pending = 1; pending > 0; ++at) {
                std::vector<std::uint32_t>& bucket = buckets[at % buckets.size()];
                for (std::size_t i = 0; i < bucket.size(); ++i) {
                    const std::uint32_t x = bucket[i];
                    --pending;
                    if (d[x] != at) continue;  // reached sooner
                    reached.push_back(x);
                    for (const auto& [y, k] : links[x]) {
                        if (y < r) continue;
                        const std::uint32_t through = static_cast<std::uint32_t>(at) + chains[k].weight;
                        if (through < d[y]) {
                            d[y] = through;
                            buckets[through % buckets.size()].push_back(y);
                            ++pending;
                        }
                    }
                }
                bucket.clear();
            }
            // The chain every shortest path to a node leaves r by (kFar at
            // r, kMixed where they leave by several): two sides that leave
            // by the same chain share it, and no ring of theirs is simple.
            for (const std::uint32_t x : reached) {
                if (x == r) {
                    branch[x] = kFar;
                    continue;
                }
                std::uint32_t first = kFar;
                for (const auto& [y, k] : links[x]) {
                    if (y < r || d[y] == kFar || d[y] + chains[k].weight != d[x]) continue;
                    const std::uint32_t by = y == r ? k : branch[y];
                    first = first == kFar || first == by ? by : kMixed;
                }
                branch[x] = first;
            }
            const auto apart = [&](std::uint32_t a, std::uint32_t b) {
                return branch[a] == kFar || branch[b] == kFar || branch[a] != branch[b] || branch[a] == kMixed;
            };
            for (const std::uint32_t x : reached) {
                in.clear();
                for (const auto& [y, k] : links[x]) {
                    if (y < r || d[y] == kFar) continue;
                    const std::uint32_t w = chains[k].weight;
                    // A chain on no shortest path closes a ring (taken from
                    // its lower end; parallel chains each close their own).
                    if (x < y && d[x] + w > d[y] && d[y] + w > d[x] && apart(x, y)) {
                        families.push_back({d[x] + w + d[y], r, k, kFar, kFar});
                    }
                    if (d[y] + w == d[x]) in.push_back(k);
                }
                for (std::size_t i = 0; i < in.size(); ++i) {
                    for (std::size_t j = i + 1; j < in.size(); ++j) {
                        const std::uint32_t p = other_end(in[i], x), q = other_end(in[j], x);
                        if (p == r || q == r || (p != q && apart(p, q)))
                            families.push_back({2 * d[x], r, in[i], in[j], x});
                    }
                }
            }
        }
    }
    std::stable_sort(families.begin(), families.end(),
                     [](const Family& a, const Family& b) { return a.length < b.length; });

    // The rings of a family, as chain sets: every pair of shortest paths from
    // its root to the ends of what closes it that share no node but the root.
    Candidates rings;
    rings.words = (c + 63) / 64;
    std::vector<std::uint32_t> paths, path;  // paths: flat, each ended by kFar
    const auto paths_to = [&](std::uint32_t r, std::uint32_t x) {
        const std::uint32_t* d = dist.data() + static_cast<std::size_t>(r) * m;
        paths.clear();
        path.clear();
        std::size_t listed = 0;
        bool within = true;
        const auto walk = [&](auto&& self, std::uint32_t at) -> void {
            if (!within) return;
            if (at == r) {
                if (++listed > kMemberCap) {
                    within = false;
                    return;
                }
                paths.insert(paths.end(), path.begin(), path.end());
                paths.push_back(kFar);
                return;
            }
            for (const auto& [y, k] : links[at]) {
                if (y < r || d[y] == kFar || d[y] + chains[k].weight != d[at]) continue;
                path.push_back(k);
                self(self, y);
                path.pop_back();
            }
        };
        walk(walk, x);
        return within;
    };
    std::vector<std::uint32_t> side_a, side_b;
    std::vector<std::uint32_t> seen_node(m, 0);
    std::uint32_t seen_clock = 0;
    // Lists the rings of family f; false when its paths are too many.
    const auto list_rings = [&](const Family& f) {
        const std::uint32_t r = f.root;
        std::uint32_t from_a, from_b;
        if (f.second == kFar) {
            from_a = chains[f.first].a;
            from_b = chains[f.first].b;
        } else {
            from_a = other_end(f.first, f.meet);
            from_b = other_end(f.second, f.meet);
        }
        if (!paths_to(r, from_a)) return false;
        side_a = paths;
        if (!paths_to(r, from_b)) return false;
        side_b = paths;
        std::size_t listed = 0;
        for (std::size_t i = 0; i < side_a.size(); ++i) {
            const std::size_t i_end =
                std::find(side_a.begin() + static_cast<std::ptrdiff_t>(i), side_a.end(), kFar) - side_a.begin();
            for (std::size_t j = 0; j < side_b.size(); ++j) {
                const std::size_t j_end =
                    std::find(side_b.begin() + static_cast<std::ptrdiff_t>(j), side_b.end(), kFar) - side_b.begin();
                if (++listed > kMemberCap) return false;
                // The sides share no node but the root.
                ++seen_clock;
                std::uint32_t at = from_a;
                for (std::size_t q = i; q < i_end; ++q) {
                    seen_node[at] = seen_clock;
                    at = other_end(side_a[q], at);
                }
                bool simple = true;
                at = from_b;
                for (std::size_t q = j; q < j_end && simple; ++q) {
                    simple = at == r || seen_node[at] != seen_clock;
                    at = other_end(side_b[q], at);
                }
                simple = simple && (from_b == r || seen_node[from_b] != seen_clock);
                if (simple) {
                    const std::size_t row = rings.bits.size();
                    rings.bits.resize(row + rings.words, 0);
                    const auto set = [&](std::uint32_t k) { rings.bits[row + k / 64] |= std::uint64_t{1} << (k % 64); };
                    for (std::size_t q = i; q < i_end; ++q) set(side_a[q]);
                    for (std::size_t q = j; q < j_end; ++q) set(side_b[q]);
                    set(f.first);
                    if (f.second != kFar) set(f.second);
                    rings.lengths.push_back(f.length);
                }
                j = j_end;
            }
            i = i_end;
        }
        return true;
    };

    Basis basis(rings.words);
    std::vector<std::uint64_t> reduced(rings.words);
    std::vector<std::pair<std::size_t, std::size_t>> group;  // ranges of rings of the families that count
    std::unordered_set<std::size_t, RowHash, RowEqual> counted(64, RowHash{&rings}, RowEqual{&rings});
    std::vector<std::uint32_t> on(m, 0);  // by node
    std::uint32_t ring_clock = 0;
    std::vector<std::uint32_t> block_counts(v, 0);
    bool horton_fallback = false;
    for (std::size_t start = 0; start < families.size() && basis.rank() < cyclomatic;) {
        std::size_t end = start;
        while (end < families.size() && families[end].length == families[start].length) ++end;
        group.clear();
        for (std::size_t f = start; f < end; ++f) {
            const std::size_t first = rings.size();
            if (!list_rings(families[f])) {
                horton_fallback = true;
                break;
            }
            if (rings.size() == first) continue;  // no ring of it is simple
            const std::uint64_t* row = rings.row(first);
            reduced.assign(row, row + rings.words);
            if (basis.reduce(reduced)) group.emplace_back(first, rings.size());
        }
        if (horton_fallback) break;
        for (const auto& [first, last] : group) {
            for (std::size_t q = first; q < last; ++q) {
                if (!counted.insert(q).second) continue;
                // Its chains' inner atoms once each, its nodes once each.
                ++ring_clock;
                const std::uint64_t* row = rings.row(q);
                for (std::size_t w = 0; w < rings.words; ++w) {
                    for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1) {
                        const Chain& chain = chains[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
                        for (std::uint32_t i = 0; i < chain.inner; ++i)
                            ++block_counts[interior_atoms[chain.interior + i]];
                        for (const std::uint32_t node : {chain.a, chain.b}) {
                            if (on[node] == ring_clock) continue;
                            on[node] = ring_clock;
                            ++block_counts[atom_of[node]];
                        }
                    }
                }
            }
            const std::uint64_t* row = rings.row(first);
            reduced.assign(row, row + rings.words);
            if (basis.reduce(reduced)) basis.add(reduced);
        }
        start = end;
    }
    if (horton_fallback) {
        horton_block(members, local_edges, cyclomatic, std::move(adjacency), counts);
        return;
    }
    for (std::size_t a = 0; a < v; ++a) counts[members[a]] += block_counts[a];
}

// Counts the relevant rings of one ring system (its atoms, global indices,
// and its edges as local atom pairs) into `counts`, block by block. Every
// cycle lies in one biconnected block, and the blocks' bond sets are
// disjoint, so a ring is a sum of shorter rings exactly when it is one of
// shorter rings of its own block: the relevant rings of a system are those
// of its blocks. (A haem tied into a protein chain by its iron and thioether
// bonds closes rings through the chain: such a system may be one block of
// a thousand atoms, most of them on chains.)
void count_system(const std::vector<std::size_t>& members,
                  const std::vector<std::pair<std::size_t, std::size_t>>& local_edges,
                  std::vector<std::uint32_t>& counts) {
    const std::size_t v = members.size();
    const std::size_t e = local_edges.size();
    if (e + 1 <= v) return;  // a tree: no ring
    std::vector<std::vector<Neighbour>> adjacency = adjacency_of(v, local_edges);
    // Biconnected blocks by depth-first search with an edge stack (explicit
    // frames: a ring system may hold thousands of atoms).
    std::vector<std::size_t> block_of(e, kNone);
    std::size_t blocks = 0;
    {
        std::vector<std::size_t> order(v, kNone), low(v, 0), edge_stack;
        struct Frame {
            std::size_t atom;
            std::size_t in;    // the edge it was entered by
            std::size_t next;  // the adjacency entry to look at next
        };
        std::vector<Frame> frames;
        std::size_t clock = 0;
        for (std::size_t root = 0; root < v; ++root) {
            if (order[root] != kNone) continue;
            order[root] = low[root] = clock++;
            frames.push_back({root, kNone, 0});
            while (!frames.empty()) {
                Frame& f = frames.back();
                if (f.next < adjacency[f.atom].size()) {
                    const Neighbour n = adjacency[f.atom][f.next++];
                    if (n.edge == f.in) continue;
                    if (order[n.atom] == kNone) {
                        edge_stack.push_back(n.edge);
                        order[n.atom] = low[n.atom] = clock++;
                        frames.push_back({n.atom, n.edge, 0});
                    } else if (order[n.atom] < order[f.atom]) {
                        edge_stack.push_back(n.edge);  // a back edge
                        low[f.atom] = std::min(low[f.atom], order[n.atom]);
                    }
                    continue;
                }
                const Frame done = f;
                frames.pop_back();
                if (frames.empty()) break;
                const std::size_t parent = frames.back().atom;
                low[parent] = std::min(low[parent], low[done.atom]);
                if (low[done.atom] >= order[parent]) {
                    // parent separates done's subtree: the edges from `in` on
                    // make one block.
                    std::size_t edge;
                    do {
                        edge = edge_stack.back();
                        edge_stack.pop_back();
                        block_of[edge] = blocks;
                    } while (edge != done.in);
                    ++blocks;
                }
            }
        }
    }
    if (blocks <= 1) {
        count_block(members, local_edges, counts);
        return;
    }
    std::vector<std::vector<std::size_t>> block_edges(blocks);
    for (std::size_t k = 0; k < e; ++k) block_edges[block_of[k]].push_back(k);
    std::vector<std::size_t> local(v, kNone), atoms;
    std::vector<std::size_t> block_members;
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    for (const std::vector<std::size_t>& ks : block_edges) {
        if (ks.size() < 3) continue;  // a bridge (or a pair bonded twice): no ring
        atoms.clear();
        for (const std::size_t k : ks) {
            atoms.push_back(local_edges[k].first);
            atoms.push_back(local_edges[k].second);
        }
        std::sort(atoms.begin(), atoms.end());
        atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
        block_members.clear();
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            local[atoms[i]] = i;
            block_members.push_back(members[atoms[i]]);
        }
        edges.clear();
        for (const std::size_t k : ks) edges.emplace_back(local[local_edges[k].first], local[local_edges[k].second]);
        count_block(block_members, edges, counts);
    }
}

}  // namespace

std::vector<std::uint32_t> smallest_ring_counts(std::size_t atoms,
                                                const std::vector<std::pair<std::size_t, std::size_t>>& edges) {
    std::vector<std::uint32_t> counts(atoms, 0);
    // Ring systems: the atoms the edges join, by union-find.
    std::vector<std::size_t> label(atoms);
    std::iota(label.begin(), label.end(), std::size_t{0});
    const auto find = [&](std::size_t a) {
        while (label[a] != a) a = label[a] = label[label[a]];
        return a;
    };
    for (const auto& [a, b] : edges) {
        const std::size_t x = find(a), y = find(b);
        if (x != y) label[std::max(x, y)] = std::min(x, y);
    }
    std::vector<std::size_t> local(atoms, kNone);
    std::vector<std::vector<std::size_t>> members;
    std::vector<std::size_t> system_of(atoms, kNone);
    for (const auto& [a, b] : edges) {
        for (const std::size_t x : {a, b}) {
            if (local[x] != kNone) continue;
            const std::size_t root = find(x);
            if (system_of[root] == kNone) {
                system_of[root] = members.size();
                members.emplace_back();
            }
            auto& m = members[system_of[root]];
            local[x] = m.size();
            m.push_back(x);
        }
    }
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> system_edges(members.size());
    for (const auto& [a, b] : edges) system_edges[system_of[find(a)]].emplace_back(local[a], local[b]);
    for (std::size_t s = 0; s < members.size(); ++s) count_system(members[s], system_edges[s], counts);
    return counts;
}

}  // namespace korvalin::chem::pattern

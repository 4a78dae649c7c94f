// Relevant rings by Horton's candidates: for every ring system, every atom r
// and every bond (x, y) off r's breadth-first tree whose tree paths to r part
// at r, the ring of the two paths and the bond. The candidates hold a
// smallest set of smallest rings; taken by length, a candidate counts when
// no sum of shorter rings gives it (elimination over GF(2) on the bond
// sets), and candidates of one length are checked against the shorter ones
// only, so that equal rings which together depend on each other (the six
// faces of cubane) all count.

#include "chem/pattern/ring_set.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <unordered_set>

namespace korvalin::chem::pattern {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Neighbour {
    std::size_t atom;
    std::size_t edge;  // local to the ring system
};

// Bond sets of one ring system's candidate rings, one row of `words` words
// each, with their lengths.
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

// Counts the relevant rings of one ring system (its atoms, global indices,
// and its edges as local atom pairs) into `counts`.
void count_system(const std::vector<std::size_t>& members,
                  const std::vector<std::pair<std::size_t, std::size_t>>& local_edges,
                  std::vector<std::uint32_t>& counts) {
    const std::size_t v = members.size();
    const std::size_t e = local_edges.size();
    if (e + 1 <= v) return;  // a tree: no ring
    const std::size_t cyclomatic = e + 1 - v;
    std::vector<std::vector<Neighbour>> adjacency(v);
    for (std::size_t k = 0; k < e; ++k) {
        adjacency[local_edges[k].first].push_back({local_edges[k].second, k});
        adjacency[local_edges[k].second].push_back({local_edges[k].first, k});
    }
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

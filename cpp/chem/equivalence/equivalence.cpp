// Automorphisms and equivalence classes by colour refinement and a
// depth-first search that maps the most constrained atom first.

#include "chem/equivalence/equivalence.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

namespace korvalin::chem::equivalence {
namespace {

constexpr std::uint32_t kUnmapped = 0xFFFFFFFFU;
// Graphs up to this many atoms keep their labels in an atoms x atoms table.
constexpr std::size_t kDenseAtoms = 512;

struct Mapping {
    std::vector<std::uint32_t> forward;
    std::vector<std::uint32_t> inverse;
    std::size_t mapped = 0;

    explicit Mapping(std::size_t n) : forward(n, kUnmapped), inverse(n, kUnmapped) {}
    void set(std::uint32_t s, std::uint32_t t) {
        forward[s] = t;
        inverse[t] = s;
        ++mapped;
    }
    void clear(std::uint32_t s) {
        inverse[forward[s]] = kUnmapped;
        forward[s] = kUnmapped;
        --mapped;
    }
    void clear_all() {
        std::fill(forward.begin(), forward.end(), kUnmapped);
        std::fill(inverse.begin(), inverse.end(), kUnmapped);
        mapped = 0;
    }
};

class Graph {
public:
    explicit Graph(const Component& component) {
        const auto atoms = component.atom_list();
        const std::size_t n = atoms.size();
        labels_.resize(n);
        // Identifier to atom in an open-addressing table; a repeated
        // identifier names the last atom that carries it.
        std::size_t slots = 16;
        while (slots < 2 * n) slots *= 2;
        std::vector<std::uint32_t> table(slots, kUnmapped);
        const std::hash<std::string_view> hash;
        const auto slot_of = [&](std::string_view id) {
            std::size_t h = hash(id) & (slots - 1);
            while (table[h] != kUnmapped && atoms[table[h]].atom_id != id) h = (h + 1) & (slots - 1);
            return h;
        };
        for (std::uint32_t i = 0; i < n; ++i) {
            labels_[i] = atoms[i].element.atomic_number();
            table[slot_of(atoms[i].atom_id)] = i;
        }
        const auto atom_named = [&](std::string_view id) -> std::optional<std::uint32_t> {
            const std::uint32_t found = table[slot_of(id)];
            if (found == kUnmapped) return std::nullopt;
            return found;
        };
        // Every bond both ways, in bond order; of two bonds joining one pair
        // the later one's label stands.
        struct Edge {
            std::uint32_t a;
            std::uint32_t b;
            std::uint32_t order;
            std::uint8_t label;
        };
        std::vector<Edge> edges;
        std::uint32_t order = 0;
        for (const ComponentBond& bond : component.bond_list()) {
            const auto a = atom_named(bond.atom_id_1);
            const auto b = atom_named(bond.atom_id_2);
            if (!a || !b) continue;
            const std::uint8_t label =
                bond.aromatic ? std::uint8_t{5} : static_cast<std::uint8_t>(static_cast<std::uint8_t>(bond.order) + 1);
            edges.push_back({*a, *b, order, label});
            edges.push_back({*b, *a, order, label});
            ++order;
        }
        std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
            return std::tie(x.a, x.b, x.order) < std::tie(y.a, y.b, y.order);
        });
        row_start_.assign(n + 1, 0);
        for (std::size_t k = 0; k < edges.size(); ++k) {
            if (k + 1 < edges.size() && edges[k + 1].a == edges[k].a && edges[k + 1].b == edges[k].b) continue;
            neighbours_.push_back({edges[k].b, edges[k].label});
            ++row_start_[edges[k].a + 1];
        }
        for (std::size_t a = 0; a < n; ++a) row_start_[a + 1] += row_start_[a];
        // Labels of a small graph in a table, for constant-time lookups.
        if (n <= kDenseAtoms) {
            dense_.assign(n * n, 0);
            for (std::size_t a = 0; a < n; ++a) {
                for (const Neighbour& b : neighbours(static_cast<std::uint32_t>(a))) dense_[a * n + b.atom] = b.label;
            }
        }
        refine_colours();
    }

    std::size_t size() const noexcept { return labels_.size(); }
    std::uint32_t colour(std::uint32_t atom) const noexcept { return colours_[atom]; }

    // The label of the edge a-b, 0 when there is none.
    std::uint8_t label(std::uint32_t a, std::uint32_t b) const noexcept {
        if (!dense_.empty()) return dense_[static_cast<std::size_t>(a) * size() + b];
        const auto row = neighbours(a);
        const auto it =
            std::lower_bound(row.begin(), row.end(), b, [](const Neighbour& x, std::uint32_t v) { return x.atom < v; });
        return it != row.end() && it->atom == b ? it->label : 0;
    }

    // Runs the depth-first search from `m`; `complete` sees each complete
    // mapping and ends the search by returning true. Returns whether it
    // did; `m` then holds the mapping that ended it.
    //
    // An atom alone in its stable colour can only be its own image, so it is
    // forced from the start: those atoms are mapped onto themselves first
    // (a clash there is a dead end), which leaves the search to branch over
    // the atoms that have company, in the same order as before.
    template <typename OnComplete>
    bool search(Mapping& m, OnComplete&& complete) const {
        for (const std::uint32_t s : alone_) {
            if (m.forward[s] != kUnmapped) continue;
            if (m.inverse[s] != kUnmapped || !agrees(m, s, s)) return false;
            m.set(s, s);
        }
        if (m.mapped == size()) return complete(m);
        // The candidates of every open frame, one after another.
        struct Frame {
            std::uint32_t atom;
            std::size_t begin;
            std::size_t end;
            std::size_t next;
        };
        std::vector<Frame> stack;
        std::vector<std::uint32_t> pool;
        Scratch scratch;
        const auto open = [&](std::uint32_t last) {
            const std::size_t begin = pool.size();
            const auto atom = next_candidates(m, scratch, pool, last);
            if (atom) stack.push_back({*atom, begin, pool.size(), begin});
        };
        open(last_mapped(m));
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next > f.begin && m.forward[f.atom] != kUnmapped) m.clear(f.atom);
            if (f.next == f.end) {
                pool.resize(f.begin);
                stack.pop_back();
                continue;
            }
            const std::uint32_t atom = f.atom;
            m.set(atom, pool[f.next++]);
            if (m.mapped == size()) {
                if (complete(m)) return true;
                continue;
            }
            open(atom);
        }
        return false;
    }

    // Some mapped atom of `m` (the highest), or none.
    std::uint32_t last_mapped(const Mapping& m) const noexcept {
        for (std::size_t s = size(); s-- > 0;) {
            if (m.forward[s] != kUnmapped) return static_cast<std::uint32_t>(s);
        }
        return kUnmapped;
    }

    // Whether some automorphism continues `m`; the first one found is left
    // in `m`.
    bool extend(Mapping& m) const {
        return search(m, [](const Mapping&) { return true; });
    }

private:
    struct Neighbour {
        std::uint32_t atom;
        std::uint8_t label;
    };

    struct Scratch {
        std::vector<std::uint32_t> images;
        std::vector<std::uint32_t> best;
    };

    std::span<const Neighbour> neighbours(std::uint32_t a) const noexcept {
        return {neighbours_.data() + row_start_[a], neighbours_.data() + row_start_[a + 1]};
    }

    // The atoms of one stable colour, ascending.
    std::span<const std::uint32_t> members_of(std::uint32_t colour) const noexcept {
        return {members_.data() + member_start_[colour], members_.data() + member_start_[colour + 1]};
    }

    // The unmapped atom with the fewest candidate images, its images
    // appended to `out`; none at a dead end (nothing appended) or when every
    // atom is mapped. Only atoms of the same stable colour can be images, so
    // each atom looks through its colour's members (ascending) rather than
    // through every atom.
    //
    // The first atom with a single image is taken at once: no later atom
    // has fewer unless it has none, and an atom without images keeps none
    // however the mapping grows, so that branch ends without a complete
    // mapping all the same: the mappings found, and their order, are those
    // of the full scan.
    //
    // Atoms next to the one mapped last (`last`, when there is one) are
    // looked at first, as they are the ones its mapping may have forced:
    // which of several forced atoms is mapped first makes no difference, as
    // each stays forced (or dead) until it is mapped, and the search only
    // branches once none is left.
    std::optional<std::uint32_t> next_candidates(const Mapping& m, Scratch& scratch, std::vector<std::uint32_t>& out,
                                                 std::uint32_t last) const {
        if (last != kUnmapped) {
            for (const Neighbour& near : neighbours(last)) {
                const std::uint32_t s = near.atom;
                if (m.forward[s] != kUnmapped) continue;
                std::vector<std::uint32_t>& images = scratch.images;
                images.clear();
                for (const std::uint32_t t : members_of(colours_[s])) {
                    if (m.inverse[t] == kUnmapped && agrees(m, s, t)) {
                        images.push_back(t);
                        if (images.size() > 1) break;
                    }
                }
                if (images.empty()) return std::nullopt;
                if (images.size() == 1) {
                    out.push_back(images.front());
                    return s;
                }
            }
        }
        std::optional<std::uint32_t> best;
        for (std::uint32_t s = 0; s < size(); ++s) {
            if (m.forward[s] != kUnmapped) continue;
            std::vector<std::uint32_t>& images = scratch.images;
            images.clear();
            const std::size_t enough = best ? scratch.best.size() : static_cast<std::size_t>(-1);
            for (const std::uint32_t t : members_of(colours_[s])) {
                if (m.inverse[t] == kUnmapped && agrees(m, s, t)) {
                    images.push_back(t);
                    if (images.size() >= enough) break;  // no better than the best so far
                }
            }
            if (images.empty()) return std::nullopt;
            if (!best || images.size() < scratch.best.size()) {
                best = s;
                std::swap(scratch.best, images);
                if (scratch.best.size() == 1) break;
            }
        }
        if (best) out.insert(out.end(), scratch.best.begin(), scratch.best.end());
        return best;
    }

    // Every mapped pair (f -> g) sees the same label from s as from t; only
    // neighbours can carry a label, so both neighbour lists cover it.
    bool agrees(const Mapping& m, std::uint32_t s, std::uint32_t t) const {
        for (const Neighbour& f : neighbours(s)) {
            const std::uint32_t g = m.forward[f.atom];
            if (g != kUnmapped && label(t, g) != f.label) return false;
        }
        for (const Neighbour& g : neighbours(t)) {
            const std::uint32_t f = m.inverse[g.atom];
            if (f != kUnmapped && label(s, f) != g.label) return false;
        }
        return label(s, s) == label(t, t);  // a loop maps onto a loop
    }

    // Colour refinement: each round gives every atom the rank of (its
    // colour, its neighbours' (label, colour) pairs sorted), until no class
    // splits. The signatures live in one flat array; only the partition
    // matters to the search, and it is the coarsest stable one whatever the
    // order of work.
    void refine_colours() {
        const std::size_t n = size();
        colours_.assign(labels_.begin(), labels_.end());
        std::vector<std::uint64_t> signature(neighbours_.size());
        std::vector<std::uint32_t> order(n);
        std::vector<std::uint32_t> next(n);
        const auto signature_of = [&](std::uint32_t a) {
            return std::span<const std::uint64_t>(signature.data() + row_start_[a],
                                                  signature.data() + row_start_[a + 1]);
        };
        while (true) {
            for (std::uint32_t a = 0; a < n; ++a) {
                std::uint64_t* sig = signature.data() + row_start_[a];
                std::size_t k = 0;
                for (const Neighbour& b : neighbours(a)) {
                    sig[k++] = (std::uint64_t{b.label} << 32) | colours_[b.atom];
                }
                std::sort(sig, sig + k);
            }
            for (std::uint32_t a = 0; a < n; ++a) order[a] = a;
            std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
                if (colours_[x] != colours_[y]) return colours_[x] < colours_[y];
                const auto sx = signature_of(x), sy = signature_of(y);
                return std::lexicographical_compare(sx.begin(), sx.end(), sy.begin(), sy.end());
            });
            bool changed = false;
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint32_t a = order[k];
                if (k == 0) {
                    next[a] = 0;
                } else {
                    const std::uint32_t p = order[k - 1];
                    const auto sa = signature_of(a), sp = signature_of(p);
                    const bool same =
                        colours_[a] == colours_[p] && std::equal(sa.begin(), sa.end(), sp.begin(), sp.end());
                    next[a] = same ? next[p] : next[p] + 1;
                }
            }
            for (std::size_t a = 0; a < n; ++a) changed = changed || next[a] != colours_[a];
            if (!changed) break;
            colours_.swap(next);
        }
        // The stable colours are dense ranks: list each colour's atoms.
        const std::uint32_t colours = n == 0 ? 0 : *std::max_element(colours_.begin(), colours_.end()) + 1;
        member_start_.assign(colours + 1, 0);
        for (const std::uint32_t c : colours_) ++member_start_[c + 1];
        for (std::uint32_t c = 0; c < colours; ++c) member_start_[c + 1] += member_start_[c];
        members_.resize(n);
        std::vector<std::uint32_t> fill(member_start_.begin(), member_start_.end() - 1);
        for (std::uint32_t a = 0; a < n; ++a) members_[fill[colours_[a]]++] = a;
        for (std::uint32_t a = 0; a < n; ++a) {
            if (member_start_[colours_[a] + 1] - member_start_[colours_[a]] == 1) alone_.push_back(a);
        }
    }

    std::vector<std::uint8_t> labels_;
    std::vector<std::size_t> row_start_;
    std::vector<Neighbour> neighbours_;  // each atom's row ascending by atom
    std::vector<std::uint32_t> colours_;
    std::vector<std::uint32_t> member_start_;
    std::vector<std::uint32_t> members_;
    std::vector<std::uint32_t> alone_;  // atoms alone in their colour, ascending
    std::vector<std::uint8_t> dense_;   // labels by (a, b) for small graphs
};

}  // namespace

std::expected<std::vector<Automorphism>, AutomorphismLimitExceeded> automorphisms(const Component& component,
                                                                                  std::size_t limit) {
    const Graph graph(component);
    Mapping m(graph.size());
    std::vector<Automorphism> found;
    bool exceeded = false;
    graph.search(m, [&](const Mapping& complete) {
        if (found.size() == limit) {
            exceeded = true;
            return true;
        }
        found.push_back(complete.forward);
        return false;
    });
    if (exceeded) return std::unexpected(AutomorphismLimitExceeded{limit});
    return found;
}

std::shared_ptr<const EquivalenceClasses> equivalence_classes(const Component& component) {
    const Graph graph(component);
    const auto n = static_cast<std::uint32_t>(graph.size());
    std::vector<std::uint32_t> parent(n);
    for (std::uint32_t a = 0; a < n; ++a) parent[a] = a;
    const auto root = [&](std::uint32_t a) {
        while (parent[a] != a) a = parent[a];
        return a;
    };
    Mapping start(n);
    for (std::uint32_t m = 0; m < n; ++m) {
        for (std::uint32_t i = m + 1; i < n; ++i) {
            if (graph.colour(m) != graph.colour(i)) continue;
            if (root(m) == root(i)) continue;  // already known to be exchanged
            start.clear_all();
            start.set(m, i);
            if (!graph.extend(start)) continue;
            // The automorphism found exchanges every atom with its image:
            // join all of them, which also joins m and i.
            for (std::uint32_t a = 0; a < n; ++a) {
                const std::uint32_t ra = root(a);
                const std::uint32_t rb = root(start.forward[a]);
                if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
            }
        }
    }
    auto result = std::make_shared<EquivalenceClasses>();
    result->class_of.resize(n);
    // Roots are the smallest members, so classes come in order of first
    // member when atoms are walked in ascending order.
    std::vector<std::uint32_t> position(n, kUnmapped);
    for (std::uint32_t a = 0; a < n; ++a) {
        const std::uint32_t r = root(a);
        if (position[r] == kUnmapped) {
            position[r] = static_cast<std::uint32_t>(result->classes.size());
            result->classes.emplace_back();
        }
        result->classes[position[r]].push_back(a);
        result->class_of[a] = position[r];
    }
    return result;
}

}  // namespace korvalin::chem::equivalence

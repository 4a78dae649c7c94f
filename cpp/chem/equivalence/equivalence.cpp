// Automorphisms and equivalence classes by colour refinement and a
// depth-first search that maps the most constrained atom first.

#include "chem/equivalence/equivalence.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace korvalin::chem::equivalence {
namespace {

constexpr std::uint32_t kUnmapped = 0xFFFFFFFFU;

struct Neighbour {
    std::uint32_t atom;
    std::uint8_t label;
};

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
};

class Graph {
public:
    explicit Graph(const Component& component) {
        const auto atoms = component.atom_list();
        const std::size_t n = atoms.size();
        labels_.resize(n);
        std::map<std::string_view, std::uint32_t> index;
        for (std::uint32_t i = 0; i < n; ++i) {
            labels_[i] = atoms[i].element.atomic_number();
            index[atoms[i].atom_id] = i;  // a repeated identifier names the last atom
        }
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint8_t> edges;
        for (const ComponentBond& bond : component.bond_list()) {
            const auto a = index.find(bond.atom_id_1);
            const auto b = index.find(bond.atom_id_2);
            if (a == index.end() || b == index.end()) continue;
            const std::uint8_t label =
                bond.aromatic ? std::uint8_t{5} : static_cast<std::uint8_t>(static_cast<std::uint8_t>(bond.order) + 1);
            edges[{a->second, b->second}] = label;
            edges[{b->second, a->second}] = label;
        }
        neighbours_.resize(n);
        for (const auto& [pair, label] : edges) neighbours_[pair.first].push_back({pair.second, label});
        refine_colours();
    }

    std::size_t size() const noexcept { return labels_.size(); }
    std::uint32_t colour(std::uint32_t atom) const noexcept { return colours_[atom]; }

    // The label of the edge a-b, 0 when there is none.
    std::uint8_t label(std::uint32_t a, std::uint32_t b) const noexcept {
        const auto& row = neighbours_[a];
        const auto it = std::lower_bound(row.begin(), row.end(), b,
                                         [](const Neighbour& x, std::uint32_t v) { return x.atom < v; });
        return it != row.end() && it->atom == b ? it->label : 0;
    }

    // The unmapped atom with the fewest candidate images, with those images;
    // none at a dead end or when every atom is mapped.
    std::optional<std::pair<std::uint32_t, std::vector<std::uint32_t>>> next_candidates(const Mapping& m) const {
        std::optional<std::pair<std::uint32_t, std::vector<std::uint32_t>>> best;
        std::vector<std::uint32_t> images;
        for (std::uint32_t s = 0; s < size(); ++s) {
            if (m.forward[s] != kUnmapped) continue;
            images.clear();
            for (std::uint32_t t = 0; t < size(); ++t) {
                if (m.inverse[t] == kUnmapped && colours_[t] == colours_[s] && agrees(m, s, t)) images.push_back(t);
            }
            if (images.empty()) return std::nullopt;
            if (!best || images.size() < best->second.size()) best.emplace(s, images);
        }
        return best;
    }

    // Runs the depth-first search from `m`; `complete` sees each complete
    // mapping and ends the search by returning true. Returns whether it did.
    template <typename OnComplete>
    bool search(Mapping& m, OnComplete&& complete) const {
        if (m.mapped == size()) return complete(m);
        struct Frame {
            std::uint32_t atom;
            std::vector<std::uint32_t> images;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        auto first = next_candidates(m);
        if (!first) return false;
        stack.push_back({first->first, std::move(first->second)});
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next > 0 && m.forward[f.atom] != kUnmapped) m.clear(f.atom);
            if (f.next == f.images.size()) {
                stack.pop_back();
                continue;
            }
            m.set(f.atom, f.images[f.next++]);
            if (m.mapped == size()) {
                if (complete(m)) return true;
                continue;
            }
            auto next = next_candidates(m);
            if (next) stack.push_back({next->first, std::move(next->second)});
        }
        return false;
    }

    bool extend(Mapping& m) const {
        return search(m, [](const Mapping&) { return true; });
    }

private:
    // Every mapped pair (f -> g) sees the same label from s as from t; only
    // neighbours can carry a label, so both neighbour lists cover it.
    bool agrees(const Mapping& m, std::uint32_t s, std::uint32_t t) const {
        for (const Neighbour& f : neighbours_[s]) {
            const std::uint32_t g = m.forward[f.atom];
            if (g != kUnmapped && label(t, g) != f.label) return false;
        }
        for (const Neighbour& g : neighbours_[t]) {
            const std::uint32_t f = m.inverse[g.atom];
            if (f != kUnmapped && label(s, f) != g.label) return false;
        }
        return label(s, s) == label(t, t);  // a loop maps onto a loop
    }

    void refine_colours() {
        const std::size_t n = size();
        colours_.assign(labels_.begin(), labels_.end());
        std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>> signatures(n);
        std::vector<std::uint32_t> order(n);
        std::vector<std::uint32_t> next(n);
        while (true) {
            for (std::uint32_t a = 0; a < n; ++a) {
                auto& sig = signatures[a];
                sig.clear();
                for (const Neighbour& b : neighbours_[a]) sig.emplace_back(b.label, colours_[b.atom]);
                std::sort(sig.begin(), sig.end());
            }
            for (std::uint32_t a = 0; a < n; ++a) order[a] = a;
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
                if (colours_[x] != colours_[y]) return colours_[x] < colours_[y];
                return signatures[x] < signatures[y];
            });
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint32_t a = order[k];
                if (k == 0) {
                    next[a] = 0;
                    continue;
                }
                const std::uint32_t p = order[k - 1];
                next[a] = colours_[a] == colours_[p] && signatures[a] == signatures[p] ? next[p] : next[p] + 1;
            }
            if (next == colours_) return;
            colours_ = next;
        }
    }

    std::vector<std::uint8_t> labels_;
    std::vector<std::vector<Neighbour>> neighbours_;
    std::vector<std::uint32_t> colours_;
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
    for (std::uint32_t m = 0; m < n; ++m) {
        for (std::uint32_t i = m + 1; i < n; ++i) {
            if (graph.colour(m) != graph.colour(i)) continue;
            const std::uint32_t rm = root(m);
            const std::uint32_t ri = root(i);
            if (rm == ri) continue;  // already known to be exchanged
            Mapping start(n);
            start.set(m, i);
            if (graph.extend(start)) parent[std::max(rm, ri)] = std::min(rm, ri);
        }
    }
    auto result = std::make_shared<EquivalenceClasses>();
    std::map<std::uint32_t, std::vector<std::uint32_t>> by_root;
    for (std::uint32_t a = 0; a < n; ++a) by_root[root(a)].push_back(a);
    result->class_of.resize(n);
    for (auto& [r, members] : by_root) {
        for (const std::uint32_t a : members) result->class_of[a] = static_cast<std::uint32_t>(result->classes.size());
        result->classes.push_back(std::move(members));
    }
    return result;
}

}  // namespace korvalin::chem::equivalence

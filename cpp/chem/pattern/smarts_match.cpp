// SMARTS matching: every assignment of distinct structure atoms to the pattern
// atoms under which each atom satisfies its expression and each pattern bond
// is matched by a structure bond that satisfies its bond expression.
//
// The search keeps an explicit stack of frames, one per assigned pattern atom,
// so a pattern of any length runs in constant native stack. The next pattern
// atom is the unassigned one with the most assigned neighbours (the highest
// index among equals), kept in an ordered set so each step costs a logarithm.

#include <algorithm>
#include <deque>
#include <set>

#include "chem/aromaticity/aromaticity.hpp"
#include "chem/pattern/smarts.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::chem::pattern {
namespace {

using core::BondOrder;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct AtomRecord {
    std::size_t implicit_hydrogens = 0;
    std::uint8_t element = 0;
    std::uint8_t stereo = 255;   // 0 R, 1 S, 2 mixed, 255 unknown
    std::uint8_t aromatic = 2;   // 0 no, 1 yes, 2 unknown
    std::optional<std::int8_t> charge;
};

struct Entry {
    std::size_t neighbour;
    std::size_t bond;
};

class Graph {
public:
    std::vector<AtomRecord> atoms;
    std::vector<std::uint8_t> orders;  // bond order codes
    std::vector<std::size_t> row_start;
    std::vector<Entry> entries;

    std::size_t size() const noexcept { return atoms.size(); }
    std::span<const Entry> row(std::size_t atom) const noexcept {
        return {entries.data() + row_start[atom], entries.data() + row_start[atom + 1]};
    }

    // Bonds on the shortest path from `start` to `target` that never enters
    // `avoid` and never uses a bond between `pair`.
    std::optional<std::size_t> path_avoiding(std::size_t start, std::size_t target, std::size_t avoid,
                                             std::pair<std::size_t, std::size_t> pair) const {
        if (start == avoid) return std::nullopt;
        std::vector<std::size_t> distance(size(), kNone);
        std::deque<std::size_t> queue{start};
        distance[start] = 0;
        while (!queue.empty()) {
            const std::size_t a = queue.front();
            queue.pop_front();
            if (a == target) return distance[a];
            for (const Entry& e : row(a)) {
                const std::size_t b = e.neighbour;
                if (b == avoid || distance[b] != kNone) continue;
                if ((a == pair.first && b == pair.second) || (a == pair.second && b == pair.first)) continue;
                distance[b] = distance[a] + 1;
                queue.push_back(b);
            }
        }
        return std::nullopt;
    }

    bool bond_on_ring(std::size_t u, std::size_t v) const { return path_avoiding(u, v, kNone, {u, v}).has_value(); }

    std::size_t ring_bonds(std::size_t atom) const {
        std::size_t count = 0;
        for (const Entry& e : row(atom)) count += bond_on_ring(atom, e.neighbour) ? 1 : 0;
        return count;
    }

    std::optional<std::size_t> smallest_ring(std::size_t atom) const {
        std::optional<std::size_t> best;
        const auto r = row(atom);
        for (std::size_t i = 0; i < r.size(); ++i) {
            for (std::size_t j = i + 1; j < r.size(); ++j) {
                const auto path = path_avoiding(r[i].neighbour, r[j].neighbour, atom, {kNone, kNone});
                if (path && (!best || *path + 2 < *best)) best = *path + 2;
            }
        }
        return best;
    }

    // The bond between a and b (the last one when there are several).
    std::optional<std::size_t> bond_between(std::size_t a, std::size_t b) const {
        const auto r = row(a);
        auto it = std::upper_bound(r.begin(), r.end(), b,
                                   [](std::size_t x, const Entry& e) { return x < e.neighbour; });
        if (it == r.begin() || std::prev(it)->neighbour != b) return std::nullopt;
        return std::prev(it)->bond;
    }
};

std::size_t order_weight(std::uint8_t order) noexcept {
    switch (static_cast<BondOrder>(order)) {
        case BondOrder::Double:
            return 2;
        case BondOrder::Triple:
            return 3;
        case BondOrder::Quadruple:
            return 4;
        default:
            return 1;
    }
}

class Matcher {
public:
    Matcher(const SmartsPattern& pattern, const Graph& graph) : pattern_(pattern), graph_(graph) {
        adjacency_.resize(pattern.atoms.size());
        for (const PatternBond& bond : pattern.bonds) {
            if (bond.first >= adjacency_.size() || bond.second >= adjacency_.size()) continue;
            adjacency_[bond.first].push_back({bond.second, bond.expression});
            adjacency_[bond.second].push_back({bond.first, bond.expression});
        }
    }

    // Every complete mapping, unsorted.
    std::vector<SmartsMatch> find() {
        std::vector<SmartsMatch> found;
        if (pattern_.atoms.empty() || graph_.size() == 0) return found;
        for (std::size_t s = 0; s < graph_.size(); ++s) {
            if (!atom_matches(pattern_.atoms[0], s)) continue;
            search(0, s, [&] {
                SmartsMatch m(assigned_.begin(), assigned_.end());
                found.push_back(std::move(m));
                return false;
            });
        }
        return found;
    }

    // Whether a complete mapping has pattern atom 0 on `s`.
    bool has_from(std::size_t s) {
        if (pattern_.atoms.empty() || !atom_matches(pattern_.atoms[0], s)) return false;
        bool found = false;
        search(0, s, [&] {
            found = true;
            return true;
        });
        return found;
    }

private:
    struct QueryEntry {
        std::size_t neighbour;
        BondExpression bond;
    };

    struct Frame {
        std::size_t p;
        std::span<const Entry> row;  // empty with `all` set: every structure atom
        bool all;
        std::size_t next;
        std::size_t chosen;  // structure atom currently assigned to p, or kNone
    };

    void reset() {
        assigned_.assign(pattern_.atoms.size(), kNone);
        used_.assign(graph_.size(), false);
        linked_.assign(pattern_.atoms.size(), 0);
        open_.clear();
        for (std::size_t p = 0; p < pattern_.atoms.size(); ++p) open_.insert({0, p});
    }

    void assign(std::size_t p, std::size_t s) {
        assigned_[p] = s;
        used_[s] = true;
        open_.erase({linked_[p], p});
        for (const QueryEntry& q : adjacency_[p]) {
            if (assigned_[q.neighbour] != kNone) continue;
            open_.erase({linked_[q.neighbour], q.neighbour});
            open_.insert({++linked_[q.neighbour], q.neighbour});
        }
    }

    void unassign(std::size_t p) {
        used_[assigned_[p]] = false;
        assigned_[p] = kNone;
        for (const QueryEntry& q : adjacency_[p]) {
            if (assigned_[q.neighbour] != kNone) continue;
            open_.erase({linked_[q.neighbour], q.neighbour});
            open_.insert({--linked_[q.neighbour], q.neighbour});
        }
        open_.insert({linked_[p], p});
    }

    Frame frame_for(std::size_t p) const {
        for (const QueryEntry& q : adjacency_[p]) {
            if (assigned_[q.neighbour] != kNone) return Frame{p, graph_.row(assigned_[q.neighbour]), false, 0, kNone};
        }
        return Frame{p, {}, true, 0, kNone};
    }

    // Runs the search below pattern atom 0 placed on `s`; `complete` is
    // called on every complete mapping and stops the search by returning true.
    template <typename OnComplete>
    void search(std::size_t p0, std::size_t s, OnComplete&& complete) {
        reset();
        assign(p0, s);
        if (open_.empty()) {
            complete();
            return;
        }
        std::vector<Frame> stack;
        stack.push_back(frame_for(std::prev(open_.end())->second));
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.chosen != kNone) {
                unassign(f.p);
                f.chosen = kNone;
            }
            const std::size_t limit = f.all ? graph_.size() : f.row.size();
            bool advanced = false;
            while (f.next < limit) {
                const std::size_t candidate = f.all ? f.next : f.row[f.next].neighbour;
                ++f.next;
                if (try_candidate(f.p, candidate)) {
                    assign(f.p, candidate);
                    f.chosen = candidate;
                    advanced = true;
                    break;
                }
            }
            if (!advanced) {
                stack.pop_back();
                continue;
            }
            if (open_.empty()) {
                if (complete()) return;
                continue;  // the frame unassigns and tries its next candidate
            }
            stack.push_back(frame_for(std::prev(open_.end())->second));
        }
    }

    bool try_candidate(std::size_t p, std::size_t s) const {
        if (used_[s]) return false;
        if (!atom_matches(pattern_.atoms[p], s)) return false;
        for (const QueryEntry& q : adjacency_[p]) {
            const std::size_t t = assigned_[q.neighbour];
            if (t == kNone) continue;
            const auto bond = graph_.bond_between(s, t);
            if (!bond || !bond_matches(q.bond, *bond, s, t)) return false;
        }
        return true;
    }

    bool bond_matches(const BondExpression& expression, std::size_t bond, std::size_t s, std::size_t t) const {
        const std::uint8_t order = graph_.orders[bond];
        switch (expression.kind) {
            case BondExpressionKind::Default:
                return order == static_cast<std::uint8_t>(BondOrder::Single) ||
                       order == static_cast<std::uint8_t>(BondOrder::Aromatic) ||
                       order == static_cast<std::uint8_t>(BondOrder::Unknown);
            case BondExpressionKind::Any:
                return true;
            case BondExpressionKind::Order:
                return order == expression.payload;
            case BondExpressionKind::Ring:
                return graph_.bond_on_ring(s, t) == (expression.payload != 0);
            case BondExpressionKind::NotOrder:
                return order != expression.payload;
        }
        return false;
    }

    bool atom_matches(const AtomExpression& expression, std::size_t s) const {
        for (const Part& part : expression) {
            bool any = false;
            for (const Alternative& alternative : part) {
                bool all = true;
                for (const SignedAtomTest& test : alternative) {
                    if (test_holds(test.test, s) == test.negated) {
                        all = false;
                        break;
                    }
                }
                if (all) {
                    any = true;
                    break;
                }
            }
            if (!any) return false;
        }
        return true;
    }

    bool test_holds(const AtomTest& test, std::size_t s) const {
        const AtomRecord& atom = graph_.atoms[s];
        const auto row = graph_.row(s);
        switch (test.kind) {
            case AtomTestKind::Any:
                return true;
            case AtomTestKind::AtomicNumber:
                return atom.element == test.value;
            case AtomTestKind::Aromatic:
                return atom.aromatic == 1;
            case AtomTestKind::Aliphatic:
                return atom.aromatic == 0;
            case AtomTestKind::Degree:
            case AtomTestKind::Connectivity:
                return row.size() == test.value;
            case AtomTestKind::HydrogenCount: {
                std::size_t count = atom.implicit_hydrogens;
                for (const Entry& e : row) count += graph_.atoms[e.neighbour].element == 1 ? 1 : 0;
                return count == test.value;
            }
            case AtomTestKind::Charge:
                return atom.charge && *atom.charge == test.charge();
            case AtomTestKind::RingMembership: {
                const std::size_t ring = graph_.ring_bonds(s);
                if (!test.has_value) return ring >= 2;
                return (ring == 0 ? 0 : ring - 1) == test.value;
            }
            case AtomTestKind::RingSize: {
                if (!test.has_value) {
                    for (std::size_t i = 0; i < row.size(); ++i) {
                        for (std::size_t j = i + 1; j < row.size(); ++j) {
                            if (graph_.path_avoiding(row[i].neighbour, row[j].neighbour, s, {kNone, kNone})) return true;
                        }
                    }
                    return false;
                }
                const auto smallest = graph_.smallest_ring(s);
                return smallest && *smallest == test.value;
            }
            case AtomTestKind::Valence: {
                std::size_t sum = 0;
                for (const Entry& e : row) sum += order_weight(graph_.orders[e.bond]);
                return sum == test.value;
            }
            case AtomTestKind::RingConnectivity:
                return graph_.ring_bonds(s) == test.value;
            case AtomTestKind::Chirality:
                return atom.stereo != 255 && atom.stereo == test.value;
            case AtomTestKind::Recursive:
                if (!test.inner || test.inner->atoms.empty()) return false;
                return Matcher(*test.inner, graph_).has_from(s);
        }
        return false;
    }

    const SmartsPattern& pattern_;
    const Graph& graph_;
    std::vector<std::vector<QueryEntry>> adjacency_;
    std::vector<std::size_t> assigned_;
    std::vector<bool> used_;
    std::vector<std::size_t> linked_;
    std::set<std::pair<std::size_t, std::size_t>> open_;  // (assigned neighbours, pattern atom)
};

struct Uses {
    bool aromatic = false;
    bool charge = false;
    bool chirality = false;
};

void pattern_uses(const SmartsPattern& pattern, Uses& uses) {
    for (const AtomExpression& atom : pattern.atoms) {
        for (const Part& part : atom) {
            for (const Alternative& alternative : part) {
                for (const SignedAtomTest& test : alternative) {
                    switch (test.test.kind) {
                        case AtomTestKind::Aromatic:
                        case AtomTestKind::Aliphatic:
                            uses.aromatic = true;
                            break;
                        case AtomTestKind::Charge:
                            uses.charge = true;
                            break;
                        case AtomTestKind::Chirality:
                            uses.chirality = true;
                            break;
                        case AtomTestKind::Recursive:
                            if (test.test.inner) pattern_uses(*test.test.inner, uses);
                            break;
                        default:
                            break;
                    }
                }
            }
        }
    }
}

std::optional<SmartsDataError> validate_structure_data(const SmartsPattern& pattern, const core::StructureData& data) {
    if (!data.bonds.available()) return SmartsDataError::Connectivity;
    Uses uses;
    pattern_uses(pattern, uses);
    if (uses.aromatic && !data.annotations.contains("aromatic")) return SmartsDataError::Aromatic;
    if (uses.charge && !data.annotations.contains("formalcharge")) return SmartsDataError::FormalCharge;
    if (uses.chirality && !data.annotations.contains("chirality")) return SmartsDataError::Stereo;
    return std::nullopt;
}

template <typename Column>
const Column* column(const core::StructureData& data, std::string_view name) {
    const core::AtomAnnotation* annotation = data.annotations.get(name);
    return annotation == nullptr ? nullptr : annotation->get_if<Column>();
}

Graph build_graph(const core::StructureData& data) {
    Graph graph;
    const std::uint32_t n = data.atom_count();
    graph.atoms.resize(n);
    const auto* hydrogens = column<core::IntegerColumn>(data, "mdl_implicit_hydrogens");
    const auto* charges = column<core::IntegerColumn>(data, "formalcharge");
    const auto* aromatic = column<core::BooleanColumn>(data, "aromatic");
    const auto* chirality = column<core::SymbolColumn>(data, "chirality");
    std::vector<core::Element> elements(n);
    std::vector<std::optional<std::int8_t>> record_charges(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        AtomRecord& atom = graph.atoms[i];
        const auto element = core::AtomRef(data, core::AtomIndex(i)).element();
        atom.element = element ? element->atomic_number() : 0;
        elements[i] = core::Element(atom.element);
        if (hydrogens) {
            const auto v = hydrogens->value(i);
            if (v && *v >= 0) atom.implicit_hydrogens = static_cast<std::size_t>(*v);
        }
        if (charges) {
            const auto v = charges->value(i);
            if (v && *v >= -128 && *v <= 127) atom.charge = static_cast<std::int8_t>(*v);
        }
        if (aromatic) {
            const auto v = aromatic->value(i);
            if (v) atom.aromatic = *v ? 1 : 0;
        }
        if (chirality) {
            const auto v = chirality->value(i);
            const auto text = v ? data.symbols.resolve(*v) : std::nullopt;
            if (text) atom.stereo = *text == "R" ? 0 : *text == "S" ? 1 : *text == "mixed" ? 2 : 255;
        }
        record_charges[i] = atom.charge;
    }
    std::vector<aromaticity::PerceivedBond> bonds;
    const core::BondTable& table = data.bonds;
    bonds.reserve(table.size());
    for (std::size_t j = 0; j < table.size(); ++j) {
        const core::BondRecord row = table.row(j);
        const std::size_t a = row.atom_a.value();
        const std::size_t b = row.atom_b.value();
        if (a >= n || b >= n) continue;
        bonds.push_back({a, b, row.order});
    }
    const aromaticity::Perception perceived = aromaticity::perceive(elements, record_charges, bonds);
    graph.orders.resize(bonds.size());
    std::vector<std::size_t> counts(n + 1, 0);
    for (std::size_t k = 0; k < bonds.size(); ++k) {
        const auto& bond = bonds[k];
        const bool aromatic_bond =
            perceived.bonds[k] && graph.atoms[bond.first].aromatic == 1 && graph.atoms[bond.second].aromatic == 1;
        graph.orders[k] = static_cast<std::uint8_t>(aromatic_bond ? BondOrder::Aromatic : bond.order);
        ++counts[bond.first + 1];
        ++counts[bond.second + 1];
    }
    for (std::size_t i = 0; i < n; ++i) counts[i + 1] += counts[i];
    graph.row_start = counts;
    graph.entries.resize(counts[n]);
    std::vector<std::size_t> fill(counts.begin(), counts.end() - 1);
    for (std::size_t k = 0; k < bonds.size(); ++k) {
        graph.entries[fill[bonds[k].first]++] = {bonds[k].second, k};
        graph.entries[fill[bonds[k].second]++] = {bonds[k].first, k};
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::sort(graph.entries.begin() + static_cast<std::ptrdiff_t>(counts[i]),
                  graph.entries.begin() + static_cast<std::ptrdiff_t>(counts[i + 1]), [](const Entry& x, const Entry& y) {
                      return x.neighbour != y.neighbour ? x.neighbour < y.neighbour : x.bond < y.bond;
                  });
    }
    return graph;
}

}  // namespace

std::expected<std::vector<SmartsMatch>, SmartsDataError> find_structure_matches(const SmartsPattern& pattern,
                                                                                 const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    if (const auto refusal = validate_structure_data(pattern, data)) return std::unexpected(*refusal);
    const Graph graph = build_graph(data);
    std::vector<SmartsMatch> matches = Matcher(pattern, graph).find();
    std::sort(matches.begin(), matches.end());
    matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
    return matches;
}

}  // namespace korvalin::chem::pattern

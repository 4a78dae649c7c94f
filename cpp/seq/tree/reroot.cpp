// Rerooting on a leaf's branch through an undirected working graph.
#include <cmath>
#include <limits>
#include <optional>

#include "seq/tree/model.hpp"

namespace korvalin::seq {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct Edge {
    std::size_t to;
    double length;
    bool has_length;
};

// An internal node lists its children in order, then its parent; a leaf
// its parent.
struct GraphNode {
    std::vector<Edge> edges;
    const std::string* name = nullptr;   // leaves only
    const std::string* label = nullptr;  // internal nodes only

    void remove(std::size_t to) noexcept {
        std::erase_if(edges, [to](const Edge& e) { return e.to == to; });
    }
};

struct Graph {
    std::vector<GraphNode> nodes;

    // The tree's nodes in pre-order (first subtree first); fails on a
    // negative or non-finite branch (a missing one is kept as missing).
    std::optional<RerootError> add(const Tree& tree) {
        struct Visit {
            const Tree* tree;
            std::size_t parent;
            Edge up;
        };
        std::vector<Visit> stack{{&tree, kNone, {kNone, 0.0, false}}};
        std::vector<Edge> up;  // per node, the edge to its parent
        while (!stack.empty()) {
            const Visit visit = stack.back();
            stack.pop_back();
            const std::size_t index = nodes.size();
            nodes.emplace_back();
            up.push_back(visit.up);
            if (visit.parent != kNone)
                nodes[visit.parent].edges.push_back({index, visit.up.length, visit.up.has_length});
            if (visit.tree->is_leaf()) {
                nodes[index].name = &visit.tree->name();
                continue;
            }
            nodes[index].label = &visit.tree->name();
            const std::size_t count = visit.tree->child_count();
            for (std::size_t k = 0; k < count; ++k) {
                const double length = visit.tree->length(k);
                if (visit.tree->has_length(k) && (!std::isfinite(length) || length < 0.0))
                    return RerootError::InvalidBranch;
            }
            for (std::size_t k = count; k-- > 0;) {
                stack.push_back(
                    {&visit.tree->child(k), index, {index, visit.tree->length(k), visit.tree->has_length(k)}});
            }
        }
        // Children were listed as they were reached; the parent comes last.
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            if (up[k].to != kNone) nodes[k].edges.push_back(up[k]);
        }
        return std::nullopt;
    }

    void remove_edge(std::size_t a, std::size_t b) noexcept {
        nodes[a].remove(b);
        nodes[b].remove(a);
    }

    // The tree hanging from node x away from neighbour `from`: a named node is
    // a leaf; any other keeps its label and needs at least two neighbours
    // besides `from`, which become its children in list order.
    std::expected<Tree, RerootError> directed_tree(std::size_t x, std::size_t from) const {
        struct Frame {
            std::size_t node;
            std::vector<Edge> next;
            std::vector<TreeBranch> built;
        };
        std::vector<Frame> stack;
        std::optional<Tree> done;
        auto enter = [&](std::size_t node, std::size_t parent) -> std::optional<RerootError> {
            const GraphNode& graph_node = nodes[node];
            if (graph_node.name != nullptr) {
                done.emplace(*graph_node.name);
                return std::nullopt;
            }
            Frame frame{node, {}, {}};
            for (const Edge& edge : graph_node.edges) {
                if (edge.to != parent) frame.next.push_back(edge);
            }
            if (frame.next.size() < 2) return RerootError::NotBinary;
            stack.push_back(std::move(frame));
            return std::nullopt;
        };
        if (auto failed = enter(x, from)) return std::unexpected(*failed);
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (done) {
                const Edge& edge = top.next[top.built.size()];
                top.built.push_back({std::move(*done), edge.length, edge.has_length});
                done.reset();
            }
            if (top.built.size() < top.next.size()) {
                const std::size_t node = top.node, child = top.next[top.built.size()].to;
                if (auto failed = enter(child, node)) return std::unexpected(*failed);
                continue;
            }
            const std::string* label = nodes[top.node].label;
            Tree joined = Tree::joined(top.built, label != nullptr ? *label : std::string());
            stack.pop_back();
            done.emplace(std::move(joined));
        }
        return std::move(*done);
    }
};

}  // namespace

std::expected<Tree, RerootError> Tree::reroot_at_leaf(std::string_view name, double fraction) const {
    if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0) {
        return std::unexpected(RerootError::InvalidFraction);
    }
    Graph graph;
    if (auto failed = graph.add(*this)) return std::unexpected(*failed);

    // Suppress an old root of two children: its two neighbours join over the
    // sum of its two branches. A branch without a length adds nothing to a
    // known one (a tree written with one root branch only, say); the joined
    // branch has no length only when neither has one.
    GraphNode& root = graph.nodes[0];
    if (root.name == nullptr && root.edges.size() == 2) {
        const Edge a = root.edges[0], b = root.edges[1];
        graph.remove_edge(0, a.to);
        graph.remove_edge(0, b.to);
        const bool known = a.has_length || b.has_length;
        const double sum = (a.has_length ? a.length : 0.0) + (b.has_length ? b.length : 0.0);
        graph.nodes[a.to].edges.push_back({b.to, sum, known});
        graph.nodes[b.to].edges.push_back({a.to, sum, known});
    }

    std::size_t leaf = kNone;
    for (std::size_t k = 0; k < graph.nodes.size(); ++k) {
        const std::string* node_name = graph.nodes[k].name;
        if (node_name == nullptr || *node_name != name) continue;
        if (leaf != kNone) return std::unexpected(RerootError::AmbiguousLeaf);
        leaf = k;
    }
    if (leaf == kNone) return std::unexpected(RerootError::LeafNotFound);
    if (graph.nodes[leaf].edges.size() != 1) return std::unexpected(RerootError::NotBinary);
    const Edge branch = graph.nodes[leaf].edges[0];
    graph.remove_edge(leaf, branch.to);
    auto rest = graph.directed_tree(branch.to, leaf);
    if (!rest) return rest;
    TreeBranch halves[2] = {
        {Tree(std::string(name)), branch.has_length ? branch.length * fraction : 0.0, branch.has_length},
        {std::move(*rest), branch.has_length ? branch.length * (1.0 - fraction) : 0.0, branch.has_length}};
    return Tree::joined(halves);
}

}  // namespace korvalin::seq

// Rerooting on a leaf's branch through an undirected working graph.
#include <array>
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
};

// A node of a binary tree has at most three neighbours: an internal node
// lists its first child, its second child and its parent, in this order,
// and a leaf its parent.
struct GraphNode {
  std::array<Edge, 3> edges{};
  std::uint8_t degree = 0;
  const std::string* name = nullptr;  // leaves only

  void add(std::size_t to, double length) noexcept { edges[degree++] = {to, length}; }
  void remove(std::size_t to) noexcept {
    std::uint8_t kept = 0;
    for (std::uint8_t k = 0; k < degree; ++k) {
      if (edges[k].to != to) edges[kept++] = edges[k];
    }
    degree = kept;
  }
};

struct Graph {
  std::vector<GraphNode> nodes;

  // The tree's nodes in pre-order (first subtree before the second); fails
  // on a negative or non-finite branch.
  std::optional<RerootError> add(const Tree& tree) {
    struct Visit {
      const Tree* tree;
      std::size_t parent;
      double length;
    };
    std::vector<Visit> stack{{&tree, kNone, 0.0}};
    std::vector<std::size_t> parents;
    std::vector<double> lengths;
    std::vector<std::array<std::size_t, 2>> children;
    while (!stack.empty()) {
      const Visit visit = stack.back();
      stack.pop_back();
      const std::size_t index = nodes.size();
      nodes.emplace_back();
      parents.push_back(visit.parent);
      lengths.push_back(visit.length);
      children.push_back({kNone, kNone});
      if (visit.parent != kNone) {
        auto& slots = children[visit.parent];
        slots[slots[0] == kNone ? 0 : 1] = index;
      }
      if (visit.tree->is_leaf()) {
        nodes[index].name = &visit.tree->name();
        continue;
      }
      for (const int side : {0, 1}) {
        const double length = visit.tree->length(side);
        if (!std::isfinite(length) || length < 0.0) return RerootError::InvalidBranch;
      }
      stack.push_back({&visit.tree->child(1), index, visit.tree->length(1)});
      stack.push_back({&visit.tree->child(0), index, visit.tree->length(0)});
    }
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      for (const std::size_t child : children[k]) {
        if (child != kNone) nodes[k].add(child, lengths[child]);
      }
      if (parents[k] != kNone) nodes[k].add(parents[k], lengths[k]);
    }
    return std::nullopt;
  }

  void remove_edge(std::size_t a, std::size_t b) noexcept {
    nodes[a].remove(b);
    nodes[b].remove(a);
  }

  // The tree hanging from node x away from neighbour `from`: a named node is
  // a leaf; any other must keep exactly two neighbours, which become its
  // children in list order.
  std::expected<Tree, RerootError> directed_tree(std::size_t x, std::size_t from) const {
    struct Frame {
      std::size_t node;
      std::size_t from;
      std::array<Edge, 2> next;
      std::optional<Tree> first;
    };
    std::vector<Frame> stack;
    std::optional<Tree> done;
    auto enter = [&](std::size_t node, std::size_t parent) -> std::optional<RerootError> {
      const GraphNode& graph_node = nodes[node];
      if (graph_node.name != nullptr) {
        done.emplace(*graph_node.name);
        return std::nullopt;
      }
      Frame frame{node, parent, {}, std::nullopt};
      std::size_t count = 0;
      for (std::uint8_t k = 0; k < graph_node.degree; ++k) {
        if (graph_node.edges[k].to == parent) continue;
        if (count == 2) return RerootError::NotBinary;
        frame.next[count++] = graph_node.edges[k];
      }
      if (count != 2) return RerootError::NotBinary;
      stack.push_back(std::move(frame));
      return std::nullopt;
    };
    if (auto failed = enter(x, from)) return std::unexpected(*failed);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (!done) {
        const std::size_t node = top.node;
        if (auto failed = enter(top.first ? top.next[1].to : top.next[0].to, node)) return std::unexpected(*failed);
        continue;
      }
      if (!top.first) {
        top.first = std::move(done);
        done.reset();
        continue;
      }
      Tree joined(std::move(*top.first), top.next[0].length, std::move(*done), top.next[1].length);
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

  // Suppress the old root: its two neighbours join over the sum of its two
  // branches.
  GraphNode& root = graph.nodes[0];
  if (root.name == nullptr && root.degree == 2) {
    const Edge a = root.edges[0], b = root.edges[1];
    graph.remove_edge(0, a.to);
    graph.remove_edge(0, b.to);
    graph.nodes[a.to].add(b.to, a.length + b.length);
    graph.nodes[b.to].add(a.to, a.length + b.length);
  }

  std::size_t leaf = kNone;
  for (std::size_t k = 0; k < graph.nodes.size(); ++k) {
    const std::string* node_name = graph.nodes[k].name;
    if (node_name == nullptr || *node_name != name) continue;
    if (leaf != kNone) return std::unexpected(RerootError::AmbiguousLeaf);
    leaf = k;
  }
  if (leaf == kNone) return std::unexpected(RerootError::LeafNotFound);
  if (graph.nodes[leaf].degree != 1) return std::unexpected(RerootError::NotBinary);
  const Edge branch = graph.nodes[leaf].edges[0];
  graph.remove_edge(leaf, branch.to);
  auto rest = graph.directed_tree(branch.to, leaf);
  if (!rest) return rest;
  return Tree(Tree(std::string(name)), branch.length * fraction, std::move(*rest), branch.length * (1.0 - fraction));
}

}  // namespace korvalin::seq

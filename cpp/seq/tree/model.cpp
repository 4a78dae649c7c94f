#include "seq/tree/model.hpp"

#include <algorithm>
#include <utility>

namespace korvalin::seq {

std::string message(const NewickError& error) {
  switch (error.kind) {
    case NewickError::Kind::UnexpectedCharacter:
      return "unexpected character at byte " + std::to_string(error.position);
    case NewickError::Kind::UnexpectedEnd:
      return "the string ended in the middle of a tree";
    case NewickError::Kind::InvalidLength:
      return "branch length is not a number at byte " + std::to_string(error.position);
    case NewickError::Kind::EmptyLeafName:
      return "leaf has no name at byte " + std::to_string(error.position);
  }
  return {};
}

std::string_view message(RerootError error) noexcept {
  switch (error) {
    case RerootError::LeafNotFound:
      return "reroot leaf not found";
    case RerootError::AmbiguousLeaf:
      return "reroot leaf name is ambiguous";
    case RerootError::InvalidFraction:
      return "reroot fraction must be finite and in [0, 1]";
    case RerootError::InvalidBranch:
      return "tree has a negative or non-finite branch";
    case RerootError::NotBinary:
      return "tree topology cannot be rerooted as binary";
  }
  return {};
}

Tree::Tree(Tree first, double first_length, Tree second, double second_length) : node_(std::make_unique<Node>()) {
  node_->child[0] = std::move(first);
  node_->child[1] = std::move(second);
  node_->length[0] = first_length;
  node_->length[1] = second_length;
}

// Frees a subtree without recursion: a left child is rotated up until the
// node on top has none, then the node is freed and its right child follows.
void Tree::release(std::unique_ptr<Node> node) noexcept {
  while (node) {
    if (node->child[0].node_) {
      std::unique_ptr<Node> left = std::move(node->child[0].node_);
      node->child[0].node_ = std::move(left->child[1].node_);
      left->child[1].node_ = std::move(node);
      node = std::move(left);
    } else {
      std::unique_ptr<Node> next = std::move(node->child[1].node_);
      node.reset();
      node = std::move(next);
    }
  }
}

Tree::Tree(std::string name) noexcept : name_(std::move(name)) {}

Tree::Tree(Tree&& other) noexcept = default;

Tree::~Tree() { release(std::move(node_)); }

Tree& Tree::operator=(Tree&& other) noexcept {
  if (this != &other) {
    // `other` may lie inside this tree: take it before freeing the old nodes.
    std::unique_ptr<Node> old = std::move(node_);
    name_ = std::move(other.name_);
    node_ = std::move(other.node_);
    release(std::move(old));
  }
  return *this;
}

Tree::Tree(const Tree& other) : name_(other.name_) {
  if (!other.node_) return;
  std::vector<std::pair<const Tree*, Tree*>> stack{{&other, this}};
  while (!stack.empty()) {
    const auto [from, to] = stack.back();
    stack.pop_back();
    if (!from->node_) {
      to->name_ = from->name_;
      continue;
    }
    to->node_ = std::make_unique<Node>();
    to->node_->length[0] = from->node_->length[0];
    to->node_->length[1] = from->node_->length[1];
    stack.emplace_back(&from->node_->child[1], &to->node_->child[1]);
    stack.emplace_back(&from->node_->child[0], &to->node_->child[0]);
  }
}

Tree& Tree::operator=(const Tree& other) {
  if (this != &other) *this = Tree(other);
  return *this;
}

const Tree& Tree::child(int side) const noexcept { return node_->child[side]; }
Tree& Tree::child(int side) noexcept { return node_->child[side]; }
double Tree::length(int side) const noexcept { return node_->length[side]; }
double& Tree::length(int side) noexcept { return node_->length[side]; }

std::uint64_t Tree::leaf_count() const {
  std::uint64_t count = 0;
  std::vector<const Tree*> stack{this};
  while (!stack.empty()) {
    const Tree* tree = stack.back();
    stack.pop_back();
    if (tree->is_leaf()) {
      ++count;
    } else {
      stack.push_back(&tree->child(1));
      stack.push_back(&tree->child(0));
    }
  }
  return count;
}

bool operator==(const Tree& a, const Tree& b) noexcept {
  // One pair at a time, first children first; no allocation on the way
  // down the first children, a stack entry per pending second child.
  try {
    std::vector<std::pair<const Tree*, const Tree*>> stack{{&a, &b}};
    while (!stack.empty()) {
      const auto [x, y] = stack.back();
      stack.pop_back();
      if (x->is_leaf() != y->is_leaf()) return false;
      if (x->is_leaf()) {
        if (x->name() != y->name()) return false;
        continue;
      }
      if (x->length(0) != y->length(0) || x->length(1) != y->length(1)) return false;
      stack.emplace_back(&x->child(1), &y->child(1));
      stack.emplace_back(&x->child(0), &y->child(0));
    }
    return true;
  } catch (...) {
    return false;
  }
}

void collect_nodes(const Tree& tree, bool post_order, std::vector<const Tree*>& out) {
  // Post-order is the reverse of the pre-order that visits the second child
  // before the first.
  const std::size_t start = out.size();
  std::vector<const Tree*> stack{&tree};
  while (!stack.empty()) {
    const Tree* node = stack.back();
    stack.pop_back();
    out.push_back(node);
    if (node->is_leaf()) continue;
    if (post_order) {
      stack.push_back(&node->child(0));
      stack.push_back(&node->child(1));
    } else {
      stack.push_back(&node->child(1));
      stack.push_back(&node->child(0));
    }
  }
  if (post_order) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

std::vector<std::string_view> leaf_names(const Tree& tree) {
  std::vector<const Tree*> nodes;
  collect_nodes(tree, false, nodes);
  std::vector<std::string_view> names;
  for (const Tree* node : nodes) {
    if (node->is_leaf()) names.push_back(node->name());
  }
  return names;
}

std::string_view minimum_leaf_name(const Tree& tree) {
  std::vector<const Tree*> nodes;
  collect_nodes(tree, false, nodes);
  const Tree* smallest = nullptr;
  for (const Tree* node : nodes) {
    if (node->is_leaf() && (smallest == nullptr || std::string_view(node->name()) < smallest->name())) {
      smallest = node;
    }
  }
  return smallest->name();
}

void Tree::ladderize(bool descending) {
  // Leaf counts and smallest names do not change when children swap, so
  // every decision is taken on the unchanged tree, bottom-up, and the swaps
  // are made afterwards (the nodes stay where they are in memory).
  std::vector<const Tree*> order;
  collect_nodes(*this, true, order);
  struct Clade {
    std::uint64_t leaves;
    std::string_view smallest;
  };
  std::vector<Clade> pending;
  std::vector<Node*> swaps;
  for (const Tree* tree : order) {
    if (tree->is_leaf()) {
      pending.push_back({1, tree->name()});
      continue;
    }
    const Clade second = pending.back();
    pending.pop_back();
    const Clade first = pending.back();
    pending.pop_back();
    bool swap;
    if (first.leaves != second.leaves) {
      swap = descending ? first.leaves < second.leaves : first.leaves > second.leaves;
    } else {
      swap = first.smallest > second.smallest;
    }
    if (swap) swaps.push_back(tree->node_.get());
    pending.push_back({first.leaves + second.leaves, std::min(first.smallest, second.smallest)});
  }
  for (Node* node : swaps) {
    std::swap(node->child[0], node->child[1]);
    std::swap(node->length[0], node->length[1]);
  }
}

}  // namespace korvalin::seq

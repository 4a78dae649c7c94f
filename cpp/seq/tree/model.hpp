#pragma once
// The rooted, strictly binary tree of the sequence library: named leaves,
// and internal nodes holding two children, each with the length of the
// branch to it. A tree with one leaf is that leaf; internal nodes have no
// names and the root has no length. Children are owned (a copy is deep) and
// ordered: the first child is written, walked and listed first.
//
// Every operation here works with an explicit stack, so trees of any depth
// (a caterpillar of a million leaves, a Newick text nested as deep) are
// read, written, walked, copied and destroyed without exhausting the call
// stack.
//
// Newick text, as read and written here: a node, at most one ";", then the
// end of the text. A node is a leaf name (the longest run of bytes without
// "(", ")", ",", ":" or ";", never empty, read as UTF-8 with invalid
// sequences replaced by U+FFFD; blanks and quotes are name bytes) or
// "(" node ":" length "," node ":" length ")". A length is the longest run
// of digits, "+", "-", ".", "e" and "E", read as a correctly rounded decimal
// (beyond the float range as infinity, below it as zero).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::seq {

struct NewickError {
  enum class Kind : std::uint8_t {
    UnexpectedCharacter,  // "unexpected character at byte {position}"
    UnexpectedEnd,        // "the string ended in the middle of a tree"
    InvalidLength,        // "branch length is not a number at byte {position}"
    EmptyLeafName,        // "leaf has no name at byte {position}"
  };
  Kind kind = Kind::UnexpectedCharacter;
  std::size_t position = 0;  // a byte offset into the text

  friend bool operator==(const NewickError&, const NewickError&) = default;
};

enum class RerootError : std::uint8_t {
  LeafNotFound,     // "reroot leaf not found"
  AmbiguousLeaf,    // "reroot leaf name is ambiguous"
  InvalidFraction,  // "reroot fraction must be finite and in [0, 1]"
  InvalidBranch,    // "tree has a negative or non-finite branch"
  NotBinary,        // "tree topology cannot be rerooted as binary"
};

std::string message(const NewickError& error);
std::string_view message(RerootError error) noexcept;

class Tree {
 public:
  // A leaf.
  // (Out of line, like every member that owns the node: `Node` is
  // complete only in the .cpp.)
  explicit Tree(std::string name = {}) noexcept;
  // An internal node over two subtrees.
  Tree(Tree first, double first_length, Tree second, double second_length);

  Tree(const Tree& other);
  Tree& operator=(const Tree& other);
  Tree(Tree&& other) noexcept;
  Tree& operator=(Tree&& other) noexcept;
  ~Tree();

  bool is_leaf() const noexcept { return !node_; }
  // A leaf's name; empty for an internal node.
  const std::string& name() const noexcept { return name_; }
  // Child 0 (first) or 1 (second) of an internal node, and the length of
  // the branch to it; a child moves with its length.
  const Tree& child(int side) const noexcept;
  Tree& child(int side) noexcept;
  double length(int side) const noexcept;
  double& length(int side) noexcept;

  std::uint64_t leaf_count() const;

  // Appends the Newick form without the final ";": names as held, lengths
  // as the shortest decimal that reads back ("2", "0.0000001", "-0", "inf").
  void write(std::string& out) const;
  // The whole text: `write` and ";".
  std::string newick() const;

  // Canonical child order, children before parents: ascending puts the
  // clade with fewer leaves first, descending the one with more; clades of
  // equal size go by their smallest leaf name (bytes, unsigned), keeping
  // the order on equal names.
  void ladderize(bool descending);

  // A new tree rooted on the branch of leaf `name`, `fraction` of the way
  // from the leaf towards its neighbour; the old root is suppressed, its two
  // branches joined. The leaf is the new root's first child. Errors, in
  // order: InvalidFraction, InvalidBranch (a negative or non-finite
  // length), LeafNotFound, AmbiguousLeaf, NotBinary.
  std::expected<Tree, RerootError> reroot_at_leaf(std::string_view name, double fraction) const;

  // Same shape, names and lengths (lengths compared with ==).
  friend bool operator==(const Tree& a, const Tree& b) noexcept;

 private:
  struct Node;
  static void release(std::unique_ptr<Node> node) noexcept;

  std::string name_;
  std::unique_ptr<Node> node_;
};

struct Tree::Node {
  Tree child[2];
  double length[2] = {0.0, 0.0};
};

// A whole Newick text as a tree.
std::expected<Tree, NewickError> read_newick(std::string_view text);

// Every node, leaves and internal nodes: each before its children
// (pre-order) or after them (post-order); the first child's subtree before
// the second's.
void collect_nodes(const Tree& tree, bool post_order, std::vector<const Tree*>& out);

// The leaf names from left to right, as a depth-first walk reaches them.
std::vector<std::string_view> leaf_names(const Tree& tree);

// The smallest leaf name in byte order; the first of equal names.
std::string_view minimum_leaf_name(const Tree& tree);

}  // namespace korvalin::seq

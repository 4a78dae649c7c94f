#pragma once
// The rooted tree of the sequence library: named leaves, and internal nodes
// holding two or more children, each with the length of the branch to it
// (a length may be missing, as a Newick text may leave it out), and an
// optional label (a Newick text's support value, say). A tree with one leaf
// is that leaf; the root has no length. Children are owned (a copy is deep)
// and ordered: the first child is written, walked and listed first.
// Neighbour joining and UPGMA build binary trees with every length given.
//
// Every operation here works with an explicit stack, so trees of any depth
// (a caterpillar of a million leaves, a Newick text nested as deep) are
// read, written, walked, copied and destroyed without exhausting the call
// stack.
//
// Newick text, as read and written here: a node, at most one ";", then the
// end of the text. A node is a leaf name or "(" child "," child ... ")"
// followed by an optional label, where a child is a node and an optional
// ":" length. Names and labels are the longest runs of bytes without "(",
// ")", ",", ":" or ";", trimmed of blanks, tabs and line ends (blanks inside
// are kept, a line end inside is refused: a text of several lines without
// punctuation is no one-leaf tree), read as UTF-8 with invalid sequences
// replaced by U+FFFD; a leaf's name is never empty. Blanks, tabs and line ends are also allowed
// before and after every punctuation mark, length and the whole text. A
// length is the longest run of digits, "+", "-", ".", "e" and "E", read as
// a correctly rounded decimal (beyond the float range as infinity, below it
// as zero), or one of the words "inf", "infinity" and "nan" in any case,
// after an optional sign, so that every tree written here reads back.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::seq {

struct NewickError {
    enum class Kind : std::uint8_t {
        UnexpectedCharacter,  // "unexpected character at byte {position}[, expected {expected}]"
        UnexpectedEnd,        // "the string ended in the middle of a tree[, expected {expected}]"
        InvalidLength,        // "branch length is not a number at byte {position}"
        EmptyLeafName,        // "leaf has no name at byte {position}"
        NameSpansLines,       // "an unquoted name runs over the line end at byte {position}"
        SecondTree,           // "a second tree follows at byte {position}; one tree is read per call"
    };
    // Another format the text looks like, from its first bytes: a reader
    // handed the wrong file says so.
    enum class Format : std::uint8_t {
        Newick,     // nothing else recognised
        Fasta,      // ">"
        Stockholm,  // "# STOCKHOLM"
        Nexus,      // "#NEXUS"
        Hash,       // another "#" (a comment line of either)
    };
    Kind kind = Kind::UnexpectedCharacter;
    std::size_t position = 0;   // a byte offset into the text
    std::string_view expected;  // what the reader looked for there; empty when the kind says it
    Format looks_like = Format::Newick;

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

struct TreeBranch;

class Tree {
public:
    // A leaf.
    // (Out of line, like every member that owns the node: `Node` is
    // complete only after the class.)
    explicit Tree(std::string name = {}) noexcept;
    // An internal node over two subtrees.
    Tree(Tree first, double first_length, Tree second, double second_length);
    // An internal node over two or more branches, taken from `children`, with
    // an optional label.
    static Tree joined(std::span<TreeBranch> children, std::string label = {});

    Tree(const Tree& other);
    Tree& operator=(const Tree& other);
    Tree(Tree&& other) noexcept;
    Tree& operator=(Tree&& other) noexcept;
    ~Tree();

    bool is_leaf() const noexcept { return !node_; }
    // A leaf's name, or an internal node's label (empty when it has none).
    const std::string& name() const noexcept { return name_; }
    // 0 for a leaf, else at least 2.
    std::size_t child_count() const noexcept;
    // Child k of an internal node (0 is the first), the length of the branch
    // to it and whether the branch has one (a missing length reads as 0); a
    // child moves with its branch.
    const Tree& child(std::size_t k) const noexcept;
    Tree& child(std::size_t k) noexcept;
    double length(std::size_t k) const noexcept;
    double& length(std::size_t k) noexcept;
    bool has_length(std::size_t k) const noexcept;
    void set_has_length(std::size_t k, bool present) noexcept;

    std::uint64_t leaf_count() const;

    // Appends the Newick form without the final ";": names and labels as
    // held, lengths as the shortest decimal that reads back ("2",
    // "0.0000001", "-0", "inf", "NaN"), missing lengths left out.
    void write(std::string& out) const;
    // The whole text: `write` and ";".
    std::string newick() const;

    // Canonical child order, children before parents: ascending puts the
    // clades with fewer leaves first, descending those with more; clades of
    // equal size go by their smallest leaf name (bytes, unsigned), keeping
    // the order on equal names.
    void ladderize(bool descending);

    // A new tree rooted on the branch of leaf `name`, `fraction` of the way
    // from the leaf towards its neighbour; a root of two children is
    // suppressed, its two branches joined (as the known one when the other
    // has no length, missing when neither has one). The leaf
    // is the new root's first child; internal labels stay with their nodes.
    // Errors, in order: InvalidFraction, InvalidBranch (a negative or
    // non-finite length), LeafNotFound, AmbiguousLeaf, NotBinary (the tree is
    // a single leaf).
    std::expected<Tree, RerootError> reroot_at_leaf(std::string_view name, double fraction) const;

    // Same shape, names, labels and lengths (lengths compared with ==).
    friend bool operator==(const Tree& a, const Tree& b) noexcept;

private:
    struct Node;
    static void release(std::unique_ptr<Node> node) noexcept;

    std::string name_;
    std::unique_ptr<Node> node_;
};

// A child with the branch leading to it.
struct TreeBranch {
    Tree tree;
    double length = 0.0;
    bool has_length = true;
};

// The first two children inline (the binary trees the library builds need
// nothing more), any further ones after them.
struct Tree::Node {
    Tree child[2];
    double length[2] = {0.0, 0.0};
    std::unique_ptr<std::vector<TreeBranch>> more;
    std::uint8_t missing = 0;  // bit k: the branch to child k (0 or 1) has no length

    bool has_more() const noexcept { return more && !more->empty(); }
};

inline std::size_t Tree::child_count() const noexcept {
    return node_ ? 2 + (node_->more ? node_->more->size() : 0) : 0;
}
inline const Tree& Tree::child(std::size_t k) const noexcept {
    return k < 2 ? node_->child[k] : (*node_->more)[k - 2].tree;
}
inline Tree& Tree::child(std::size_t k) noexcept { return k < 2 ? node_->child[k] : (*node_->more)[k - 2].tree; }
inline double Tree::length(std::size_t k) const noexcept {
    return k < 2 ? node_->length[k] : (*node_->more)[k - 2].length;
}
inline double& Tree::length(std::size_t k) noexcept { return k < 2 ? node_->length[k] : (*node_->more)[k - 2].length; }
inline bool Tree::has_length(std::size_t k) const noexcept {
    return k < 2 ? !((node_->missing >> k) & 1) : (*node_->more)[k - 2].has_length;
}
inline void Tree::set_has_length(std::size_t k, bool present) noexcept {
    if (k >= 2) {
        (*node_->more)[k - 2].has_length = present;
    } else if (present) {
        node_->missing = static_cast<std::uint8_t>(node_->missing & ~(1u << k));
    } else {
        node_->missing = static_cast<std::uint8_t>(node_->missing | (1u << k));
    }
}

// A whole Newick text as a tree: names single-quoted or bare, comments in
// square brackets skipped, a byte-order mark ignored at the very start of the
// text only (further in it is a name's, which the writer then quotes). The root's own
// branch length (`(A,B):0.5;`), which the tree has no place for, goes to
// `root_length` when given (left empty when the text has none).
std::expected<Tree, NewickError> read_newick(std::string_view text, std::optional<double>* root_length = nullptr);

// Every node, leaves and internal nodes: each before its children
// (pre-order) or after them (post-order); the first child's subtree before
// the second's.
void collect_nodes(const Tree& tree, bool post_order, std::vector<const Tree*>& out);

// The leaf names from left to right, as a depth-first walk reaches them.
std::vector<std::string_view> leaf_names(const Tree& tree);

// The smallest leaf name in byte order; the first of equal names.
std::string_view minimum_leaf_name(const Tree& tree);

}  // namespace korvalin::seq

/*
 * Owns, walks and reorders rooted trees, and words the reading and rerooting errors. A tree whose
 * node pointer is null is a leaf; otherwise the node holds two children inline and further ones in
 * a vector, a split the child accessors hide from the walks. The walks keep raw pointers into the
 * tree, so it must not change under them. The name queries and ladderize build on collect_nodes,
 * and ladderize decides everything before it moves a child. Destruction and move assignment both
 * end in release, which allocates nothing.
 */
#include "seq/tree/model.hpp"

#include <algorithm>
#include <utility>

#include "core/util/assert.hpp"

namespace korvalin::seq {

namespace {
constexpr std::string_view kTreeShape = "a tree must be binary or wider, with named leaves";
}  // namespace

namespace {

// Only the unexpected character and the unexpected end leave the switch and can take an
// expectation; the other kinds return finished text, so an expectation set along with them is not
// shown.
std::string message_of_kind(const NewickError& error) {
    std::string text;
    switch (error.kind) {
        case NewickError::Kind::UnexpectedCharacter:
            text = "unexpected character at byte " + std::to_string(error.position);
            break;
        case NewickError::Kind::UnexpectedEnd: text = "the string ended in the middle of a tree"; break;
        case NewickError::Kind::InvalidLength:
            return "branch length is not a number at byte " + std::to_string(error.position);
        case NewickError::Kind::EmptyLeafName:
            return "leaf has no name at byte " + std::to_string(error.position) + "; " + std::string(kTreeShape);
        case NewickError::Kind::NameSpansLines:
            return "an unquoted name runs over the line end at byte " + std::to_string(error.position);
        case NewickError::Kind::SecondTree:
            return "a second tree follows at byte " + std::to_string(error.position) + "; one tree is read per call";
    }
    if (!error.expected.empty()) {
        text += ", expected ";
        text += error.expected;
    }
    // A node with one child.
    if (error.expected == "',' and a second child") {
        // Depends on the expectation matching that text byte for byte: rewording it where the
        // error is made would drop this hint.
        text += "; ";
        text += kTreeShape;
    }
    return text;
}

}  // namespace

std::string message(const NewickError& error) {
    using Format = NewickError::Format;
    std::string text = message_of_kind(error);
    switch (error.looks_like) {
        case Format::Newick: break;
        case Format::Fasta: text += "; the text starts with '>' as FASTA does, and is not Newick"; break;
        case Format::Stockholm: text += "; the text is a Stockholm alignment, not Newick"; break;
        case Format::Nexus: text += "; the text is NEXUS, and NEXUS is not read"; break;
        case Format::Hash:
            text += "; the text starts with '#' as Stockholm and NEXUS files do, and is not Newick";
            break;
    }
    return text;
}

std::string_view message(RerootError error) noexcept {
    switch (error) {
        case RerootError::LeafNotFound: return "reroot leaf not found";
        case RerootError::AmbiguousLeaf: return "reroot leaf name is ambiguous";
        case RerootError::InvalidFraction: return "reroot fraction must be finite and in [0, 1]";
        case RerootError::InvalidBranch: return "tree has a negative or non-finite branch";
        case RerootError::NotBinary: return "tree topology cannot be rerooted as binary";
    }
    // Reached only by a value outside the enumerators. The views returned above refer to string
    // literals, so they never dangle.
    return {};
}

// The null pointer means no further children, and the mask of 0 that both lengths are present. The
// label stays empty.
Tree::Tree(Tree first, double first_length, Tree second, double second_length)
    : node_(new Node{{std::move(first), std::move(second)}, {first_length, second_length}, nullptr, 0}) {}

// The subtrees are moved out of the caller's span: its entries remain, but their nodes are gone.
Tree Tree::joined(std::span<TreeBranch> children, std::string label) {
    KORVALIN_ASSERT(children.size() >= 2, "an internal node has at least two children");
    Tree tree(std::move(label));
    // Bit 0 stands for the first child and bit 1 for the second: if only the second has no length,
    // the mask is 0 | 2 = 2.
    const auto missing = static_cast<std::uint8_t>((children[0].has_length ? 0 : 1) | (children[1].has_length ? 0 : 2));
    tree.node_.reset(new Node{{std::move(children[0].tree), std::move(children[1].tree)},
                              {children[0].length, children[1].length},
                              nullptr,
                              missing});
    if (children.size() > 2) {
        // Allocated only for a third child onwards, so a binary node keeps a null pointer here.
        // Child k sits at index k - 2.
        tree.node_->more = std::make_unique<std::vector<TreeBranch>>();
        tree.node_->more->reserve(children.size() - 2);
        for (std::size_t k = 2; k < children.size(); ++k) tree.node_->more->push_back(std::move(children[k]));
    }
    return tree;
}

// Frees a subtree without recursion: a first child is rotated up until the
// node on top has none; then a further child, if any, is parked in the
// first child's place; a node left with a leaf first child and no further
// ones is freed, and its second child follows.
void Tree::release(std::unique_ptr<Node> node) noexcept {
    while (node) {
        if (node->child[0].node_) {
            std::unique_ptr<Node> left = std::move(node->child[0].node_);
            // One rotation turns ((a,b),c) into (a,(b,c)). The left node's second child has to
            // move down before the old top takes its slot, or that assignment would destroy the
            // subtree still there.
            node->child[0].node_ = std::move(left->child[1].node_);
            left->child[1].node_ = std::move(node);
            node = std::move(left);
        } else if (node->has_more()) {
            // The first slot is empty here, so nothing is overwritten. A further child that is a
            // leaf has no node to park: the slot stays empty and the next round takes the child
            // before it.
            node->child[0].node_ = std::move(node->more->back().tree.node_);
            node->more->pop_back();
        } else {
            std::unique_ptr<Node> next = std::move(node->child[1].node_);
            // No child of this node holds a node any more, so the nested destructors find nothing
            // to free and the call depth stays constant.
            node.reset();
            node = std::move(next);
        }
    }
}

Tree::Tree(std::string name) noexcept : name_(std::move(name)) {}

Tree::Tree(Tree&& other) noexcept = default;

Tree::~Tree() { release(std::move(node_)); }

Tree& Tree::operator=(Tree&& other) noexcept {
    // Without this test a self-move would put the nodes into `old`, find node_ empty and then free
    // the whole tree.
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
        to->name_ = from->name_;
        if (!from->node_) continue;
        const Node& source = *from->node_;
        to->node_ = std::make_unique<Node>();
        Node& copy = *to->node_;
        copy.length[0] = source.length[0];
        copy.length[1] = source.length[1];
        copy.missing = source.missing;
        if (source.more) {
            // Created at its final size, because the stack keeps pointers to these elements and a
            // later growth would move them.
            copy.more = std::make_unique<std::vector<TreeBranch>>(source.more->size());
            for (std::size_t k = 0; k < source.more->size(); ++k) {
                (*copy.more)[k].length = (*source.more)[k].length;
                (*copy.more)[k].has_length = (*source.more)[k].has_length;
            }
        }
        for (std::size_t k = from->child_count(); k-- > 0;) stack.emplace_back(&from->child(k), &to->child(k));
    }
}

Tree& Tree::operator=(const Tree& other) {
    // The copy is complete before the old nodes go, so a failed allocation leaves this tree
    // unchanged and `other` may be one of its own subtrees.
    if (this != &other) *this = Tree(other);
    return *this;
}

std::uint64_t Tree::leaf_count() const {
    std::uint64_t count = 0;
    std::vector<const Tree*> stack{this};
    while (!stack.empty()) {
        const Tree* tree = stack.back();
        stack.pop_back();
        if (tree->is_leaf()) ++count;
        for (std::size_t k = tree->child_count(); k-- > 0;) stack.push_back(&tree->child(k));
    }
    return count;
}

bool operator==(const Tree& a, const Tree& b) noexcept {
    // One pair at a time, first children first; a stack entry per pending
    // later child.
    try {
        std::vector<std::pair<const Tree*, const Tree*>> stack{{&a, &b}};
        while (!stack.empty()) {
            const auto [x, y] = stack.back();
            stack.pop_back();
            if (x->name() != y->name() || x->child_count() != y->child_count()) return false;
            for (std::size_t k = x->child_count(); k-- > 0;) {
                // A NaN length makes a tree unequal even to itself, while 0 and -0 count as equal.
                if (x->has_length(k) != y->has_length(k) || x->length(k) != y->length(k)) return false;
                stack.emplace_back(&x->child(k), &y->child(k));
            }
        }
        return true;
    } catch (...) {
        // The stack may fail to allocate, and an exception leaving a noexcept function would end
        // the program; the answer is then "not equal".
        return false;
    }
}

void collect_nodes(const Tree& tree, bool post_order, std::vector<const Tree*>& out) {
    // Post-order is the reverse of the pre-order that visits the children
    // last first.
    const std::size_t start = out.size();
    std::vector<const Tree*> stack{&tree};
    while (!stack.empty()) {
        const Tree* node = stack.back();
        stack.pop_back();
        out.push_back(node);
        const std::size_t count = node->child_count();
        // For (A,B) in post-order A is pushed before B, so the nodes come out as root, B, A, and
        // the reversal gives A, B, root.
        for (std::size_t k = 0; k < count; ++k) stack.push_back(&node->child(post_order ? k : count - 1 - k));
    }
    // Only the part appended by this call is reversed; what the caller already had in `out` keeps
    // its order.
    if (post_order) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

// The views point into the tree's own strings, so they are valid only while the tree lives and is
// not changed.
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
    // Never null, since every internal node has children and each path down ends in a leaf. The
    // strict comparison above keeps the first of equal names.
    return smallest->name();
}

void Tree::ladderize(bool descending) {
    // Leaf counts and smallest names do not change when children move, so
    // every decision is taken on the unchanged tree, bottom-up, and the
    // children are reordered afterwards (the nodes stay where they are in
    // memory).
    std::vector<const Tree*> order;
    collect_nodes(*this, true, order);
    struct Clade {
        std::uint64_t leaves;
        std::string_view smallest;
    };
    const auto before = [descending](const Clade& x, const Clade& y) {
        if (x.leaves != y.leaves) return descending ? x.leaves > y.leaves : x.leaves < y.leaves;
        return x.smallest < y.smallest;
    };
    // Used as a stack: in post-order, the last `count` entries on reaching a node are its
    // children's clades, in child order.
    std::vector<Clade> pending;
    std::vector<Node*> swaps;                             // two children, exchanged
    std::vector<std::pair<Tree*, std::size_t>> reorders;  // more children: where their order starts in `ranks`
    std::vector<std::size_t> ranks;
    for (const Tree* tree : order) {
        if (tree->is_leaf()) {
            pending.push_back({1, tree->name()});
            continue;
        }
        const std::size_t count = tree->child_count();
        const auto first = pending.end() - static_cast<std::ptrdiff_t>(count);
        if (count == 2) {
            // Strict, so children that tie stay put. For ((A,B),C) ascending, the root compares
            // {1, C} with {2, A} and is marked for a swap, giving (C,(A,B)).
            if (before(first[1], first[0])) swaps.push_back(tree->node_.get());
        } else {
            const std::size_t at = ranks.size();
            for (std::size_t k = 0; k < count; ++k) ranks.push_back(k);
            const auto ranked = ranks.begin() + static_cast<std::ptrdiff_t>(at);
            // Each rank is the old index of the child that goes to that place: leaves D, A, C give
            // 1, 2, 0.
            std::stable_sort(ranked, ranks.end(),
                             [&](std::size_t x, std::size_t y) { return before(first[x], first[y]); });
            // Ranks still ascending mean the children are already in order, so the entries are
            // dropped and no move is recorded.
            if (std::is_sorted(ranked, ranks.end())) {
                ranks.resize(at);
            } else {
                reorders.emplace_back(const_cast<Tree*>(tree), at);
            }
        }
        // Starts from a real name, because an empty view would sort below every other and always
        // win the minimum.
        Clade whole{0, first->smallest};
        for (auto it = first; it != pending.end(); ++it) {
            whole.leaves += it->leaves;
            whole.smallest = std::min(whole.smallest, it->smallest);
        }
        pending.erase(first, pending.end());
        pending.push_back(whole);
    }
    std::vector<TreeBranch> branches;
    // The list is in post-order, so a node's children are rearranged before its parent moves its
    // Tree object to another address, which would leave the recorded pointer on the wrong child.
    for (const auto& [tree, at] : reorders) {
        const std::size_t count = tree->child_count();
        branches.clear();
        for (std::size_t k = 0; k < count; ++k) {
            // All children are taken out before one is put back, so no slot is overwritten while
            // its subtree is still needed.
            branches.push_back({std::move(tree->child(k)), tree->length(k), tree->has_length(k)});
        }
        for (std::size_t k = 0; k < count; ++k) {
            TreeBranch& branch = branches[ranks[at + k]];
            tree->child(k) = std::move(branch.tree);
            tree->length(k) = branch.length;
            tree->set_has_length(k, branch.has_length);
        }
    }
    // Exchanging two children moves their Tree objects, so the nodes reordered
    // above (found by their Tree's address) are done first; a swap finds its
    // node by the node's own address, which moves do not change.
    for (Node* node : swaps) {
        std::swap(node->child[0], node->child[1]);
        std::swap(node->length[0], node->length[1]);
        // The two bits trade places with the children: 1 (first length missing) becomes 2, 2
        // becomes 1, and 0 and 3 stay.
        node->missing = static_cast<std::uint8_t>(((node->missing & 1) << 1) | ((node->missing >> 1) & 1));
    }
}

}  // namespace korvalin::seq

/*
 * Implements ownership of the syntax tree: deep copy, destruction and access to children, plus the
 * lookup tables of the geometric forms. Two helpers carry the rest: raw_slots finds the child
 * pointers of a node, and shallow_copy duplicates a node without its children. Copying and
 * destroying an Expr combine them with a heap-allocated stack, so call depth does not grow with
 * tree depth. A node kind that gains a subtree therefore has to be handled in both helpers.
 */
#include "query/language/ast.hpp"

#include <algorithm>
#include <utility>

namespace korvalin::query {
namespace {

// kind() casts the variant index to ExprKind, so both lists need the same order. These checks pin
// the count and two positions; swapping And and Or in one list would still compile.
static_assert(std::variant_size_v<Expr::Node> == kExprKindCount);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(ExprKind::Geometric), Expr::Node>,
                             GeometricExpr>);
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(ExprKind::Smarts), Expr::Node>, node::Smarts>);

// This table and the next are indexed by the GeometricKind value, so their order has to follow the
// enumeration: CyZone is 6 and finds "cyzone" here and 3 below.
constexpr std::array<std::string_view, 9> kGeometricWords = {"within",   "beyond", "around",  "sphzone", "sphlayer",
                                                             "isolayer", "cyzone", "cylayer", "point"};
constexpr std::array<std::uint8_t, 9> kParameterCounts = {1, 1, 1, 1, 2, 2, 3, 4, 4};

// Every subtree slot of a node, empty ones included, left to right.
std::size_t raw_slots(Expr::Node& node, std::array<ExprPtr*, 2>& out) noexcept {
    // Yields the addresses of the slots rather than the children, so callers can fill, empty or
    // move from them. Entries of out past the returned count are left untouched.
    return std::visit(
        [&out](auto& n) -> std::size_t {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, node::And> || std::is_same_v<T, node::Or>) {
                out[0] = &n.left;
                out[1] = &n.right;
                return 2;
            } else if constexpr (std::is_same_v<T, node::Not> || std::is_same_v<T, node::Global> ||
                                 std::is_same_v<T, node::ByResidue> || std::is_same_v<T, node::Same> ||
                                 std::is_same_v<T, node::Bonded> || std::is_same_v<T, GeometricExpr>) {
                out[0] = &n.operand;
                return 1;
            } else {
                // A kind with a subtree that is not listed above would land here without a compile
                // error, and its children would be skipped by every caller.
                return 0;
            }
        },
        node);
}

Expr::Node shallow_copy(const Expr::Node& node) {
    return std::visit(
        [](const auto& n) -> Expr::Node {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, node::And>) {
                return node::And{};
            } else if constexpr (std::is_same_v<T, node::Or>) {
                return node::Or{};
            } else if constexpr (std::is_same_v<T, node::Not>) {
                return node::Not{};
            } else if constexpr (std::is_same_v<T, node::Global>) {
                return node::Global{};
            } else if constexpr (std::is_same_v<T, node::ByResidue>) {
                return node::ByResidue{};
            } else if constexpr (std::is_same_v<T, node::Same>) {
                return node::Same{n.key, nullptr};
            } else if constexpr (std::is_same_v<T, node::Bonded>) {
                return node::Bonded{n.count, nullptr};
            } else if constexpr (std::is_same_v<T, GeometricExpr>) {
                // Built field by field because the copy constructor of GeometricExpr is deep:
                // returning n would copy the whole operand and bring back recursion.
                GeometricExpr copy;
                copy.kind = n.kind;
                copy.parameters = n.parameters;
                return copy;
            } else {
                // Only payloads without subtrees get here. One that held a bare ExprPtr would not
                // compile, as it cannot be copied.
                return n;
            }
        },
        node);
}

}  // namespace

std::size_t parameter_count(GeometricKind kind) noexcept {
    // The modulo keeps the index inside the table even for a value outside the enumeration: 9
    // wraps to 0 and yields 1.
    return kParameterCounts[static_cast<std::size_t>(kind) % kParameterCounts.size()];
}

std::string_view geometric_keyword(GeometricKind kind) noexcept {
    return kGeometricWords[static_cast<std::size_t>(kind) % kGeometricWords.size()];
}

std::optional<GeometricKind> geometric_from_name(std::string_view word) noexcept {
    // The geometric words are five to eight letters long.
    if (word.size() < 5 || word.size() > 8) return std::nullopt;
    for (std::size_t i = 0; i < kGeometricWords.size(); ++i) {
        // The position in the table is the enumerator's value: "sphzone" matches at index 3, which
        // is SphZone.
        if (equals_ascii_folded(word, kGeometricWords[i])) return static_cast<GeometricKind>(i);
    }
    return std::nullopt;
}

GeometricExpr::GeometricExpr(GeometricKind k, std::span<const float> values, ExprPtr op)
    : kind(k), operand(std::move(op)) {
    // Values beyond the fourth are dropped and missing ones stay zero, so a single radius of 5 is
    // stored as 5, 0, 0, 0. The count is not compared with what the kind needs.
    std::copy_n(values.begin(), std::min(values.size(), parameters.size()), parameters.begin());
}

GeometricExpr::GeometricExpr(const GeometricExpr& other)
    : kind(other.kind),
      parameters(other.parameters),
      operand(other.operand ? std::make_unique<Expr>(*other.operand) : nullptr) {}

GeometricExpr& GeometricExpr::operator=(const GeometricExpr& other) {
    // The full copy exists before the old operand is released, so a failed allocation leaves this
    // form unchanged.
    if (this != &other) *this = GeometricExpr(other);
    return *this;
}

Expr::Expr(const Expr& other) : node_(shallow_copy(other.node_)) {
    // Copy subtrees in pre-order from an explicit stack of (source, empty
    // destination slot) pairs.
    std::vector<std::pair<const Expr*, ExprPtr*>> work;
    // Slot addresses stay valid while the stack grows, because the slots lie in the nodes and not
    // in the vector.
    auto push_children = [&work](const Expr& source, Expr& target) {
        std::array<ExprPtr*, 2> from{};
        std::array<ExprPtr*, 2> to{};
        const std::size_t n = raw_slots(const_cast<Expr&>(source).node_, from);
        raw_slots(target.node_, to);
        // Pushed right to left so that the left child is popped first. An empty source slot is not
        // pushed, and its counterpart stays null.
        for (std::size_t i = n; i-- > 0;) {
            if (*from[i]) work.emplace_back(from[i]->get(), to[i]);
        }
    };
    push_children(other, *this);
    while (!work.empty()) {
        auto [source, slot] = work.back();
        work.pop_back();
        *slot = std::make_unique<Expr>();
        (*slot)->node_ = shallow_copy(source->node_);
        push_children(*source, **slot);
    }
}

Expr& Expr::operator=(const Expr& other) {
    if (this != &other) {
        // Copying first also covers assigning a node from its own subtree, as in replacing a tree
        // by its left child: the source is destroyed only after it has been copied.
        Expr copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Expr::~Expr() {
    std::array<ExprPtr*, 2> slots{};
    std::size_t n = raw_slots(node_, slots);
    bool deep = false;
    // Default destruction would recurse once per level through the owning pointers. Only a
    // grandchild makes the explicit stack necessary, so leaves and shallow nodes skip the vector.
    for (std::size_t i = 0; i < n; ++i) deep = deep || (*slots[i] && (*slots[i])->has_children());
    if (!deep) return;  // at most one level below: the members' destructors suffice

    // Detach subtrees onto a stack so that each node is destroyed childless.
    std::vector<ExprPtr> pending;
    auto detach = [&pending, &slots](Expr& e) {
        const std::size_t count = raw_slots(e.node_, slots);
        for (std::size_t i = 0; i < count; ++i) {
            ExprPtr& child = *slots[i];
            // Moving the child out leaves a null slot behind. A childless node is freed on the
            // spot, since its destructor has nothing to descend into.
            if (child && child->has_children()) {
                pending.push_back(std::move(child));
            } else {
                child.reset();
            }
        }
    };
    detach(*this);
    while (!pending.empty()) {
        // Ownership leaves the vector before detach pushes more entries. When node goes out of
        // scope its slots are all null, so its destructor returns early.
        ExprPtr node = std::move(pending.back());
        pending.pop_back();
        detach(*node);
    }
}

bool Expr::has_children() const noexcept {
    std::array<ExprPtr*, 2> slots{};
    const std::size_t n = raw_slots(const_cast<Node&>(node_), slots);
    // Tests the pointers and not the kind: an And whose children were moved away, or one made by
    // shallow_copy, reports false.
    for (std::size_t i = 0; i < n; ++i) {
        if (*slots[i]) return true;
    }
    return false;
}

std::size_t Expr::child_slots(std::array<ExprPtr*, 2>& out) noexcept { return raw_slots(node_, out); }

std::size_t Expr::child_slots(std::array<const ExprPtr*, 2>& out) const noexcept {
    // A separate array is needed because an array of mutable slot pointers does not convert to one
    // of const slot pointers.
    std::array<ExprPtr*, 2> slots{};
    const std::size_t n = raw_slots(const_cast<Node&>(node_), slots);
    for (std::size_t i = 0; i < n; ++i) out[i] = slots[i];
    return n;
}

Expr shallow_copy(const Expr& node) {
    Expr copy;
    copy.node() = shallow_copy(node.node());
    return copy;
}

std::size_t Expr::children(std::array<const Expr*, 2>& out) const noexcept {
    std::array<ExprPtr*, 2> slots{};
    const std::size_t n = raw_slots(const_cast<Node&>(node_), slots);
    std::size_t written = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Present children are packed to the front: an And with an empty left slot returns 1 and
        // puts its right child in out[0]. Use child_slots where the side matters.
        if (*slots[i]) out[written++] = slots[i]->get();
    }
    return written;
}

// Nothing is flattened: joining a and b, then c, gives an And whose left child is another And.
Expr make_and(Expr left, Expr right) { return node::And{box(std::move(left)), box(std::move(right))}; }
Expr make_or(Expr left, Expr right) { return node::Or{box(std::move(left)), box(std::move(right))}; }
Expr make_not(Expr operand) { return node::Not{box(std::move(operand))}; }

}  // namespace korvalin::query

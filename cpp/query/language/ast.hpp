#pragma once
// The syntax tree of one atom-selection text.
//
// A node owns its subtrees, each in its own heap allocation; there is no
// sharing and no back reference. Trees can be arbitrarily deep (a chain of
// ten thousand "or" clauses is a left-nested tree ten thousand levels deep,
// and combining compiled queries nests further), so copying, destroying and
// every walk in this component run on an explicit stack, never by recursion.
// Code that walks trees should do the same (see query/language/walk.hpp).
//
// The kind indices, the field order and the enumerations of vocabulary.hpp
// are hashed by the query fingerprint: they are a stable format.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "query/language/smarts.hpp"
#include "query/language/vocabulary.hpp"

namespace korvalin::query {

class Expr;
using ExprPtr = std::unique_ptr<Expr>;

// The node kinds, in their fixed order (the fingerprint's node tags).
enum class ExprKind : std::uint8_t {
    All = 0,         // "all"
    Nothing = 1,     // "none"
    And = 2,         // left "and" right
    Or = 3,          // left "or" right
    Not = 4,         // "not" operand: the complement within the current scope
    Global = 5,      // "global" operand: evaluated against every atom
    ByResidue = 6,   // "byres" operand: widened to whole residues
    Same = 7,        // "same" KEY "as" operand
    Bonded = 8,      // "bonded" [COUNT] operand
    Geometric = 9,   // within, beyond, around, ..., point
    Compare = 10,    // COLUMN OP NUMBER, NUMBER OP COLUMN, "prop" ["abs"] ...
    Values = 11,     // COLUMN VALUE VALUE ...
    Reference = 12,  // "$"NAME or "group" NAME
    Atom = 13,       // "atom" SEGMENT RESIDUE NAME
    Macro = 14,      // a macro word
    Chirality = 15,  // "chirality" VALUE
    Smarts = 16,     // "smarts" PATTERN
};
inline constexpr std::size_t kExprKindCount = 17;

// The geometric forms, in their fixed order.
enum class GeometricKind : std::uint8_t {
    Within = 0,    // within R of E
    Beyond = 1,    // beyond R of E
    Around = 2,    // around R E
    SphZone = 3,   // sphzone R E
    SphLayer = 4,  // sphlayer INNER OUTER E
    IsoLayer = 5,  // isolayer INNER OUTER E
    CyZone = 6,    // cyzone R Z1 Z2 E
    CyLayer = 7,   // cylayer INNER OUTER Z1 Z2 E
    Point = 8,     // point X Y Z R (no operand)
};

// How many numbers the form takes: 1, 1, 1, 1, 2, 2, 3, 4, 4.
std::size_t parameter_count(GeometricKind kind) noexcept;
// "within", "beyond", ...
std::string_view geometric_keyword(GeometricKind kind) noexcept;
// The form named by a word, ASCII letters folded.
std::optional<GeometricKind> geometric_from_name(std::string_view word) noexcept;

// A geometric form: its kind, its 32-bit numbers in the order they are
// written (radius; inner, outer; radius, z1, z2; inner, outer, z1, z2; x, y,
// z, radius for Point) and, except for Point, the operand. No range check is
// made here; the numbers are judged when the query is evaluated.
struct GeometricExpr {
    GeometricKind kind = GeometricKind::Within;
    std::array<float, 4> parameters{};  // parameter_count(kind) of them are used
    ExprPtr operand;                    // null for Point

    GeometricExpr() = default;
    GeometricExpr(GeometricKind kind, std::span<const float> values, ExprPtr operand);
    GeometricExpr(const GeometricExpr& other);  // deep copy
    GeometricExpr& operator=(const GeometricExpr& other);
    GeometricExpr(GeometricExpr&&) noexcept = default;
    GeometricExpr& operator=(GeometricExpr&&) noexcept = default;
    ~GeometricExpr() = default;

    // The numbers in use.
    std::span<const float> values() const noexcept { return {parameters.data(), parameter_count(kind)}; }
};

// The payload of each node kind.
namespace node {
struct All {};
struct Nothing {};
struct And {
    ExprPtr left;
    ExprPtr right;
};
struct Or {
    ExprPtr left;
    ExprPtr right;
};
struct Not {
    ExprPtr operand;
};
struct Global {
    ExprPtr operand;
};
struct ByResidue {
    ExprPtr operand;
};
struct Same {
    SameKey key = SameKey::of(SameRelation::Residue);
    ExprPtr operand;
};
struct Bonded {
    std::uint32_t count = 1;  // bonds to walk; 0 is representable
    ExprPtr operand;
};
// One numeric column against a constant. `abs` (only from "prop abs") asks
// for the column's absolute value. The value was read as a 32-bit float when
// written after the column, as a 64-bit float when written before it.
struct Compare {
    double value = 0.0;
    Column column = Column::Index;
    CompareOp op = CompareOp::Eq;
    bool abs = false;
};
// The atoms whose column value matches any of the raw value words; patterns,
// ranges and globs are interpreted at evaluation. Parsed trees always hold at
// least one value.
struct Values {
    Column column = Column::AtomName;
    std::vector<std::string> values;
};
// A named query, stored without the "$".
struct Reference {
    std::string name;
};
struct Atom {
    std::string segment;
    std::int32_t residue = 0;
    std::string name;
};
struct Macro {
    MacroKind macro = MacroKind::Protein;
};
// The value as written, unchecked.
struct Chirality {
    std::string value;
};
struct Smarts {
    SmartsPattern pattern;
    std::string source;  // the pattern text exactly as written
};
}  // namespace node

class Expr {
public:
    // The alternatives are in ExprKind order: kind() is the variant index.
    using Node = std::variant<node::All, node::Nothing, node::And, node::Or, node::Not, node::Global, node::ByResidue,
                              node::Same, node::Bonded, GeometricExpr, node::Compare, node::Values, node::Reference,
                              node::Atom, node::Macro, node::Chirality, node::Smarts>;

    // "all".
    Expr() noexcept = default;
    template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, Expr> && std::is_constructible_v<Node, T &&>)
    Expr(T&& payload) : node_(std::forward<T>(payload)) {}  // NOLINT: a payload is a node

    Expr(const Expr& other);  // deep copy
    Expr& operator=(const Expr& other);
    Expr(Expr&&) noexcept = default;
    Expr& operator=(Expr&&) noexcept = default;
    ~Expr();

    ExprKind kind() const noexcept { return static_cast<ExprKind>(node_.index()); }
    const Node& node() const noexcept { return node_; }
    Node& node() noexcept { return node_; }

    template <typename T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&node_);
    }
    template <typename T>
    T* get_if() noexcept {
        return std::get_if<T>(&node_);
    }
    template <typename T>
    const T& as() const {
        return std::get<T>(node_);
    }

    // Whether the node has a subtree (every kind with an operand or two
    // children, Point excepted).
    bool has_children() const noexcept;

    // Every subtree slot of the node, left to right, empty ones included (two
    // for And and Or, one for the kinds with an operand, none otherwise).
    // Returns how many were written.
    std::size_t child_slots(std::array<ExprPtr*, 2>& out) noexcept;
    std::size_t child_slots(std::array<const ExprPtr*, 2>& out) const noexcept;
    // The subtrees present, left to right. Returns how many were written.
    std::size_t children(std::array<const Expr*, 2>& out) const noexcept;

private:
    Node node_;
};

// The node with its own fields copied and every subtree slot left empty.
Expr shallow_copy(const Expr& node);

// Boxes a tree for a child slot.
inline ExprPtr box(Expr tree) { return std::make_unique<Expr>(std::move(tree)); }

// Convenience constructors of inner nodes.
Expr make_and(Expr left, Expr right);
Expr make_or(Expr left, Expr right);
Expr make_not(Expr operand);

}  // namespace korvalin::query

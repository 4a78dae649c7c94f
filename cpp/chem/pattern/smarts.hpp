#pragma once
// SMARTS substructure patterns: the parsed form, its parser and its matcher.
//
// A pattern is a list of atom expressions and a list of bonds between them.
// An atom expression nests three levels deep to carry operator precedence:
// parts joined by ';' (all must hold), each a list of alternatives joined by
// ',' (one must hold), each a list of signed tests that must all hold. The
// dialect reads one atom per bracket or bare symbol, one-character bond
// symbols with one level of negation, ring labels of one digit or '%' and two
// characters, branches, the '.' separator and recursive patterns "$(...)".
//
// Primitives mean what Daylight and RDKit make of them: an upper-case element
// symbol, bare or in brackets (`C`, `[C]`, `[CH2]`), is an aliphatic atom of
// that element and a lower-case one (`c`, `[n]`, `[se]`) an aromatic one,
// while `#6` is either; `a` and `A`, bare or in brackets, are any aromatic and
// any aliphatic atom; `[H]` alone is a hydrogen atom. `D` counts the explicit
// neighbours, `X` every connection (implicit hydrogens too), `H` the
// hydrogens (implicit and explicit), `h` the implicit ones (at least one when
// no number is written), and `v` is the total bond order with the implicit
// hydrogens, a bond stored aromatic counting so that a benzene carbon has 4.
//
// Parsing refuses recursive patterns nested deeper than kMaxNesting, so that
// neither parsing, copying, hashing, destroying nor matching a pattern can
// exhaust the stack; the atom search itself keeps its own explicit stack.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core {
class Structure;
}

namespace korvalin::chem::pattern {

struct SmartsPattern;

// The variant numbers below are part of the query fingerprint: fixed.
enum class AtomTestKind : std::uint8_t {
    Any = 0,
    AtomicNumber = 1,
    Aromatic = 2,
    Aliphatic = 3,
    Degree = 4,
    Connectivity = 5,
    HydrogenCount = 6,
    Charge = 7,
    RingMembership = 8,
    RingSize = 9,
    Valence = 10,
    RingConnectivity = 11,
    Chirality = 12,
    Recursive = 13,
    ImplicitHydrogenCount = 14,
};

// One primitive. `value` holds the one-byte payload (a signed charge is stored
// as its two's-complement byte); `has_value` tells whether the optional number
// of `R`, `r` and `h` was written, and on an `Aliphatic` test that an
// upper-case element symbol implies it (such a test needs no aromatic
// annotation); `inner` is the pattern of a recursive test, immutable and so
// shared by copies.
struct AtomTest {
    AtomTestKind kind = AtomTestKind::Any;
    std::uint8_t value = 0;
    bool has_value = false;
    std::shared_ptr<const SmartsPattern> inner;

    std::int8_t charge() const noexcept { return static_cast<std::int8_t>(value); }
};

struct SignedAtomTest {
    bool negated = false;
    AtomTest test;
};

using Alternative = std::vector<SignedAtomTest>;
using Part = std::vector<Alternative>;
using AtomExpression = std::vector<Part>;

enum class BondExpressionKind : std::uint8_t { Default = 0, Any = 1, Order = 2, Ring = 3, NotOrder = 4 };

struct BondExpression {
    BondExpressionKind kind = BondExpressionKind::Default;
    // The bond order code for Order and NotOrder, 1/0 for Ring.
    std::uint8_t payload = 0;

    friend bool operator==(const BondExpression&, const BondExpression&) = default;
};

struct PatternBond {
    std::size_t first = 0;
    std::size_t second = 0;
    BondExpression expression;
};

// What matching reads of a pattern besides its expressions, worked out once:
// the data its primitives use (recursive patterns included), the elements on
// which each atom's expression can hold, and each atom's bonds.
struct PatternPlan {
    bool uses_aromatic = false;
    bool uses_charge = false;
    bool uses_chirality = false;
    // Per pattern atom, a bit per atomic number below 128: an atom of an
    // element whose bit is clear fails the expression whatever else it is.
    std::vector<std::array<std::uint64_t, 2>> elements;
    // The bonds of pattern atom p, in pattern bond order, are
    // `neighbours[start[p]]` to `neighbours[start[p + 1] - 1]`.
    struct Neighbour {
        std::size_t neighbour = 0;
        BondExpression bond;
    };
    std::vector<std::size_t> start;
    std::vector<Neighbour> neighbours;

    bool may_be(std::size_t atom, std::uint8_t element) const noexcept {
        return element >= 128 || ((elements[atom][element >> 6] >> (element & 63)) & 1u) != 0;
    }
};

PatternPlan plan_of(const SmartsPattern& pattern);

struct SmartsPattern {
    std::vector<AtomExpression> atoms;
    std::vector<PatternBond> bonds;
    // `plan_of(*this)`, set by `parse`; a pattern built or edited by hand
    // leaves it empty (or resets it), and matching then works it out per call.
    std::shared_ptr<const PatternPlan> plan;

    // Appends the fingerprint byte sequence of the pattern to `out`.
    void encode(std::string& out) const;
};

struct SmartsError {
    std::string message;
    std::size_t position = 0;

    // E1301 "SMARTS error at byte N: message" with context "position".
    core::Diagnostic to_diagnostic() const;
};

// Recursive patterns may nest this deep; one level more is an error.
inline constexpr std::size_t kMaxNesting = 64;

std::expected<SmartsPattern, SmartsError> parse(std::string_view text);

// The structure atom of each pattern atom, in pattern atom order.
using SmartsMatch = std::vector<std::size_t>;

enum class SmartsDataError : std::uint8_t {
    Connectivity = 0,
    Aromatic = 1,
    FormalCharge = 2,
    Stereo = 3,
};

// "resolved connectivity is unavailable" and the like.
std::string_view message_of(SmartsDataError error) noexcept;
// E4003 with the message above and no context.
core::Diagnostic to_diagnostic(SmartsDataError error);

// What an atom test could not decide: its aromaticity, its formal charge
// (a MOL2 atom has none) or its hydrogen count (the implicit count is absent
// where the valence model does not cover the atom); or what a bond test
// could not: whether a ring bond between two aromatic atoms is aromatic.
enum class UnknownFact : std::uint8_t { Aromaticity = 0, FormalCharge = 1, HydrogenCount = 2, BondAromaticity = 3 };

// What keeping atoms of unknown facts out of matches cost one call: how many
// mappings would have been matches had their unknown tests held, an atom
// whose unknown fact kept the first of them out, and which fact that was.
// `exhausted` lists, for unknown aromaticity, the atoms whose ring system the
// aromaticity search could not finish within its step budget.
struct UndecidedAromaticity {
    std::size_t atom = 0;
    std::size_t left_out = 0;
    UnknownFact fact = UnknownFact::Aromaticity;
    std::vector<std::size_t> exhausted;
    std::size_t other = 0;  // for BondAromaticity, the bond's other atom (`atom` the smaller)

    // W4004 "atom N is of unknown aromaticity; K possible SMARTS matches
    // through such atoms were left out" (one: "match ... was"; "has no known
    // formal charge" and "has no known hydrogen count" for the other facts;
    // "the bond between atoms N and M is of unknown aromaticity; ... through
    // such bonds ..." for a bond), with context "atom", "left_out" and
    // "unknown" (and "bond" for a bond).
    core::Diagnostic to_diagnostic() const;
};

// Every mapping of the pattern onto the structure, sorted ascending and with
// repeated sequences merged, or the data the pattern needs and the structure
// lacks. The aromatic tests an upper-case symbol implies need no annotation;
// `a`, `A` and lower-case symbols need the "aromatic" one.
//
// Aromaticity is read three-valued (see `SmartsTarget::states`): on an atom of
// unknown aromaticity `a`, `A`, `c`, `C` and their negations are neither true
// nor false (`#6` and `*` still match it), and so are the bond tests of a ring
// bond that may be aromatic. Charges and hydrogen counts are read alike: on an
// atom without a formal charge every charge test and its negation is neither,
// and so are `H`, `h`, `X` and `v` where the "mdl_implicit_hydrogens" column
// exists but holds no count for the atom (without that column only bonded
// hydrogens count). A mapping is a match only when its expressions are true;
// `undecided`, when given, tells whether unknown outcomes kept mappings out.
std::expected<std::vector<SmartsMatch>, SmartsDataError> find_structure_matches(
    const SmartsPattern& pattern, const core::Structure& structure,
    std::optional<UndecidedAromaticity>* undecided = nullptr);

// A structure made ready for matching: its atoms' records, its sorted
// neighbour lists, which data it carries and, each worked out on first use,
// its bonds with the aromatic ones perceived, which bonds and atoms lie on
// rings and the aromatic states of its ring atoms. Immutable once made (what
// is worked out on first use is filled in once, safely from any thread), so
// one target serves any number of patterns, also concurrently.
class SmartsTarget;

// The target of one structure; `find_matches` on it gives what
// `find_structure_matches` gives on the structure.
std::shared_ptr<const SmartsTarget> prepare_target(const core::Structure& structure);
std::expected<std::vector<SmartsMatch>, SmartsDataError> find_matches(
    const SmartsPattern& pattern, const SmartsTarget& target, std::optional<UndecidedAromaticity>* undecided = nullptr);

// The same matches, row after row in one array: `width` (the pattern's atom
// count) structure atoms per match.
struct FlatMatches {
    std::size_t width = 0;
    std::vector<std::size_t> atoms;
    std::optional<UndecidedAromaticity> undecided;

    std::size_t count() const noexcept { return width == 0 ? 0 : atoms.size() / width; }
};
std::expected<FlatMatches, SmartsDataError> find_flat_matches(const SmartsPattern& pattern, const SmartsTarget& target);

}  // namespace korvalin::chem::pattern

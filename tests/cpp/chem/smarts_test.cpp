// SMARTS: the parser's forms and errors, the data refusals and matching on
// small molecules built through the MOL conversion.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "chem/formats/molecule_structure.hpp"
#include "chem/pattern/ring_set.hpp"
#include "chem/pattern/smarts.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem::pattern {
namespace {

using core::BondOrder;
using formats::Site;
using formats::SiteBond;

// A parse failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value. The caller then goes on with an empty pattern, so one bad text can cause further
// failures below the first.
SmartsPattern parsed(std::string_view text) {
    auto pattern = parse(text);
    EXPECT_TRUE(pattern.has_value()) << text << ": " << (pattern ? "" : pattern.error().message);
    return pattern ? std::move(*pattern) : SmartsPattern{};
}

// Flattens the three levels of an atom expression into one list: parts joined by `;`, within them
// alternatives joined by `,`, and within those the tests that must all hold. The grouping is lost,
// so checks that depend on it index `atoms` directly.
std::vector<AtomTestKind> kinds(const SmartsPattern& p, std::size_t atom) {
    std::vector<AtomTestKind> out;
    for (const auto& part : p.atoms.at(atom)) {
        for (const auto& alternative : part) {
            for (const auto& test : alternative) out.push_back(test.test.kind);
        }
    }
    return out;
}

// The element and aromatic kind of a symbol's test: a one-atom recursive
// pattern of the atomic number and the aromatic or aliphatic test.
std::pair<int, AtomTestKind> element_of(const SmartsPattern& p, std::size_t atom, std::size_t test = 0) {
    // Reads the first alternative of the first part only, so `test` counts along a plain
    // conjunction such as `[CH3]`, where 0 is the symbol.
    const AtomTest& t = p.atoms.at(atom)[0][0].at(test).test;
    EXPECT_EQ(t.kind, AtomTestKind::Recursive);
    // EXPECT does not stop the function, so this return keeps a test of another kind from being
    // read through `inner`. The -1 equals no atomic number a caller expects.
    if (t.kind != AtomTestKind::Recursive) return {-1, AtomTestKind::Any};
    const Alternative& inner = t.inner->atoms.at(0)[0][0];
    EXPECT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].test.kind, AtomTestKind::AtomicNumber);
    return {inner[0].test.value, inner[1].test.kind};
}

// The encoding stands for the identity of a pattern: tests compare two of these strings to see
// whether two spellings are kept apart or treated as one.
std::string encoded(std::string_view text) {
    std::string out;
    parsed(text).encode(out);
    return out;
}

TEST(SmartsParse, ChainsRingsAndBranches) {
    // Upper-case symbols are aliphatic atoms of their element.
    const SmartsPattern cco = parsed("CCO");
    ASSERT_EQ(cco.atoms.size(), 3u);
    const int numbers[] = {6, 6, 8};
    for (std::size_t i = 0; i < 3; ++i) {
        // A bare upper-case symbol becomes one recursive test that wraps the element and the
        // aliphatic test. A bare lower-case one, as in benzene below, yields the two tests side by
        // side.
        ASSERT_EQ(kinds(cco, i), std::vector{AtomTestKind::Recursive});
        EXPECT_EQ(element_of(cco, i), (std::pair{numbers[i], AtomTestKind::Aliphatic}));
    }
    ASSERT_EQ(cco.bonds.size(), 2u);
    EXPECT_EQ(cco.bonds[0].first, 0u);
    EXPECT_EQ(cco.bonds[0].second, 1u);
    EXPECT_EQ(cco.bonds[1].first, 1u);
    EXPECT_EQ(cco.bonds[1].second, 2u);
    EXPECT_EQ(cco.bonds[1].expression.kind, BondExpressionKind::Default);

    const SmartsPattern benzene = parsed("c1ccccc1");
    // Five chain bonds and one closure. The closure is appended when its label is met again, so it
    // comes last, at index 5.
    ASSERT_EQ(benzene.bonds.size(), 6u);
    // A closure bond runs from the atom that opened the label.
    EXPECT_EQ(benzene.bonds[5].first, 0u);
    EXPECT_EQ(benzene.bonds[5].second, 5u);
    EXPECT_EQ(kinds(benzene, 0), (std::vector{AtomTestKind::AtomicNumber, AtomTestKind::Aromatic}));

    // The bond symbol may stand at either end of a closure; here only the closing end has it, and
    // the bond still becomes double.
    const SmartsPattern closure = parsed("C1CC=1");
    EXPECT_EQ(closure.bonds.back().expression,
              (BondExpression{BondExpressionKind::Order, static_cast<std::uint8_t>(BondOrder::Double)}));
    // Both ends may also carry the symbol if they agree. No result is checked because `parsed`
    // itself fails the test on a refusal.
    parsed("C=1CC=1");
    // `%05` and `5` are the same label, which gives two chain bonds plus one closure. Were they
    // distinct, both labels would stay open and the pattern would be refused.
    EXPECT_EQ(parsed("C%05CC5").bonds.size(), 3u);
    EXPECT_EQ(parsed("C.C").bonds.size(), 0u);
    // A bond symbol before the parenthesis belongs to the first atom of the branch. After the
    // branch the chain resumes at atom 0 with a default bond, so the double bond must not carry
    // over.
    const SmartsPattern branch = parsed("C=(C)C");
    EXPECT_EQ(branch.bonds[0].expression.kind, BondExpressionKind::Order);
    EXPECT_EQ(branch.bonds[1].first, 0u);
    EXPECT_EQ(branch.bonds[1].expression.kind, BondExpressionKind::Default);
    // The longest symbol wins: `Cn` is read as element 112, not as a carbon followed by an
    // aromatic nitrogen. Hence there are five atoms, not six, and the ring label sits on the first
    // of them.
    const SmartsPattern cn = parsed("Cn1cccc1");
    EXPECT_EQ(cn.atoms.size(), 5u);
    EXPECT_EQ(element_of(cn, 0).first, 112);
    // Bare a and A; A still starts two-letter symbols.
    EXPECT_EQ(kinds(parsed("a"), 0), std::vector{AtomTestKind::Aromatic});
    EXPECT_EQ(kinds(parsed("A"), 0), std::vector{AtomTestKind::Aliphatic});
    EXPECT_EQ(kinds(parsed("aA"), 1), std::vector{AtomTestKind::Aliphatic});
    EXPECT_EQ(element_of(parsed("Al"), 0).first, 13);
    // No element has the symbol `Aa`, so this falls back to two atoms, `A` and then `a`.
    EXPECT_EQ(kinds(parsed("Aa"), 1), std::vector{AtomTestKind::Aromatic});
}

TEST(SmartsParse, BracketAtoms) {
    EXPECT_EQ(kinds(parsed("[C@@H]"), 0),
              (std::vector{AtomTestKind::Recursive, AtomTestKind::Chirality, AtomTestKind::HydrogenCount}));
    // The tests of a bracket keep their written order, so index 1 is what follows the symbol: the
    // chirality here, the hydrogen count in the next check.
    EXPECT_EQ(parsed("[C@@H]").atoms[0][0][0][1].test.value, 1);
    EXPECT_EQ(parsed("[CH3]").atoms[0][0][0][1].test.value, 3);
    EXPECT_EQ(kinds(parsed("[NH4+]"), 0).size(), 3u);
    const SmartsPattern not_h = parsed("[!#1]");
    // Negation is stored beside the test, not inside it, so code that reads only `test` sees the
    // same thing for `[#1]` and `[!#1]`.
    EXPECT_TRUE(not_h.atoms[0][0][0][0].negated);
    // `;` binds most loosely: it splits the expression into two parts, and `,` splits the first of
    // them into two alternatives. An atom must satisfy `R` and be either `c` or `n`.
    const SmartsPattern logic = parsed("[c,n;R]");
    ASSERT_EQ(logic.atoms[0].size(), 2u);
    EXPECT_EQ(logic.atoms[0][0].size(), 2u);
    EXPECT_EQ(logic.atoms[0][0][0][0].test.kind, AtomTestKind::Recursive);
    // Repeated signs are counted and a number after a sign is taken as it is, so `+++` and `+3`
    // mean the same charge. An explicit `+0` is a real test for neutral atoms, not an absent one.
    EXPECT_EQ(parsed("[+++]").atoms[0][0][0][0].test.charge(), 3);
    EXPECT_EQ(parsed("[-2]").atoms[0][0][0][0].test.charge(), -2);
    EXPECT_EQ(parsed("[+0]").atoms[0][0][0][0].test.charge(), 0);
    // The number 200 is accepted but stored as 0, whereas 300 is refused as the error table shows.
    EXPECT_EQ(parsed("[#200]").atoms[0][0][0][0].test.value, 0);
    // A trailing `&` is tolerated and adds no test. A trailing `,` is an error instead, because it
    // would leave an empty alternative.
    EXPECT_EQ(kinds(parsed("[C&]"), 0), std::vector{AtomTestKind::Recursive});
    EXPECT_EQ(element_of(parsed("[Cl]"), 0), (std::pair{17, AtomTestKind::Aliphatic}));
    EXPECT_EQ(element_of(parsed("[n]"), 0), (std::pair{7, AtomTestKind::Aromatic}));
    for (const auto& [text, number] : {std::pair{"[se]", 34}, {"[as]", 33}, {"[te]", 52}}) {
        EXPECT_EQ(element_of(parsed(text), 0), (std::pair{number, AtomTestKind::Aromatic})) << text;
    }
    // [H] alone is a hydrogen atom; H in a longer bracket counts hydrogens.
    EXPECT_EQ(element_of(parsed("[H]"), 0), (std::pair{1, AtomTestKind::Aliphatic}));
    EXPECT_EQ(kinds(parsed("[H+]"), 0), (std::vector{AtomTestKind::HydrogenCount, AtomTestKind::Charge}));
    // h is the implicit count, at least one without a number.
    const AtomTest implicit = parsed("[h]").atoms[0][0][0][0].test;
    EXPECT_EQ(implicit.kind, AtomTestKind::ImplicitHydrogenCount);
    // This flag is what separates `[h]`, at least one, from `[h1]`, exactly one. The encodings
    // compared below must differ for the same reason.
    EXPECT_FALSE(implicit.has_value);
    EXPECT_EQ(parsed("[h2]").atoms[0][0][0][0].test.value, 2);
    EXPECT_NE(encoded("[h1]"), encoded("[H1]"));
    EXPECT_NE(encoded("[h]"), encoded("[h1]"));
    // The aliphatic test a symbol implies is told apart from A.
    EXPECT_NE(encoded("C"), encoded("[$([#6&A])]"));
    const SmartsPattern nested = parsed("[$(C=O)]");
    ASSERT_EQ(nested.atoms[0][0][0][0].test.kind, AtomTestKind::Recursive);
    // The recursive test owns a whole pattern of its own, with atoms and bonds numbered from 0,
    // while the outer pattern has just one atom.
    EXPECT_EQ(nested.atoms[0][0][0][0].test.inner->atoms.size(), 2u);
    EXPECT_EQ(nested.atoms[0][0][0][0].test.inner->bonds.size(), 1u);

    // c and [c] mean the same but hash apart; a copy hashes alike.
    EXPECT_NE(encoded("c"), encoded("[c]"));
    EXPECT_EQ(encoded("C"), encoded("[C]"));
    std::string copy;
    const SmartsPattern original = parsed("[$(C=O),n;R2]C");
    // The pattern mixes a nested pattern, alternatives and a ring count, so the encoding of the
    // copy has to follow the nested content and not, for example, the address it is stored at.
    const SmartsPattern copied = original;
    copied.encode(copy);
    EXPECT_EQ(copy, encoded("[$(C=O),n;R2]C"));
}

// Checks the message and the byte offset together. Some offsets name the start of the faulty
// token, as in `[++2]` with 1, and others the point where the parser stopped, as in `C=1CC-1` with
// 7, which is the end of the text.
TEST(SmartsParse, ErrorsAndPositions) {
    const struct {
        const char* text;
        const char* message;
        // A zero-based byte offset into the whole text, also for errors inside a recursive
        // pattern: in `C[$(C==C)]` the second `=` is byte 6, though it is only byte 2 of the inner
        // pattern.
        std::size_t position;
    } cases[] = {
        {"", "empty pattern", 0},
        {"C=1CC-1", "conflicting ring bond expressions", 7},
        {"C%1", "ring label after % needs two digits", 1},
        {"C%1a", "invalid ring label", 4},
        {"C11", "ring closure forms a self bond", 3},
        {"Cc1ccccc1", "unknown bare atom symbol", 0},
        {"[++2]", "mixed repeated and numeric charge", 1},
        {"[-128]", "charge too large", 1},
        {"[#300]", "number required", 2},
        {"[13C]", "unsupported atom primitive", 1},
        {"[Hg]", "unknown element symbol", 2},
        {"[C,]", "empty SMARTS alternative", 3},
        {"[C!]", "missing atom test", 3},
        {"C[$(C==C)]", "misplaced or repeated bond expression", 6},
        {".C", "invalid disconnected-component separator", 0},
        {"C..C", "invalid disconnected-component separator", 2},
        {"C=.C", "invalid disconnected-component separator", 2},
        {"C(", "unclosed branch", 2},
        {"C)", "unmatched closing parenthesis", 1},
        {"C(=)C", "branch ends after a bond", 3},
        {"C=", "bond without a following atom or ring", 2},
        {"=C", "misplaced or repeated bond expression", 0},
        {"C==C", "misplaced or repeated bond expression", 2},
        {"C1CC", "unclosed ring bond", 4},
        {"C!", "incomplete negated bond", 2},
        {"C!xC", "unsupported bond expression", 1},
        {"[C", "unclosed atom expression", 0},
        {"[]", "empty atom expression", 1},
        {"\xc3\xa9", "unknown bare atom symbol", 0},
    };
    for (const auto& c : cases) {
        const auto result = parse(c.text);
        // ASSERT ends the test here, since the lines below read `error()`, which a successful
        // result does not have.
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().message, c.message) << c.text;
        EXPECT_EQ(result.error().position, c.position) << c.text;
    }
    // The position must reach the diagnostic twice, in the message text and as a separate context
    // value, so that a reader of the context need not parse the message.
    const core::Diagnostic d = parse("C[$(C==C)]").error().to_diagnostic();
    EXPECT_EQ(d.code, core::Code::error(1301));
    EXPECT_EQ(d.message(), "SMARTS error at byte 6: misplaced or repeated bond expression");
    ASSERT_EQ(d.context.size(), 1u);
    EXPECT_EQ(d.context[0].value, "6");
}

// The text nests 100,000 patterns and is otherwise well formed, so the nesting limit is what must
// stop the parser. A parser that recursed without a limit could run out of stack here.
TEST(SmartsParse, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    std::string text;
    constexpr int kDepth = 100'000;
    for (int i = 0; i < kDepth; ++i) text += "[$(";
    text += "C";
    for (int i = 0; i < kDepth; ++i) text += ")]";
    const auto result = parse(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "recursive patterns are nested too deeply");
    // Each level adds the three bytes `[$(`, so the bracket of level k, counted from 0, is at 3k
    // and its `$` at 3k + 1. The error points at the `$` of the first level past the limit; a
    // limit of 2 would give byte 7.
    EXPECT_EQ(result.error().position, 3 * kMaxNesting + 1);
}

// ---- matching ----

Site atom(std::string_view symbol, std::optional<std::int8_t> charge = 0) {
    // Each atom is placed at the origin, so the molecules are described by their bond lists alone.
    // The default charge of 0 is a stated neutral charge, which differs from an empty optional.
    return Site{std::string(symbol), {0, 0, 0}, core::Element::from_symbol(symbol), charge};
}

// Atom indices in the expected matches are positions in `sites`, so reordering the sites of a
// molecule changes the results its tests must list.
core::Structure molecule(std::vector<Site> sites, std::vector<SiteBond> bonds) {
    auto built = formats::build("m", sites, bonds);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
}

// Parses and matches in one step for cases that must not be refused. A refusal fails the test
// here, so an empty list from this function cannot pass for a genuine "no match". Callers compare
// whole lists, which makes the order of the mappings part of what is checked.
std::vector<SmartsMatch> matches(std::string_view text, const core::Structure& s) {
    auto result = find_structure_matches(parsed(text), s);
    EXPECT_TRUE(result.has_value()) << text;
    return result ? *result : std::vector<SmartsMatch>{};
}

core::Structure ethane(BondOrder order = BondOrder::Single) {
    return molecule({atom("C"), atom("C")}, {{0, 1, order}});
}

// Double bonds lie on 0-1, 2-3 and 4-5, and `% 6` closes the ring with the single bond 5-0. The
// bonds are stored as alternating orders, so aromaticity has to be perceived from them.
core::Structure kekule_benzene() {
    std::vector<SiteBond> bonds;
    for (std::size_t i = 0; i < 6; ++i)
        bonds.push_back({i, (i + 1) % 6, i % 2 ? BondOrder::Single : BondOrder::Double});
    return molecule(std::vector<Site>(6, atom("C")), bonds);
}

// Works on a copy of the data, so one source structure can serve several cases.
core::Structure without(const core::Structure& s, std::string_view column, bool bonds = true) {
    core::StructureData data = s.data();
    data.annotations.remove(column);
    // A default bond table means that connectivity is unknown, which matching refuses. It is not
    // the same as a molecule known to have no bonds: the empty molecule in the mapping test is
    // matched without a refusal.
    if (!bonds) data.bonds = core::BondTable();
    return core::Structure(std::move(data));
}

TEST(SmartsMatch, RefusesMissingData) {
    const core::Structure benzene = kekule_benzene();
    // Turns either outcome into a string, so that an unexpected success shows up as "matched" in
    // the failure output.
    const auto refusal = [](std::string_view text, const core::Structure& s) {
        const auto r = find_structure_matches(parsed(text), s);
        return r ? std::string("matched") : std::string(message_of(r.error()));
    };
    EXPECT_EQ(refusal("C", without(benzene, "", false)), "resolved connectivity is unavailable");
    const core::Structure flat = without(benzene, "aromatic");
    EXPECT_EQ(refusal("[a]", flat), "aromatic atom annotations are unavailable");
    EXPECT_EQ(refusal("c", flat), "aromatic atom annotations are unavailable");
    // The primitive `A` asks for the annotation, unlike an upper-case element symbol, although
    // both test for aliphatic atoms.
    EXPECT_EQ(refusal("A", flat), "aromatic atom annotations are unavailable");
    // An upper-case symbol needs no annotation: these carbons are aromatic by
    // their bonds, so C matches none of them.
    EXPECT_TRUE(matches("C", flat).empty());
    // An atomic number says nothing of aromaticity, so all six carbons match with the column gone.
    EXPECT_EQ(matches("[#6]", flat).size(), 6u);
    EXPECT_EQ(matches("CC", without(ethane(), "aromatic")).size(), 2u);
    EXPECT_EQ(refusal("[+1]", without(benzene, "formalcharge")), "formal-charge annotations are unavailable");
    EXPECT_EQ(refusal("[C@H]", benzene), "stereochemical annotations are unavailable");
    // Stereochemistry, aromaticity and charge are all absent, and the aromatic refusal is the one
    // reported, although the chirality test comes first in the text. Changing the order in which
    // the needs are checked changes this result.
    EXPECT_EQ(refusal("[$([C@H]);a;+0]", without(flat, "formalcharge")), "aromatic atom annotations are unavailable");
    EXPECT_EQ(to_diagnostic(SmartsDataError::Connectivity).code, core::Code::error(4003));
}

TEST(SmartsMatch, MappingsOnSmallMolecules) {
    // A mapping lists the structure's atom for each pattern atom in turn. Symmetric mappings are
    // not merged, so one C-C bond gives two.
    const std::vector<SmartsMatch> both = {{0, 1}, {1, 0}};
    EXPECT_EQ(matches("CC", ethane()), both);
    // Separate components may land on bonded atoms, as the dot demands no absence of a bond. They
    // still need different atoms, so {0, 0} is not among the results.
    EXPECT_EQ(matches("C.C", ethane()), both);
    // A bond of unknown order satisfies the default bond of a pattern, while a known double bond
    // does not.
    EXPECT_EQ(matches("CC", ethane(BondOrder::Unknown)), both);
    EXPECT_TRUE(matches("CC", ethane(BondOrder::Double)).empty());
    // On no ring, an atom without an aromatic annotation is aliphatic.
    EXPECT_EQ(matches("[!a]", ethane()).size(), 2u);
    EXPECT_EQ(matches("[A]", ethane()).size(), 2u);

    const core::Structure benzene = kekule_benzene();
    // Six starting atoms times two directions round the ring make 12 mappings.
    EXPECT_EQ(matches("c1ccccc1", benzene).size(), 12u);
    // Upper-case symbols demand aliphatic atoms, so the Kekulé spelling finds nothing even though
    // the bonds are stored in just that form.
    EXPECT_TRUE(matches("C1=CC=CC=C1", benzene).empty());

    const core::Structure methane = molecule(
        {atom("C"), atom("H"), atom("H"), atom("H"), atom("H")},
        {{0, 1, BondOrder::Single}, {0, 2, BondOrder::Single}, {0, 3, BondOrder::Single}, {0, 4, BondOrder::Single}});
    EXPECT_EQ(matches("C", methane), std::vector<SmartsMatch>{{0}});
    // The hydrogens are atoms of the structure here, and `H4` counts them as neighbours of the
    // carbon.
    EXPECT_EQ(matches("[CH4]", methane), std::vector<SmartsMatch>{{0}});
    EXPECT_EQ(matches("[v4]", methane), std::vector<SmartsMatch>{{0}});

    // acetaldehyde: only the carbonyl carbon satisfies the recursive test.
    const core::Structure aldehyde =
        molecule({atom("C"), atom("C"), atom("O")}, {{0, 1, BondOrder::Single}, {1, 2, BondOrder::Double}});
    // The mapping holds only the outer atom: the oxygen is needed for the recursive test to hold
    // but is not reported.
    EXPECT_EQ(matches("[$(C=O)]", aldehyde), std::vector<SmartsMatch>{{1}});
    EXPECT_TRUE(matches("[$(C#O)]", aldehyde).empty());
    EXPECT_TRUE(matches("C", molecule({}, {})).empty());
}

TEST(SmartsMatch, RingPrimitivesOnNaphthalene) {
    std::vector<SiteBond> bonds;
    const std::pair<int, int> singles[] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 0}, {4, 9}};
    const std::pair<int, int> doubles[] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}};
    for (auto [a, b] : singles) bonds.push_back({std::size_t(a), std::size_t(b), BondOrder::Single});
    for (auto [a, b] : doubles) bonds.push_back({std::size_t(a), std::size_t(b), BondOrder::Double});
    const core::Structure naphthalene = molecule(std::vector<Site>(10, atom("C")), bonds);
    // Atoms 4 and 9 share the bond that joins the two rings and so lie in both; the other eight
    // lie in one. The ten-membered outer ring is the sum of the two six-membered ones and is not
    // counted, or these numbers would rise by one.
    EXPECT_EQ(matches("[R1]", naphthalene).size(), 8u);
    EXPECT_EQ(matches("[R2]", naphthalene), (std::vector<SmartsMatch>{{4}, {9}}));
    // The two shared atoms have three ring bonds each, which leaves the other eight with two.
    EXPECT_EQ(matches("[x2]", naphthalene).size(), 8u);
    EXPECT_EQ(matches("[r6]", naphthalene).size(), 10u);
    EXPECT_TRUE(matches("[R0]", naphthalene).empty());
    // All 11 bonds lie on a ring, and each is found in both directions.
    EXPECT_EQ(matches("c@c", naphthalene).size(), 22u);
}

TEST(SmartsMatch, RepeatedBondsCountOnceForRings) {
    // Cyclopropane with one ring bond listed twice and a methyl bonded twice
    // to it: the chain bond lies on no ring, the ring atoms are in one ring.
    const core::Structure s = molecule(std::vector<Site>(4, atom("C")), {{0, 1, BondOrder::Single},
                                                                         {1, 2, BondOrder::Single},
                                                                         {2, 0, BondOrder::Single},
                                                                         {0, 1, BondOrder::Single},
                                                                         {2, 3, BondOrder::Single},
                                                                         {2, 3, BondOrder::Single}});
    EXPECT_EQ(matches("[R1]", s), (std::vector<SmartsMatch>{{0}, {1}, {2}}));
    EXPECT_EQ(matches("[R0]", s), (std::vector<SmartsMatch>{{3}}));
    // The doubled 2-3 bond gives one mapping for each direction, not two, and its second entry
    // must not look like a way back that closes a two-membered ring.
    EXPECT_EQ(matches("*!@*", s), (std::vector<SmartsMatch>{{2, 3}, {3, 2}}));
}

// The ring primitives by their definitions, breadth-first on the bond list.
struct RingReference {
    // Neighbours of each atom. A bond must be entered at both of its ends and only once, as
    // repeated entries would add to `ring_bonds` and to the edge list.
    std::vector<std::vector<std::size_t>> next;

    // Number of bonds on a shortest path that does not enter atom `avoid` or use bond `cut`, or
    // nothing if the ends are then disconnected. SIZE_MAX is no atom's index, so it switches
    // either restriction off.
    std::optional<std::size_t> path(std::size_t from, std::size_t to, std::size_t avoid,
                                    std::pair<std::size_t, std::size_t> cut) const {
        std::vector<std::size_t> depth(next.size(), SIZE_MAX);
        std::vector<std::size_t> queue{from};
        depth[from] = 0;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::size_t a = queue[head];
            // Atoms leave the queue in order of depth, so the depth of the target is already the
            // shortest distance.
            if (a == to) return depth[a];
            for (const std::size_t b : next[a]) {
                if (b == avoid || depth[b] != SIZE_MAX) continue;
                // The bond has no direction, so both ways across it must be barred.
                if ((a == cut.first && b == cut.second) || (a == cut.second && b == cut.first)) continue;
                depth[b] = depth[a] + 1;
                queue.push_back(b);
            }
        }
        return std::nullopt;
    }
    // A bond lies on a ring exactly when its ends stay connected without it.
    bool on_ring(std::size_t a, std::size_t b) const { return path(a, b, SIZE_MAX, {a, b}).has_value(); }
    std::size_t ring_bonds(std::size_t a) const {
        std::size_t n = 0;
        for (const std::size_t b : next[a]) n += on_ring(a, b) ? 1 : 0;
        return n;
    }
    // For each atom, the number of rings through it that are no sum of
    // shorter rings: every element of the cycle space (from a fundamental
    // basis) that is one simple cycle, taken by length.
    std::vector<std::size_t> relevant_ring_counts() const {
        const std::size_t n = next.size();
        // The index of a bond in this list is its bit in the 64-bit masks below, which limits the
        // graph to 64 bonds. Taking only a < b lists each bond once.
        std::vector<std::pair<std::size_t, std::size_t>> edges;
        for (std::size_t a = 0; a < n; ++a) {
            for (const std::size_t b : next[a]) {
                if (a < b) edges.emplace_back(a, b);
            }
        }
        // The bond must exist; for any other pair the search yields `edges.size()`, which is no
        // valid bit.
        const auto edge_of = [&](std::size_t a, std::size_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            return std::size_t(std::find(edges.begin(), edges.end(), key) - edges.begin());
        };
        std::vector<std::size_t> parent(n, SIZE_MAX), depth(n, SIZE_MAX);
        std::vector<std::uint8_t> tree(edges.size(), 0);
        // Starting from each atom not yet reached gives a spanning forest, so graphs in several
        // pieces are covered too.
        for (std::size_t root = 0; root < n; ++root) {
            if (depth[root] != SIZE_MAX) continue;
            depth[root] = 0;
            std::vector<std::size_t> queue{root};
            for (std::size_t head = 0; head < queue.size(); ++head) {
                for (const std::size_t b : next[queue[head]]) {
                    if (depth[b] != SIZE_MAX) continue;
                    depth[b] = depth[queue[head]] + 1;
                    parent[b] = queue[head];
                    tree[edge_of(queue[head], b)] = 1;
                    queue.push_back(b);
                }
            }
        }
        // One ring for each bond outside the forest: that bond plus the tree path between its
        // ends. Together they span the cycle space, where adding two sets of bonds is XOR.
        std::vector<std::uint64_t> fundamental;
        for (std::size_t k = 0; k < edges.size(); ++k) {
            if (tree[k]) continue;
            std::uint64_t bits = std::uint64_t{1} << k;
            std::size_t x = edges[k].first, y = edges[k].second;
            while (x != y) {
                // The deeper end climbs, so the two meet at their nearest common ancestor. With
                // equal depths either may go first, and the other is then the deeper one.
                if (depth[x] < depth[y]) std::swap(x, y);
                bits ^= std::uint64_t{1} << edge_of(x, parent[x]);
                x = parent[x];
            }
            fundamental.push_back(bits);
        }
        std::vector<std::uint64_t> cycles;
        // Runs through the non-empty subsets of the basis. Ten rings give 1023 sums, and every
        // further ring doubles the work, so callers must keep the rank small.
        for (std::uint64_t pick = 1; pick < (std::uint64_t{1} << fundamental.size()); ++pick) {
            std::uint64_t bits = 0;
            for (std::size_t k = 0; k < fundamental.size(); ++k) {
                if (pick >> k & 1) bits ^= fundamental[k];
            }
            std::vector<std::size_t> degree(n, 0);
            for (std::size_t k = 0; k < edges.size(); ++k) {
                if (bits >> k & 1) ++degree[edges[k].first], ++degree[edges[k].second];
            }
            // A sum has an even number of bonds at each atom. Four or more means that rings touch
            // there, so the set is not one simple ring.
            if (std::any_of(degree.begin(), degree.end(), [](std::size_t d) { return d != 0 && d != 2; })) continue;
            // One cycle: walking from one of its atoms covers all its bonds.
            std::size_t start = 0;
            while (degree[start] == 0) ++start;
            // Degrees of 2 still allow several separate rings. The walk covers just the one that
            // holds `start`, and the sum is kept only if that used up all its bonds.
            std::size_t previous = SIZE_MAX, at = start, walked = 0;
            do {
                std::size_t step = SIZE_MAX;
                for (const std::size_t b : next[at]) {
                    if (b != previous && (bits >> edge_of(at, b) & 1)) step = b;
                }
                // On the first step there is no previous atom and both ring neighbours qualify, so
                // one is picked; the direction does not matter.
                if (previous == SIZE_MAX)
                    step = *std::find_if(next[at].begin(), next[at].end(),
                                         [&](std::size_t b) { return (bits >> edge_of(at, b) & 1) != 0; });
                previous = at;
                at = step;
                ++walked;
            } while (at != start);
            if (walked == static_cast<std::size_t>(std::popcount(bits))) cycles.push_back(bits);
        }
        // Shortest rings first, so that each group of equal length can be tested against the
        // shorter ones. Ties are broken by value to make the order definite.
        std::sort(cycles.begin(), cycles.end(), [](std::uint64_t a, std::uint64_t b) {
            return std::popcount(a) < std::popcount(b) || (std::popcount(a) == std::popcount(b) && a < b);
        });
        std::vector<std::uint64_t> basis;  // echelon rows, by highest bit
        const auto reduce = [&](std::uint64_t v) {
            // `v ^ r` is smaller than `v` exactly when `v` has the highest bit of `r`, so the
            // minimum clears that bit. Rows must run from high to low, since one step can set
            // lower bits. With rows 110 and 011, 101 becomes 011 and then 0, so it is a sum of the
            // rows.
            for (const std::uint64_t r : basis) v = std::min(v, v ^ r);
            return v;
        };
        std::vector<std::size_t> counts(n, 0);
        for (std::size_t start = 0; start < cycles.size();) {
            std::size_t end = start;
            while (end < cycles.size() && std::popcount(cycles[end]) == std::popcount(cycles[start])) ++end;
            std::vector<std::uint64_t> kept;
            // The whole group is tested before any of it enters the basis, so rings of equal
            // length do not rule each other out. In three bridges of three bonds between two
            // atoms, each six-membered ring is the sum of the other two, and all three must count.
            for (std::size_t k = start; k < end; ++k) {
                if (reduce(cycles[k]) != 0) kept.push_back(cycles[k]);
            }
            for (const std::uint64_t ring : kept) {
                // A ring has two bonds at each of its atoms, so atoms are flagged first and
                // counted once.
                std::vector<std::uint8_t> on(n, 0);
                for (std::size_t k = 0; k < edges.size(); ++k) {
                    if (ring >> k & 1) on[edges[k].first] = on[edges[k].second] = 1;
                }
                for (std::size_t a = 0; a < n; ++a) counts[a] += on[a];
                // The basis has grown since the ring was kept, so it is reduced again. A ring that
                // is now dependent adds no row, but it has already been counted.
                const std::uint64_t v = reduce(ring);
                if (v != 0) {
                    basis.push_back(v);
                    std::sort(basis.begin(), basis.end(), std::greater<>());
                }
            }
            start = end;
        }
        return counts;
    }
    // The smallest ring through an atom uses two of its neighbours: it is the shortest path
    // between them that avoids the atom, plus the two bonds back to it. In a triangle the
    // neighbours are one bond apart, which gives 1 + 2 = 3.
    std::optional<std::size_t> smallest(std::size_t a) const {
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < next[a].size(); ++i) {
            for (std::size_t j = i + 1; j < next[a].size(); ++j) {
                const auto p = path(next[a][i], next[a][j], a, {SIZE_MAX, SIZE_MAX});
                if (p && (!best || *p + 2 < *best)) best = *p + 2;
            }
        }
        return best;
    }
};

TEST(SmartsMatch, RingPrimitivesFollowTheirDefinitionsOnFusedBridgedAndSpiroGraphs) {
    // Random graphs: a tree with extra bonds makes fused, bridged and spiro
    // ring systems beside chains and bridges between ring systems.
    std::mt19937_64 random(4242);
    for (int round = 0; round < 60; ++round) {
        // Between 4 and 25 atoms. With at most 12 extra bonds there are no more than 36 bonds and
        // 12 independent rings, within reach of the enumeration in the reference.
        const std::size_t n = 4 + random() % 22;
        std::set<std::pair<std::size_t, std::size_t>> pairs;
        // Each atom is bonded to one with a lower number, so the graph is connected and has no
        // ring until extra bonds are added.
        for (std::size_t a = 1; a < n; ++a) pairs.insert({random() % a, a});
        for (std::size_t extra = random() % (n / 2 + 1); extra > 0; --extra) {
            const std::size_t a = random() % n, b = random() % n;
            if (a != b) pairs.insert({std::min(a, b), std::max(a, b)});
        }
        // Reference and structure are filled from the same pairs, and the reference then works on
        // its own lists without calling the matcher.
        RingReference ref{std::vector<std::vector<std::size_t>>(n)};
        std::vector<SiteBond> bonds;
        for (const auto& [a, b] : pairs) {
            bonds.push_back({a, b, BondOrder::Single});
            ref.next[a].push_back(b);
            ref.next[b].push_back(a);
        }
        const core::Structure s = molecule(std::vector<Site>(n, atom("C")), bonds);
        // Builds the expected one-atom mappings in ascending atom order, the order the matcher's
        // list is compared in.
        const auto atoms_where = [&](auto&& holds) {
            std::vector<SmartsMatch> out;
            for (std::size_t a = 0; a < n; ++a) {
                if (holds(a)) out.push_back({a});
            }
            return out;
        };
        // A ring enters and leaves an atom by different bonds, so an atom on a ring has at least
        // two ring bonds.
        EXPECT_EQ(matches("[R]", s), atoms_where([&](std::size_t a) { return ref.ring_bonds(a) >= 2; }));
        EXPECT_EQ(matches("[r]", s), atoms_where([&](std::size_t a) { return ref.smallest(a).has_value(); }));
        const std::vector<std::size_t> rings = ref.relevant_ring_counts();
        for (std::size_t k = 0; k <= 4; ++k) {
            const std::string number = std::to_string(k);
            EXPECT_EQ(matches("[R" + number + "]", s), atoms_where([&](std::size_t a) { return rings[a] == k; }))
                << round;
            EXPECT_EQ(matches("[x" + number + "]", s),
                      atoms_where([&](std::size_t a) { return ref.ring_bonds(a) == k; }));
        }
        for (std::size_t k = 3; k <= 12; ++k) {
            EXPECT_EQ(matches("[r" + std::to_string(k) + "]", s),
                      atoms_where([&](std::size_t a) { return ref.smallest(a) == k; }))
                << "round " << round << " ring size " << k;
        }
        // One target asked for ring sizes in any order (rings are sought only
        // as far as the largest size asked so far), and then for any ring.
        const auto target = prepare_target(s);
        // Size 5 before 3 asks for less than was already sought, and 12 after 3 for more. The
        // largest graph has 25 atoms, so 26 matches nothing but pushes the search past every
        // possible ring.
        for (const std::size_t k : {5u, 3u, 12u, 4u, 9u, 26u}) {
            const auto found = find_matches(parsed("[r" + std::to_string(k) + "]"), *target);
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, atoms_where([&](std::size_t a) { return ref.smallest(a) == k; }))
                << "round " << round << " ring size " << k << " on one target";
        }
        EXPECT_EQ(*find_matches(parsed("[r]"), *target),
                  atoms_where([&](std::size_t a) { return ref.smallest(a).has_value(); }));
        // `[r0]` holds for atoms on no ring, so it is the exact complement of `[r]`.
        EXPECT_EQ(*find_matches(parsed("[r0]"), *target),
                  atoms_where([&](std::size_t a) { return !ref.smallest(a).has_value(); }));
        // Each bond appears in the lists of both its ends and therefore gives both ordered pairs,
        // just as the matcher reports both directions.
        std::vector<SmartsMatch> ring_pairs, chain_pairs;
        for (std::size_t a = 0; a < n; ++a) {
            for (const std::size_t b : ref.next[a]) (ref.on_ring(a, b) ? ring_pairs : chain_pairs).push_back({a, b});
        }
        std::sort(ring_pairs.begin(), ring_pairs.end());
        std::sort(chain_pairs.begin(), chain_pairs.end());
        EXPECT_EQ(matches("*@*", s), ring_pairs);
        EXPECT_EQ(matches("*!@*", s), chain_pairs);
    }
}

TEST(SmartsMatch, RingCountsHoldEveryRelevantRingWhereShortestPathsTie) {
    // Small ring systems joined by chains of up to six atoms, numbered in
    // order or at random: many pairs of atoms are joined by several
    // shortest paths, and a ring whose arcs no breadth-first tree follows
    // still counts (Horton's candidates alone miss a few in a thousand).
    std::mt19937_64 random(7);
    for (int round = 0; round < 1000; ++round) {
        std::size_t n = 0;
        std::set<std::pair<std::size_t, std::size_t>> pairs;
        const auto add = [&](std::size_t a, std::size_t b) {
            if (a != b) pairs.insert({std::min(a, b), std::max(a, b)});
        };
        const std::size_t cores = 1 + random() % 3;
        // Each core has 3 to 8 atoms: a random tree, then a few attempted extra bonds, of which
        // self-bonds and repeats are dropped.
        for (std::size_t k = 0; k < cores; ++k) {
            const std::size_t size = 3 + random() % 6, base = n;
            n += size;
            for (std::size_t a = base + 1; a < n; ++a) add(base + random() % (a - base), a);
            for (std::size_t x = random() % (size / 2 + 2); x > 0; --x)
                add(base + random() % size, base + random() % size);
        }
        // Fixed before the chains are added, because `n` keeps growing below and the links must
        // end on core atoms, not on atoms of other chains.
        const std::size_t core_atoms = n;
        for (std::size_t l = 0, links = cores + random() % 4; l < links; ++l) {
            // Both ends may be the same atom. A chain of two or more new atoms then closes a ring
            // through it, while with no new atoms the link is a self-bond and `add` drops it.
            const std::size_t from = random() % core_atoms, to = random() % core_atoms;
            std::size_t previous = from;
            for (std::size_t i = 0, length = random() % 7; i < length; ++i) {
                add(previous, n);
                previous = n++;
            }
            add(previous, to);
        }
        // The reference enumerates the cycle space: 64 bonds, rank 10 at most.
        if (pairs.size() > 64 || pairs.size() + 1 > n + 10) {
            // A rejected graph does not use up a round. The generator has moved on, so the next
            // attempt builds a different graph.
            --round;
            continue;
        }
        std::vector<std::size_t> name(n);
        for (std::size_t a = 0; a < n; ++a) name[a] = a;
        // The counts belong to the graph and not to its numbering, so odd rounds rename the atoms,
        // which changes the order in which a search meets them.
        if (round % 2 == 1) std::shuffle(name.begin(), name.end(), random);
        RingReference ref{std::vector<std::vector<std::size_t>>(n)};
        std::vector<std::pair<std::size_t, std::size_t>> edges;
        for (const auto& [a, b] : pairs) {
            const std::size_t x = std::min(name[a], name[b]), y = std::max(name[a], name[b]);
            edges.emplace_back(x, y);
            ref.next[x].push_back(y);
            ref.next[y].push_back(x);
        }
        // Renaming breaks the order inherited from the set. The function under test is given bonds
        // sorted, with the lower atom first and without repeats.
        std::sort(edges.begin(), edges.end());
        const std::vector<std::size_t> expected = ref.relevant_ring_counts();
        const std::vector<std::uint32_t> counts = smallest_ring_counts(n, edges);
        ASSERT_EQ(std::vector<std::size_t>(counts.begin(), counts.end()), expected) << "round " << round;
    }
}

TEST(SmartsMatch, ValenceConnectionsAndHydrogensCountAsRdkitCountsThem) {
    // Rings whose bonds are stored aromatic, with their hydrogens as atoms:
    // an aromatic bond counts 1.5, and a sum above the element's valence
    // (with its charge) by up to 1.5 is that valence.
    const auto declared = [](std::vector<Site> ring, std::size_t hydrogens_from, std::vector<std::size_t> hydrogen_of) {
        std::vector<SiteBond> bonds;
        for (std::size_t i = 0; i < hydrogens_from; ++i)
            bonds.push_back({i, (i + 1) % hydrogens_from, BondOrder::Aromatic});
        for (std::size_t k = 0; k < hydrogen_of.size(); ++k) {
            ring.push_back(atom("H"));
            bonds.push_back({hydrogen_of[k], hydrogens_from + k, BondOrder::Single});
        }
        return molecule(ring, bonds);
    };
    // Each carbon sums to 1.5 + 1.5 + 1 = 4, its normal valence, so nothing needs adjusting.
    const core::Structure benzene = declared(std::vector<Site>(6, atom("C")), 6, {0, 1, 2, 3, 4, 5});
    // The nitrogen also sums to 4, which is 1 above its valence of 3, and so counts as 3. The
    // carbons remain at 4.
    const core::Structure pyrrole =
        declared({atom("N"), atom("C"), atom("C"), atom("C"), atom("C")}, 5, {0, 1, 2, 3, 4});
    // The sulfur has no hydrogen and sums to 3, 1 above its valence of 2, and so counts as 2.
    const core::Structure thiophene =
        declared({atom("S"), atom("C"), atom("C"), atom("C"), atom("C")}, 5, {1, 2, 3, 4});
    // The positive charge raises the valence of nitrogen to 4, so the same sum of 4 stands here,
    // unlike in pyrrole.
    const core::Structure pyridinium =
        declared({atom("N", 1), atom("C"), atom("C"), atom("C"), atom("C"), atom("C")}, 6, {0, 1, 2, 3, 4, 5});
    // Methylamine with implicit hydrogens only.
    const core::Structure amine = molecule({atom("C"), atom("N")}, {{0, 1, BondOrder::Single}});
    const struct {
        const char* pattern;
        const core::Structure& on;
        std::vector<SmartsMatch> expected;
    } cases[] = {
        {"[v4]", benzene, {{0}, {1}, {2}, {3}, {4}, {5}}},
        {"[v3]", pyrrole, {{0}}},
        {"[#6;v4]", pyrrole, {{1}, {2}, {3}, {4}}},
        {"[v2]", thiophene, {{0}}},
        {"[v4;+]", pyridinium, {{0}}},
        {"[v4]", amine, {{0}}},
        {"[v3]", amine, {{1}}},
        {"[X4]", amine, {{0}}},
        {"[X3]", amine, {{1}}},
        {"[D1]", amine, {{0}, {1}}},
        {"[h3]", amine, {{0}}},
        {"[h]", amine, {{0}, {1}}},
        {"[H2]", amine, {{1}}},
        {"[h]", benzene, {}},
        {"[H1]", benzene, {{0}, {1}, {2}, {3}, {4}, {5}}},
        {"[H]", benzene, {{6}, {7}, {8}, {9}, {10}, {11}}},
        {"[X3]", benzene, {{0}, {1}, {2}, {3}, {4}, {5}}},
    };
    // In benzene the hydrogens are stored atoms: `h` finds none, while `H1` still counts them on
    // each carbon. `[H]` alone selects the hydrogen atoms, 6 to 11.
    for (const auto& c : cases) EXPECT_EQ(matches(c.pattern, c.on), c.expected) << c.pattern;
}

TEST(SmartsMatch, PreparedTargetServesEveryPattern) {
    // One target, many patterns, in any order: the same mappings as the
    // structure call, and the same refusals.
    const core::Structure benzene = kekule_benzene();
    const auto target = prepare_target(benzene);
    // The patterns draw on different derived data, such as ring membership, ring sizes and
    // recursive matches, all from one target. What an earlier pattern left there must not change a
    // later result.
    for (const std::string_view text : {"[R]", "c1ccccc1", "[$(c:c)]", "C", "*@*", "[r6]", "[C@H]"}) {
        const auto direct = find_structure_matches(parsed(text), benzene);
        const auto prepared = find_matches(parsed(text), *target);
        ASSERT_EQ(direct.has_value(), prepared.has_value()) << text;
        if (direct) {
            EXPECT_EQ(*direct, *prepared) << text;
        } else {
            EXPECT_EQ(direct.error(), prepared.error()) << text;
        }
    }
    // Preparing a target without connectivity succeeds; the refusal comes only when a pattern is
    // matched on it.
    EXPECT_EQ(find_matches(parsed("C"), *prepare_target(without(benzene, "", false))).error(),
              SmartsDataError::Connectivity);
}

TEST(SmartsMatch, EachAtomIsTriedOnlyOnTheElementsItCanBe) {
    // The elements on which an atom's expression can hold (of those below
    // 128), `except` the complement of the listed ones.
    const struct {
        const char* text;
        std::set<int> elements;
        bool except;
    } cases[] = {
        {"*", {}, true},
        {"[#6,#7]", {6, 7}, false},
        {"c", {6}, false},
        {"[C,n;!#7]", {6}, false},
        {"[!#6]", {6}, true},
        {"[!c]", {}, true},  // an aliphatic carbon is not c
        {"[C&!#6]", {}, false},
        {"[$([#8]),Cl]", {8, 17}, false},
        {"[$(O=C)]", {}, true},  // a search decides, not the element
        {"[R;#7,#8]", {7, 8}, false},
        {"[#6;!c,N]", {6}, false},
    };
    for (const auto& c : cases) {
        const SmartsPattern pattern = parsed(c.text);
        ASSERT_TRUE(pattern.plan) << c.text;
        std::set<int> held;
        for (int e = 0; e < 128; ++e) {
            // Collects the allowed elements, or the refused ones if `except` is set, so that each
            // expected set stays short. For `[!#6]` all but 6 are allowed, and the set is {6}.
            if (pattern.plan->may_be(0, static_cast<std::uint8_t>(e)) != c.except) held.insert(e);
        }
        EXPECT_EQ(held, c.elements) << c.text;
    }
    // A pattern built or edited by hand, without its plan, matches as the
    // parsed one does.
    const core::Structure benzene = kekule_benzene();
    const core::Structure aldehyde =
        molecule({atom("C"), atom("C"), atom("O")}, {{0, 1, BondOrder::Single}, {1, 2, BondOrder::Double}});
    for (const std::string_view text : {"c1ccccc1", "[$(C=O)]C", "[#6]~*", "[!#6]", "C.O"}) {
        for (const core::Structure* s : {&benzene, &aldehyde}) {
            SmartsPattern bare = parsed(text);
            // The plan only speeds up or narrows the search and is not part of the pattern's
            // meaning, so matching without it must give the same mappings in the same order.
            bare.plan.reset();
            const auto found = find_structure_matches(bare, *s);
            ASSERT_TRUE(found.has_value()) << text;
            EXPECT_EQ(*found, matches(text, *s)) << text;
        }
    }
}

// A search that called itself once per pattern atom would need 100,000 nested calls here, so
// parsing and matching must both keep their state off the call stack.
TEST(SmartsMatch, LongChainPatternRunsWithoutNativeRecursion) {
    constexpr std::size_t n = 100'000;
    std::vector<Site> sites(n, atom("C"));
    // The nitrogen makes the two ends differ. In a chain of carbons alone the pattern would also
    // fit backwards and give two mappings.
    sites[0] = atom("N");
    std::vector<SiteBond> bonds;
    for (std::size_t i = 0; i + 1 < n; ++i) bonds.push_back({i, i + 1, BondOrder::Single});
    const core::Structure chain = molecule(sites, bonds);
    const std::string text = "N" + std::string(n - 1, 'C');
    const auto found = matches(text, chain);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].front(), 0u);
    EXPECT_EQ(found[0].back(), n - 1);
}

}  // namespace
}  // namespace korvalin::chem::pattern

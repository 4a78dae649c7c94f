// Aromaticity perception: the classic rings, rejected circuits, fused rings,
// declared aromatic bonds and the step budget; the fixtures' graphs and
// RDKit's aromatic atoms come from tests/data/chem/small_molecule_oracle.json.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chem/aromaticity/aromaticity.hpp"
#include "chem/aromaticity/possible.hpp"
#include "chem/formats/molecule_structure.hpp"
#include "test_paths.hpp"

namespace korvalin::chem::aromaticity {
namespace {

using core::BondOrder;

struct Graph {
    std::vector<core::Element> elements;
    std::vector<std::optional<std::int8_t>> charges;
    std::vector<PerceivedBond> bonds;

    Perception perceive() const { return aromaticity::perceive(elements, charges, bonds); }
    std::vector<std::size_t> aromatic_atoms() const {
        const Perception p = perceive();
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < p.atoms.size(); ++i) {
            if (p.atoms[i]) out.push_back(i);
        }
        return out;
    }
};

const nlohmann::json& oracle() {
    static const nlohmann::json data = [] {
        std::ifstream in(std::string(KORVALIN_TEST_DATA_DIR) + "/chem/small_molecule_oracle.json");
        return nlohmann::json::parse(in);
    }();
    return data;
}

Graph fixture(const std::string& name) {
    const auto& entry = oracle().at("fixtures").at(name);
    Graph g;
    for (const int z : entry.at("elements")) g.elements.emplace_back(static_cast<std::uint8_t>(z));
    for (const int q : entry.at("charges")) g.charges.emplace_back(static_cast<std::int8_t>(q));
    for (const auto& b : entry.at("bonds")) {
        g.bonds.push_back({b.at(0).get<std::size_t>(), b.at(1).get<std::size_t>(),
                           formats::mol_bond_order(b.at(2).get<std::uint8_t>())});
    }
    return g;
}

// A ring of `elements` with the given bond orders (bond i joins atom i and i+1).
Graph ring(std::vector<int> elements, std::vector<BondOrder> orders, std::vector<std::int8_t> charges = {}) {
    Graph g;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        g.elements.emplace_back(static_cast<std::uint8_t>(elements[i]));
        g.charges.emplace_back(i < charges.size() ? charges[i] : 0);
        g.bonds.push_back({i, (i + 1) % elements.size(), orders[i]});
    }
    return g;
}

constexpr BondOrder S = BondOrder::Single;
constexpr BondOrder D = BondOrder::Double;

TEST(Aromaticity, FixturesAgainstThePartAndRdkit) {
    const std::map<std::string, bool> aromatic = {{"benzene", true},
                                                  {"pyrrole", true},
                                                  {"furan", true},
                                                  {"thiophene", true},
                                                  {"pyridine", true},
                                                  {"pyridinium", true},
                                                  {"cyclopentadienyl_anion", true},
                                                  {"tropylium", true},
                                                  {"cyclobutadiene", false},
                                                  {"cyclooctatetraene", false},
                                                  {"2_pyridone", false},
                                                  {"naphthalene_shared_double", true},
                                                  {"naphthalene_shared_single", true}};
    for (const auto& [name, expected] : aromatic) {
        const Graph g = fixture(name);
        const auto& entry = oracle().at("fixtures").at(name);
        EXPECT_EQ(g.elements.size(), entry.at("rdkit_atoms").get<std::size_t>()) << name;
        EXPECT_EQ(g.bonds.size(), entry.at("rdkit_bonds").get<std::size_t>()) << name;
        const auto ours = g.aromatic_atoms();
        const auto theirs = entry.at("rdkit_aromatic").get<std::vector<std::size_t>>();
        if (expected) {
            EXPECT_FALSE(ours.empty()) << name;
            EXPECT_EQ(ours, theirs) << name;
        } else {
            EXPECT_TRUE(ours.empty()) << name;
            // RDKit counts the pyridone's C=O carbon in; a ring with an
            // exocyclic double bond is not proved here.
            if (name != "2_pyridone") {
                EXPECT_EQ(ours, theirs) << name;
            }
        }
    }
}

TEST(Aromaticity, NaphthaleneMarksEveryRingBond) {
    for (const std::string name : {"naphthalene_shared_double", "naphthalene_shared_single"}) {
        const Graph g = fixture(name);
        const Perception p = g.perceive();
        std::size_t bonds = 0;
        for (std::size_t j = 0; j < g.bonds.size(); ++j) {
            const bool heavy =
                g.elements[g.bonds[j].first].atomic_number() == 6 && g.elements[g.bonds[j].second].atomic_number() == 6;
            EXPECT_EQ(p.bonds[j], heavy) << name << " bond " << j;
            bonds += p.bonds[j] ? 1 : 0;
        }
        EXPECT_EQ(bonds, 11u) << name;
        EXPECT_EQ(g.aromatic_atoms().size(), 10u) << name;
    }
}

TEST(Aromaticity, RepeatedBondsAndLoopsMakeNoRingSystem) {
    // Benzene beside an ethane whose bond is listed twice and one of whose
    // carbons is bonded to itself: the ring is proved, nothing else.
    Graph g = ring({6, 6, 6, 6, 6, 6}, {D, S, D, S, D, S});
    for (int k = 0; k < 2; ++k) {
        g.elements.emplace_back(std::uint8_t{6});
        g.charges.emplace_back(std::int8_t{0});
    }
    g.bonds.push_back({6, 7, S});
    g.bonds.push_back({6, 7, S});
    g.bonds.push_back({7, 7, S});
    EXPECT_EQ(g.aromatic_atoms(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    const Perception p = g.perceive();
    EXPECT_FALSE(p.bonds[6] || p.bonds[7] || p.bonds[8]);
    // A ring bond listed twice gives its atom two double bonds: no circuit
    // through it alternates.
    Graph twice = ring({6, 6, 6, 6, 6, 6}, {D, S, D, S, D, S});
    twice.bonds.push_back({0, 1, D});
    EXPECT_TRUE(twice.aromatic_atoms().empty());
}

TEST(Aromaticity, RejectedCircuits) {
    // Thiophene with a third bond on sulfur (a methyl carbon, atom 5).
    Graph thio = ring({16, 6, 6, 6, 6}, {S, D, S, D, S});
    thio.elements.emplace_back(6);
    thio.charges.emplace_back(0);
    thio.bonds.push_back({0, 5, S});
    EXPECT_TRUE(thio.aromatic_atoms().empty());
    // Furan whose oxygen carries an explicit hydrogen.
    Graph furan = ring({8, 6, 6, 6, 6}, {S, D, S, D, S});
    furan.elements.emplace_back(1);
    furan.charges.emplace_back(0);
    furan.bonds.push_back({0, 5, S});
    EXPECT_TRUE(furan.aromatic_atoms().empty());
    // Benzene with one unknown charge.
    Graph benzene = ring({6, 6, 6, 6, 6, 6}, {S, D, S, D, S, D});
    EXPECT_EQ(benzene.aromatic_atoms().size(), 6u);
    benzene.charges[3].reset();
    EXPECT_TRUE(benzene.aromatic_atoms().empty());
    // A triple bond in the ring, or a charge the table does not list.
    EXPECT_TRUE(ring({6, 6, 6, 6, 6, 6}, {S, D, S, D, S, BondOrder::Triple}).aromatic_atoms().empty());
    EXPECT_TRUE(ring({6, 6, 6, 6, 6, 6}, {S, D, S, D, S, D}, {2}).aromatic_atoms().empty());
    // Rings of 24 atoms are examined (4n + 2 = 26 is not, 22 is); 26 atoms are not.
    std::vector<BondOrder> alternate;
    for (int i = 0; i < 26; ++i) alternate.push_back(i % 2 ? S : D);
    EXPECT_TRUE(ring(std::vector<int>(26, 6), alternate).aromatic_atoms().empty());
    const std::vector<BondOrder> twenty_two(alternate.begin(), alternate.begin() + 22);
    EXPECT_EQ(ring(std::vector<int>(22, 6), twenty_two).aromatic_atoms().size(), 22u);
}

TEST(Aromaticity, DeclaredBondsAndEmptyInputs) {
    Graph g;
    g.elements = {core::Element(6), core::Element(26), core::Element(6)};
    g.charges = {0, std::nullopt, 0};
    g.bonds = {{0, 1, BondOrder::Aromatic}, {1, 2, S}};
    const Perception p = g.perceive();
    EXPECT_EQ(p.atoms, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(p.bonds, (std::vector<bool>{true, false}));

    const Perception empty = Graph{}.perceive();
    EXPECT_TRUE(empty.atoms.empty());
    EXPECT_TRUE(empty.bonds.empty());
    Graph lone;
    lone.elements = {core::Element(6), core::Element(6)};
    lone.charges = {0, 0};
    EXPECT_EQ(lone.perceive().atoms, (std::vector<bool>{false, false}));
}

TEST(Aromaticity, BudgetGivesTheSamePartialMarking) {
    // Sixty carbons on a cycle of single bonds, paired by double bonds at
    // random: every carbon could be accepted, and the circuits through the
    // pairs are so many that the walk spends its budget before it has seen
    // them all.
    Graph cage;
    const std::size_t n = 60;
    for (std::size_t i = 0; i < n; ++i) {
        cage.elements.emplace_back(6);
        cage.charges.emplace_back(0);
        cage.bonds.push_back({i, (i + 1) % n, S});
    }
    std::mt19937_64 random(2);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    for (std::size_t i = n; i-- > 1;) std::swap(order[i], order[random() % (i + 1)]);
    for (std::size_t i = 0; i + 1 < n; i += 2) cage.bonds.push_back({order[i], order[i + 1], D});
    const Perception first = cage.perceive();
    // One ring system: its atoms are listed together when its budget runs out.
    EXPECT_EQ(first.exhausted.size(), n);
    for (int run = 0; run < 3; ++run) {
        const Perception again = cage.perceive();
        EXPECT_EQ(again.atoms, first.atoms);
        EXPECT_EQ(again.bonds, first.bonds);
        EXPECT_EQ(again.exhausted, first.exhausted);
    }
}

TEST(Aromaticity, EachRingSystemHasItsOwnBudget) {
    // Forty Kekule benzene rings in a chain, para to para: every ring is
    // proved, however many atoms the molecule has.
    Graph chain;
    const std::size_t rings = 40;
    for (std::size_t r = 0; r < rings; ++r) {
        const std::size_t base = 6 * r;
        for (std::size_t k = 0; k < 6; ++k) {
            chain.elements.emplace_back(6);
            chain.charges.emplace_back(0);
            chain.bonds.push_back({base + k, base + (k + 1) % 6, k % 2 == 0 ? D : S});
        }
        if (r > 0) chain.bonds.push_back({base - 3, base, S});
    }
    const Perception flags = chain.perceive();
    EXPECT_EQ(flags.atoms, std::vector<bool>(6 * rings, true));
    EXPECT_TRUE(flags.exhausted.empty());
}

TEST(Aromaticity, RingSystemNoAtomOfWhichCouldBeAcceptedProvesNothing) {
    // A dense cage of carbons of unknown charge, whose walk would spend its
    // budget, beside a Kekule benzene of known charges: the benzene is
    // proved, the cage neither proved nor reported unfinished.
    Graph g;
    const std::size_t cage = 30;
    for (std::size_t i = 0; i < cage; ++i) {
        g.elements.emplace_back(6);
        g.charges.emplace_back(std::nullopt);
    }
    for (std::size_t i = 0; i < cage; ++i) {
        for (std::size_t j = i + 1; j < cage; ++j) g.bonds.push_back({i, j, (i + j) % 2 ? S : D});
    }
    for (std::size_t k = 0; k < 6; ++k) {
        g.elements.emplace_back(6);
        g.charges.emplace_back(0);
        g.bonds.push_back({cage + k, cage + (k + 1) % 6, k % 2 == 0 ? D : S});
    }
    const Perception flags = g.perceive();
    std::vector<bool> expected(cage + 6, false);
    std::fill(expected.begin() + cage, expected.end(), true);
    EXPECT_EQ(flags.atoms, expected);
    EXPECT_TRUE(flags.exhausted.empty());
    // No atom that could be accepted at all: nothing is walked.
    Graph unknown = g;
    for (auto& q : unknown.charges) q = std::nullopt;
    const Perception none = unknown.perceive();
    EXPECT_EQ(none.atoms, std::vector<bool>(cage + 6, false));
    EXPECT_TRUE(none.exhausted.empty());
}

TEST(PossibleAromaticity, RingSystemsAlikeGiveWhatEachGivesAlone) {
    // A cage of sixty undecided carbons (a cycle with chords, paired by
    // double bonds at random) spends its budget; copies of it, walked or not, must give what
    // one gives alone. While an atom elsewhere stays open (an undecided
    // nitrogen on a chain bond: on no circuit) every copy walks until its
    // budget ends; without it the last copy may stop once all of its own
    // atoms are found, as a cage alone does.
    // (Two such nitrogens, NH2-NH2: a nitrogen could give a lone pair.)
    const std::size_t n = 60;
    std::vector<PerceivedBond> cage;
    for (std::size_t i = 0; i < n; ++i) cage.push_back({i, (i + 1) % n, S});
    std::mt19937_64 random(2);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    for (std::size_t i = n; i-- > 1;) std::swap(order[i], order[random() % (i + 1)]);
    for (std::size_t i = 0; i + 1 < n; i += 2) cage.push_back({order[i], order[i + 1], D});
    for (std::size_t i = 0; i < n; i += 3) cage.push_back({i, (i + 7) % n, S});
    const auto build = [&](std::size_t copies, bool open_chain) {
        std::vector<CircuitAtom> atoms;
        std::vector<PerceivedBond> bonds;
        for (std::size_t c = 0; c < copies; ++c) {
            for (std::size_t i = 0; i < n; ++i) atoms.push_back({core::Element(6), std::nullopt, 0, 2});
            for (const PerceivedBond& b : cage) bonds.push_back({b.first + c * n, b.second + c * n, b.order});
        }
        if (open_chain) {
            atoms.push_back({core::Element(7), std::nullopt, 2, 2});
            atoms.push_back({core::Element(7), std::nullopt, 2, 2});
            bonds.push_back({copies * n, copies * n + 1, S});
        }
        return possibly_aromatic(atoms, bonds, std::vector<std::uint8_t>(bonds.size(), 1));
    };
    // Copy c of `many` against `one`, atom by atom.
    const auto same_copy = [&](const PossibleAromaticity& many, std::size_t c, const PossibleAromaticity& one) {
        const auto spent = [](const PossibleAromaticity& p, std::size_t a) {
            return std::binary_search(p.exhausted.begin(), p.exhausted.end(), a);
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (many.atoms[c * n + i] != one.atoms[i] || spent(many, c * n + i) != spent(one, i)) return false;
        }
        return true;
    };
    const PossibleAromaticity kept_open = build(1, true);
    const PossibleAromaticity alone = build(1, false);
    ASSERT_EQ(kept_open.exhausted.size(), n);
    const PossibleAromaticity open_copies = build(4, true);
    const PossibleAromaticity copies = build(4, false);
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_TRUE(same_copy(open_copies, c, kept_open)) << c;
        EXPECT_TRUE(same_copy(copies, c, c + 1 < 4 ? kept_open : alone)) << c;
    }
}

}  // namespace
}  // namespace korvalin::chem::aromaticity

// Automorphisms and equivalence classes of components built here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/equivalence/equivalence.hpp"

namespace korvalin::chem::equivalence {
namespace {

using Classes = std::vector<std::vector<std::uint32_t>>;

struct B {
    std::string a;
    std::string b;
    BondOrder order = BondOrder::Single;
    bool aromatic = false;
};

Component component(const std::vector<std::string>& elements, const std::vector<B>& bonds) {
    auto atoms = std::make_shared<std::vector<ComponentAtom>>();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        ComponentAtom atom;
        atom.atom_id = "A" + std::to_string(i);
        atom.element = *core::Element::from_symbol(elements[i]);
        atoms->push_back(atom);
    }
    auto list = std::make_shared<std::vector<ComponentBond>>();
    for (const B& b : bonds) {
        ComponentBond bond;
        bond.atom_id_1 = b.a;
        bond.atom_id_2 = b.b;
        bond.order = b.order;
        bond.aromatic = b.aromatic;
        list->push_back(bond);
    }
    Component c;
    c.atoms = atoms;
    c.bonds = list;
    return c;
}

TEST(Equivalence, SmallGraphs) {
    const Component empty;
    EXPECT_EQ(automorphisms(empty, 1).value(), std::vector<Automorphism>{{}});
    EXPECT_TRUE(equivalence_classes(empty)->classes.empty());
    EXPECT_EQ(automorphisms(empty, 0).error().limit, 0u);

    // A dangling bond does not break the symmetry of the pair.
    const Component pair = component({"C", "C"}, {{"A0", "A1"}, {"A1", "NOPE"}});
    EXPECT_EQ(automorphisms(pair, 2).value(), (std::vector<Automorphism>{{0, 1}, {1, 0}}));
    EXPECT_FALSE(automorphisms(pair, 1).has_value());
    EXPECT_EQ(equivalence_classes(pair)->classes, (Classes{{0, 1}}));

    const Component chain = component({"C", "C", "C"}, {{"A0", "A1"}, {"A1", "A2"}});
    EXPECT_EQ(automorphisms(chain, 10).value(), (std::vector<Automorphism>{{0, 1, 2}, {2, 1, 0}}));
    const auto classes = equivalence_classes(chain);
    EXPECT_EQ(classes->classes, (Classes{{0, 2}, {1}}));
    EXPECT_EQ(classes->class_of, (std::vector<std::uint32_t>{0, 1, 0}));
}

TEST(Equivalence, AromaticRingAndCarboxylate) {
    std::vector<B> ring;
    for (int i = 0; i < 6; ++i) {
        ring.push_back({"A" + std::to_string(i), "A" + std::to_string((i + 1) % 6), BondOrder::Aromatic, true});
    }
    const Component benzene = component(std::vector<std::string>(6, "C"), ring);
    EXPECT_EQ(automorphisms(benzene, 12).value().size(), 12u);
    EXPECT_EQ(automorphisms(benzene, 11).error().limit, 11u);
    EXPECT_EQ(equivalence_classes(benzene)->classes.size(), 1u);

    // C0 carries C1, O2 and O3: written double/single the oxygens differ,
    // flagged aromatic on both bonds they are exchanged.
    const Component kekule = component({"C", "C", "O", "O"}, {{"A0", "A1"}, {"A0", "A2", BondOrder::Double}, {"A0", "A3"}});
    EXPECT_EQ(equivalence_classes(kekule)->classes, (Classes{{0}, {1}, {2}, {3}}));
    const Component flagged = component(
        {"C", "C", "O", "O"},
        {{"A0", "A1"}, {"A0", "A2", BondOrder::Double, true}, {"A0", "A3", BondOrder::Single, true}});
    EXPECT_EQ(equivalence_classes(flagged)->classes, (Classes{{0}, {1}, {2, 3}}));
}

TEST(Equivalence, RefinementCannotSplitButSearchDoes) {
    // Two triangles and a hexagon: every atom has colour-equal neighbourhoods,
    // yet no automorphism maps a triangle atom onto a hexagon atom.
    std::vector<B> bonds;
    const auto link = [&](int a, int b) { bonds.push_back({"A" + std::to_string(a), "A" + std::to_string(b)}); };
    link(0, 1), link(1, 2), link(2, 0), link(3, 4), link(4, 5), link(5, 3);
    for (int i = 0; i < 6; ++i) link(6 + i, 6 + (i + 1) % 6);
    const auto classes = equivalence_classes(component(std::vector<std::string>(12, "C"), bonds));
    EXPECT_EQ(classes->classes, (Classes{{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}}));
}

}  // namespace
}  // namespace korvalin::chem::equivalence

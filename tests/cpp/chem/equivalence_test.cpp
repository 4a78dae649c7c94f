// Automorphisms and equivalence classes of components built here.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "chem/equivalence/equivalence.hpp"

namespace korvalin::chem::equivalence {
namespace {

using Classes = std::vector<std::vector<std::uint32_t>>;

// A bond given by atom names, single and not aromatic unless stated. The names are those
// component() writes, such as A0, but one that matches no atom may be used to make a dangling
// bond.
struct B {
    std::string a;
    std::string b;
    BondOrder order = BondOrder::Single;
    bool aromatic = false;
};

// Atom i is named A{i}, or A{renamed[i]} when given (a repeated name).
Component component(const std::vector<std::string>& elements, const std::vector<B>& bonds,
                    const std::map<std::size_t, std::size_t>& renamed = {}) {
    auto atoms = std::make_shared<std::vector<ComponentAtom>>();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        ComponentAtom atom;
        // With renamed = {{4, 1}} atom 4 is called A1 as well, and the name A4 is then carried by
        // no atom.
        atom.atom_id = "A" + std::to_string(renamed.contains(i) ? renamed.at(i) : i);
        // The lookup result is used without a check, so the symbols passed in must be valid ones.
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
    // No atoms leave exactly one mapping, the empty one, so a limit of 1 is enough. With a limit
    // of 0 that single mapping is already too many, and the error carries the limit that was
    // passed.
    EXPECT_EQ(automorphisms(empty, 1).value(), std::vector<Automorphism>{{}});
    EXPECT_TRUE(equivalence_classes(empty)->classes.empty());
    EXPECT_EQ(automorphisms(empty, 0).error().limit, 0u);

    // A dangling bond does not break the symmetry of the pair.
    const Component pair = component({"C", "C"}, {{"A0", "A1"}, {"A1", "NOPE"}});
    // The limit is inclusive: two mappings pass with limit 2. With limit 1 the call fails; it does
    // not return a shortened list.
    EXPECT_EQ(automorphisms(pair, 2).value(), (std::vector<Automorphism>{{0, 1}, {1, 0}}));
    EXPECT_FALSE(automorphisms(pair, 1).has_value());
    EXPECT_EQ(equivalence_classes(pair)->classes, (Classes{{0, 1}}));

    const Component chain = component({"C", "C", "C"}, {{"A0", "A1"}, {"A1", "A2"}});
    // Entry i of a mapping is the image of atom i, so {2, 1, 0} swaps the chain's ends and keeps
    // the middle.
    EXPECT_EQ(automorphisms(chain, 10).value(), (std::vector<Automorphism>{{0, 1, 2}, {2, 1, 0}}));
    const auto classes = equivalence_classes(chain);
    EXPECT_EQ(classes->classes, (Classes{{0, 2}, {1}}));
    // class_of gives each atom's position in classes: atoms 0 and 2 are in class 0, atom 1 in
    // class 1.
    EXPECT_EQ(classes->class_of, (std::vector<std::uint32_t>{0, 1, 0}));
}

TEST(Equivalence, AromaticRingAndCarboxylate) {
    std::vector<B> ring;
    for (int i = 0; i < 6; ++i) {
        // The remainder closes the ring: for i = 5 the second atom is A0.
        ring.push_back({"A" + std::to_string(i), "A" + std::to_string((i + 1) % 6), BondOrder::Aromatic, true});
    }
    const Component benzene = component(std::vector<std::string>(6, "C"), ring);
    // Six rotations, each with or without a reflection, make 12, so a limit of 12 just passes and
    // 11 fails.
    EXPECT_EQ(automorphisms(benzene, 12).value().size(), 12u);
    EXPECT_EQ(automorphisms(benzene, 11).error().limit, 11u);
    EXPECT_EQ(equivalence_classes(benzene)->classes.size(), 1u);

    // C0 carries C1, O2 and O3: written double/single the oxygens differ,
    // flagged aromatic on both bonds they are exchanged.
    const Component kekule =
        component({"C", "C", "O", "O"}, {{"A0", "A1"}, {"A0", "A2", BondOrder::Double}, {"A0", "A3"}});
    EXPECT_EQ(equivalence_classes(kekule)->classes, (Classes{{0}, {1}, {2}, {3}}));
    // The orders still differ, double and single; only the aromatic flags have changed from the
    // case above. The oxygens can merge only if the flag takes precedence over the order.
    const Component flagged =
        component({"C", "C", "O", "O"},
                  {{"A0", "A1"}, {"A0", "A2", BondOrder::Double, true}, {"A0", "A3", BondOrder::Single, true}});
    EXPECT_EQ(equivalence_classes(flagged)->classes, (Classes{{0}, {1}, {2, 3}}));
}

TEST(Equivalence, RefinementCannotSplitButSearchDoes) {
    // Two triangles and a hexagon: every atom has colour-equal neighbourhoods,
    // yet no automorphism maps a triangle atom onto a hexagon atom.
    std::vector<B> bonds;
    const auto link = [&](int a, int b) { bonds.push_back({"A" + std::to_string(a), "A" + std::to_string(b)}); };
    link(0, 1), link(1, 2), link(2, 0), link(3, 4), link(4, 5), link(5, 3);
    // The hexagon uses atoms 6 to 11, and the last step joins 11 back to 6.
    for (int i = 0; i < 6; ++i) link(6 + i, 6 + (i + 1) % 6);
    const auto classes = equivalence_classes(component(std::vector<std::string>(12, "C"), bonds));
    // The triangles can trade places as wholes, which puts atoms 0 to 5 in one class. That gives 6
    // * 6 * 2 mappings for the triangles and 12 for the hexagon, 864 in all.
    EXPECT_EQ(classes->classes, (Classes{{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}}));
}

// The enumeration as its definition reads, on labelled graphs: colours by
// whole-graph refinement rounds, then a depth-first search that maps the
// unmapped atom with the fewest candidates (scanning every atom) first.
struct ReferenceSymmetry {
    // Atoms of different colour can never be mapped onto each other. Colours start as atomic
    // numbers and are replaced by ranks in the first round.
    std::vector<std::uint32_t> colour;
    // Bond labels by ordered atom pair, stored in both directions so that a lookup need not care
    // which end comes first.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edge;
    std::size_t n = 0;

    explicit ReferenceSymmetry(const Component& c) : n(c.atom_list().size()) {
        std::map<std::string, std::uint32_t> index;
        for (std::uint32_t i = 0; i < n; ++i) {
            // Assignment lets a later atom take over a repeated name, so bonds with that name go
            // to the last atom carrying it.
            index[c.atom_list()[i].atom_id] = i;
            colour.push_back(c.atom_list()[i].element.atomic_number());
        }
        for (const ComponentBond& b : c.bond_list()) {
            // This check has to come before the lookups below: operator[] would add an unknown
            // name with value 0 and so tie the bond to atom 0.
            if (!index.contains(b.atom_id_1) || !index.contains(b.atom_id_2)) continue;
            // The aromatic flag overrides the order, so flagged double and single bonds get the
            // same label. Adding 1 keeps an order whose value is 0 apart from the 0 that label()
            // returns for unbonded atoms.
            const int label = b.aromatic ? 5 : static_cast<int>(b.order) + 1;
            // When a pair is bonded more than once the last bond in the list decides the label. A
            // loop writes the same diagonal entry twice.
            edge[{index[b.atom_id_1], index[b.atom_id_2]}] = label;
            edge[{index[b.atom_id_2], index[b.atom_id_1]}] = label;
        }
        // Each round recolours an atom by its old colour and the labels and colours around it. In
        // a chain of three carbons the ends have one neighbour and the middle two, so 6, 6, 6
        // becomes 0, 1, 0, and the next round repeats that and stops.
        while (true) {
            std::vector<std::pair<std::uint32_t, std::vector<std::pair<int, std::uint32_t>>>> key(n);
            for (std::uint32_t a = 0; a < n; ++a) {
                key[a].first = colour[a];
                for (const auto& [pair, label] : edge) {
                    if (pair.first == a) key[a].second.emplace_back(label, colour[pair.second]);
                }
                // The neighbours were gathered in atom order; sorting makes the key depend on what
                // is around the atom and not on how the atoms are numbered.
                std::sort(key[a].second.begin(), key[a].second.end());
            }
            std::vector<decltype(key)::value_type> ranks(key);
            std::sort(ranks.begin(), ranks.end());
            // unique() removes only adjacent duplicates, so the sort must come first. The position
            // of a key among the distinct ones is then its new colour.
            ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
            std::vector<std::uint32_t> next(n);
            for (std::uint32_t a = 0; a < n; ++a) {
                next[a] =
                    static_cast<std::uint32_t>(std::lower_bound(ranks.begin(), ranks.end(), key[a]) - ranks.begin());
            }
            // The old colour leads the key, so a round can split colour groups but never merge or
            // reorder them. Once nothing splits, the ranks repeat and the loop ends; without atoms
            // it ends in the first round.
            if (next == colour) break;
            colour = next;
        }
    }

    // Returns 0 for atoms that are not bonded, which lets the search compare missing bonds in the
    // same way as present ones.
    int label(std::uint32_t a, std::uint32_t b) const {
        const auto it = edge.find({a, b});
        return it == edge.end() ? 0 : it->second;
    }

    // forward holds the image of each atom and inverse the atom mapped onto each image, with
    // UINT32_MAX for none. depth counts the atoms mapped so far. Both vectors are back in their
    // entry state on return.
    void enumerate(std::vector<std::uint32_t>& forward, std::vector<std::uint32_t>& inverse, std::size_t depth,
                   std::vector<Automorphism>& out) const {
        // Without atoms this holds at once and records the empty mapping, so best is never read
        // while unset.
        if (depth == n) {
            out.push_back(forward);
            return;
        }
        std::optional<std::pair<std::uint32_t, std::vector<std::uint32_t>>> best;
        for (std::uint32_t s = 0; s < n; ++s) {
            if (forward[s] != UINT32_MAX) continue;
            std::vector<std::uint32_t> images;
            for (std::uint32_t t = 0; t < n; ++t) {
                if (inverse[t] != UINT32_MAX || colour[t] != colour[s]) continue;
                // An atom bonded to itself can only go to another atom with the same loop label.
                bool fits = label(s, s) == label(t, t);
                for (std::uint32_t f = 0; f < n && fits; ++f) {
                    // Labels to all atoms already mapped must carry over to their images,
                    // including 0, so a mapping can neither lose a bond nor create one.
                    if (forward[f] != UINT32_MAX) fits = label(s, f) == label(t, forward[f]);
                }
                if (fits) images.push_back(t);
            }
            // An unmapped atom without a possible image means that no completion exists, so this
            // branch is given up.
            if (images.empty()) return;
            // The strict comparison keeps the lowest-numbered atom on a tie. This matters because
            // the test compares the order of the mappings as well as their set.
            if (!best || images.size() < best->second.size()) best.emplace(s, images);
        }
        // Images were gathered in ascending order and are tried that way, which fixes the rest of
        // the output order.
        for (const std::uint32_t t : best->second) {
            forward[best->first] = t, inverse[t] = best->first;
            enumerate(forward, inverse, depth + 1, out);
            // Both entries must be cleared before the next image is tried, or atom and image would
            // still count as used.
            forward[best->first] = UINT32_MAX, inverse[t] = UINT32_MAX;
        }
    }

    // There is no limit here, so the graphs passed in have to be small enough to list completely.
    std::vector<Automorphism> all() const {
        std::vector<std::uint32_t> forward(n, UINT32_MAX), inverse(n, UINT32_MAX);
        std::vector<Automorphism> out;
        enumerate(forward, inverse, 0, out);
        return out;
    }
};

TEST(Equivalence, AgreesWithTheDefinitionOnRandomSymmetricGraphs) {
    // Copies of one random labelled graph, joined to a common centre or not,
    // with repeated bonds, loops, aromatic flags and bonds naming no atom:
    // the automorphisms come in the definition's order (the lDDT renaming
    // depends on it), the limit bites at the same count, and the classes are
    // the orbits of those automorphisms.
    std::mt19937_64 random(2027);
    // Carbon is listed three times, so it is drawn more often and motifs repeat elements, which
    // leaves more room for symmetry.
    const std::vector<std::string> elements = {"C", "C", "C", "N", "O"};
    for (int round = 0; round < 200; ++round) {
        const std::size_t size = 1 + random() % 5;
        const std::size_t copies = 1 + random() % 3;
        const bool centre = random() % 2 == 0;
        std::vector<std::string> atoms;
        std::vector<B> bonds;
        std::vector<std::string> motif;
        for (std::size_t k = 0; k < size; ++k) motif.push_back(elements[random() % elements.size()]);
        // A path through the motif keeps the copies connected, and so the
        // automorphism groups small enough to list.
        std::vector<std::tuple<std::size_t, std::size_t, BondOrder, bool>> motif_bonds;
        for (std::size_t k = 1; k < size; ++k) motif_bonds.emplace_back(k - 1, k, BondOrder::Single, false);
        // Adds up to twice as many extra bonds as the motif has atoms. The ends are drawn
        // independently, so they may coincide or repeat an earlier pair.
        for (std::size_t k = random() % (2 * size + 1); k > 0; --k) {
            motif_bonds.emplace_back(random() % size, random() % size, static_cast<BondOrder>(random() % 3),
                                     random() % 4 == 0);
        }
        const auto id = [](std::size_t k) { return "A" + std::to_string(k); };
        for (std::size_t c = 0; c < copies; ++c) {
            for (std::size_t k = 0; k < size; ++k) atoms.push_back(motif[k]);
            for (const auto& [a, b, order, aromatic] : motif_bonds) {
                // Atom k of copy c has number c * size + k: with size 3, atom 1 of copy 2 is A7.
                bonds.push_back({id(c * size + a), id(c * size + b), order, aromatic});
            }
            // The centre's number is copies * size, one past the last copy, so it may be appended
            // only after all copies, as is done below.
            if (centre) bonds.push_back({id(copies * size), id(c * size)});
        }
        if (centre) atoms.push_back("C");
        if (random() % 3 == 0) bonds.push_back({id(0), "nowhere"});
        // Now and then a name used twice: it names the later atom.
        std::map<std::size_t, std::size_t> renamed;
        // Atom 0 is never renamed. Naming atom 4 A1 sends A1's bonds to atom 4, while naming atom
        // 1 A4 leaves A4 with atom 4 and A1's bonds dangling. Drawing the atom's own number
        // changes nothing.
        if (atoms.size() > 2 && random() % 5 == 0) renamed[1 + random() % (atoms.size() - 1)] = random() % atoms.size();
        const Component c = component(atoms, bonds, renamed);
        const std::vector<Automorphism> expected = ReferenceSymmetry(c).all();
        const auto found = automorphisms(c, 100000);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, expected) << "round " << round;
        // One mapping less than needed must make the call fail. A lone identity is left out here;
        // a limit of 0 is tried in SmallGraphs.
        if (expected.size() > 1) {
            EXPECT_FALSE(automorphisms(c, expected.size() - 1).has_value());
        }
        std::vector<std::uint32_t> orbit(atoms.size());
        for (std::uint32_t a = 0; a < orbit.size(); ++a) {
            orbit[a] = a;
            for (const Automorphism& p : expected) {
                for (std::uint32_t b = 0; b < orbit.size(); ++b) {
                    // Keeps the lowest atom that some mapping sends to a. For {2, 1, 0} p[0] is 2,
                    // so atom 2 gets orbit 0. One pass is enough because expected holds the whole
                    // group.
                    if (p[b] == a) orbit[a] = std::min(orbit[a], b);
                }
            }
        }
        const auto classes = equivalence_classes(c);
        for (std::uint32_t a = 0; a < orbit.size(); ++a) {
            // The first member of a class is its lowest atom, so agreement for each atom means
            // that the two partitions are the same.
            EXPECT_EQ(classes->classes[classes->class_of[a]].front(), orbit[a]) << "round " << round << " atom " << a;
        }
    }
}

}  // namespace
}  // namespace korvalin::chem::equivalence

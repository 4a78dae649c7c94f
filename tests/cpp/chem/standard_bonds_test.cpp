/*
 * Checks the bond orders that standard residues give to pairs of atom names, and the name
 * predicates for amino acids and nucleotides. The orders can be had in two ways: directly from a
 * residue and two atom names, or by giving each atom a role first and combining the two roles. One
 * test pins the direct way with a table, and another demands that both ways agree over a large
 * grid of residues and names.
 */
#include "chem/standard/standard_bonds.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace korvalin::chem {
namespace {

// The order 0 is the answer for pairs without an entry and for names that are not known; it is not
// an error.
struct OrderCase {
    std::string_view component, first, second;
    std::uint8_t order;
};

TEST(StandardBonds, OrdersOfNamedPairs) {
    // The order of the two names must not matter, so GLY C-O and DA OP1-P appear both ways round.
    // The component does matter: C4-O4 gives 1 in DT and 0 in DC, and OP1-P gives 1 in DA but 0 in
    // ALA.
    for (const OrderCase& c : {
             OrderCase{"PHE", "CD1", "CG", 4},  OrderCase{"PHE", "CB", "CG", 0},   OrderCase{"TYR", "CZ", "OH", 0},
             OrderCase{"TYR", "CE1", "CZ", 4},  OrderCase{"HSE", "ND1", "CE1", 4}, OrderCase{"HIS", "CB", "CG", 0},
             OrderCase{"TRP", "CD2", "CE2", 4}, OrderCase{"TRP", "CB", "CG", 0},   OrderCase{"GLY", "O", "C", 1},
             OrderCase{"GLY", "C", "O", 1},     OrderCase{"GLY", "C", "OXT", 0},   OrderCase{"UNK", "C", "O", 1},
             OrderCase{"ACE", "C", "O", 0},     OrderCase{"ARG", "CZ", "NH2", 1},  OrderCase{"ARG", "CZ", "NH1", 0},
             OrderCase{"ASH", "CG", "OD1", 1},  OrderCase{"ASN", "OD1", "CG", 1},  OrderCase{"ASP", "CG", "OD2", 0},
             OrderCase{"GLH", "CD", "OE1", 1},  OrderCase{"GLU", "CD", "OE2", 0},  OrderCase{"DT", "C4", "O4", 1},
             OrderCase{"DC", "C4", "O4", 0},    OrderCase{"T", "C4", "O4", 0},     OrderCase{"U", "O4", "C4", 1},
             OrderCase{"C", "C2", "O2", 1},     OrderCase{"G", "C6", "O6", 1},     OrderCase{"A", "C6", "O6", 0},
             OrderCase{"A", "C6", "N1", 4},     OrderCase{"DU", "C5", "C6", 4},    OrderCase{"DA", "OP1", "P", 1},
             OrderCase{"DA", "P", "OP1", 1},    OrderCase{"DA", "OP2", "P", 0},    OrderCase{"DA", "C", "O", 0},
             OrderCase{"ALA", "OP1", "P", 0},   OrderCase{"ala", "C", "O", 0},     OrderCase{"HOH", "O", "H1", 0},
         }) {
        EXPECT_EQ(standard_bond_order(c.component, c.first, c.second), c.order)
            << c.component << " " << c.first << "-" << c.second;
    }
}

TEST(StandardBonds, RolesGiveTheOrdersOfTheirNames) {
    // Every pair of names that matters to any residue, and some that do not,
    // in every standard residue and one other.
    const std::string_view names[] = {"CG",  "CD1", "CD2", "CE1", "CE2", "CZ",  "NE1", "CE3", "CZ2", "CZ3", "CH2",
                                      "ND1", "NE2", "N1",  "C2",  "N3",  "C4",  "C5",  "C6",  "N7",  "C8",  "N9",
                                      "C",   "O",   "OP1", "P",   "NH2", "OD1", "CD",  "OE1", "O6",  "O2",  "O4",
                                      "CB",  "OXT", "NH1", "OD2", "OP2", "OH",  "N",   "CA",  ""};
    const std::string_view components[] = {
        "A",   "ALA", "ARG", "ASH", "ASN", "ASP", "C",   "CYM", "CYS", "CYX", "DA",  "DC",  "DG",  "DI",  "DT",  "DU",
        "G",   "GLH", "GLN", "GLU", "GLY", "HID", "HIE", "HIP", "HIS", "HSD", "HSE", "HSP", "I",   "ILE", "LEU", "LYN",
        "LYS", "MET", "MSE", "PHE", "PRO", "PYL", "SEC", "SER", "THR", "TRP", "TYR", "U",   "UNK", "VAL", "HOH"};
    for (const std::string_view component : components) {
        // The residue is looked up once per component and then reused for its 42 x 42 = 1764
        // ordered pairs, which include a name paired with itself and with the empty name.
        const StandardResidue* residue = find_standard_residue(component);
        for (const std::string_view a : names) {
            for (const std::string_view b : names) {
                // A role is worked out from one atom alone, so order_of_roles must recover the
                // order without seeing the names. Two atoms that have roles but do not form a
                // listed pair must still combine to 0.
                EXPECT_EQ(order_of_roles(multiple_bond_role(residue, a), multiple_bond_role(residue, b)),
                          standard_bond_order(residue, a, b))
                    << component << " " << a << "-" << b;
            }
        }
    }
    // A null residue is a valid argument and gives role 0, the same as an atom without a multiple
    // bond in a known residue.
    EXPECT_EQ(multiple_bond_role(nullptr, "C"), 0);
    EXPECT_EQ(multiple_bond_role(find_standard_residue("ALA"), "CB"), 0);
}

TEST(StandardBonds, VocabulariesAreExactUpperCaseNames) {
    // The two vocabularies must not overlap, so each name is also tried on the other predicate.
    for (std::string_view name : {"ALA", "MSE", "SEC", "PYL", "HIP", "HSP", "CYX", "CYM", "LYN", "UNK", "VAL"}) {
        EXPECT_TRUE(is_amino_acid_component(name)) << name;
        EXPECT_FALSE(is_nucleotide_component(name)) << name;
    }
    for (std::string_view name : {"A", "C", "G", "I", "U", "DA", "DC", "DG", "DT", "DU", "DI"}) {
        EXPECT_TRUE(is_nucleotide_component(name)) << name;
        EXPECT_FALSE(is_amino_acid_component(name)) << name;
    }
    // T is refused while DT is accepted, and neither case nor spaces are forgiven.
    for (std::string_view name : {"ala", "Ala", "ALA ", " ALA", "T", "DN", "HOH", "NAG", "", "ACE"}) {
        EXPECT_FALSE(is_amino_acid_component(name)) << '"' << name << '"';
        EXPECT_FALSE(is_nucleotide_component(name)) << '"' << name << '"';
    }
}

}  // namespace
}  // namespace korvalin::chem

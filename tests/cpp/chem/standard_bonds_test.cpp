#include "chem/standard/standard_bonds.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace korvalin::chem {
namespace {

struct OrderCase {
  std::string_view component, first, second;
  std::uint8_t order;
};

TEST(StandardBonds, OrdersOfNamedPairs) {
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

TEST(StandardBonds, VocabulariesAreExactUpperCaseNames) {
  for (std::string_view name : {"ALA", "MSE", "SEC", "PYL", "HIP", "HSP", "CYX", "CYM", "LYN", "UNK", "VAL"}) {
    EXPECT_TRUE(is_amino_acid_component(name)) << name;
    EXPECT_FALSE(is_nucleotide_component(name)) << name;
  }
  for (std::string_view name : {"A", "C", "G", "I", "U", "DA", "DC", "DG", "DT", "DU", "DI"}) {
    EXPECT_TRUE(is_nucleotide_component(name)) << name;
    EXPECT_FALSE(is_amino_acid_component(name)) << name;
  }
  for (std::string_view name : {"ala", "Ala", "ALA ", " ALA", "T", "DN", "HOH", "NAG", "", "ACE"}) {
    EXPECT_FALSE(is_amino_acid_component(name)) << '"' << name << '"';
    EXPECT_FALSE(is_nucleotide_component(name)) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace korvalin::chem

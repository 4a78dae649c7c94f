// The PEOE iteration: reference charges, settings and bond checks, typing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "chem/peoe/peoe.hpp"

namespace korvalin::chem::peoe {
namespace {

TEST(Peoe, ReferenceCharges) {
    const std::vector<PeoeAtom> ch = {{0.0, 0}, {0.0, 1}};
    // Row 0 is hydrogen and row 1 a carbon. With one step and a damping of 1.0 the charge moved is
    // the electronegativity gap over hydrogen's scale, (7.98 - 7.17) / 20.02 = 0.0404595, so
    // hydrogen ends positive and the carbon negative by the same amount.
    const auto one = peoe_charges(ch, std::vector<PeoeBond>{{0, 1}}, {1, 1.0, 0.5, 1e-12});
    ASSERT_TRUE(one.has_value());
    EXPECT_DOUBLE_EQ((*one)[0], 0.040459540459540484);
    EXPECT_DOUBLE_EQ((*one)[1], -0.040459540459540484);

    // Water under the published settings, which are the defaults: the
    // damping starts at 1/2 (RDKit gives the same to the last digits).
    const std::vector<PeoeAtom> water = {{0.0, 7}, {0.0, 0}, {0.0, 0}};
    const std::vector<PeoeBond> water_bonds = {{0, 1}, {0, 2}};
    for (const PeoeOptions& published : {PeoeOptions{12, 0.5, 0.5, 1e-12}, PeoeOptions{}}) {
        const auto w = peoe_charges(water, water_bonds, published);
        ASSERT_TRUE(w.has_value());
        // What the oxygen gains, the two hydrogens lose in equal halves, so the three charges
        // still sum to zero.
        EXPECT_NEAR((*w)[0], -0.41150952193742263, 1e-15);
        EXPECT_NEAR((*w)[1], 0.20575476096871131, 1e-15);
        EXPECT_NEAR((*w)[2], 0.20575476096871131, 1e-15);
    }

    // Equal rows with equal charges leave no difference to drive a transfer, so the starting 0.25
    // must come back exactly, not merely nearly.
    const std::vector<PeoeAtom> same = {{0.25, 4}, {0.25, 4}};
    EXPECT_EQ(peoe_charges(same, std::vector<PeoeBond>{{0, 1}}, {}).value(), (std::vector<double>{0.25, 0.25}));
    EXPECT_TRUE(peoe_charges({}, {}, {}).value().empty());
}

TEST(Peoe, SettingsAndBondsAreChecked) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each entry breaks one setting: a first of zero, a second that is zero, negative, infinite or
    // NaN, a third outside (0, 1], a fourth that is negative or infinite.
    const PeoeOptions bad[] = {{0, 1, 0.5, 0}, {12, 0, 0.5, 0}, {12, -1, 0.5, 0}, {12, inf, 0.5, 0}, {12, nan, 0.5, 0},
                               {12, 1, 0, 0},  {12, 1, 1.5, 0}, {12, 1, 0.5, -1}, {12, 1, 0.5, inf}};
    for (const PeoeOptions& o : bad) {
        // With no atoms there is nothing to compute, yet bad settings must still be refused.
        const auto r = peoe_charges({}, {}, o);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), "InvalidOptions");
    }
    // The limits themselves are allowed: 1.0 for the third setting and 0.0 for the fourth.
    EXPECT_TRUE(peoe_charges({}, {}, {3, 1, 1.0, 0.0}).has_value());

    const std::vector<PeoeAtom> five(5);
    // Valid indices are 0 to 4. The error names the offending index, whichever end of the bond
    // holds it.
    EXPECT_EQ(peoe_charges(five, std::vector<PeoeBond>{{7, 2}}, {}).error().to_string(),
              "BondIndexOutsideAtomArray { atom: 7, atom_count: 5 }");
    EXPECT_EQ(peoe_charges(five, std::vector<PeoeBond>{{2, 7}}, {}).error().to_string(),
              "BondIndexOutsideAtomArray { atom: 7, atom_count: 5 }");
    // Atom 3 is also outside the empty array, so this pins the order of the checks: self-bond
    // first.
    EXPECT_EQ(peoe_charges({}, std::vector<PeoeBond>{{3, 3}}, {}).error().to_string(), "SelfBond { atom: 3 }");

    PeoeError unsupported;
    unsupported.kind = PeoeError::Kind::UnsupportedAtom;
    unsupported.element = core::Element(30);
    unsupported.environment = kUnparameterised;
    EXPECT_EQ(unsupported.to_string(),
              "UnsupportedAtom { atom: 0, element: Element(Zn), environment: \"unparameterised element\" }");
    PeoeError named;
    named.kind = PeoeError::Kind::UnknownBondAtom;
    named.atom_name = "O\"1";
    EXPECT_EQ(named.to_string(), "UnknownBondAtom { atom_name: \"O\\\"1\" }");
}

TEST(Peoe, AtomTyping) {
    EXPECT_EQ(peoe_parameter_row(16, false, 1, 2), 15);  // S with two single O
    EXPECT_EQ(peoe_parameter_row(16, false, 2, 0), 16);  // S=C
    // The order of 2 alone would give row 16, as above; the oxygen count of 1 takes precedence.
    EXPECT_EQ(peoe_parameter_row(16, false, 2, 1), 14);  // one S=O
    EXPECT_EQ(peoe_parameter_row(16, false, 1, 0), 13);
    EXPECT_EQ(peoe_parameter_row(6, true, 3, 0), 3);  // a triple bond wins
    EXPECT_EQ(peoe_parameter_row(6, true, 1, 0), 2);
    EXPECT_EQ(peoe_parameter_row(7, false, 3, 0), 6);
    EXPECT_EQ(peoe_parameter_row(8, false, 2, 0), 8);
    EXPECT_EQ(peoe_parameter_row(12, false, 3, 0), 28);
    EXPECT_EQ(peoe_parameter_row(13, false, 1, 0), 29);
    for (const std::uint8_t unsupported : {0, 11, 26, 30, 34, 54}) {
        // The cast prints a number, since a std::uint8_t would be streamed as a character.
        EXPECT_FALSE(peoe_parameter_row(unsupported, false, 1, 0).has_value()) << int(unsupported);
    }
}

}  // namespace
}  // namespace korvalin::chem::peoe

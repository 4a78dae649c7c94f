/*
 * Checks the element property table in two ways. One test recomputes period, group presence and
 * valence from the atomic number and compares them with each of the 118 rows, taking the weight
 * from the separate weight table. Another pins individual elements, including the edges of the f
 * block, to literal values. Elements outside the table must give no properties.
 */
#include <gtest/gtest.h>

#include "chem/radii/atomic_weights.hpp"
#include "chem/radii/element_properties.hpp"

namespace korvalin::chem {
namespace {

// Dereferences the lookup without a check, so it may be called with valid symbols only.
core::Element named(std::string_view symbol) { return *core::Element::from_symbol(symbol); }

TEST(ElementProperties, UnknownElementsHaveNone) {
    EXPECT_FALSE(element_properties(core::Element::unknown()));
    // 119 is the first atomic number past the last row.
    EXPECT_FALSE(element_properties(core::Element(119)));
}

// Every row agrees with the periodic-table rules: periods by atomic-number
// ranges, no group exactly for Ce-Lu and Th-Lr, valence from the group or
// from the preceding noble gas, and the atomic weight of the weight table.
TEST(ElementProperties, EveryRowFollowsThePeriodicTable) {
    // The last atomic number of each period. The period is the first entry not below z: iron, 26,
    // is above 18 but not above 36, which gives period 4.
    const unsigned ends[] = {2, 10, 18, 36, 54, 86, 118};
    for (unsigned z = 1; z <= 118; ++z) {
        const core::Element element(static_cast<std::uint8_t>(z));
        const auto p = element_properties(element);
        ASSERT_TRUE(p) << z;
        unsigned period = 1;
        while (z > ends[period - 1]) ++period;
        EXPECT_EQ(p->period, period) << z;
        // La (57) and Ac (89) lie just outside these ranges and keep group 3.
        const bool f_block = (z >= 58 && z <= 71) || (z >= 90 && z <= 103);
        EXPECT_EQ(p->group.has_value(), !f_block) << z;
        if (f_block) {
            // Electrons are counted from the preceding noble gas, xenon (54) or radon (86): Ce has
            // 58 - 54 = 4 and Lr has 103 - 86 = 17.
            EXPECT_EQ(p->valence_electrons, z - (z <= 71 ? 54 : 86)) << z;
        } else if (z != 2) {
            // Groups above 12 drop ten, so boron in group 13 has 3. Helium is left out because its
            // group 18 would give 8 instead of 2.
            EXPECT_EQ(p->valence_electrons, *p->group <= 12 ? *p->group : *p->group - 10) << z;
        }
        EXPECT_EQ(p->atomic_weight, *atomic_weight(element)) << z;
        if (p->electronegativity) {
            EXPECT_GT(*p->electronegativity, 0.5f) << z;
            EXPECT_LT(*p->electronegativity, 4.0f) << z;
        }
    }
}

TEST(ElementProperties, Samples) {
    struct Case {
        std::string_view symbol;
        unsigned period, valence;
        std::optional<unsigned> group;
        std::optional<float> electronegativity;
    };
    // An empty group or electronegativity expects the property to be absent, not zero.
    const Case cases[] = {
        {"H", 1, 1, 1, 2.2f},    {"He", 1, 2, 18, {}},   {"B", 2, 3, 13, 2.04f}, {"Ne", 2, 8, 18, {}},
        {"Fe", 4, 8, 8, 1.83f},  {"Xe", 5, 8, 18, 2.6f}, {"La", 6, 3, 3, 1.1f},  {"Ce", 6, 4, {}, 1.12f},
        {"Lu", 6, 17, {}, 1.0f}, {"Hf", 6, 4, 4, 1.3f},  {"Rn", 6, 8, 18, {}},   {"Ac", 7, 3, 3, 1.1f},
        {"Lr", 7, 17, {}, {}},   {"Rf", 7, 4, 4, {}},    {"Nh", 7, 3, 13, {}},   {"Og", 7, 8, 18, {}},
    };
    for (const Case& c : cases) {
        const auto p = element_properties(named(c.symbol));
        ASSERT_TRUE(p) << c.symbol;
        EXPECT_EQ(p->period, c.period) << c.symbol;
        EXPECT_EQ(p->valence_electrons, c.valence) << c.symbol;
        // Converts the stored group to unsigned so that both sides of the comparison are optionals
        // of one type.
        EXPECT_EQ(p->group ? std::optional<unsigned>(*p->group) : std::nullopt, c.group) << c.symbol;
        EXPECT_EQ(p->electronegativity, c.electronegativity) << c.symbol;
    }
}

}  // namespace
}  // namespace korvalin::chem

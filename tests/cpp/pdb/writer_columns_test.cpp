/*
 * Checks the PDB writer's column formatters in isolation, comparing the text or the yes/no answer
 * they return with literal values. Most tests pass plain numbers to free functions; the chain and
 * terminus tests first build a structure with the fixture and look into it by index. Fixed-point
 * output is also compared with std::to_chars over a large set of pseudo-random values. Formatting
 * and fitting are tested separately because a formatter writes a too wide value in full instead of
 * cutting it, so the caller needs the matching fits function to learn that a column would
 * overflow.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <limits>
#include <tuple>

#include "core/structure/handles.hpp"
#include "pdb/writer/columns.hpp"
#include "writer_fixture.hpp"

namespace korvalin::pdb::writer {
namespace {

using testing::AtomSpec;
using testing::ChainSpec;
using testing::ResidueSpec;

// The tuple holds the atom name, the element symbol and the expected field text, in that order.
class AtomNameField : public ::testing::TestWithParam<std::tuple<const char*, const char*, const char*>> {};

TEST_P(AtomNameField, AlignsByElement) {
    const auto& [name, element, expected] = GetParam();
    EXPECT_EQ(atom_name_field(name, element), expected);
}

// A name that starts with its two-letter element begins in the first column, so calcium gives "CA
// " while carbon's CA is shifted to " CA ". The match ignores case ("ca") but must be a real
// prefix: CL with element CA is shifted. Four characters leave no room for the shift, and five are
// written uncut. The accented name is three bytes long, so one leading blank already fills the
// four-byte field.
INSTANTIATE_TEST_SUITE_P(Cases, AtomNameField,
                         ::testing::Values(std::tuple{"CA", "C", " CA "}, std::tuple{"CA", "CA", "CA  "},
                                           std::tuple{"FE2", "FE", "FE2 "}, std::tuple{"HD21", "H", "HD21"},
                                           std::tuple{"N", "N", " N  "}, std::tuple{"CL", "CA", " CL "},
                                           std::tuple{"ca", "CA", "ca  "}, std::tuple{"OXT", "", " OXT"},
                                           std::tuple{"C\xC3\xA9", "CA", " C\xC3\xA9"},
                                           std::tuple{"ABCDE", "C", "ABCDE"}));

TEST(WriterFields, SerialAndResidueNumbers) {
    PdbOptions plain;
    PdbOptions hybrid;
    hybrid.hybrid36 = true;
    EXPECT_EQ(serial_field(1, plain), "    1");
    EXPECT_EQ(serial_field(99999, plain), "99999");
    // Six characters for a five-column field: the plain formatter neither cuts nor fails.
    EXPECT_EQ(serial_field(100000, plain), "100000");
    EXPECT_EQ(serial_field(99999, hybrid), "99999");
    // Hybrid-36 takes over at the first number that five decimal digits cannot hold; 99999 above
    // is still decimal.
    EXPECT_EQ(serial_field(100000, hybrid), "A0000");
    EXPECT_EQ(residue_field(-5, plain), "  -5");
    EXPECT_EQ(residue_field(10000, hybrid), "A000");
    // Four hybrid-36 characters offer 2 * 26 * 36^3 = 2426112 codes after 9999, so 10000 + 2426112
    // = 2436112 is the first number without a code.
    EXPECT_EQ(residue_field(2436112, hybrid), "2436112");  // beyond hybrid-36: decimal
}

TEST(WriterFields, ElementColumnIsUpperCaseAndEmptyWhenUnknown) {
    EXPECT_EQ(element_column(core::Element(26)), "FE");
    EXPECT_EQ(element_column(core::Element(6)), "C");
    EXPECT_EQ(element_column(core::Element::unknown()), "");
    // A number outside the periodic table gives the same empty text as an unknown element or no
    // element at all.
    EXPECT_EQ(element_column(core::Element(200)), "");
    EXPECT_EQ(element_column(std::nullopt), "");
}

TEST(WriterFields, TerminusFieldsOfAResidue) {
    ChainSpec chain;
    chain.name = "B";
    ResidueSpec gly;
    gly.name = "GLY";
    gly.number = 42;
    ResidueSpec inserted = gly;
    inserted.insertion = "A";
    // Copied from gly, which has one default atom, so each variant differs from the first residue
    // in a single property.
    ResidueSpec empty = gly;
    empty.atoms.clear();
    ResidueSpec unnumbered = gly;
    unnumbered.number.reset();
    chain.residues = {gly, inserted, empty, unnumbered};
    const core::Structure s = testing::structure({chain});
    PdbOptions options;
    EXPECT_EQ(terminus_fields(s.data(), core::ResidueIndex(0), "B", options), "      GLY B  42");
    EXPECT_EQ(terminus_fields(s.data(), core::ResidueIndex(1), "B", options), "      GLY B  42A");
    // A residue without atoms, or without a number, yields no identity at all rather than a partly
    // filled one.
    EXPECT_EQ(terminus_fields(s.data(), core::ResidueIndex(2), "B", options), std::nullopt);
    EXPECT_EQ(terminus_fields(s.data(), core::ResidueIndex(3), "B", options), std::nullopt);
}

TEST(WriterFields, ChainLabelGoesThroughTheChainMap) {
    ChainSpec unnamed = testing::chain_of(1);
    unnamed.name.reset();
    const core::Structure s = testing::structure({testing::chain_of(1), testing::chain_of(1, 1, "C"), unnamed});
    PdbOptions options;
    // The empty key addresses chains without a name. Chain C has no entry and keeps its own label.
    options.chain_map = {{"A", "Z"}, {"", "Q"}};
    EXPECT_EQ(chain_label(s.data(), core::ChainIndex(0), options), "Z");
    EXPECT_EQ(chain_label(s.data(), core::ChainIndex(1), options), "C");
    EXPECT_EQ(chain_label(s.data(), core::ChainIndex(2), options), "Q");
    options.chain_map.clear();
    EXPECT_EQ(chain_label(s.data(), core::ChainIndex(2), options), "");
}

TEST(WriterNumbers, FixedPointRoundsTiesToEvenAndKeepsNegativeZero) {
    // 0.125 and 0.375 are exact in binary and therefore true ties: the last digit goes to the even
    // neighbour, down to 0.12 but up to 0.38.
    EXPECT_EQ(fixed_text(0.125, 6, 2), "  0.12");
    EXPECT_EQ(fixed_text(0.375, 6, 2), "  0.38");
    // The sign survives although every written digit is zero.
    EXPECT_EQ(fixed_text(-0.0001, 8, 3), "  -0.000");
    EXPECT_EQ(fixed_text(-6.1e-18, 10, 6), " -0.000000");
    EXPECT_EQ(fixed_text(1234.5678, 8, 3), "1234.568");
    EXPECT_EQ(fixed_text(12345.0, 8, 3), "12345.000");  // wider values are written in full
}

TEST(WriterNumbers, FixedPointAgreesWithTheGeneralFormatter) {
    // The fixed seed makes the generator produce the same sequence in every run.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const auto general = [](double value, int decimals) {
        // The longest finite double has 309 digits before the point; with sign, point and six
        // decimals that is 317 characters, so the conversion cannot run out of room.
        char buffer[400];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
        return std::string(buffer, end);
    };
    for (int i = 0; i < 20000; ++i) {
        // Cycles through the powers 1e-4 to 1e7, so both values that round to zero and values with
        // many leading digits occur.
        const double magnitude = std::pow(10.0, static_cast<double>(i % 12) - 4.0);
        for (const int decimals : {0, 2, 3, 4, 6}) {
            const double value = unit(random) * magnitude;
            ASSERT_EQ(fixed_text(value, 0, decimals), general(value, decimals)) << value;
            // Narrowing gives a second, different value. It widens back to double exactly when
            // passed to general, so both sides format the same number.
            const float single = static_cast<float>(value);
            ASSERT_EQ(fixed_text(single, 0, decimals), general(single, decimals)) << single;
        }
    }
    // Some of these are true ties at one of the two precisions, such as 0.125 at two decimals.
    // Others, such as 2.675, only look like ties, because their binary value lies slightly to one
    // side.
    for (const double tie : {0.5, 1.5, 2.5, 0.125, 2.675, 1.0005, -0.0005, 999.9995, 123456789.125}) {
        EXPECT_EQ(fixed_text(tie, 0, 2), general(tie, 2));
        EXPECT_EQ(fixed_text(tie, 0, 3), general(tie, 3));
    }
    EXPECT_EQ(fixed_text(-0.0, 0, 3), "-0.000");
}

TEST(WriterNumbers, FieldFitsByItsWrittenWidth) {
    // The width after rounding counts: 999.99 fills six columns, while 999.996 becomes 1000.00 and
    // needs seven. Below zero the sign costs a column, so -99.996, written -100.00, is already too
    // wide.
    EXPECT_TRUE(fixed_fits(999.99, 6, 2));
    EXPECT_FALSE(fixed_fits(999.996, 6, 2));
    EXPECT_TRUE(fixed_fits(-99.99, 6, 2));
    EXPECT_FALSE(fixed_fits(-99.996, 6, 2));
    EXPECT_FALSE(fixed_fits(std::numeric_limits<double>::quiet_NaN(), 6, 2));
    EXPECT_FALSE(fixed_fits(std::numeric_limits<double>::infinity(), 6, 2));
    EXPECT_FALSE(fixed_fits(1e300, 6, 2));
    // A plus sign is written too, so +9.999 fills the six columns and +10.000 does not fit.
    EXPECT_TRUE(signed_fixed_fits(9.999, 6, 3));
    EXPECT_FALSE(signed_fixed_fits(10.0, 6, 3));
    EXPECT_TRUE(signed_fixed_fits(-9.999, 6, 3));
    std::string out;
    append_signed_fixed(out, 0.0, 6, 3);
    // Appends behind the first number without a separator, so neighbouring fields rely on their
    // fixed width alone.
    append_signed_fixed(out, -0.5, 6, 3);
    EXPECT_EQ(out, "+0.000-0.500");
}

TEST(WriterNumbers, CoordinateLimits) {
    // Eight columns with three decimals leave four digits before the point, or three after a minus
    // sign, hence the uneven limits.
    EXPECT_TRUE(coordinate_fits(9999.999));
    EXPECT_FALSE(coordinate_fits(9999.9995));
    EXPECT_TRUE(coordinate_fits(-999.9995));
    EXPECT_FALSE(coordinate_fits(-1000.0));
    EXPECT_FALSE(coordinate_fits(std::nan("")));
    EXPECT_FALSE(coordinate_fits(-std::numeric_limits<double>::infinity()));
    // For every stored (single-precision) value near the limits the check
    // agrees with the width of the written text.
    for (float v : {9999.998f, 9999.999f, 10000.0f, -999.998f, -999.999f, -999.9995f, -1000.0f}) {
        for (int step = -3; step <= 3; ++step) {
            float x = v;
            // Walks abs(step) neighbouring floats down or up. The targets lie far beyond the
            // tested values, so no step stalls; step 0 tests the value itself.
            for (int k = 0; k < std::abs(step); ++k) x = std::nextafter(x, step < 0 ? -1e9f : 1e9f);
            // Padding brings shorter text up to eight characters, so a size other than 8 can only
            // mean overflow.
            EXPECT_EQ(coordinate_fits(x), fixed_text(x, 8, 3).size() == 8) << x;
        }
    }
}

TEST(WriterNumbers, AnisouIntegers) {
    // Values are scaled by 10^4 and written as integers: 0.0123 becomes 123.
    EXPECT_EQ(anisou_integer(0.0123f), 123);
    EXPECT_EQ(anisou_integer(-0.0123f), -123);
    EXPECT_EQ(anisou_integer(std::numeric_limits<float>::quiet_NaN()), 99999999);
    EXPECT_EQ(anisou_integer(-std::numeric_limits<float>::infinity()), -99999999);
    // 999.9 scales to 9999000, seven digits; 1000 would need eight. With the sign, -99.99 gives
    // -999900, which fills the field, and -100 overflows it.
    EXPECT_TRUE(anisou_fits(999.9f));
    EXPECT_FALSE(anisou_fits(1000.0f));
    EXPECT_TRUE(anisou_fits(-99.99f));
    EXPECT_FALSE(anisou_fits(-100.0f));
    EXPECT_FALSE(anisou_fits(std::numeric_limits<float>::quiet_NaN()));
}

TEST(WriterOptions, NamespaceWords) {
    ChainSpec chain = testing::chain_of(2);
    const core::Structure numbered = testing::structure({chain});
    auto chosen = [](std::string_view word, const core::Structure& s) {
        PdbOptions options;
        // The flag starts out set for "label" alone, so the false expected for that word must come
        // from set_namespace and not from the default.
        options.name_fallback = word == "label";  // cleared by every word
        EXPECT_TRUE(set_namespace(options, word, s));
        return std::pair(options.id_namespace, options.name_fallback);
    };
    // Only "auto" lets a missing name fall back to the other namespace.
    EXPECT_EQ(chosen("auto", numbered), std::pair(IdNamespace::Auth, true));
    EXPECT_EQ(chosen("label", numbered), std::pair(IdNamespace::Label, false));
    EXPECT_EQ(chosen("auth", numbered), std::pair(IdNamespace::Auth, false));
    // One residue without a number is enough to turn "auto" from the author to the label
    // namespace.
    chain.residues[1].number.reset();
    EXPECT_EQ(chosen("auto", testing::structure({chain})), std::pair(IdNamespace::Label, true));
    PdbOptions options;
    // Words are matched with their case, and the message quotes the refused word.
    EXPECT_EQ(set_namespace(options, "Auth", numbered).error(),
              "namespace must be 'auto', 'auth' or 'label', not 'Auth'");
}

}  // namespace
}  // namespace korvalin::pdb::writer

/*
 * Checks the built-in catalogue of space-group settings and the lookups over it. The blob is first
 * decoded and compared with fixed totals and sample records; the tests then go through lookup by
 * number, by Hermann-Mauguin name, through the alias table and among the CCP4 settings, mostly
 * identifying a result by its Hall number. The text forms that names are compared in have a test
 * of their own. The last tests build separate Catalogue objects, from damaged bytes and for
 * concurrent first use, and so leave the built-in one alone.
 */
#include "xtal/space_group/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <string>
#include <vector>

#include "xtal/space_group/alias_table.hpp"
#include "xtal/space_group/catalogue_blob.hpp"
#include "xtal/space_group/ccp4_settings.hpp"
#include "xtal/space_group/resolve.hpp"
#include "xtal_test_support.hpp"

namespace korvalin::xtal::space_group {
namespace {

using xtal::testing::expect_finding;

// Reduces a list of settings to their Hall numbers in the order returned, so a failed comparison
// prints plain numbers.
std::vector<std::uint16_t> serials(const std::vector<const SpaceGroupSetting*>& list) {
    std::vector<std::uint16_t> out;
    for (const SpaceGroupSetting* s : list) out.push_back(s->hall_number);
    return out;
}

// The committed blob: its size, its order, and the invariants every setting
// keeps (identity first, ids by position, translations in twelfths in
// [0, 1), rotations of -1, 0 and 1 with determinant +1 or -1).
TEST(Catalogue, BuiltinBlobDecodesInOrder) {
    EXPECT_EQ(builtin_catalogue_blob().size(), 106401u);
    auto all = settings();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), kSettingCount);
    std::size_t operations = 0;
    std::uint16_t previous_number = 1;
    std::size_t shifted_symbols = 0;
    std::set<std::string> hall_symbols;
    std::size_t repeated_hall = 0;
    for (std::size_t k = 0; k < all->size(); ++k) {
        const SpaceGroupSetting& s = (*all)[k];
        // Hall numbers are positions counted from 1, which is why the tests below read setting n
        // at index n - 1.
        EXPECT_EQ(s.hall_number, k + 1);
        // Equal neighbours are allowed, since a group may have several settings, but the numbers
        // must not go down.
        EXPECT_GE(s.international_number, previous_number);
        EXPECT_LE(s.international_number, 230);
        previous_number = s.international_number;
        ASSERT_FALSE(s.operations.empty());
        EXPECT_EQ(s.operations.front().text(), "x,y,z") << s.hall_symbol;
        for (std::size_t i = 0; i < s.operations.size(); ++i) {
            const SymmetryOperation& op = s.operations[i];
            EXPECT_EQ(op.id, std::to_string(i + 1));
            EXPECT_TRUE(determinant(op.rotation) == 1 || determinant(op.rotation) == -1);
            for (const Rational& t : op.translation) {
                // The sign is tested first: cast to unsigned, a negative numerator would become a
                // large number and the comparison would no longer mean what it says.
                EXPECT_TRUE(t.numerator >= 0 && static_cast<std::uint32_t>(t.numerator) < t.denominator);
                // The denominator must divide 12, so 1, 2, 3, 4, 6 and 12 pass while 5 or 8 would
                // not.
                EXPECT_EQ(12u % t.denominator, 0u);
            }
        }
        // A setting's operations are all distinct.
        EXPECT_EQ(operation_key(s.operations).size(), s.operations.size()) << s.hall_symbol;
        operations += s.operations.size();
        // A closing parenthesis marks a Hall symbol with an origin shift, such as "P 31 2 (0 0
        // 4)".
        if (s.hall_symbol.ends_with(')')) ++shifted_symbols;
        // insert() reports false for a symbol already seen. Three settings repeat one, so a Hall
        // symbol alone does not always identify a setting.
        if (!hall_symbols.insert(s.hall_symbol).second) ++repeated_hall;
    }
    EXPECT_EQ(operations, 7388u);
    EXPECT_EQ(shifted_symbols, 6u);
    EXPECT_EQ(repeated_hall, 3u);
    // Each of the 230 groups must have at least one setting.
    for (std::uint16_t n = 1; n <= 230; ++n) EXPECT_FALSE(space_group_settings(n)->empty()) << n;
    EXPECT_EQ(space_group_settings(9)->size(), 18u);
    EXPECT_EQ(space_group_settings(15)->size(), 18u);
}

TEST(Catalogue, SampleRecords) {
    struct Sample {
        std::uint16_t serial, number;
        std::string short_symbol, full_symbol, hall, choice;
        std::size_t operations;
    };
    // Several rows share a number and a short symbol and differ only in the rest: 9 and 10 in the
    // full symbol and choice, 525 and 526 in the origin choice. In 433 and 434 the axes also
    // change the operation count, 9 against 3.
    const Sample samples[] = {
        {1, 1, "P1", "P 1", "P 1", "", 1},
        {2, 2, "P-1", "P -1", "-P 1", "", 2},
        {6, 4, "P2_1", "P 1 2_1 1", "P 2yb", "b", 2},
        {9, 5, "C2", "C 1 2 1", "C 2y", "b1", 4},
        {10, 5, "C2", "A 1 2 1", "A 2y", "b2", 4},
        {115, 19, "P2_12_12_1", "P 2_1 2_1 2_1", "P 2ac 2ab", "", 4},
        {433, 146, "R3", "R 3", "R 3", "H", 9},
        {434, 146, "R3", "R 3", "P 3*", "R", 3},
        {440, 151, "P3_112", "P 3_1 1 2", "P 31 2 (0 0 4)", "", 6},
        {525, 227, "Fd-3m", "F 4_1/d -3 2/m", "F 4d 2 3 -1d", "1", 192},
        {526, 227, "Fd-3m", "F 4_1/d -3 2/m", "-F 4vw 2vw 3", "2", 192},
        {530, 230, "Ia-3d", "I 4_1/a -3 2/d", "-I 4bd 2c 3", "", 96},
    };
    auto all = settings();
    ASSERT_TRUE(all);
    for (const Sample& x : samples) {
        const SpaceGroupSetting& s = (*all)[x.serial - 1];
        EXPECT_EQ(s.international_number, x.number);
        EXPECT_EQ(s.hermann_mauguin, x.short_symbol);
        EXPECT_EQ(s.hermann_mauguin_full, x.full_symbol);
        EXPECT_EQ(s.hall_symbol, x.hall);
        EXPECT_EQ(s.choice, x.choice);
        EXPECT_EQ(s.operations.size(), x.operations) << x.serial;
    }
    // Index 5 is Hall number 6, P 1 2_1 1, whose second operation is the screw axis along y.
    const SpaceGroupSetting& p21 = (*all)[5];
    EXPECT_EQ(p21.operations[1].text(), "-x,1/2+y,-z");

    SymmetrySet p1 = (*all)[0].symmetry_set();
    EXPECT_EQ(p1.hall_number, 1);
    EXPECT_EQ(p1.international_number, 1);
    EXPECT_EQ(p1.hermann_mauguin, "P1");
    EXPECT_EQ(p1.hall_symbol, "P 1");
    // The record holds an empty choice, and symmetry_set() turns that into an absent value;
    // setting 6 below keeps its "b".
    EXPECT_FALSE(p1.choice);
    EXPECT_FALSE(p1.crystal_system);
    ASSERT_EQ(p1.operations.size(), 1u);
    EXPECT_EQ(p1.operations[0].id, "1");
    EXPECT_EQ(p1.operations[0].text(), "x,y,z");
    EXPECT_EQ((*all)[5].symmetry_set().choice, "b");
}

TEST(Catalogue, SettingsOfANumber) {
    // Valid numbers run from 1 to 230, so these are the nearest ones outside.
    EXPECT_EQ(space_group_settings(0).error().code, core::Code::error(6018));
    EXPECT_EQ(space_group_settings(231).error().code, core::Code::error(6018));
    EXPECT_EQ(serials(*space_group_settings(1)), (std::vector<std::uint16_t>{1}));
    // All nine settings of the group come back, in ascending order of Hall number.
    EXPECT_EQ(serials(*space_group_settings(5)), (std::vector<std::uint16_t>{9, 10, 11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(serials(*space_group_settings(227)), (std::vector<std::uint16_t>{525, 526}));
}

TEST(Catalogue, HermannMauguinLookup) {
    struct Case {
        std::string symbol;
        // Zero is free for this use because Hall numbers start at 1.
        std::uint16_t serial;  // 0: not found
    };
    // A bare name takes the first setting, and a suffix picks another or must at least agree: "P 1
    // 21 1:b" is found, "P 1 21 1:c" is not, and the empty suffix of "P 1:" is ignored. "_:1"
    // fails because nothing is left of the name once the underscore is dropped. The no-break space
    // is written as a split literal, because the digits 21 would otherwise be read as part of the
    // hex escape.
    const Case cases[] = {
        {"P 1", 1},
        {"C 1 2 1", 9},
        {"C2", 9},
        {"A 1 2 1", 10},
        {"R 3", 433},
        {"R 3:R", 434},
        {"R 3:H", 433},
        {"H 3", 433},
        {"r 3 : r", 434},
        {"Fd-3m", 525},
        {"Fd-3m:2", 526},
        {"F d -3 m:1", 525},
        {"p212121", 115},
        {"P 21 21 21", 115},
        {"P2_12_12_1", 115},
        {"P 2_1 2_1 2_1", 115},
        {"P 1 21 1", 6},
        {"P 1 21 1:b", 6},
        {"P 1 1 21", 7},
        {"P 1\xC2\xA0"
         "21 1",
         6},
        {"Q 1", 0},
        {"P 1:b", 0},
        {"P 1 21 1:c", 0},
        {"", 0},
        {"  \t ", 0},
        {"_:1", 0},
        {"P 1:", 1},
    };
    for (const Case& c : cases) {
        auto found = space_group_by_hermann_mauguin(c.symbol);
        if (c.serial == 0) {
            ASSERT_FALSE(found) << c.symbol;
            // The message and the context repeat the name exactly as it was given, blanks and case
            // included.
            xtal::testing::expect_refusal(found.error(), 6018, "unknown space-group name \"" + c.symbol + "\"",
                                          {{"value", c.symbol}});
        } else {
            ASSERT_TRUE(found) << c.symbol;
            EXPECT_EQ((*found)->hall_number, c.serial) << c.symbol;
        }
    }
}

// The names files write: short monoclinic symbols, the symbols of before
// and after 2002, with or without spaces and with origin-choice suffixes; a
// name without a suffix is the first setting (origin choice 1).
TEST(Catalogue, NamesFilesWrite) {
    struct Case {
        std::string_view symbol;
        std::uint16_t serial;
    };
    // Old and new names must meet at one setting, as "C m c a" and "C m c e" do at 304. Where a
    // group has two origin choices, ":2" leads to the next serial, as in 322 and 323.
    const Case cases[] = {
        {"P 21/n", 82},     {"P21/n", 82},      {"P 1 21/n 1", 82}, {"P 21/c", 81},     {"I 2", 11},
        {"I2", 11},         {"A 2", 10},        {"C 2/n", 94},      {"P n", 22},        {"C m c a", 304},
        {"Cmca", 304},      {"C m c e", 304},   {"A b a 2", 203},   {"Aba2", 203},      {"A e a 2", 203},
        {"C c c a", 322},   {"C c c a:2", 323}, {"Ccce", 322},      {"C c c b:2", 325}, {"B b a b", 332},
        {"B b a b:2", 333}, {"B b c b", 330},   {"Bbcb", 330},      {"B b c b:1", 330}, {"Bbcb:2", 331},
        {"P c n a:2", 238}, {"P n n n", 228},   {"Pnnn:2", 229},    {"P 42/n", 361},    {"P42/n:2", 362},
        {"H 3 2", 444},     {"R 3 2:R", 445},
    };
    for (const Case& c : cases) {
        auto found = space_group_by_hermann_mauguin(c.symbol);
        ASSERT_TRUE(found) << c.symbol;
        EXPECT_EQ((*found)->hall_number, c.serial) << c.symbol;
    }
    // A rhombohedral name found among the aliases still lets the cell pick
    // the axes.
    const core::UnitCell rhombohedral{8, 8, 8, 70, 70, 70};
    // Equal edges and equal angles of 70 degrees describe rhombohedral axes, so the plain R name
    // moves from 444 to 445.
    EXPECT_EQ((*space_group_by_hermann_mauguin_in_cell("R 3 2", rhombohedral))->hall_number, 445);
    // The H name already states hexagonal axes, so the same cell does not change the result.
    EXPECT_EQ((*space_group_by_hermann_mauguin_in_cell("H 3 2", rhombohedral))->hall_number, 444);
}

// The generated alias table: sorted unique keys already in key form, each
// naming a setting of the number it was generated for.
TEST(Catalogue, AliasTableAgreesWithTheCatalogue) {
    const auto aliases = space_group_aliases();
    ASSERT_GT(aliases.size(), 600u);
    auto all = settings();
    ASSERT_TRUE(all);
    for (std::size_t k = 0; k < aliases.size(); ++k) {
        const SpaceGroupAlias& a = aliases[k];
        if (k > 0) {
            // A strict comparison of neighbours proves both the sorting and the absence of
            // repeated keys.
            EXPECT_LT(aliases[k - 1].key, a.key);
        }
        // A key already in key form must come through symbol_key() unchanged.
        EXPECT_EQ(symbol_key(a.key), a.key);
        // Asserted, not just expected, because the next line uses the number as an index, and 0
        // would fall outside the list.
        ASSERT_TRUE(a.hall_number >= 1 && a.hall_number <= kSettingCount) << a.key;
        EXPECT_EQ((*all)[a.hall_number - 1].international_number, a.international_number) << a.key;
    }
}

// The product of two operations, its translation reduced modulo 1.
OperationKey product_key(const SymmetryOperation& a, const SymmetryOperation& b) {
    // Applying b and then a maps x to A(Bx + b) + a, so the rotation is AB and the translation a +
    // Ab. For "-x,1/2+y,-z" times itself, the rotation is the identity and the y shift is 1/2 +
    // 1/2 = 1, reduced to 0, which gives "x,y,z". The fractions are exact, so keys can be compared
    // without a tolerance.
    OperationKey key;
    for (int i = 0; i < 3; ++i) {
        Rational t = a.translation[i];
        for (int j = 0; j < 3; ++j) {
            std::int32_t w = 0;
            for (int k = 0; k < 3; ++k) w += a.rotation[i][k] * b.rotation[k][j];
            key.rotation[3 * i + j] = w;
            t = *checked_add(t, *checked_mul(b.translation[j], a.rotation[i][j]));
        }
        key.translation[i] = *modulo_one(t);
    }
    return key;
}

// CCP4's settings beyond the catalogue are groups of their own (closed, no
// repeated operation, none a catalogue setting) that their names and Hall
// symbols find; its old numbers name settings of their groups.
TEST(Catalogue, Ccp4SettingsBeyondTheCatalogue) {
    const auto all = *settings();
    const auto beyond = ccp4_only_settings();
    EXPECT_EQ(beyond.size(), 33u);
    for (const SpaceGroupSetting& s : beyond) {
        const std::set<OperationKey> keys = operation_key(s.operations);
        EXPECT_EQ(keys.size(), s.operations.size()) << s.hermann_mauguin;
        for (const SymmetryOperation& a : s.operations) {
            for (const SymmetryOperation& b : s.operations) {
                // Closure: the product of any two operations must again be in the set, up to whole
                // lattice translations.
                EXPECT_TRUE(keys.contains(product_key(a, b))) << s.hermann_mauguin;
            }
        }
        // Compares sets of keys, so a catalogue setting with the same operations in another order
        // would be noticed too.
        for (const SpaceGroupSetting& c : all) EXPECT_NE(operation_key(c.operations), keys) << s.hermann_mauguin;
        EXPECT_EQ(s.hall_number, 0);
        // These compare addresses: each lookup must return the very entry of ccp4_only_settings(),
        // not an equal copy.
        EXPECT_EQ(*space_group_by_hermann_mauguin(s.hermann_mauguin), &s);
        EXPECT_EQ(*space_group_by_hall(s.hall_symbol), &s);
        EXPECT_EQ(*setting_of_operations(s.operations), &s);
    }
    for (const Ccp4Setting& row : ccp4_setting_rows()) {
        auto found = ccp4_setting_by_name(row.name);
        // Two things are tested because a lookup can succeed and still hold a null pointer, which
        // means that no setting has that name.
        ASSERT_TRUE(found && *found != nullptr) << row.name;
        EXPECT_EQ((*found)->international_number, row.number) << row.name;
        // A row with Hall number 0 has no catalogue serial to compare, so the check then reduces
        // to 0 against 0.
        EXPECT_EQ(row.hall_number == 0 ? 0 : (*found)->hall_number, row.hall_number) << row.name;
        // Zero marks a row without a CCP4 number, so there is nothing to look up by number.
        if (row.ccp4_number != 0) {
            EXPECT_EQ(*ccp4_setting_by_number(row.ccp4_number), *found) << row.name;
            EXPECT_EQ(group_of_number(row.ccp4_number), row.number) << row.name;
        }
    }
    EXPECT_EQ((*space_group_by_hermann_mauguin("P 21212(a)"))->international_number, 18);
    EXPECT_EQ((*ccp4_setting_by_number(5005))->hermann_mauguin, "I 1 21 1");
    // 19 is a valid group number but not a CCP4 setting number here; the answer is a null pointer,
    // not an error, just as for 9999.
    EXPECT_EQ(*ccp4_setting_by_number(19), nullptr);
    EXPECT_EQ(*ccp4_setting_by_number(9999), nullptr);
    EXPECT_EQ(group_of_number(0), std::nullopt);
    EXPECT_EQ(group_of_number(231), std::nullopt);
}

TEST(Catalogue, SymbolForms) {
    // Runs of blanks, tabs and newlines become one space, and those at the ends go; letter case is
    // kept.
    EXPECT_EQ(normalized("  P  2yb\t(0 0\n3) "), "P 2yb (0 0 3)");
    // A vertical tab does not count as a blank here, so it stays, and so does the space after it.
    EXPECT_EQ(normalized("\v P"), "\v P");
    // The key form drops blanks, including the Unicode em space, and underscores, and puts ASCII
    // letters in upper case.
    EXPECT_EQ(symbol_key(" p 2_1\xE2\x80\x83/c\t"), "P21/C");
    // Letters outside ASCII keep their bytes and are not put in upper case.
    EXPECT_EQ(symbol_key("\xC3\xA9"), "\xC3\xA9");
    // The on-the-fly comparisons agree with the built forms.
    const std::string texts[] = {"", " ", "P 2yb", "  P  2yb ", "P 2yb ", "p 2_1\xE2\x80\x83/c", "\xC3\xA9 _a"};
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            // Only the first argument is brought into normal form on the fly; the second is
            // compared as it stands, so callers must pass it already normalized.
            EXPECT_EQ(normalized_equals(a, b), normalized(a) == b) << a << "|" << b;
            EXPECT_EQ(symbol_key_equals(a, b), symbol_key(a) == b) << a << "|" << b;
            EXPECT_TRUE(normalized_equals(a, normalized(b)) == (normalized(a) == normalized(b)));
            EXPECT_TRUE(symbol_key_equals(a, symbol_key(b)) == (symbol_key(a) == symbol_key(b)));
        }
    }
}

// A defective blob makes every catalogue call fail, the same way each time.
TEST(Catalogue, DefectiveBlobFailsEveryCall) {
    const auto builtin = builtin_catalogue_blob();
    std::vector<unsigned char> appended(builtin.begin(), builtin.end());
    appended.push_back(0);
    std::vector<unsigned char> out_of_sequence(builtin.begin(), builtin.end());
    // The first record must carry serial 1, so 2 breaks the sequence.
    out_of_sequence[10] = 2;  // the first record's serial
    std::vector<unsigned char> number_zero(builtin.begin(), builtin.end());
    number_zero[12] = 0;
    number_zero[13] = 0;
    std::vector<unsigned char> number_231(number_zero);
    // The number takes two bytes, low byte first. Byte 13 is already zero in the copied blob, so
    // this makes 231, one above the highest group.
    number_231[12] = 231;
    std::vector<unsigned char> truncated(builtin.begin(), builtin.end() - 1);
    std::vector<unsigned char> bad_utf8(builtin.begin(), builtin.end());
    // The byte 0xFF does not occur in valid UTF-8.
    bad_utf8[15] = 0xFF;  // the first byte of record 1's short symbol "P1"

    for (const auto* blob : {&appended, &out_of_sequence, &number_zero, &number_231, &truncated, &bad_utf8}) {
        // Building the object reports nothing; the defect shows up in the calls that follow.
        Catalogue catalogue(*blob);
        // The second round repeats the calls after a failure, to show that a failed decode is
        // neither forgotten nor taken for success.
        for (int round = 0; round < 2; ++round) {
            const auto invalid = [](const core::Diagnostic& d) {
                xtal::testing::expect_refusal(d, 6018, "the bundled space-group catalogue is invalid", {});
            };
            invalid(catalogue.settings().error());
            invalid(space_group_settings(4, catalogue).error());
            invalid(space_group_by_hermann_mauguin("P 1", catalogue).error());
            invalid(resolve_hall("P 2yb", catalogue).error());
            invalid(space_group_by_hall("P 2yb", catalogue).error());
            invalid(space_group_by_hermann_mauguin_in_cell("R 3", std::nullopt, catalogue).error());
        }
    }
    // The same class accepts the unaltered bytes, so the failures above come from the changes made
    // to them.
    Catalogue intact(builtin);
    EXPECT_TRUE(intact.settings());
}

// Concurrent first callers all see the one decoded catalogue.
TEST(Catalogue, ConcurrentFirstUseDecodesOnce) {
    Catalogue catalogue(builtin_catalogue_blob());
    // Sized before the threads start, so each writes to its own slot without a lock and the vector
    // never reallocates.
    std::vector<const SpaceGroupSetting*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // The index is captured by value, because the loop changes t while the threads run.
        threads.emplace_back([&, t] {
            auto all = catalogue.settings();
            if (all) seen[t] = all->data();
        });
    }
    // Joining comes before any read of the slots; without it the reads would race with the writes.
    for (auto& thread : threads) thread.join();
    // If every call had failed, all slots would be null and equal, and the comparison below would
    // pass for nothing.
    ASSERT_NE(seen[0], nullptr);
    for (const SpaceGroupSetting* p : seen) EXPECT_EQ(p, seen[0]);
    // A later call must return the same storage too, not a fresh decode.
    EXPECT_EQ(catalogue.settings()->data(), seen[0]);
}

}  // namespace
}  // namespace korvalin::xtal::space_group

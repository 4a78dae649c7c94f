/*
 * Checks the in-memory reflection table: finding columns, naming their types, validating lengths
 * and numbers, storing values and filling in symmetry operators. Column values may sit in compact
 * float or integer storage, yet they compare by content with a general list, and several tests
 * change a value to force the switch between the two. Errors are raised as ReflectionError and
 * converted by to_diagnostic into a code, a message and context. resolve_symmetry_operations works
 * on the table in place, using the operators, name, number and cell already there.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "xtal/reflection/reflection_table.hpp"
#include "xtal_test_support.hpp"

namespace korvalin::xtal {
namespace {

// Builds a column from the parts these tests vary; the remaining fields get fixed values.
ReflectionColumn column(std::string label, ReflectionValues values,
                        ReflectionColumnType kind = ReflectionColumnType::Real) {
    return ReflectionColumn{std::move(label), kind, std::nullopt, 0, std::move(values)};
}

TEST(ReflectionTable, ColumnAnyFollowsTableOrderAndFoldsAsciiOnly) {
    ReflectionTable table;
    table.columns = {column("h", {1.0}), column("index_H", {2.0}), column("\xc3\x84", {3.0})};
    // Both columns match one of the names. The first in the table wins, not the one whose name is
    // listed first, so "h" is found although "index_h" leads the list.
    EXPECT_EQ(table.column_any({"index_h", "H"}), &table.columns[0]);
    EXPECT_EQ(table.column_any({"INDEX_h"}), &table.columns[1]);
    // A prefix is not a match, and only A-Z fold: Ä and ä differ.
    EXPECT_EQ(table.column_any({"index", "hh"}), nullptr);
    EXPECT_EQ(table.column_any({"\xc3\xa4"}), nullptr);
    // The same bytes still match, so text outside ASCII can be found by its exact spelling.
    EXPECT_EQ(table.column_any({"\xc3\x84"}), &table.columns[2]);
    EXPECT_EQ(table.column_any({}), nullptr);
    EXPECT_EQ(ReflectionTable{}.column_any({"H"}), nullptr);
}

TEST(ReflectionTable, ColumnTypeNames) {
    // Walks the enumerators by value from 0 to 7. Names must survive the round trip for all of
    // them.
    for (int k = 0; k < 8; ++k) {
        const auto kind = static_cast<ReflectionColumnType>(k);
        ASSERT_EQ(column_type_from_str(column_type_name(kind)), kind);
        // The letter goes through unsigned char so that widening cannot sign-extend it. Text does
        // not survive the trip through its letter and comes back as Real; the other kinds do.
        EXPECT_EQ(column_type_of_letter(static_cast<unsigned char>(default_mtz_letter(kind))),
                  kind == ReflectionColumnType::Text ? ReflectionColumnType::Real : kind);
    }
    EXPECT_EQ(std::string(column_type_name(ReflectionColumnType::StandardDeviation)), "standard_deviation");
    // Names are matched with their case, so the capitalised form of a valid name is refused like
    // any unknown text.
    for (std::string text : {"Amplitude", "", "a\"b\n"}) {
        auto parsed = column_type_from_str(text);
        ASSERT_FALSE(parsed) << text;
        auto d = to_diagnostic(parsed.error());
        EXPECT_EQ(d.code, core::Code::error(5101));
        EXPECT_TRUE(std::string(d.message()).ends_with("\" is not a reflection column type")) << d.message();
    }
    // The rejected text is escaped inside the message: the quote and the newline appear as a
    // backslash followed by a quote or an n, which keeps the message on one line.
    EXPECT_EQ(std::string(to_diagnostic(column_type_from_str("a\"b\n").error()).message()),
              "\"a\\\"b\\n\" is not a reflection column type");
    // Several letters can lead to one kind, so this direction accepts more than the default
    // letters. The last three rows read as Real: lower case is not folded, and a code point beyond
    // ASCII is accepted without an error.
    const std::pair<char32_t, ReflectionColumnType> letters[] = {{U'G', ReflectionColumnType::Amplitude},
                                                                 {U'K', ReflectionColumnType::Intensity},
                                                                 {U'M', ReflectionColumnType::StandardDeviation},
                                                                 {U'Y', ReflectionColumnType::Flag},
                                                                 {U'A', ReflectionColumnType::Real},
                                                                 {U'h', ReflectionColumnType::Real},
                                                                 {U'\u00c4', ReflectionColumnType::Real}};
    for (auto [letter, kind] : letters) EXPECT_EQ(column_type_of_letter(letter), kind);
}

// Lengths are settled first. The third case has both unequal columns and an infinity and must
// report the lengths; with equal lengths the same infinity is reported as an invalid number. A
// table without columns, or with columns that have no rows, also counts as inconsistent.
TEST(ReflectionTable, ValidateChecksLengthsBeforeValues) {
    const double inf = std::numeric_limits<double>::infinity();
    using K = ReflectionError::Kind;
    struct Case {
        std::vector<ReflectionColumn> columns;
        // Holds the expected error kind, or nothing when the table must be accepted. The accepted
        // case mixes numbers, text and a missing value.
        std::optional<K> error;
    } cases[] = {
        {{}, K::InconsistentLengths},
        {{column("a", {}), column("b", {})}, K::InconsistentLengths},
        {{column("a", {1.0, 2.0, inf}), column("b", {1.0, 2.0})}, K::InconsistentLengths},
        {{column("a", {1.0, 2.0, inf}), column("b", {1.0, 2.0, 3.0})}, K::InvalidNumber},
        {{column("a", {1.0, std::int64_t{2}, Missing{}}), column("b", {std::string("x"), 2.0, 3.0})}, std::nullopt},
    };
    for (const auto& c : cases) {
        ReflectionTable table;
        table.columns = c.columns;
        auto valid = table.validate();
        if (c.error) {
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error().kind, *c.error);
        } else {
            EXPECT_TRUE(valid);
        }
    }
}

// Codes are shared between errors, such as 1201 for both InvalidMtz and NotMtz, so the message is
// compared as well.
TEST(ReflectionTable, ErrorsConvertToTheirCodes) {
    using K = ReflectionError::Kind;
    const std::tuple<ReflectionError, int, std::string> cases[] = {
        {ReflectionError::of(K::NoTable), 2001, "reflection input has no reflection table"},
        {ReflectionError::of(K::InconsistentLengths), 5102, "reflection columns have inconsistent lengths"},
        {ReflectionError::of(K::InvalidMillerIndices), 2004, "reflection table has invalid or missing Miller indices"},
        {ReflectionError::of(K::InvalidCrystal), 2002, "reflection table has invalid crystal metadata"},
        {ReflectionError::of(K::InvalidNumber), 5101, "reflection table contains an invalid numeric value"},
        {ReflectionError::unsupported("x y"), 4105, "unsupported reflection format feature: x y"},
        {ReflectionError::of(K::InvalidMtz), 1201, "invalid or inconsistent MTZ reflection file"},
        {ReflectionError::of(K::TruncatedMtz), 1401, "truncated MTZ reflection file"},
        {ReflectionError::of(K::NotMtz), 1201, "not an MTZ reflection file: it does not begin with the MTZ magic"},
        {ReflectionError::unwritable("why"), 4105, "the table cannot be written as MTZ: why"},
    };
    for (const auto& [error, code, message] : cases) {
        auto d = to_diagnostic(error);
        EXPECT_EQ(d.code, core::Code::error(code));
        EXPECT_EQ(std::string(d.message()), message);
        // Nothing but, where the code's hint speaks of other formats, a remedy.
        for (const auto& item : d.context) EXPECT_EQ(item.label, "remedy");
    }
    // Details added through with() come before the remedy, so their order in the context is part
    // of what is checked.
    const auto detailed = to_diagnostic(ReflectionError::of(K::InvalidCrystal).with("missing", "cell"));
    ASSERT_EQ(detailed.context.size(), 2u);
    EXPECT_EQ(detailed.context[0].label, "missing");
    EXPECT_EQ(detailed.context[0].value, "cell");
    EXPECT_EQ(detailed.context[1].label, "remedy");
}

// Reading a value must give back the kind that was stored, and set may replace a value with one of
// another kind without disturbing its neighbors.
TEST(ReflectionTable, ValuesKeepTheirKinds) {
    ReflectionValues values{Missing{}, std::int64_t{-7}, 2.5, std::string("text")};
    values.push_back(std::string("more"));
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], ReflectionValue(Missing{}));
    EXPECT_EQ(values[1], ReflectionValue(std::int64_t{-7}));
    EXPECT_EQ(values[2], ReflectionValue(2.5));
    EXPECT_EQ(values[3], ReflectionValue(std::string("text")));
    values.set(3, std::string("changed"));
    values.set(1, std::string("new"));
    values.set(4, 1.0);
    EXPECT_EQ(values[3], ReflectionValue(std::string("changed")));
    EXPECT_EQ(values[1], ReflectionValue(std::string("new")));
    EXPECT_EQ(values[4], ReflectionValue(1.0));
    EXPECT_EQ(values, (ReflectionValues{Missing{}, std::string("new"), 2.5, std::string("changed"), 1.0}));
}

TEST(ReflectionTable, PackedFileValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One value for each rule: a whole number, a fraction, a NaN, the number used below as the
    // missing marker, and one too large for a 64-bit integer.
    ReflectionValues::PackedFloats floats{3.0f, 2.5f, nan, -7.0f, 1e30f};
    // With the integer flag set, 3.0 becomes the integer 3 while 2.5 stays a float. NaN and the
    // marker -7 both read as missing. 1e30 is beyond the 64-bit range of about 9.2e18, so it is
    // held at the maximum instead of overflowing.
    auto index = ReflectionValues::packed(floats, true, -7.0f);
    EXPECT_TRUE(index.is_packed());
    EXPECT_EQ(index,
              (ReflectionValues{std::int64_t{3}, 2.5, Missing{}, Missing{}, std::numeric_limits<std::int64_t>::max()}));
    // Without the flag and the marker, whole numbers stay floats and -7 is an ordinary value.
    auto amplitude = ReflectionValues::packed(floats, false, std::nullopt);
    // The expected value is widened from the float 1e30f, because the double literal 1e30 is a
    // slightly different number.
    EXPECT_EQ(amplitude, (ReflectionValues{3.0, 2.5, Missing{}, -7.0, static_cast<double>(1e30f)}));
    // The NaN in the data does not count as non-finite here, since it stands for a missing value.
    EXPECT_FALSE(amplitude.has_non_finite_float());
    // A change turns the storage general and keeps the other values.
    amplitude.set(1, std::string("text"));
    EXPECT_FALSE(amplitude.is_packed());
    EXPECT_EQ(amplitude, (ReflectionValues{3.0, std::string("text"), Missing{}, -7.0, static_cast<double>(1e30f)}));
    floats[0] = std::numeric_limits<float>::infinity();
    // An infinity counts as non-finite unless it is itself the missing marker, as in the second
    // check.
    EXPECT_TRUE(ReflectionValues::packed(floats, false, std::nullopt).has_non_finite_float());
    EXPECT_FALSE(
        ReflectionValues::packed(floats, false, std::numeric_limits<float>::infinity()).has_non_finite_float());
}

TEST(ReflectionTable, ArrayValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto floats = ReflectionValues::floats(std::vector<double>{2.5, nan, -0.0, 1e300});
    EXPECT_EQ(floats.storage(), ReflectionValues::Storage::Float64);
    // NaN reads as missing here too, although no marker is given.
    EXPECT_EQ(floats, (ReflectionValues{2.5, Missing{}, -0.0, 1e300}));
    EXPECT_FALSE(floats.has_non_finite_float());
    EXPECT_TRUE(ReflectionValues::floats(std::vector<double>{1.0, -inf}).has_non_finite_float());
    auto integers = ReflectionValues::integers32(core::Buffer<std::int32_t>{-7, 0, 2147483647});
    EXPECT_EQ(integers.storage(), ReflectionValues::Storage::Int32);
    // The 32-bit values read back as 64-bit integers, including the largest one.
    EXPECT_EQ(integers, (ReflectionValues{std::int64_t{-7}, std::int64_t{0}, std::int64_t{2147483647}}));
    EXPECT_FALSE(integers.has_non_finite_float());
    // A change turns the storage general and keeps the other values.
    floats.set(0, std::string("text"));
    // Appending a float to integer storage must keep the integers as integers, and the appended
    // infinity is then noticed by has_non_finite_float.
    integers.push_back(inf);
    EXPECT_EQ(floats.storage(), ReflectionValues::Storage::General);
    EXPECT_EQ(floats, (ReflectionValues{std::string("text"), Missing{}, -0.0, 1e300}));
    EXPECT_EQ(integers, (ReflectionValues{std::int64_t{-7}, std::int64_t{0}, std::int64_t{2147483647}, inf}));
    EXPECT_TRUE(integers.has_non_finite_float());
}

TEST(ReflectionTable, SymmetryOperationsFromTheCatalogue) {
    ReflectionTable stored;
    stored.symmetry_operations = {"X,Y,Z", "-X,Y+1/2,-Z"};
    stored.space_group_number = 4;
    ASSERT_TRUE(stored.resolve_symmetry_operations());
    // Operators already in the table are kept with their own spelling; the number is not used to
    // replace them.
    EXPECT_EQ(stored.symmetry_operations, (std::vector<std::string>{"X,Y,Z", "-X,Y+1/2,-Z"}));

    ReflectionTable by_number;
    by_number.space_group_number = 19;
    ASSERT_TRUE(by_number.resolve_symmetry_operations());
    EXPECT_EQ(by_number.symmetry_operations,
              (std::vector<std::string>{"x,y,z", "1/2-x,-y,1/2+z", "1/2+x,1/2-y,-z", "-x,1/2+y,1/2-z"}));

    // Numbers outside the catalogue are refused on both sides of the range, and the table is left
    // without operators.
    for (int number : {70000, -1}) {
        ReflectionTable bad;
        bad.space_group_number = number;
        auto resolved = bad.resolve_symmetry_operations();
        ASSERT_FALSE(resolved);
        xtal::testing::expect_refusal(
            resolved.error(), 6018,
            "unknown space-group number " + std::to_string(number) + ": International Tables numbers run from 1 to 230",
            {{"value", std::to_string(number)}});
        EXPECT_TRUE(bad.symmetry_operations.empty());
    }

    // The name wins over a number it disagrees with; the cell decides the
    // axes of a rhombohedral name.
    ReflectionTable named;
    named.space_group_name = "P 1 21 1";
    named.space_group_number = 19;
    ASSERT_TRUE(named.resolve_symmetry_operations());
    // The name gives two operators, while number 19 would give four, so the result shows which of
    // them was used.
    EXPECT_EQ(named.symmetry_operations, (std::vector<std::string>{"x,y,z", "-x,1/2+y,-z"}));
    ReflectionTable rhombohedral;
    rhombohedral.space_group_name = "R 3";
    rhombohedral.cell = CellParameters{50, 50, 50, 80, 80, 80};
    ASSERT_TRUE(rhombohedral.resolve_symmetry_operations());
    // Equal edges and angles of 80 select the rhombohedral axes, where only the three rotations
    // remain.
    EXPECT_EQ(rhombohedral.symmetry_operations.size(), 3u);
    // The operators must be cleared first, since a table that already has some keeps them and the
    // new cell would have no effect.
    rhombohedral.symmetry_operations.clear();
    rhombohedral.cell = CellParameters{50, 50, 70, 90, 90, 120};
    ASSERT_TRUE(rhombohedral.resolve_symmetry_operations());
    // On hexagonal axes the three rotations combine with three centring translations, 3 * 3 = 9.
    EXPECT_EQ(rhombohedral.symmetry_operations.size(), 9u);

    // A name that names nothing gives way to a number (0 names nothing); a
    // CCP4 number is its setting.
    struct Case {
        std::optional<std::string> name;
        std::optional<std::int32_t> number;
        std::size_t operations;  // 0: refused naming the name
    };
    // The expected count includes centring: "C 4 2 2" has 8 rotations and 2 lattice points, which
    // makes 16.
    const Case cases[] = {
        {"Q 9", std::nullopt, 0}, {"Q 9", 0, 0},           {"Q 9", 19, 4},          {"", 19, 4},
        {"P 21212(a)", 0, 4},     {std::nullopt, 5005, 4}, {std::nullopt, 3018, 4}, {"C 4 2 2", std::nullopt, 16},
    };
    for (const Case& c : cases) {
        ReflectionTable table;
        table.space_group_name = c.name;
        table.space_group_number = c.number;
        auto resolved = table.resolve_symmetry_operations();
        if (c.operations == 0) {
            ASSERT_FALSE(resolved);
            // The name is read without a check, so a row that expects a refusal must give one.
            xtal::testing::expect_refusal(resolved.error(), 6018, "unknown space-group name \"" + *c.name + "\"",
                                          {{"value", *c.name}});
            continue;
        }
        ASSERT_TRUE(resolved) << resolved.error().to_string();
        EXPECT_EQ(table.symmetry_operations.size(), c.operations);
    }
    ReflectionTable p21212a;
    p21212a.space_group_number = 1018;
    ASSERT_TRUE(p21212a.resolve_symmetry_operations());
    // Group 18 has four operators in its usual setting too, so a count could not tell the two
    // apart. The operators are compared because the place of the halves marks the setting.
    EXPECT_EQ(p21212a.symmetry_operations,
              (std::vector<std::string>{"x,y,z", "1/2-x,1/2-y,z", "1/2+x,-y,-z", "-x,1/2+y,-z"}));
    ReflectionTable nothing;
    // With no name, number or operators there is nothing to resolve. That counts as success, so a
    // caller cannot take success to mean that operators exist.
    EXPECT_TRUE(nothing.resolve_symmetry_operations());
    EXPECT_TRUE(nothing.symmetry_operations.empty());
}

}  // namespace
}  // namespace korvalin::xtal

/*
 * Fixes how CIF text becomes typed values and how those values are stored. The first half parses
 * tokens and checks the kind they get, then the looser integer, float and identifier views that
 * read a value as something other than its kind. The second half checks that a value is the same
 * whichever way it is built, that values made from one text share its storage, and that lists and
 * arena texts stay readable after their source is gone. Several tests therefore end the source's
 * scope before they compare.
 */
#include "cif/document/value.hpp"
#include "cif/document/value_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace korvalin::cif {
namespace {

// The bare style is what allows a token to be typed as a number or marker; the same characters in
// quotes stay text.
CifValueRef bare(std::string_view text) { return CifValueRef::parse(text, QuoteStyle::Bare); }

class BareStaysText : public ::testing::TestWithParam<const char*> {};

TEST_P(BareStaysText, Typing) {
    CifValueRef v = bare(GetParam());
    EXPECT_EQ(v.kind(), ValueKind::Text) << GetParam();
    // The text must come back byte for byte, with its signs and zeros.
    EXPECT_EQ(v.text(), std::optional<std::string_view>(GetParam()));
}

// An integer must be in canonical form, so a plus sign, a leading zero or "-0" keeps the token as
// text; "007" read as 7 would lose its zeros. A float needs a decimal point, which is why "1e5" is
// text while "1.5e3" is not. The two long numbers are one past either end of the 64-bit range. A
// bracketed uncertainty also keeps a token as text.
INSTANTIATE_TEST_SUITE_P(Values, BareStaysText,
                         ::testing::Values("-0", "00", "+0", "007", "+5", "1e5", "--5", "5-", "-",
                                           "9223372036854775808", "-9223372036854775809", "12(3)", "-.", "1.5e",
                                           "1.2.3", "1.5(3)", "A.B", "127.0.0.1", "1e-7", "ALA", "", "+", "..", "1.5e+",
                                           ".e5"));

struct FloatCase {
    const char* text;
    double value;
};

class BareFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(BareFloat, Typing) {
    CifValueRef v = bare(GetParam().text);
    ASSERT_EQ(v.kind(), ValueKind::Float) << GetParam().text;
    double got = *v.floating();
    EXPECT_EQ(got, GetParam().value) << GetParam().text;
    // Negative zero equals positive zero, so the comparison above would not notice a lost sign.
    EXPECT_EQ(std::signbit(got), std::signbit(GetParam().value)) << GetParam().text;
}

// A number too large for a double is still a float and becomes infinity, and one too small becomes
// zero, both with their sign: "-1.0e-999" gives -0.0. The expected values are compared exactly, so
// each conversion path has to round as the compiler does for the literal. "4.9e-324" and
// "-1.5e-320" check that subnormal numbers are not flushed to zero.
INSTANTIATE_TEST_SUITE_P(
    Values, BareFloat,
    ::testing::Values(FloatCase{"1.5", 1.5}, FloatCase{"1.", 1.0}, FloatCase{".5", 0.5}, FloatCase{"-0.0", -0.0},
                      FloatCase{"+1.5", 1.5}, FloatCase{"1.5e3", 1500.0}, FloatCase{"1.0E-2", 0.01},
                      FloatCase{"1.0e-7", 1e-7}, FloatCase{"1.0e999", std::numeric_limits<double>::infinity()},
                      FloatCase{"-1.0e999", -std::numeric_limits<double>::infinity()}, FloatCase{"1.0e-999", 0.0},
                      FloatCase{"-1.0e-999", -0.0},
                      // Too many digits for the direct path: full conversion.
                      FloatCase{"0.1000000000000000055511151231257827", 0.1},
                      FloatCase{"123456789012345678.9", 123456789012345678.9},
                      FloatCase{"2.2250738585072014e-308", 2.2250738585072014e-308}, FloatCase{"4.9e-324", 4.9e-324},
                      FloatCase{"12.345", 12.345}, FloatCase{"-17.250", -17.25}, FloatCase{"0.0000001", 1e-7},
                      // The one-pass form and its limits.
                      FloatCase{"-.5", -0.5}, FloatCase{"-0.000", -0.0},
                      FloatCase{"999999999999.999", 999999999999.999}, FloatCase{"0000000000000012.5", 12.5},
                      // Leading and trailing points on the full-conversion path.
                      FloatCase{".12345678901234567890", 0.1234567890123456789},
                      FloatCase{"+12345678901234567890.", 12345678901234567890.0},
                      FloatCase{".5e400", std::numeric_limits<double>::infinity()}, FloatCase{"1.e-400", 0.0},
                      FloatCase{"-1.5e-320", -1.5e-320}));

TEST(CifValue, CanonicalIntegersAndTheirRange) {
    EXPECT_EQ(bare("0").integer(), 0);
    EXPECT_EQ(bare("-5").integer(), -5);
    // Either side of the one-pass limit of 18 bytes.
    EXPECT_EQ(bare("123456789012345678").integer(), 123456789012345678);
    // The sign counts towards the 18 bytes: this is 17 digits and a minus.
    EXPECT_EQ(bare("-12345678901234567").integer(), -12345678901234567);
    EXPECT_EQ(bare("1234567890123456789").integer(), 1234567890123456789);
    EXPECT_EQ(bare("9223372036854775807").integer(), std::numeric_limits<std::int64_t>::max());
    // The magnitude is one more than the largest positive value, so it cannot be read as a
    // positive 64-bit integer and then negated.
    EXPECT_EQ(bare("-9223372036854775808").integer(), std::numeric_limits<std::int64_t>::min());
}

TEST(CifValue, MarkersAndQuotedValuesStayDistinct) {
    EXPECT_TRUE(bare("?").is_unknown());
    EXPECT_TRUE(bare(".").is_inapplicable());
    for (QuoteStyle q : {QuoteStyle::Single, QuoteStyle::Double, QuoteStyle::TextField}) {
        // Quotes make even "?" and "." ordinary text, so a file can hold these characters as data.
        for (std::string_view t : {"?", ".", "3", "1.5"}) {
            CifValueRef v = CifValueRef::parse(t, q);
            EXPECT_EQ(v.kind(), ValueKind::Text);
            EXPECT_EQ(v.text(), t);
        }
    }
    // Equality takes the kind into account. Comparing by spelling alone would make an unknown
    // value equal to a quoted question mark.
    EXPECT_NE(CifValue::parse("?", QuoteStyle::Bare), CifValue::parse("?", QuoteStyle::Single));
    EXPECT_NE(CifValue::parse("?", QuoteStyle::Bare), CifValue::parse(".", QuoteStyle::Bare));
}

TEST(CifValue, IntegerView) {
    // This token is of kind text, yet it reads as 5: the view accepts signs and leading zeros that
    // typing refuses. It does not accept a point or an exponent, even where the number is whole,
    // as in "2.0".
    EXPECT_EQ(bare("+5").as_integer(), 5);
    EXPECT_EQ(bare("007").as_integer(), 7);
    EXPECT_EQ(bare("-0").as_integer(), 0);
    EXPECT_EQ(bare("1e5").as_integer(), std::nullopt);
    EXPECT_EQ(bare("2.0").as_integer(), std::nullopt);
    EXPECT_EQ(bare("?").as_integer(), std::nullopt);
    EXPECT_EQ(CifValueRef::parse("99999999999999999999", QuoteStyle::Single).as_integer(), std::nullopt);
    // The range is checked on the value, whatever the number of digits.
    const auto text = [](const char* t) { return CifValueRef::parse(t, QuoteStyle::Single).as_integer(); };
    // Leading zeros do not count against the range, so a length check alone would wrongly refuse
    // these 24 digits.
    EXPECT_EQ(text("000000000000000000000012"), 12);
    EXPECT_EQ(text("-0009223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(text("+9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(text("9223372036854775808"), std::nullopt);
    // This is 2 to the power 64, and the next line is ten times that. Both wrap to 0 in unsigned
    // 64-bit arithmetic, so overflow has to be noticed while the digits are added up, not
    // afterwards.
    EXPECT_EQ(text("18446744073709551616"), std::nullopt);
    EXPECT_EQ(text("184467440737095516160"), std::nullopt);
    EXPECT_EQ(text("12a"), std::nullopt);
    EXPECT_EQ(text("-"), std::nullopt);
}

TEST(CifValue, FloatView) {
    EXPECT_EQ(bare("1e5").as_float(), 100000.0);
    // An integer widens to a float, and the lines below show that quoted numbers are read too,
    // though their kind is text.
    EXPECT_EQ(bare("3").as_float(), 3.0);
    EXPECT_EQ(CifValueRef::parse("-2.5", QuoteStyle::Double).as_float(), -2.5);
    EXPECT_EQ(CifValueRef::parse("12", QuoteStyle::Single).as_float(), 12.0);
    // A lone sign, an exponent without digits and an exponent without a number in front are
    // refused as a whole; no leading part such as the 1 of "1e" is returned.
    for (std::string_view t : {"", "+", "-", "x1", "1e", "e5"}) {
        EXPECT_EQ(CifValueRef::parse(t, QuoteStyle::Single).as_float(), std::nullopt) << t;
    }
    // A standard uncertainty in parentheses is read past; the value stays a
    // text (it is written back as it was).
    EXPECT_EQ(bare("50.840(10)").kind(), ValueKind::Text);
    // The bracket must follow a valid number, hold at least one digit and nothing else, be closed,
    // and end the text. So "1.5e3(2)" gives 1500, while "1.5(3)(4)" gives nothing.
    const std::pair<std::string_view, std::optional<double>> uncertain[] = {
        {"50.840(10)", 50.84},
        {"-0.1234(5)", -0.1234},
        {"90(2)", 90.0},
        {".5(1)", 0.5},
        {"1.5e3(2)", 1500.0},
        {"1.5()", std::nullopt},
        {"(3)", std::nullopt},
        {"1.5(3a)", std::nullopt},
        {"1.5(3", std::nullopt},
        {"1.5(-3)", std::nullopt},
        {"1.5(3)(4)", std::nullopt},
        {"x(3)", std::nullopt},
    };
    for (const auto& [t, value] : uncertain) {
        EXPECT_EQ(bare(t).as_float(), value) << t;
        // The free function must give the same answer as the view on each of these texts.
        EXPECT_EQ(parse_real_text(t), value) << t;
    }
    EXPECT_EQ(bare(".").as_float(), std::nullopt);
    EXPECT_EQ(bare("?").as_float(), std::nullopt);
}

TEST(CifValue, IdentifierView) {
    std::string scratch;
    auto id = [&](const CifValue& v) { return v.identifier(); };
    EXPECT_EQ(id(CifValue::float_value(2.0)), "2");
    EXPECT_EQ(id(CifValue::float_value(0.5)), "0.5");
    // Floats are written without an exponent, so this parsed number comes out in full. The text
    // "1e-7" further down has no point, is therefore of kind text, and comes back as it was.
    EXPECT_EQ(id(CifValue::parse("1.0e-7", QuoteStyle::Bare)), "0.0000001");
    EXPECT_EQ(id(CifValue::float_value(std::nan(""))), "NaN");
    EXPECT_EQ(id(CifValue::float_value(-std::numeric_limits<double>::infinity())), "-inf");
    EXPECT_EQ(id(CifValue::integer_value(-7)), "-7");
    EXPECT_EQ(id(CifValue::parse("1e-7", QuoteStyle::Bare)), "1e-7");
    // Neither marker names anything, so there is no identifier, not even an empty one.
    EXPECT_EQ(id(CifValue::unknown()), std::nullopt);
    EXPECT_EQ(id(CifValue::inapplicable()), std::nullopt);

    // Texts are views into the value itself; scratch is left alone.
    CifValue text = CifValue::text_value("A");
    scratch = "untouched";
    // A text needs no formatting, so the view points into the shared storage and is valid only
    // while that storage lives.
    auto view = text.as_identifier(scratch);
    EXPECT_EQ(view->data(), text.shared()->data());
    EXPECT_EQ(scratch, "untouched");
}

// A cell type that turns itself into a value, as a decoder's column cells do.
struct TextCell {
    // Not owned: the source text must be alive when the cell is converted.
    const SharedText* text;
    operator CifValue::Storage() const noexcept {  // NOLINT: a cell is its value
        // The new value shares storage with the source, which the column test below checks.
        return CifValue::Storage(std::in_place_type<SharedText>, text->unshared_copy());
    }
};
struct IntegerCell {
    std::int64_t value;
    operator CifValue::Storage() const noexcept { return CifValue::Storage(value); }  // NOLINT
};

TEST(CifValue, EveryWayOfBuildingAValueAgrees) {
    const SharedText source("HOH");
    const struct {
        // The value as made by one of the ways under test; `expected` is the storage it should
        // hold.
        CifValue built;
        CifValue::Storage expected;
    } cases[] = {
        {CifValue::unknown(), CifValue::Storage(Unknown{})},
        {CifValue::inapplicable(), CifValue::Storage(Inapplicable{})},
        {CifValue::integer_value(-12), CifValue::Storage(std::int64_t{-12})},
        {CifValue::float_value(1.5), CifValue::Storage(1.5)},
        {CifValue::text_value("HOH"), CifValue::Storage(SharedText("HOH"))},
        {CifValue::text_value(""), CifValue::Storage(SharedText())},
        {CifValue::shared_text(source), CifValue::Storage(SharedText("HOH"))},
        {CifValue(std::in_place_type<double>, -0.0), CifValue::Storage(-0.0)},
        {CifValue(IntegerCell{7}), CifValue::Storage(std::int64_t{7})},
        {CifValue(TextCell{&source}), CifValue::Storage(SharedText("HOH"))},
    };
    for (const auto& c : cases) {
        const CifValue expected(c.expected);
        EXPECT_EQ(c.built.kind(), expected.kind());
        EXPECT_EQ(c.built, expected);
        // Values that are not floats fall back to 0.0 on both sides, so this tells only -0.0 from
        // 0.0, which plain equality cannot.
        EXPECT_EQ(std::signbit(c.built.floating().value_or(0.0)), std::signbit(expected.floating().value_or(0.0)));
    }
}

TEST(CifValue, CellsEmplacedIntoAColumnShareTheirText) {
    std::vector<CifValue> values;
    {
        // The source lives only in this inner scope. Sharing is checked while it exists, and the
        // checks after the scope show that the values keep the storage alive by themselves.
        const SharedText source("water");
        for (int i = 0; i < 3; ++i) values.emplace_back(TextCell{&source});
        values.emplace_back(IntegerCell{4});
        for (const CifValue& v : values) {
            if (v.kind() == ValueKind::Text) {
                EXPECT_TRUE(v.shared()->shares_storage_with(source));
            }
        }
    }
    // The values outlive the text they were made from.
    ASSERT_EQ(values.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(values[i].text(), "water");
    EXPECT_EQ(values[3].integer(), 4);
}

// A list of `n` values, every third a text shared with `source`.
ValueList made_list(std::size_t n, const SharedText& source) {
    ValueList list;
    // For `n` of 5 the list is water, 1, 2, water, 4: it mixes values that hold shared storage
    // with plain ones, and each integer tells its own position.
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 3 == 0) {
            list.emplace_back(TextCell{&source});
        } else {
            list.emplace_back(CifValue::integer_value(static_cast<std::int64_t>(i)));
        }
    }
    return list;
}

void expect_made(const ValueList& list, std::size_t n) {
    // ASSERT leaves the helper on a wrong size, since the loop would otherwise index past the end
    // of a short list.
    ASSERT_EQ(list.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 3 == 0) {
            EXPECT_EQ(list[i].text(), "water") << i;
        } else {
            EXPECT_EQ(list[i].integer(), static_cast<std::int64_t>(i)) << i;
        }
    }
}

class ValueLists : public ::testing::TestWithParam<std::size_t> {};

// One value is held in place and more move to the heap: building, copying,
// moving and appending agree with a vector of the same values at every size.
TEST_P(ValueLists, HoldTheirValuesThroughCopiesMovesAndGrowth) {
    const std::size_t n = GetParam();
    // Declared outside the inner scope so that the three lists outlive both the source text and
    // the donor they are made from.
    ValueList built;
    ValueList copy;
    ValueList moved;
    {
        const SharedText source("water");
        built = made_list(n, source);
        copy = built;
        ValueList donor = made_list(n, source);
        moved = std::move(donor);
        // The list promises that a moved-from list is empty, which is more than the "valid but
        // unspecified" state the standard library usually gives.
        EXPECT_TRUE(donor.empty());
    }
    expect_made(built, n);
    expect_made(copy, n);
    expect_made(moved, n);
    EXPECT_EQ(built, copy);
    EXPECT_GE(built.capacity(), n);

    const std::vector<CifValue> plain(built.begin(), built.end());
    // Comparing with a plain vector checks the order and the values through the list's iterators
    // as well as its indexing.
    EXPECT_EQ(built, plain);
    ValueList appended;
    appended.insert(appended.end(), plain.begin(), plain.end());
    EXPECT_EQ(appended, plain);

    // Appending a value of the list itself while it grows.
    if (n != 0) {
        // The argument refers to an element of the same list. If growth moved the elements before
        // the new one was built, that reference would dangle. With `n` of 0 there is no element to
        // refer to.
        for (std::size_t k = 0; k < 6; ++k) built.emplace_back(built[0]);
        ASSERT_EQ(built.size(), n + 6);
        EXPECT_EQ(built.back(), built.front());
    }
    built.clear();
    EXPECT_TRUE(built.empty());
}

// 0 and 1 need no heap, 2 is the first size that does, and the larger sizes go through further
// growth.
INSTANTIATE_TEST_SUITE_P(CifValue, ValueLists, ::testing::Values(0, 1, 2, 4, 5, 100));

// Texts made in an arena outlive it and each other in any order, whether
// they share a block or were long enough to be made alone, and may be
// dropped on another thread.
TEST(TextArena, TextsOutliveTheArenaAndTheirNeighbours) {
    // Separate copies of the characters, so the later comparison does not rest on the arena's
    // memory.
    std::vector<std::string> expected;
    std::vector<SharedText> texts;
    {
        TextArena arena;
        EXPECT_TRUE(arena.make("").empty());
        for (std::size_t i = 0; i < 3000; ++i) {
            // Most texts are 1 to 40 letters long before their number is added. Indexes 7, 507 and
            // so on up to 2507 get 20,000 letters, which gives six long ones among 3000.
            const std::size_t length = i % 500 == 7 ? 20'000 : 1 + i % 40;
            // The index at the end makes each text unique, so a text that reads a neighbour's
            // bytes is noticed.
            expected.push_back(std::string(length, static_cast<char>('a' + i % 26)) + std::to_string(i));
            texts.push_back(arena.make(expected.back()));
        }
        // Drops the texts at even indexes while the arena is still alive, leaving gaps between the
        // survivors. The long ones have odd indexes and stay.
        for (std::size_t i = 0; i < texts.size(); i += 2) texts[i] = SharedText{};
    }
    std::vector<SharedText> copies(texts.begin(), texts.end());
    // The copies are released on another thread while the originals still hold the same texts.
    // Joining at once makes sure that this is finished before the check below.
    std::thread([moved = std::move(copies)]() mutable { moved.clear(); }).join();
    // Only odd indexes are compared, because the even ones were emptied above.
    for (std::size_t i = 1; i < texts.size(); i += 2) EXPECT_EQ(texts[i].view(), expected[i]) << i;
}

}  // namespace
}  // namespace korvalin::cif

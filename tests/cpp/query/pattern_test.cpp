/*
 * Checks how query text becomes patterns and how patterns become matchers, for globs, residue
 * numbers, numeric values and model numbers. Text is first split at a range separator, then each
 * end is parsed and the ends are put in order, and a matcher then sorts and merges what it is
 * given. The tests follow that path: splitting first, then the parsed form, then what the finished
 * matcher accepts. Several of them also look at the stored ranges, intervals or values, since a
 * wrong merge can stay hidden behind correct matches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "query/language/glob.hpp"
#include "query/language/model_pattern.hpp"
#include "query/language/predicate_pattern.hpp"
#include "query_fixture.hpp"

namespace korvalin::query {
namespace {

// One row of the glob table: a Glob built from pattern must give exactly this answer for the whole
// of text, not for a part of it.
struct GlobCase {
    std::string pattern;
    std::string text;
    bool matches;

    // GoogleTest finds this by argument-dependent lookup and uses it to show the parameter;
    // without it a failing row would be printed as raw bytes.
    friend void PrintTo(const GlobCase& c, std::ostream* os) { *os << c.pattern << " ~ " << c.text; }
};

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, MatchesWholeTexts) {
    EXPECT_EQ(Glob(GetParam().pattern).matches(GetParam().text), GetParam().matches)
        << GetParam().pattern << " ~ " << GetParam().text;
}

// The question mark takes one code point, not one byte, so it matches "é" while two of them do
// not. A backslash escapes the next character, but is literal at the end of the pattern or inside
// a class. A class that never closes is plain text, and a bracket right after the opening one or
// after the exclamation mark is a member, which is why "[]" and "[!]" match themselves. Only the
// exclamation mark negates; the caret is an ordinary member. A reversed range such as z-a still
// covers m.
INSTANTIATE_TEST_SUITE_P(
    Patterns, GlobMatch,
    ::testing::Values(GlobCase{"", "", true}, GlobCase{"", "a", false}, GlobCase{"*", "", true},
                      GlobCase{"*", "anything", true}, GlobCase{"**", "ab", true}, GlobCase{"?", "", false},
                      GlobCase{"?", "é", true}, GlobCase{"??", "é", false}, GlobCase{"a*b*c", "abc", true},
                      GlobCase{"a*b*c", "aXbYc", true}, GlobCase{"a*b*c", "abbc", true},
                      GlobCase{"a*b*c", "acb", false}, GlobCase{"*a", "bba", true}, GlobCase{"*a", "ab", false},
                      GlobCase{"C*", "CA", true}, GlobCase{"ca", "CA", false}, GlobCase{"\\*", "*", true},
                      GlobCase{"\\*", "a", false}, GlobCase{"a\\", "a\\", true}, GlobCase{"[\\]", "\\", true},
                      GlobCase{"[abc", "[abc", true}, GlobCase{"[abc", "a", false}, GlobCase{"[]", "[]", true},
                      GlobCase{"[!]", "[!]", true}, GlobCase{"[]a]", "]", true}, GlobCase{"[]a]", "a", true},
                      GlobCase{"[]a]", "b", false}, GlobCase{"[!a]", "b", true}, GlobCase{"[!a]", "a", false},
                      GlobCase{"[^a]", "^", true}, GlobCase{"[^a]", "a", true}, GlobCase{"[^a]", "b", false},
                      GlobCase{"[a-]", "-", true}, GlobCase{"[a-]", "a", true}, GlobCase{"[z-a]", "m", true},
                      GlobCase{"[a-cx-z]", "y", true}, GlobCase{"[a-cx-z]", "m", false}, GlobCase{"[é-ë]", "ê", true},
                      GlobCase{"H[!0-9]*", "HA1", true}, GlobCase{"H[!0-9]*", "H1A", false},
                      GlobCase{"O?'", "O5'", true}));

TEST(Glob, ClassRangesAreSortedAndMerged) {
    const Glob glob("[dc-eab]");
    // A whole class is one part, and the assertion has to stop the test here because the next line
    // indexes into the list.
    ASSERT_EQ(glob.parts().size(), 1u);
    const auto& ranges = glob.parts()[0].ranges;
    ASSERT_EQ(ranges.size(), 1u);  // a, b, c-e, d: one range a-e
    EXPECT_EQ(ranges[0], (std::pair<char32_t, char32_t>{'a', 'e'}));
    // The letter b lies between a and c, so joining them would accept a text the class does not
    // name.
    EXPECT_EQ(Glob("[ac]").parts()[0].ranges.size(), 2u);  // not adjacent
}

// A colon wins over a hyphen, so "1:2-3" leaves "2-3" as its second end. A hyphen in first
// position is a sign: in "-5--3" the split falls on the second hyphen and the third stays with the
// 3. The ends are not checked here, so "to" alone gives two empty ones.
TEST(SplitRange, ColonThenToThenInnerHyphen) {
    struct Case {
        std::string value;
        std::optional<std::pair<std::string, std::string>> ends;
    };
    const std::vector<Case> cases = {
        {"10:20", std::pair{"10", "20"}},
        {"10to20", std::pair{"10", "20"}},
        {"10TO20", std::pair{"10", "20"}},
        {"10-20", std::pair{"10", "20"}},
        {"-5", std::nullopt},
        {"-5-3", std::pair{"-5", "3"}},
        {"-5--3", std::pair{"-5", "-3"}},
        {"5-", std::pair{"5", ""}},
        {"1:2-3", std::pair{"1", "2-3"}},
        {"10", std::nullopt},
        {"to", std::pair{"", ""}},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto ends = split_range(c.value);
        // This must be fatal, because the comparisons below dereference both optionals after
        // testing only one of them.
        ASSERT_EQ(ends.has_value(), c.ends.has_value()) << c.value;
        if (ends) {
            EXPECT_EQ(ends->first, c.ends->first) << c.value;
            EXPECT_EQ(ends->second, c.ends->second) << c.value;
        }
    }
}

// An empty insertion code adds nothing, so residue 10 prints as "10" and 10A as "10A".
std::string key_text(const ResidueKey& key) { return std::to_string(key.number) + key.insertion_code; }

// The two dots never occur in the input separators, so the output shows that a range was
// recognised and which end was stored as the start.
std::string pattern_text(const ResiduePattern& p) {
    if (const auto* r = std::get_if<ResidueRange>(&p)) return key_text(r->start) + ".." + key_text(r->end);
    return key_text(std::get<ResidueKey>(p));
}

// Ends are ordered by number and then by insertion code, so both "20-10" and "10C-10A" come out
// ascending, and a plus sign is read but not kept.
TEST(ResiduePatterns, ReadSinglesAndOrderedRanges) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10", "10"},
        {"10A", "10A"},
        {"-5", "-5"},
        {"+7", "7"},
        {"10-20", "10..20"},
        {"10:20", "10..20"},
        {"10to20", "10..20"},
        {"10TO20", "10..20"},
        {"20-10", "10..20"},
        {"-5-3", "-5..3"},
        {"-5--3", "-5..-3"},
        {"10A-10C", "10A..10C"},
        {"10C-10A", "10A..10C"},
    };
    for (const auto& [value, expected] : cases) {
        auto pattern = residue_pattern(value);
        ASSERT_TRUE(pattern.has_value()) << value;
        EXPECT_EQ(pattern_text(*pattern), expected) << value;
    }
    // Each of these fails at a different point: "-" has no inner hyphen and is read as a single
    // value, "5-" splits but has an empty end, and the eleven digits are refused although they are
    // all digits.
    for (const std::string bad : {"A", "+", "", "99999999999", "5-", "x-5", "-"}) {
        auto pattern = residue_pattern(bad);
        ASSERT_FALSE(pattern.has_value()) << bad;
        EXPECT_EQ(pattern.error().code, core::Code::error(4002));
        // The message shows the value as written; the context the failing end.
        EXPECT_EQ(pattern.error().message(),
                  "a residue number, with an optional insertion code, or a range of them "
                  "(10, 10A, 10:20) is expected, not \"" +
                      bad + "\"");
    }
    // The context names the text that failed: the whole value, or the end.
    EXPECT_EQ(residue_pattern("A").error().context_value("value"), "A");
    EXPECT_EQ(residue_pattern("+").error().context_value("value"), "+");
    EXPECT_EQ(residue_pattern("99999999999").error().context_value("value"), "99999999999");
    // The start parses, so the failing text is the empty end after the hyphen.
    EXPECT_EQ(residue_pattern("5-").error().context_value("value"), "");
    // Neither end is a number; the start is reported because it is tried first.
    EXPECT_EQ(residue_pattern("x:y").error().context_value("value"), "x");
    // 1.5 is residue 1 with insertion code ".5", a valid key.
    EXPECT_EQ(parse_residue("1.5")->insertion_code, ".5");
}

TEST(ResidueMatcher, SinglesRangesAndMergedIntervals) {
    // Both helpers dereference the parse result unchecked, so they may only be given valid text.
    auto matcher = [](std::vector<std::string> values) {
        std::vector<ResiduePattern> patterns;
        for (const auto& v : values) patterns.push_back(*residue_pattern(v));
        return ResidueMatcher::from_patterns(std::move(patterns));
    };
    auto key = [](std::string text) { return *parse_residue(text); };

    // A single number means that residue alone, without its inserted neighbours.
    const ResidueMatcher ten = matcher({"10"});
    EXPECT_TRUE(ten.matches(key("10")));
    EXPECT_FALSE(ten.matches(key("10A")));

    // The 11 already lies inside 10-12, so adding it must change no answer. Keys compare by number
    // and then insertion code, with the empty code first: 10A and 11B fall inside the range, while
    // 12A comes after its end.
    for (const ResidueMatcher& m : {matcher({"10-12"}), matcher({"10-12", "11"})}) {
        for (const std::string in : {"10", "10A", "11B", "12"}) EXPECT_TRUE(m.matches(key(in))) << in;
        for (const std::string out : {"12A", "9Z", "13"}) EXPECT_FALSE(m.matches(key(out))) << out;
    }
    // Insertion codes compare as text, so AB lies between A and C; plain 10 comes before 10A and
    // stays outside.
    EXPECT_TRUE(matcher({"10A-10C"}).matches(key("10AB")));
    EXPECT_FALSE(matcher({"10A-10C"}).matches(key("10")));
    const ResidueMatcher negative = matcher({"-5-3"});
    for (const std::string in : {"-5", "-1", "0", "3"}) EXPECT_TRUE(negative.matches(key(in))) << in;

    // The ranges 1-5 and 3-8 overlap and become 1 to 8, while 10 stays an interval of its own. A
    // single residue is stored without a last key.
    const ResidueMatcher merged = matcher({"1-5", "3-8", "10"});
    ASSERT_EQ(merged.intervals().size(), 2u);
    EXPECT_EQ(key_text(*merged.intervals()[0].last), "8");
    EXPECT_FALSE(merged.intervals()[1].last.has_value());
    EXPECT_TRUE(merged.matches(key("8")));
    EXPECT_FALSE(merged.matches(key("9")));
    EXPECT_TRUE(merged.matches(key("10")));
    EXPECT_FALSE(merged.matches(key("10A")));

    // The single 5 is also the start of 5-7; the merged interval has to take over the end of the
    // range, or 6 and 7 would be lost.
    const ResidueMatcher absorbed = matcher({"5", "5-7"});
    ASSERT_EQ(absorbed.intervals().size(), 1u);
    EXPECT_EQ(key_text(*absorbed.intervals()[0].last), "7");
    // Consecutive numbers are not neighbours here: joining 10 and 11 would let in 10A, which sorts
    // between them.
    const ResidueMatcher apart = matcher({"10", "11"});
    EXPECT_EQ(apart.intervals().size(), 2u);
    EXPECT_FALSE(apart.matches(key("10A")));

    EXPECT_FALSE(ResidueMatcher::from_patterns({}).matches(key("1")));
    // A reversed range is dropped by the matcher itself.
    std::vector<ResiduePattern> reversed{ResidueRange{key("7"), key("5")}};
    // The parser would have swapped these ends, so the range is built by hand.
    EXPECT_FALSE(ResidueMatcher::from_patterns(reversed).matches(key("6")));
}

TEST(NumericPatterns, ReadValuesAndOrderedRanges) {
    auto range = [](std::string v) { return std::get<NumericRange>(*numeric_pattern(v)); };
    EXPECT_EQ(std::get<double>(*numeric_pattern("1e2")), 100.0);
    EXPECT_EQ(std::get<double>(*numeric_pattern("-5")), -5.0);
    EXPECT_EQ(range("20:30").low, 20.0);
    EXPECT_EQ(range("30-20").low, 20.0);
    EXPECT_EQ(range("30-20").high, 30.0);
    // The hyphen at the front and the one before 0.5 are signs; only the middle one separates.
    EXPECT_EQ(range("-1.5--0.5").low, -1.5);
    EXPECT_EQ(range("-1.5--0.5").high, -0.5);
    // A NaN end does not become the lower bound; the 5 does, although it was written second.
    EXPECT_EQ(range("nan:5").low, 5.0);
    EXPECT_EQ(numeric_pattern("abc").error().context_value("value"), "abc");
    EXPECT_EQ(numeric_pattern("a:b").error().context_value("value"), "a");
    // Blanks around an end are not trimmed, so the space is part of the text that fails.
    EXPECT_EQ(numeric_pattern("1: 2").error().context_value("value"), " 2");
    // The hyphen of a negative exponent is taken as the range separator, giving "1e" and "5",
    // whereas "1e2" has no hyphen and is read whole.
    EXPECT_EQ(numeric_pattern("1e-5").error().context_value("value"), "1e");
}

TEST(NumericMatcher, ToleranceRangesAndNonFiniteValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto matcher = [](std::vector<NumericPattern> patterns) { return NumericMatcher::from_patterns(patterns); };

    // One value and several values must answer alike. The tolerance is tight: doubles near 1.5 are
    // about 2.2e-16 apart, so adding 1e-15 moves several steps away and no longer matches.
    for (const NumericMatcher& m : {matcher({1.5}), matcher({1.5, 99.0})}) {
        EXPECT_TRUE(m.matches(1.5));
        EXPECT_FALSE(m.matches(1.5 + 1e-15));
        EXPECT_FALSE(m.matches(nan));
        EXPECT_FALSE(m.matches(inf));
    }
    // The tolerance is what lets a zero accept tiny values of either sign.
    EXPECT_TRUE(matcher({0.0}).matches(1e-17));
    EXPECT_TRUE(matcher({0.0, 5.0}).matches(-1e-17));

    // Ranges that share the end 2 merge into 1 to 3. The repeated 3 is kept once, and it stays in
    // the value list even though the range covers it; NaN and infinity are dropped from the
    // values.
    const NumericMatcher touching = matcher({NumericRange{1, 2}, NumericRange{2, 3}, 3.0, 3.0, nan, inf});
    ASSERT_EQ(touching.ranges().size(), 1u);
    EXPECT_EQ(touching.ranges()[0].high, 3.0);
    EXPECT_EQ(touching.values(), std::vector<double>{3.0});
    const NumericMatcher apart = matcher({NumericRange{1, 2}, NumericRange{2.5, 3}});
    EXPECT_EQ(apart.ranges().size(), 2u);
    EXPECT_TRUE(apart.matches(1.0));
    EXPECT_TRUE(apart.matches(2.0));
    EXPECT_FALSE(apart.matches(2.25));
    EXPECT_TRUE(apart.matches(3.0));

    // Infinity works as the end of a range, so it matches there, but it matches nothing when given
    // as a value.
    const NumericMatcher open = matcher({NumericRange{5, inf}, 1.0});
    EXPECT_TRUE(open.matches(inf));
    EXPECT_FALSE(open.matches(nan));
    EXPECT_FALSE(matcher({inf}).matches(inf));
    // A range with a NaN end or with its low above its high selects nothing, and the last line
    // checks that two such ranges do not combine into a usable one.
    EXPECT_FALSE(matcher({NumericRange{nan, nan}}).matches(1.0));
    EXPECT_FALSE(matcher({NumericRange{3, 1}}).matches(2.0));
    EXPECT_FALSE(matcher({NumericRange{3, 1}, NumericRange{nan, 5}}).matches(2.0));
    // -0 and +0 are kept as two values in total order.
    EXPECT_EQ(matcher({0.0, -0.0, 0.0}).values().size(), 2u);
}

TEST(ModelMembership, DecidesForTheWholeCandidateSet) {
    using testing::structure_of;
    const std::vector<testing::ChainFixture> chains = {{"A", "", {{"ALA", {"N", "CA"}}}}};
    const core::Structure single = structure_of(chains, {1, 2});
    const core::Structure ensemble = structure_of(chains, {1}, 3);
    const core::AtomSelection candidates = core::AtomSelection::range(0, 2);
    // Returns the number of selected atoms. The two candidates are accepted or refused together,
    // so the answers below are 2 or 0.
    auto select = [&](const core::Structure& s, Column column, std::vector<NumericPattern> patterns) {
        return model_membership(s, candidates, column, patterns).len();
    };
    EXPECT_EQ(select(single, Column::ModelIndex, {0.0}), 2u);
    EXPECT_EQ(select(single, Column::ModelIndex, {1.0}), 0u);
    EXPECT_EQ(select(ensemble, Column::ModelIndex, {2.0}), 2u);
    EXPECT_EQ(select(ensemble, Column::ModelIndex, {NumericRange{3, 9}}), 0u);
    // One matching model number is enough for the whole set, so 2 selects both atoms although
    // model 1 is present too.
    EXPECT_EQ(select(single, Column::Model, {2.0}), 2u);
    EXPECT_EQ(select(single, Column::Model, {3.0, 7.0}), 0u);
    EXPECT_EQ(select(single, Column::Model, {NumericRange{0, 1}}), 2u);
    // A column that is not about models selects nothing, whatever the pattern.
    EXPECT_EQ(select(single, Column::X, {0.0}), 0u);
}

}  // namespace
}  // namespace korvalin::query

/*
 * Checks how operator expressions such as (X0)(1-60) are parsed into factors, counted, limited and
 * enumerated. The accepted texts run as one parameterised test, and the refused ones are checked
 * for their finding code and for the text they quote. The global operator new is replaced to count
 * bytes, so that one test can show that a huge range is refused without being expanded.
 */
#include "xtal/expression/oper_expression.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "xtal_test_support.hpp"

// Counts the bytes this test binary allocates, so that a test can show that
// an over-limit expression is refused without expanding it.
namespace {
// Only ever grows, so a test takes the difference of two readings. Relaxed order is enough because
// nothing else is synchronised through it.
std::atomic<std::size_t> g_allocated{0};
}

// Replaces the global allocation function for the whole test binary, gtest included. A request for
// 0 bytes asks malloc for 1, because malloc(0) may return null, which here means failure.
void* operator new(std::size_t size) {
    g_allocated.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is the match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form has to be replaced along with the plain one, so that either way memory from
// malloc ends in free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace korvalin::xtal {
namespace {

using testing::expect_finding;

using Factors = std::vector<std::vector<std::string>>;

// The numbers from first to last as text, both ends included, to spell out what a range should
// expand to.
std::vector<std::string> range(int first, int last) {
    std::vector<std::string> out;
    for (int v = first; v <= last; ++v) out.push_back(std::to_string(v));
    return out;
}

struct Accepted {
    std::string text;
    Factors factors;
};

class AcceptedExpression : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedExpression, Factors) {
    const auto& c = GetParam();
    auto parsed = OperExpression::parse_with_limit(c.text, DEFAULT_INSTANCE_LIMIT);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->factors(), c.factors);
    // The count is the product of the factor sizes: (X0)(1-60) has factors of 1 and 60 and gives
    // 60.
    std::uint64_t count = 1;
    for (const auto& f : c.factors) count *= f.size();
    EXPECT_EQ(parsed->count(), count);
}

// A range is expanded only when both ends are numbers in range: 01-03 becomes 1, 2, 3 without the
// zeros, while 01 alone, A-B, 1-2-3 and 5-99999999999 stay single names. Repeated names are kept,
// so A,A counts twice.
INSTANTIATE_TEST_SUITE_P(
    Expressions, AcceptedExpression,
    ::testing::Values(Accepted{"1", {{"1"}}}, Accepted{"1,2,5", {{"1", "2", "5"}}}, Accepted{"1-60", {range(1, 60)}},
                      Accepted{"(X0)(1-60)", {{"X0"}, range(1, 60)}},
                      Accepted{" ( 1 , 2 ) ( 3 ) ", {{"1", "2"}, {"3"}}}, Accepted{"\v(1)(2)", {{"1"}, {"2"}}},
                      Accepted{"(1)\t\r\n\f(2)", {{"1"}, {"2"}}}, Accepted{"3-3", {{"3"}}},
                      Accepted{"+2-+4", {{"2", "3", "4"}}}, Accepted{"01-03", {{"1", "2", "3"}}},
                      Accepted{"01", {{"01"}}}, Accepted{"5-99999999999", {{"5-99999999999"}}},
                      Accepted{"A-B", {{"A-B"}}}, Accepted{"-5", {{"-5"}}}, Accepted{"5-", {{"5-"}}},
                      Accepted{"1-2-3", {{"1-2-3"}}}, Accepted{"1-X", {{"1-X"}}}, Accepted{"A,A", {{"A", "A"}}},
                      Accepted{"(1-2)(3)", {{"1", "2"}, {"3"}}},
                      Accepted{"1 ,\xC2\xA0"
                               "2",
                               {{"1", "2"}}}));

TEST(OperExpression, MalformedTexts) {
    // Near misses of accepted texts: a range that runs backwards, blanks inside a range, and a
    // vertical tab between factors, although one is accepted at the very start and other white
    // space is accepted between factors.
    const std::string texts[] = {
        "",     "  \t", "1,,2",  "1,2,",     ",1",       "(1)(2", "(1)X", "(1),(2)", "((1))", "1,(2)",   "()",
        "(  )", "5-3",  "1 - 3", "\xC3\xA9", "(1)\v(2)", "(",     "1)",   "a'b",     "a\"b",  "(1)(2))", "1 2",
    };
    for (const std::string& text : texts) {
        auto parsed = OperExpression::parse_with_limit(text, DEFAULT_INSTANCE_LIMIT);
        ASSERT_FALSE(parsed) << text;
        // The finding quotes the text exactly as given, blanks included.
        expect_finding(parsed.error(), 6010, {{"expression", text}});
    }
}

TEST(OperExpression, InstanceLimit) {
    // The limit is inclusive: exactly 100000 passes, while 0-100000 below has one more and is
    // refused.
    auto full = OperExpression::parse_with_limit("1-100000", DEFAULT_INSTANCE_LIMIT);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->count(), 100000u);
    EXPECT_EQ(full->factors()[0].back(), "100000");

    // The limit applies to the product and not to a single factor: 400 * 300 is 120000, and six
    // factors of 10 give a million.
    for (const std::string text :
         {"0-100000", "(1-400)(1-300)", "1-4294967295", "(1-10)(1-10)(1-10)(1-10)(1-10)(1-10)"}) {
        auto parsed = OperExpression::parse_with_limit(text, DEFAULT_INSTANCE_LIMIT);
        ASSERT_FALSE(parsed) << text;
        expect_finding(parsed.error(), 6011, {{"expression", text}, {"limit", "100000"}});
    }
    // With a limit of 0 even one instance is too many, also for a plain name that needs no
    // expansion.
    for (const std::string text : {"1", "A", "(1)(2)", "3-3"}) {
        auto parsed = OperExpression::parse_with_limit(text, 0);
        ASSERT_FALSE(parsed) << text;
        expect_finding(parsed.error(), 6011, {{"expression", text}, {"limit", "0"}});
    }
    auto two = OperExpression::parse_with_limit("A,B,C", 2);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().code, core::Code::error(6011));
    EXPECT_EQ(too_large("x", 7).context_value("limit"), "7");
}

TEST(OperExpression, HugeRangeIsRefusedBeforeExpansion) {
    std::size_t before = g_allocated.load();
    auto parsed = OperExpression::parse_with_limit("1-4294967295", DEFAULT_INSTANCE_LIMIT);
    // Read before any assertion, so that allocations made by gtest do not count.
    std::size_t used = g_allocated.load() - before;
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, core::Code::error(6011));
    // Billions of strings would take many gigabytes; 4096 bytes leave room for little more than
    // the error itself.
    EXPECT_LT(used, 4096u);
}

TEST(OperExpression, EnumerationFirstFactorSlowest) {
    auto parsed = OperExpression::parse_with_limit("(A,B)(1-3)", DEFAULT_INSTANCE_LIMIT);
    ASSERT_TRUE(parsed);
    std::vector<std::string> seen;
    // The chosen names arrive as views in factor order, and are copied into strings to outlast the
    // call.
    parsed->for_each_combination([&](const std::vector<std::string_view>& chosen) {
        seen.push_back(std::string(chosen[0]) + " " + std::string(chosen[1]));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"A 1", "A 2", "A 3", "B 1", "B 2", "B 3"}));

    auto icosahedral = OperExpression::parse_with_limit("(X0)(1-60)", DEFAULT_INSTANCE_LIMIT);
    ASSERT_TRUE(icosahedral);
    // One slot per factor must exist before the visit, which starts here at factor 0.
    std::vector<std::string_view> slots(2);
    std::size_t calls = 0;
    icosahedral->visit_factor(0, slots, [&](const std::vector<std::string_view>& chosen) {
        EXPECT_EQ(chosen[0], "X0");
        // Counting up inside the comparison also checks the order, 1 to 60, and not just the
        // number of calls.
        EXPECT_EQ(chosen[1], std::to_string(++calls));
    });
    EXPECT_EQ(calls, 60u);

    // Copies share the factors.
    OperExpression copy = *icosahedral;
    EXPECT_EQ(&copy.factors(), &icosahedral->factors());
}

}  // namespace
}  // namespace korvalin::xtal

/*
 * Checks the diagnostic code table and the lookups built on it against fixed expectations. The
 * first two tests walk the whole table, one for its order and contents, the other for the link
 * from a code back to its row. The rest pin chosen codes: their titles, severities and hints, the
 * fallbacks for a code with no row, and the printed form of codes and severities. The tests share
 * no state, so they can run in any order.
 */
#include "core/diagnostic/registry.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvalin::core {
namespace {

TEST(Registry, HoldsSortedUniqueRowsOfBothKinds) {
    const auto rows = code_registry();
    ASSERT_EQ(rows.size(), kRegisteredErrorCodes + kRegisteredWarningCodes);
    std::size_t errors = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Counting here lets the checks after the loop find the boundary between the kinds: errors
        // sort first, so the last error sits at index errors - 1.
        if (rows[i].code.is_error()) ++errors;
        if (i > 0) {
            // A strict less-than between neighbours proves order and uniqueness at once, since two
            // equal codes side by side would fail it.
            EXPECT_LT(rows[i - 1].code, rows[i].code) << to_string(rows[i].code);
        }
        EXPECT_FALSE(rows[i].title.empty());
        EXPECT_FALSE(rows[i].hint.empty()) << to_string(rows[i].code);
        EXPECT_NE(rows[i].hint.back(), '.') << to_string(rows[i].code);
        EXPECT_GE(rows[i].code.number, 1001);
        EXPECT_LE(rows[i].code.number, 9001);
    }
    EXPECT_EQ(errors, kRegisteredErrorCodes);
    EXPECT_EQ(rows.front().code, Code::error(1001));
    EXPECT_EQ(rows[errors - 1].code, Code::error(9001));
    EXPECT_TRUE(rows.back().code.is_warning());
}

TEST(Registry, EveryRowIsFoundByItsCode) {
    // The row must be bound by reference, because the test compares addresses. With a copy, &row
    // would name the loop variable and the identity check would fail even for a correct lookup.
    for (const auto& row : code_registry()) {
        const CodeEntry* found = row.code.entry();
        ASSERT_NE(found, nullptr) << to_string(row.code);
        EXPECT_EQ(found, &row);
    }
}

TEST(Registry, SameNumberUnderTwoKindsNamesTwoCodes) {
    const CodeEntry* error = Code::error(1001).entry();
    const CodeEntry* warning = Code::warning(1001).entry();
    ASSERT_NE(error, nullptr);
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(error->title, "format could not be determined");
    EXPECT_EQ(error->default_severity, Severity::Breaking);
    EXPECT_EQ(warning->title, "trailing content after the final block");
    EXPECT_EQ(warning->default_severity, Severity::Loose);
}

TEST(Registry, UnregisteredCodesGiveNothingAndFallBack) {
    // These probe the edges and gaps of the table: 1000 is one below the lowest number allowed,
    // 9002 one above the highest, and 9001 exists as an error but not as a warning.
    for (Code code : {Code::error(1000), Code::error(6199), Code::error(9002), Code::warning(1999), Code::error(7),
                      Code::warning(9001)}) {
        EXPECT_EQ(code.entry(), nullptr) << to_string(code);
    }
    EXPECT_EQ(code_title(Code::error(7)), "unregistered diagnostic code");
    EXPECT_EQ(code_hint(Code::error(7)), "report this as a korvalin bug");
    EXPECT_EQ(default_severity(Code::error(7)), Severity::Breaking);
}

TEST(Registry, KindOrdersBeforeNumber) {
    // The kind is compared first, so a low-numbered warning still ranks above the highest error.
    // The table order relies on this.
    EXPECT_GT(Code::warning(1001), Code::error(9001));
    EXPECT_LT(Code::error(1001), Code::error(1002));
    EXPECT_NE(Code::error(1001), Code::warning(1001));
}

TEST(Registry, KeepsFixedTitlesSeveritiesAndHints) {
    struct Row {
        Code code;
        Severity severity;
        std::string_view title;
    };
    const Row rows[] = {
        {Code::error(1104), Severity::Invalidating, "duplicate tag within a category"},
        {Code::error(1904), Severity::Breaking, "execution cancelled"},
        {Code::error(2003), Severity::Strict, "value outside the declared enumeration"},
        {Code::error(3009), Severity::Strict, "occupancy outside the zero-to-one range"},
        {Code::error(6102), Severity::Invalidating, "execution context configuration is inconsistent"},
        {Code::error(7001), Severity::Invalidating, "operation exceeds the execution memory budget"},
        {Code::error(9001), Severity::Breaking, "internal invariant violated"},
        {Code::warning(1901), Severity::Info, "further findings were suppressed"},
        {Code::warning(3202), Severity::Strict,
         "observed atoms are inconsistent with the component definition; file connectivity was used"},
        {Code::warning(6003), Severity::Strict, "analysis returned an indeterminate result"},
    };
    for (const auto& row : rows) {
        const CodeEntry* entry = row.code.entry();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->title, row.title);
        EXPECT_EQ(entry->default_severity, row.severity);
    }
    EXPECT_EQ(code_hint(Code::error(1904)),
              "start a new execution with an uncancelled context when the result is still needed");
    // This is the same text an unregistered code gets, so the line does not by itself show that
    // 3003 has a row.
    EXPECT_EQ(code_hint(Code::error(3003)), "report this as a korvalin bug");
    // The memory-budget hint names the two ways a Python user raises it, in
    // order, and no command-line option.
    const std::string_view hint = code_hint(Code::error(7001));
    const auto python = hint.find("ExecutionContext(memory_budget=...)");
    const auto env = hint.find("KORVALIN_MEMORY_BUDGET");
    // A failed find gives npos, the largest value. A missing first name fails here, but a missing
    // second one would pass, which is why the next check is needed.
    EXPECT_LT(python, env);
    EXPECT_NE(env, std::string_view::npos);
    EXPECT_EQ(hint.find("--"), std::string_view::npos);
    EXPECT_TRUE(hint.ends_with("narrow the selection, or process the input in smaller pieces"));
    EXPECT_TRUE(code_hint(Code::warning(3201)).ends_with("until then its atoms and bonds are not checked"));
}

TEST(Code, PrintsKindAndZeroPaddedNumber) {
    EXPECT_EQ(to_string(Code::error(1001)), "KORVALIN-E1001");
    EXPECT_EQ(to_string(Code::warning(1901)), "KORVALIN-W1901");
    EXPECT_EQ(to_string(Code::error(7)), "KORVALIN-E0007");
    EXPECT_EQ(to_string(Code::warning(7)), "KORVALIN-W0007");
    // Four digits is a minimum width, not a limit: 7 is padded to 0007, while 12345 is printed
    // whole.
    EXPECT_EQ(to_string(Code::error(12345)), "KORVALIN-E12345");
}

TEST(Severity, LabelsAndNames) {
    EXPECT_EQ(severity_label(Severity::Info), "note");
    EXPECT_EQ(severity_label(Severity::Loose), "warning");
    // Five severities share three labels: Loose and Strict both read "warning", Invalidating and
    // Breaking both read "error". The label therefore cannot be turned back into a severity.
    EXPECT_EQ(severity_label(Severity::Strict), "warning");
    EXPECT_EQ(severity_label(Severity::Invalidating), "error");
    EXPECT_EQ(severity_label(Severity::Breaking), "error");
    EXPECT_EQ(severity_name(Severity::Invalidating), "Invalidating");
    EXPECT_LT(Severity::Strict, Severity::Invalidating);
}

}  // namespace
}  // namespace korvalin::core

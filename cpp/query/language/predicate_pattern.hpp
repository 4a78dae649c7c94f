#pragma once
// The values of memberships on numeric and residue-number columns: reading a
// value word into a number, a residue number with insertion code, or a range
// of either, and the matchers built once per value list.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::query {

// A residue sequence number and insertion code (empty when none). Ordered by
// number, then by the code byte by byte, a proper prefix first:
// 10 < 10A < 10AB < 10B < 11.
struct ResidueKey {
    std::int32_t number = 0;
    std::string insertion_code;

    friend bool operator==(const ResidueKey&, const ResidueKey&) = default;
    friend std::strong_ordering operator<=>(const ResidueKey& a, const ResidueKey& b) noexcept {
        if (auto c = a.number <=> b.number; c != 0) return c;
        return a.insertion_code.compare(b.insertion_code) <=> 0;
    }
};

// One residue or an inclusive range of residues.
struct ResidueRange {
    ResidueKey start;
    ResidueKey end;
};
using ResiduePattern = std::variant<ResidueKey, ResidueRange>;

// One number or an inclusive range.
struct NumericRange {
    double low = 0.0;
    double high = 0.0;
};
using NumericPattern = std::variant<double, NumericRange>;

// Cuts a value into the two ends of a range: at its first ":", else at its
// first "to" in any letter case, else at its first "-" after the first
// character (a leading "-" is a sign). Nothing for a single value. The ends
// may be empty.
std::optional<std::pair<std::string_view, std::string_view>> split_range(std::string_view value) noexcept;

// An optional sign and a run of decimal digits form the signed 32-bit number;
// the rest of the text, unchanged, is the insertion code. E4002 with context
// "value" (the whole text) when there is no digit or the number does not fit.
std::expected<ResidueKey, core::Diagnostic> parse_residue(std::string_view text);

// A value of a numeric column: one strict float word, or a range of two whose
// smaller end comes first. E4002 with context "value" holding the text that
// did not read (the whole value, or the failing end of a range, low end
// first).
std::expected<NumericPattern, core::Diagnostic> numeric_pattern(std::string_view value);

// A value of a residue-number column: one residue, or a range whose ends are
// put in ascending order. Fails as parse_residue does, on the whole value or
// on the failing end (low end first).
std::expected<ResiduePattern, core::Diagnostic> residue_pattern(std::string_view value);

// Matches residue keys against a list of residue patterns. Several patterns
// are merged at build time into sorted disjoint intervals searched by
// bisection; keys that merely follow each other are not merged (10A lies
// between 10 and 11).
class ResidueMatcher {
public:
    // A range whose start is above its end is dropped.
    static ResidueMatcher from_patterns(std::vector<ResiduePattern> patterns);

    bool matches(const ResidueKey& key) const noexcept;

    struct Interval {
        ResidueKey first;
        std::optional<ResidueKey> last;  // none: the single key `first`
    };
    // The intervals of a matcher built from several patterns (empty for one).
    const std::vector<Interval>& intervals() const noexcept { return intervals_; }

private:
    std::optional<ResiduePattern> single_;
    std::vector<Interval> intervals_;
};

// Matches numbers against numeric patterns. A value matches within an
// absolute 2^-52, a range inclusively; NaN matches nothing, and an infinite
// number only a range with an infinite end.
class NumericMatcher {
public:
    static constexpr double kTolerance = 2.220446049250313e-16;

    // Several patterns are sorted and merged: finite values, distinct in IEEE
    // total order; ranges without a NaN end and with high >= low, merged when
    // they touch or overlap.
    static NumericMatcher from_patterns(std::span<const NumericPattern> patterns);

    bool matches(double x) const noexcept;

    const std::vector<double>& values() const noexcept { return values_; }
    const std::vector<NumericRange>& ranges() const noexcept { return ranges_; }

private:
    std::optional<NumericPattern> single_;
    std::vector<double> values_;
    std::vector<NumericRange> ranges_;
};

}  // namespace korvalin::query

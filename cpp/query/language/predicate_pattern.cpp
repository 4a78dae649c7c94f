/*
 * Reads the value words of a membership test into single values or inclusive ranges, and builds
 * matchers that test a number or residue key against a whole list. split_range cuts a word into
 * two ends, parse_residue or read_f64 reads each end, and the pattern functions put the ends in
 * ascending order. from_patterns then keeps a lone pattern as it is, or sorts and merges several
 * so that matches can use bisection. The lookups depend on that sorted, disjoint layout.
 */
#include "query/language/predicate_pattern.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "query/language/number.hpp"

namespace korvalin::query {
namespace {

core::Diagnostic bad_value(std::string_view text) {
    return core::Diagnostic(core::Code::error(4002)).with_context("value", text);
}

// Both phrases are continued by `, not "..."` in described, so they carry no closing punctuation.
constexpr std::string_view kResidueValue =
    "a residue number, with an optional insertion code, or a range of them "
    "(10, 10A, 10:20) is expected";
constexpr std::string_view kNumericValue = "a number or a range of numbers (5, 1.5:2.5) is expected";

// The value as the query wrote it in the message; the context keeps the
// part of it that failed (one end of a range).
core::Diagnostic described(core::Diagnostic failure, std::string_view what, std::string_view value) {
    return std::move(failure).with_message(std::string(what) + ", not \"" + std::string(value) + "\"");
}

// IEEE-754 total order as an unsigned key: -NaN < -inf < ... < -0 < +0 < ...
// < +inf < +NaN.
std::uint64_t total_order_key(double v) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // A set sign bit means negative: inverting all bits puts larger magnitudes lower and clears
    // the top bit. For the rest the top bit is set, which places them above. -0 becomes
    // 0x7FFFFFFFFFFFFFFF and +0 becomes 0x8000000000000000, directly next to each other.
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

bool total_less(double a, double b) noexcept { return total_order_key(a) < total_order_key(b); }

// A single residue counts as a range that starts and ends at itself, so sorting and merging can
// treat both alternatives alike.
const ResidueKey& end_key(const ResiduePattern& p) noexcept {
    if (const auto* range = std::get_if<ResidueRange>(&p)) return range->end;
    return std::get<ResidueKey>(p);
}

const ResidueKey& start_key(const ResiduePattern& p) noexcept {
    if (const auto* range = std::get_if<ResidueRange>(&p)) return range->start;
    return std::get<ResidueKey>(p);
}

}  // namespace

// The returned views point into `value` and are valid only as long as its text is.
std::optional<std::pair<std::string_view, std::string_view>> split_range(std::string_view value) noexcept {
    if (auto colon = value.find(':'); colon != std::string_view::npos) {
        return std::pair{value.substr(0, colon), value.substr(colon + 1)};
    }
    for (std::size_t i = 0; i + 1 < value.size(); ++i) {
        if ((value[i] == 't' || value[i] == 'T') && (value[i + 1] == 'o' || value[i + 1] == 'O')) {
            return std::pair{value.substr(0, i), value.substr(i + 2)};
        }
    }
    if (value.size() > 1) {
        // The search starts at index 1 to leave a leading sign alone: `-5--2` is cut at index 2
        // into "-5" and "-2".
        if (auto dash = value.find('-', 1); dash != std::string_view::npos) {
            return std::pair{value.substr(0, dash), value.substr(dash + 1)};
        }
    }
    return std::nullopt;
}

std::expected<ResidueKey, core::Diagnostic> parse_residue(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits_end = i;
    while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') ++digits_end;
    // No digit was found, as in "A10" or a lone "-".
    if (digits_end == i) return std::unexpected(bad_value(text));
    const auto number = read_i32(text.substr(0, digits_end));
    if (!number) return std::unexpected(bad_value(text));
    // `-10A` gives number -10 and insertion code "A"; plain `10` gives an empty code.
    return ResidueKey{*number, std::string(text.substr(digits_end))};
}

std::expected<NumericPattern, core::Diagnostic> numeric_pattern(std::string_view value) {
    const auto ends = split_range(value);
    if (!ends) {
        if (auto v = read_f64(value)) return *v;
        return std::unexpected(described(bad_value(value), kNumericValue, value));
    }
    const auto a = read_f64(ends->first);
    if (!a) return std::unexpected(described(bad_value(ends->first), kNumericValue, value));
    const auto b = read_f64(ends->second);
    if (!b) return std::unexpected(described(bad_value(ends->second), kNumericValue, value));
    // The ends may come in either order, so `5:1` becomes 1 to 5. fmin and fmax ignore a NaN when
    // the other operand is a number, so the results are NaN only if both ends are.
    double low = std::fmin(*a, *b);
    double high = std::fmax(*a, *b);
    if (std::isnan(low)) low = *a;
    if (std::isnan(high)) high = *a;
    return NumericRange{low, high};
}

std::expected<ResiduePattern, core::Diagnostic> residue_pattern(std::string_view value) {
    const auto ends = split_range(value);
    if (!ends) {
        auto key = parse_residue(value);
        if (!key) return std::unexpected(described(std::move(key.error()), kResidueValue, value));
        return std::move(*key);
    }
    auto low = parse_residue(ends->first);
    if (!low) return std::unexpected(described(std::move(low.error()), kResidueValue, value));
    auto high = parse_residue(ends->second);
    if (!high) return std::unexpected(described(std::move(high.error()), kResidueValue, value));
    // Compared as full keys, so `10A:10` becomes 10 to 10A.
    if (*high < *low) std::swap(*low, *high);
    return ResidueRange{std::move(*low), std::move(*high)};
}

ResidueMatcher ResidueMatcher::from_patterns(std::vector<ResiduePattern> patterns) {
    // Dropped before the patterns are counted, so one good pattern beside a reversed range still
    // takes the single path. If nothing is left, both members stay empty and the matcher matches
    // nothing.
    std::erase_if(patterns, [](const ResiduePattern& p) {
        const auto* range = std::get_if<ResidueRange>(&p);
        return range && range->end < range->start;
    });
    ResidueMatcher matcher;
    if (patterns.size() == 1) {
        matcher.single_ = std::move(patterns.front());
        return matcher;
    }
    // Ordering by start lets the merge below look at the last interval alone.
    std::sort(patterns.begin(), patterns.end(), [](const ResiduePattern& a, const ResiduePattern& b) {
        if (auto c = start_key(a) <=> start_key(b); c != 0) return c < 0;
        return end_key(a) < end_key(b);
    });
    for (const ResiduePattern& p : patterns) {
        if (!matcher.intervals_.empty()) {
            Interval& last = matcher.intervals_.back();
            const ResidueKey& effective_end = last.last ? *last.last : last.first;
            if (start_key(p) <= effective_end) {
                // An end that reaches no further changes nothing, which also removes duplicates.
                // 10:20 with 15:25 becomes 10 to 25, and a single 10 followed by 10:12 grows into
                // 10 to 12.
                if (end_key(p) > effective_end) last.last = end_key(p);
                continue;
            }
        }
        Interval interval{start_key(p), std::nullopt};
        if (std::holds_alternative<ResidueRange>(p)) interval.last = end_key(p);
        matcher.intervals_.push_back(std::move(interval));
    }
    return matcher;
}

bool ResidueMatcher::matches(const ResidueKey& key) const noexcept {
    if (single_) {
        if (const auto* range = std::get_if<ResidueRange>(&*single_)) {
            return range->start <= key && key <= range->end;
        }
        return std::get<ResidueKey>(*single_) == key;
    }
    // Finds the first interval that starts after the key. Since the intervals are disjoint, the
    // one before it is the only candidate: with 10 to 20 and 30, the key 25 is checked against 10
    // to 20 and fails.
    auto it = std::upper_bound(intervals_.begin(), intervals_.end(), key,
                               [](const ResidueKey& k, const Interval& iv) { return k < iv.first; });
    // The key lies before the first interval, or there are no intervals.
    if (it == intervals_.begin()) return false;
    const Interval& iv = *std::prev(it);
    return key <= (iv.last ? *iv.last : iv.first);
}

NumericMatcher NumericMatcher::from_patterns(std::span<const NumericPattern> patterns) {
    NumericMatcher matcher;
    // A lone pattern is stored unfiltered. matches copes with that, because comparisons with NaN
    // are false and a reversed range has no number between its ends.
    if (patterns.size() == 1) {
        matcher.single_ = patterns.front();
        return matcher;
    }
    for (const NumericPattern& p : patterns) {
        if (const auto* range = std::get_if<NumericRange>(&p)) {
            if (!std::isnan(range->low) && !std::isnan(range->high) && range->high >= range->low) {
                matcher.ranges_.push_back(*range);
            }
        } else if (const double v = std::get<double>(p); std::isfinite(v)) {
            // Infinite and NaN values are left out because the tolerance test could not succeed
            // for them: their distance to any number is infinite or NaN.
            matcher.values_.push_back(v);
        }
    }
    auto& values = matcher.values_;
    std::sort(values.begin(), values.end(), total_less);
    // Duplicates are judged by total order, so -0.0 and 0.0 both stay.
    values.erase(std::unique(values.begin(), values.end(),
                             [](double a, double b) { return total_order_key(a) == total_order_key(b); }),
                 values.end());
    auto& ranges = matcher.ranges_;
    // The guard also protects the resize below: on an empty list it would add a range from 0 to 0.
    if (ranges.size() > 1) {
        std::sort(ranges.begin(), ranges.end(), [](const NumericRange& a, const NumericRange& b) {
            if (total_order_key(a.low) != total_order_key(b.low)) return total_less(a.low, b.low);
            return total_less(a.high, b.high);
        });
        std::size_t out = 0;
        for (std::size_t k = 1; k < ranges.size(); ++k) {
            if (ranges[out].high >= ranges[k].low) {
                // The maximum is needed for a range inside another: 1 to 10 followed by 2 to 3
                // must still end at 10.
                ranges[out].high = std::max(ranges[out].high, ranges[k].high);
            } else {
                // Merged in place: `out` is the last finished range and stays below k, so no
                // unread range is overwritten. 1:3, 2:5 and 7:8 become 1 to 5 and 7 to 8.
                ranges[++out] = ranges[k];
            }
        }
        ranges.resize(out + 1);
    }
    return matcher;
}

bool NumericMatcher::matches(double x) const noexcept {
    if (single_) {
        if (const auto* range = std::get_if<NumericRange>(&*single_)) return range->low <= x && x <= range->high;
        // The tolerance is absolute and strict. 0.1 + 0.2 matches 0.3, being about 5.6e-17 away,
        // while two different doubles of 1 or more are at least 2^-52 apart and do not match.
        return std::fabs(x - std::get<double>(*single_)) < kTolerance;
    }
    auto it =
        std::upper_bound(ranges_.begin(), ranges_.end(), x, [](double v, const NumericRange& r) { return v < r.low; });
    if (it != ranges_.begin() && x <= std::prev(it)->high) return true;
    // Ranges are tested first because an infinite x can still lie in a range with an infinite end.
    if (!std::isfinite(x)) return false;
    // Only the closest value at or above x and the closest below it need checking; the rest lie no
    // nearer.
    auto next = std::lower_bound(values_.begin(), values_.end(), x);
    if (next != values_.end() && std::fabs(*next - x) < kTolerance) return true;
    return next != values_.begin() && std::fabs(*std::prev(next) - x) < kTolerance;
}

}  // namespace korvalin::query

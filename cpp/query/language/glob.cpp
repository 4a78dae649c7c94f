/*
 * Compiles a glob pattern into a list of parts and matches whole texts against it, one UTF-8
 * character at a time. The constructor accepts any pattern, reading an incomplete escape or class
 * as literal characters. Matching never changes the parts, and it relies on the class ranges being
 * sorted and disjoint, which the constructor ensures.
 */
#include "query/language/glob.hpp"

#include <algorithm>

#include "query/language/utf8.hpp"

namespace korvalin::query {

Glob::Glob(std::string_view pattern) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        const CodePoint c = decode_utf8(pattern, i);
        if (c.value == '*') {
            // Stars in a row mean the same as one, so only the first is stored.
            if (parts_.empty() || parts_.back().kind != PartKind::AnyString) {
                parts_.push_back(Part{PartKind::AnyString, 0, false, {}});
            }
            i += 1;
        } else if (c.value == '?') {
            parts_.push_back(Part{PartKind::AnyChar, 0, false, {}});
            i += 1;
        } else if (c.value == '\\') {
            // A backslash makes the next character literal, so "\*" matches a star; at the end of
            // the pattern it stands for itself.
            if (i + 1 < pattern.size()) {
                const CodePoint next = decode_utf8(pattern, i + 1);
                parts_.push_back(Part{PartKind::Literal, next.value, false, {}});
                i += 1 + next.length;
            } else {
                parts_.push_back(Part{PartKind::Literal, '\\', false, {}});
                i += 1;
            }
        } else if (c.value == '[') {
            // Try a class; fall back to a literal bracket when it is not closed.
            std::size_t j = i + 1;
            Part part{PartKind::Class, 0, false, {}};
            if (j < pattern.size() && pattern[j] == '!') {
                part.negated = true;
                ++j;
            }
            bool closed = false;
            while (j < pattern.size()) {
                const CodePoint m = decode_utf8(pattern, j);
                // A closing bracket in first place is a member, so "[]a]" accepts "]" or "a". A
                // backslash has no special meaning inside a class.
                if (m.value == ']' && !part.ranges.empty()) {
                    closed = true;
                    ++j;
                    break;
                }
                const std::size_t after = j + m.length;
                if (after < pattern.size() && pattern[after] == '-' && after + 1 < pattern.size()) {
                    const CodePoint d = decode_utf8(pattern, after + 1);
                    // A dash just before the closing bracket is a plain member, as in "[a-]".
                    // Reversed bounds are swapped, so "[z-a]" equals "[a-z]".
                    if (d.value != ']') {
                        part.ranges.emplace_back(std::min(m.value, d.value), std::max(m.value, d.value));
                        j = after + 1 + d.length;
                        continue;
                    }
                }
                part.ranges.emplace_back(m.value, m.value);
                j = after;
            }
            if (!closed) {
                parts_.push_back(Part{PartKind::Literal, '[', false, {}});
                // Only the bracket is consumed and the rest is parsed again, so in "[*" the star
                // keeps its meaning.
                i += 1;
                continue;
            }
            auto& r = part.ranges;
            if (r.size() > 1) {
                std::sort(r.begin(), r.end());
                std::size_t out = 0;
                for (std::size_t k = 1; k < r.size(); ++k) {
                    // Merges ranges that overlap or touch: "[a-cb-fg]" becomes a to g. The
                    // subtraction runs only when the first operand is larger, so it cannot wrap
                    // around.
                    if (r[k].first <= r[out].second || r[k].first - r[out].second == 1) {
                        r[out].second = std::max(r[out].second, r[k].second);
                    } else {
                        r[++out] = r[k];
                    }
                }
                r.resize(out + 1);
            }
            parts_.push_back(std::move(part));
            i = j;
        } else {
            parts_.push_back(Part{PartKind::Literal, c.value, false, {}});
            i += c.length;
        }
    }
}

bool Glob::Part::accepts(char32_t c) const noexcept {
    switch (kind) {
        case PartKind::AnyChar: return true;
        case PartKind::Literal: return literal == c;
        case PartKind::Class: {
            // The last range whose low end is at most c.
            auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                       [](char32_t v, const auto& range) { return v < range.first; });
            const bool inside = it != ranges.begin() && c <= std::prev(it)->second;
            return inside != negated;
        }
        // Stars are handled by matches itself and never consume a character here.
        case PartKind::AnyString: return false;
    }
    return false;
}

bool Glob::matches(std::string_view text) const noexcept {
    std::size_t p = 0;
    std::size_t t = 0;
    bool starred = false;
    std::size_t star_part = 0;
    std::size_t star_text = 0;
    while (t < text.size()) {
        const CodePoint c = decode_utf8(text, t);
        if (p < parts_.size() && parts_[p].kind == PartKind::AnyString) {
            starred = true;
            star_part = p;
            star_text = t;
            ++p;
            continue;
        }
        if (p < parts_.size() && parts_[p].accepts(c.value)) {
            ++p;
            t += c.length;
            continue;
        }
        // On a mismatch the latest star takes one more character and matching resumes after it.
        // For "a*bc" on "abbc", the c fails at the second b, the star takes the first b, and "bc"
        // then fits. Earlier stars need no retry.
        if (!starred || star_text >= text.size()) return false;
        star_text += decode_utf8(text, star_text).length;
        t = star_text;
        p = star_part + 1;
    }
    while (p < parts_.size() && parts_[p].kind == PartKind::AnyString) ++p;
    // Any part left over other than a star still needs a character, so the text is too short.
    return p == parts_.size();
}

}  // namespace korvalin::query

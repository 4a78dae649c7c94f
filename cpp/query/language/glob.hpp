#pragma once
// Text patterns of membership values: "*" any run of characters (runs of
// stars collapse), "?" one character, "[...]" a class of characters with
// ranges such as a-z and "!" right after the bracket for negation, and "\"
// making the next character literal. Every text is a valid pattern: a class
// without its closing bracket is a literal "[". Matching is case-sensitive,
// compares code points, and covers the whole text.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalin::query {

class Glob {
public:
    enum class PartKind : std::uint8_t { Literal, AnyChar, AnyString, Class };

    // One element of a pattern. A class holds its ranges (low, high), sorted,
    // disjoint and never adjacent.
    struct Part {
        PartKind kind = PartKind::Literal;
        char32_t literal = 0;
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;

        bool accepts(char32_t c) const noexcept;
    };

    explicit Glob(std::string_view pattern);

    bool matches(std::string_view text) const noexcept;
    const std::vector<Part>& parts() const noexcept { return parts_; }

private:
    std::vector<Part> parts_;
};

}  // namespace korvalin::query

#pragma once
// Source positions and byte spans that findings point at.

#include <cstdint>
#include <string>

namespace korvalin::core {

// A point in a source text. Line and column are counted by the reader that
// produced the position (1-based line counted at line feeds, 1-based column
// counted in bytes).
struct Position {
    std::uint64_t byte_offset = 0;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

// A stretch of source text: from `start` to the exclusive byte offset `end`.
struct ByteSpan {
    Position start;
    std::uint64_t end = 0;

    friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// "line:column".
std::string to_string(const Position& position);
// "Position { byte_offset: 20, line: 3, column: 7 }".
std::string debug_string(const Position& position);

}  // namespace korvalin::core

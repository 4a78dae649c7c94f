#pragma once
// Lines of PDB-family text with their source positions.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.hpp"
#include "core/span/location.hpp"

namespace korvalin::pdb::reader {

struct AtomNumbers;

// One input line: its bytes without the line feed and without trailing
// carriage returns, and where it starts.
struct SourceLine {
    std::string_view text;
    std::uint64_t offset = 0;
    std::uint64_t line_number = 0;
    std::uint64_t column = 1;
    const AtomNumbers* numbers = nullptr;  // pre-decoded columns, when present

    // The position every finding about the line carries: start and end at
    // the line's start.
    core::ByteSpan span() const noexcept {
        return core::ByteSpan{core::Position{offset, line_number, column}, offset};
    }
};

// Splits text at line feeds. The piece after the last line feed is a line only
// when it is not empty; every carriage return at the end of a line is removed.
class Lines {
public:
    explicit Lines(std::string_view text) noexcept : text_(text) {}

    // The next line, none at the end of the input, or the position-overflow
    // finding (after which the iterator ends).
    std::variant<std::monostate, SourceLine, core::Diagnostic> next();
    // The next line into `out`, without the variant: false at the end of the
    // input and when the position-overflow finding is due, which `next` then
    // gives.
    bool next_line(SourceLine& out) noexcept;

private:
    std::string_view text_;
    std::uint64_t offset_ = 0;
    std::uint64_t line_number_ = 0;
    // The length of the last line with its carriage returns: the lines of a
    // file are mostly of one length, so the next line feed is looked for
    // there first.
    std::size_t guess_ = 0;
    bool done_ = false;
};

}  // namespace korvalin::pdb::reader

#pragma once
// A stand-in for the sequence library's global pairwise alignment, used by
// the sequence-identity split until the sequence component provides its own:
// an affine-gap end-to-end alignment of two byte strings (a gap of length L
// scores gap_open + (L - 1) x gap_extend).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::interop::dataset {

// match, mismatch, gap open, gap extend.
struct Scoring {
    std::int32_t match_score = 1;
    std::int32_t mismatch_score = -1;
    std::int32_t gap_open = -2;
    std::int32_t gap_extend = -1;
};

// Aligned columns in order: a position in the first string and one in the
// second; none marks a gap on that side.
struct Alignment {
    std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> columns;
    std::int64_t score = 0;
};

struct AlignError {
    enum class Kind : std::uint8_t { Range, NoPath };
    Kind kind = Kind::Range;
    // "alignment dimensions or score exceed the supported exact range" or
    // "alignment constraints exclude every complete path".
    std::string message() const;
    std::uint16_t code() const noexcept { return kind == Kind::Range ? 1903 : 5105; }
    core::Diagnostic to_diagnostic() const;
};

std::expected<Alignment, AlignError> global(std::string_view first, std::string_view second,
                                            const Scoring& scoring);

}  // namespace korvalin::interop::dataset

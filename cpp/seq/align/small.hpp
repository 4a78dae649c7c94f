#pragma once
// The base case of linear-space global alignment: a full table of three
// states for a piece with at most one row or one column symbol (any piece
// works; the tables grow with its cell count).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "seq/align/linear.hpp"

namespace korvalin::seq::small {

// The columns of an optimal path through the whole of r against c, from the
// segment's start state at (0, 0) to its end state at the last cell, with
// positions shifted by the segment's offsets; none when there is no path.
template <class Scorer>
std::expected<std::optional<std::vector<Column>>, AlignError> solve(std::string_view r, std::string_view c,
                                                                    const Scorer& scorer, std::int32_t gap_open,
                                                                    std::int32_t gap_extend,
                                                                    const linear::Segment& segment);

}  // namespace korvalin::seq::small

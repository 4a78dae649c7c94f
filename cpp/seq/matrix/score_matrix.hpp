#pragma once
// The reference-table kind of substitution matrices. Besides the usual
// identity headers the text holds an alphabet line and one labelled row of
// integer scores per symbol:
//
//   name: toy
//   version: 1
//   source: hand written
//   licence: CC0-1.0
//      A  C  N
//   A  1 -1  0
//   C -1  1  0
//   N  0  0  0

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "chem/tables/table_kind.hpp"

namespace korvalin::seq {

struct ScoreMatrix {
    static constexpr std::string_view kind_word = "matrix";
    static constexpr std::string_view profile_key = "score-matrix";
    static constexpr std::string_view label = "score matrix";

    std::vector<unsigned char> alphabet;  // file order, no duplicates
    std::vector<std::int32_t> scores;     // row-major, one row per symbol
    std::size_t rows = 0;

    static std::expected<chem::Provided<ScoreMatrix>, chem::TableTextError> decode(std::string_view bytes,
                                                                                   chem::TableIdentity fallback);
};

}  // namespace korvalin::seq

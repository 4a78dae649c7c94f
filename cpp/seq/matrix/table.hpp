#pragma once
// A substitution matrix ready for scoring: a square table of integer scores
// over an alphabet of single bytes, with the identity of its source table.
// Lookup folds "a".."z" to upper case; every byte outside the alphabet scores
// as the ambiguity symbol ("N" or "X").

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chem/tables/table_kind.hpp"
#include "seq/matrix/score_matrix.hpp"

namespace korvalin::seq {

class SubstitutionMatrix {
public:
    static SubstitutionMatrix from_table(const chem::Provided<ScoreMatrix>& table);

    // The score of x (first sequence, row) against y (second sequence, column).
    std::int32_t score(unsigned char x, unsigned char y) const noexcept {
        return scores_[index_[fold(x)] * size_ + index_[fold(y)]];
    }

    std::size_t size() const noexcept { return size_; }
    // The largest magnitude of the scores.
    std::int64_t largest_magnitude() const noexcept { return largest_; }
    const std::string& name() const noexcept { return name_; }
    const std::string& version() const noexcept { return version_; }
    const std::string& source() const noexcept { return source_; }
    const std::string& licence() const noexcept { return licence_; }

private:
    static unsigned char fold(unsigned char c) noexcept {
        return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c & ~0x20) : c;
    }

    std::vector<std::int32_t> scores_;
    std::string name_, version_, source_, licence_;
    std::size_t size_ = 0;
    std::int64_t largest_ = 0;
    std::array<std::uint8_t, 256> index_{};
};

}  // namespace korvalin::seq

/*
 * Builds the scoring form of a decoded table: a 256-entry byte index, filled with the ambiguity
 * symbol's position and then overwritten for the listed symbols, beside copies of the scores and
 * identity.
 */
#include "seq/matrix/table.hpp"

namespace korvalin::seq {

SubstitutionMatrix SubstitutionMatrix::from_table(const chem::Provided<ScoreMatrix>& table) {
    const std::vector<unsigned char>& alphabet = table.table.alphabet;
    std::uint8_t fallback = 0;
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        // When both are listed, the later one in file order wins.
        if (alphabet[i] == 'N' || alphabet[i] == 'X') fallback = static_cast<std::uint8_t>(i);
    }
    SubstitutionMatrix matrix;
    matrix.index_.fill(fallback);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        const unsigned char symbol = alphabet[i];
        matrix.index_[symbol] = static_cast<std::uint8_t>(i);
        if (symbol >= 'A' && symbol <= 'Z') matrix.index_[symbol | 0x20] = static_cast<std::uint8_t>(i);
    }
    matrix.scores_ = table.table.scores;
    matrix.size_ = alphabet.size();
    for (std::int32_t score : matrix.scores_) {
        // Widened before negating, because the magnitude of -2147483648 does not fit 32 bits.
        const std::int64_t magnitude = score < 0 ? -std::int64_t{score} : std::int64_t{score};
        if (magnitude > matrix.largest_) matrix.largest_ = magnitude;
    }
    matrix.name_ = table.identity.name;
    matrix.version_ = table.identity.version;
    matrix.source_ = table.identity.source;
    matrix.licence_ = table.identity.licence;
    return matrix;
}

}  // namespace korvalin::seq

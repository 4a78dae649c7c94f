/*
 * Turns the text of a score table into a `ScoreMatrix`. `decode` gives the text to
 * `chem::read_table` together with a `MatrixLines`, whose `row` takes the first line it gets as
 * the alphabet and later ones as labelled rows of scores. The alphabet thus fixes both the label
 * expected next and the number of scores in a row. Checks that need the whole table, the square
 * shape and the ambiguity symbol, wait until the reader is done.
 */
#include "seq/matrix/score_matrix.hpp"

#include <charconv>
#include <string>

#include "chem/tables/table_text.hpp"

namespace korvalin::seq {
namespace {

std::unexpected<chem::TableTextError> matrix_fail(std::uint64_t line, std::string message) {
    return std::unexpected(chem::TableTextError{std::move(message), ScoreMatrix::label, line});
}

// Takes a reference because the returned view points at the caller's byte; a view of a by-value
// parameter would dangle.
std::string_view symbol_text(const unsigned char& symbol) {
    return std::string_view(reinterpret_cast<const char*>(&symbol), 1);
}

// A decimal 32-bit integer with an optional leading sign.
std::optional<std::int32_t> parse_score(std::string_view token) {
    std::string_view digits = token;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Tested after each digit, so `value` stays far from the 64-bit limit however long the
        // token is. The bound is one above the largest positive score to let "-2147483648"
        // through; "2147483648" passes here and is refused after the sign is applied.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

class MatrixLines final : public chem::TableLines {
public:
    ScoreMatrix table;
    bool has_alphabet = false;

    std::expected<bool, chem::TableTextError> header(std::uint64_t, std::string_view, std::string_view) override {
        return false;
    }

    std::expected<void, chem::TableTextError> row(std::uint64_t line, std::string_view text) override {
        const std::vector<std::string_view> tokens = chem::split_whitespace(text);
        if (!has_alphabet) return read_alphabet(line, tokens);
        const std::size_t position = table.rows;
        const std::string_view expected =
            position < table.alphabet.size() ? symbol_text(table.alphabet[position]) : std::string_view("?");
        // The size test comes first, so a row too many fails even if its label is "?". With the
        // alphabet A C N, a fourth row reports that row 4 must be labelled with `?`.
        if (position >= table.alphabet.size() || tokens.front() != expected) {
            return matrix_fail(line, chem::concat({"row ", std::to_string(position + 1),
                                                   " must be labelled with symbol `", expected, "`"}));
        }
        const std::size_t start = table.scores.size();
        for (std::size_t t = 1; t < tokens.size(); ++t) {
            const std::optional<std::int32_t> score = parse_score(tokens[t]);
            if (!score) return matrix_fail(line, chem::concat({"`", tokens[t], "` is not an integer score"}));
            table.scores.push_back(*score);
        }
        const std::size_t found = table.scores.size() - start;
        if (found != table.alphabet.size()) {
            return matrix_fail(line, chem::concat({"expected ", std::to_string(table.alphabet.size()),
                                                   " scores, found ", std::to_string(found)}));
        }
        // Counted only once the row is complete, which keeps `scores.size()` equal to `rows` times
        // the alphabet size.
        ++table.rows;
        return {};
    }

private:
    std::expected<void, chem::TableTextError> read_alphabet(std::uint64_t line,
                                                            const std::vector<std::string_view>& tokens) {
        bool listed[256] = {};
        for (std::string_view token : tokens) {
            if (token.size() != 1)
                return matrix_fail(line, chem::concat({"`", token, "` is not a single-character symbol"}));
            const auto symbol = static_cast<unsigned char>(token.front());
            if (listed[symbol]) return matrix_fail(line, chem::concat({"symbol `", token, "` is listed twice"}));
            listed[symbol] = true;
            // Tested before the push, so positions run from 0 to 254 and fit the 8-bit index that
            // `SubstitutionMatrix` builds from them.
            if (table.alphabet.size() == 255) return matrix_fail(line, "the alphabet is longer than 255 symbols");
            table.alphabet.push_back(symbol);
        }
        has_alphabet = true;
        return {};
    }
};

}  // namespace

std::expected<chem::Provided<ScoreMatrix>, chem::TableTextError> ScoreMatrix::decode(std::string_view bytes,
                                                                                     chem::TableIdentity) {
    auto text = chem::text_of(label, bytes);
    if (!text) return std::unexpected(std::move(text.error()));
    MatrixLines lines;
    auto identity = chem::read_table(*text, label, lines);
    if (!identity) return std::unexpected(std::move(identity.error()));
    ScoreMatrix& table = lines.table;
    if (!lines.has_alphabet) return matrix_fail(0, "the table lists no alphabet");
    // Only missing rows can fail here, since `row` has already refused surplus ones.
    if (table.rows != table.alphabet.size()) {
        return matrix_fail(0, chem::concat({std::to_string(table.alphabet.size()), " symbols but ",
                                            std::to_string(table.rows), " rows; the matrix must be square"}));
    }
    bool ambiguity = false;
    // Only the upper-case letters count. `SubstitutionMatrix::from_table` relies on one of them
    // being present, as its position serves every byte outside the alphabet.
    for (unsigned char symbol : table.alphabet) ambiguity = ambiguity || symbol == 'N' || symbol == 'X';
    if (!ambiguity) return matrix_fail(0, "the alphabet has no `X` or `N` ambiguity symbol");
    return chem::Provided<ScoreMatrix>{std::move(*identity), std::move(table)};
}

}  // namespace korvalin::seq

/*
 * Follows a score matrix from text to lookup: the text decodes into a table with an identity, the
 * table becomes a matrix that scores two bytes, and a table store supplies such a matrix by name.
 * The helpers work on a short text, and a shared header block lets the cases differ only in
 * alphabet and rows. The last test works in a temporary directory of its own and removes it at the
 * end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "chem/tables/table_store.hpp"
#include "seq/matrix/load.hpp"
#include "seq/matrix/score_matrix.hpp"
#include "seq/matrix/table.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::seq {
namespace {

const std::string kHeaders =
    "# a toy matrix\nformat: 1\nname: toy\nversion: 1\nsource: hand written\nlicence: CC0-1.0\n";

// The identity passed here differs from the headers in each field, so a test that finds "toy"
// knows the header was used.
std::expected<chem::Provided<ScoreMatrix>, chem::TableTextError> decode(const std::string& text) {
    return ScoreMatrix::decode(text, chem::TableIdentity::supplied("fallback", "supplied", "x", "unspecified"));
}

SubstitutionMatrix matrix_of(const std::string& body) {
    auto decoded = decode(kHeaders + body);
    EXPECT_TRUE(decoded) << decoded.error().display();
    return SubstitutionMatrix::from_table(*decoded);
}

TEST(ScoreMatrixText, MinimalTableDecodesWithItsIdentity) {
    auto decoded = decode(kHeaders + "A C N\nA 1 -1 0\r\nC -1 +2 0\nN 0 0 -3\n");
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(decoded->identity, chem::TableIdentity::supplied("toy", "1", "hand written", "CC0-1.0"));
    EXPECT_EQ(decoded->table.alphabet, (std::vector<unsigned char>{'A', 'C', 'N'}));
    // Scores lie row by row: row r, column c is at r * 3 + c, so C against C is entry 4, the 2
    // written as "+2".
    EXPECT_EQ(decoded->table.scores, (std::vector<std::int32_t>{1, -1, 0, -1, 2, 0, 0, 0, -3}));
    EXPECT_EQ(decoded->table.rows, 3u);
}

TEST(ScoreMatrixText, FaultsCarryTheLabelAndLine) {
    // Headers take lines 1 to 6; the alphabet line is line 7.
    struct Case {
        std::string body;
        std::string message;
        std::uint64_t line;
    };
    const Case cases[] = {
        {"A C N\nA 1 -1\n", "expected 3 scores, found 2", 8},
        {"A C N\nA 1 -1 0\nC -1 1 0\n", "3 symbols but 2 rows; the matrix must be square", 0},
        {"A C n\nA 1 -1 0\nC -1 1 0\nn 0 0 0\n", "the alphabet has no `X` or `N` ambiguity symbol", 0},
        {"A AB N\n", "`AB` is not a single-character symbol", 7},
        {"A C A N\n", "symbol `A` is listed twice", 7},
        {"A C N\nC 1 -1 0\n", "row 1 must be labelled with symbol `A`", 8},
        {"A N\nA 1 0\nN 0 0\nX 0 0\n", "row 3 must be labelled with symbol `?`", 10},
        {"A C N\nA 1 1.5 0\n", "`1.5` is not an integer score", 8},
        {"A C N\nA 1 - 0\n", "`-` is not an integer score", 8},
        {"A C N\nA 1 2147483648 0\n", "`2147483648` is not an integer score", 8},
        {"A C N\nA 1 x 0\n", "`x` is not an integer score", 8},
        {"", "the table lists no alphabet", 0},
    };
    for (const Case& c : cases) {
        auto decoded = decode(kHeaders + c.body);
        ASSERT_FALSE(decoded) << c.body;
        EXPECT_EQ(decoded.error().message, c.message) << c.body;
        EXPECT_EQ(decoded.error().what, "score matrix") << c.body;
        EXPECT_EQ(decoded.error().line, c.line) << c.body;
    }
}

TEST(ScoreMatrixText, ScoreRangeAndHeaders) {
    auto extremes = decode(kHeaders + "N\nN -2147483648\n");
    ASSERT_TRUE(extremes);
    EXPECT_EQ(extremes->table.scores[0], INT32_MIN);
    ASSERT_TRUE(decode(kHeaders + "N\nN +2147483647\n"));

    // The fallback identity does hold a licence, "unspecified", but it does not stand in for the
    // missing header. No line can be named for the fault, hence 0.
    auto no_licence = decode("name: toy\nversion: 1\nsource: s\nN\nN 0\n");
    ASSERT_FALSE(no_licence);
    EXPECT_EQ(no_licence.error().message, "missing `licence` header");
    EXPECT_EQ(no_licence.error().line, 0u);

    // A token holding ":" makes the line a header, which this kind does not know.
    auto colon = decode(kHeaders + "A C N\nA 1 -1 0:\n");
    ASSERT_FALSE(colon);
    EXPECT_EQ(colon.error().line, 8u);
}

TEST(SubstitutionMatrix, LowerCaseFoldsAndUnknownBytesScoreAsAmbiguity) {
    // The "a" row is never used: lookup folds a to A first.
    const SubstitutionMatrix m = matrix_of("A a N\nA 5 1 -1\na 7 7 7\nN -1 2 -4\n");
    EXPECT_EQ(m.size(), 3u);
    // 5 is row A, column A. Without folding the answer would be 7, and with only the first symbol
    // folded it would be 1.
    EXPECT_EQ(m.score('a', 'a'), 5);
    EXPECT_EQ(m.score('A', 'a'), 5);
    EXPECT_EQ(m.score('?', '?'), -4);
    EXPECT_EQ(m.score('A', '?'), -1);
    EXPECT_EQ(m.score('?', 'A'), -1);
    EXPECT_EQ(m.name(), "toy");
    EXPECT_EQ(m.licence(), "CC0-1.0");

    // With both ambiguity symbols the later one in file order is used.
    const SubstitutionMatrix both = matrix_of("X A N\nX 9 0 0\nA 0 1 0\nN 0 0 3\n");
    EXPECT_EQ(both.score('?', '#'), 3);
    const SubstitutionMatrix reversed = matrix_of("N A X\nN 3 0 0\nA 0 1 0\nX 0 0 9\n");
    EXPECT_EQ(reversed.score('?', '#'), 9);

    // Asymmetric: the first symbol selects the row.
    const SubstitutionMatrix asym = matrix_of("A C N\nA 1 4 0\nC -6 1 0\nN 0 0 0\n");
    EXPECT_EQ(asym.score('A', 'C'), 4);
    EXPECT_EQ(asym.score('C', 'A'), -6);

    // Plain match and mismatch scoring compares bytes as they are, so A and a mismatch here though
    // the matrix above folds them.
    const Scoring scoring;
    EXPECT_EQ(scoring.score('A', 'a'), scoring.mismatch_score);
    EXPECT_EQ(scoring.score('A', 'A'), scoring.match_score);
}

TEST(LoadMatrix, ByNameAndWithoutProfileEntry) {
    // mkdtemp replaces the six X in place, so the path must be a writable string that ends with
    // them.
    std::string dir = (std::filesystem::temp_directory_path() / "korvalin-seq-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    {
        // The inner block releases the store before remove_all deletes its directory.
        const auto store = chem::TableStore::with_data_dir(dir);
        // No profile file and no built-in "score-matrix" entry: the store's own error.
        const auto loaded = load_matrix(chem::TableRequest<ScoreMatrix>::profile(), *store);
        ASSERT_FALSE(loaded);
        const auto selected = store->select<ScoreMatrix>(std::nullopt, "name");
        ASSERT_FALSE(selected);
        // Comparing with the error of a direct select pins that load_matrix passes it on
        // unchanged, whatever its wording.
        EXPECT_EQ(loaded.error(), selected.error());

        store->insert_table<ScoreMatrix>("toy", kHeaders + "A N\nA 2 0\nN 0 -1\n");
        const auto named = load_matrix(chem::TableRequest<ScoreMatrix>::text("toy"), *store);
        ASSERT_TRUE(named) << named.error().message();
        EXPECT_EQ(named->score('a', 'A'), 2);
        EXPECT_EQ(named->version(), "1");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvalin::seq

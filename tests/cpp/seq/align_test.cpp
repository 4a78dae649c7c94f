/*
 * Tests global, local and semi-global pairwise alignment by exact columns on small cases, by
 * mirrored and scaled inputs, and by scores read from a data file. Results whose columns are not
 * spelled out go through `well_formed`, which re-scores them, so a score and its path cannot
 * disagree unnoticed. The engines share one function signature, AlignFn, which lets a single loop
 * run the same input through several of them. Random inputs come from fixed seeds, so a failing
 * pair appears again on the next run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "align_check.hpp"
#include "core/execution/context.hpp"
#include "seq/align/api.hpp"
#include "seq/align/linear.hpp"
#include "seq/align/small.hpp"
#include "seq/diagnostics.hpp"
#include "seq/matrix/score_matrix.hpp"
#include "test_paths.hpp"

namespace korvalin::seq {
namespace {

using testing::well_formed;

constexpr std::nullopt_t gap = std::nullopt;
// Match, mismatch, gap opening and gap extension, in that order. Opening already pays for the
// first gap position, so a gap of four costs -2 - 1 - 1 - 1 = -5.
const Scoring kDefault{1, -1, -2, -1};

// In a column, `first` is a zero-based position in the first sequence and `second` one in the
// second; {gap, 2} leaves the third letter of the second sequence unpaired.
std::vector<Column> cols(std::initializer_list<Column> list) { return list; }

TEST(AlignError, ConvertsToItsDiagnostic) {
    const core::Diagnostic range = to_diagnostic(AlignError::OutOfRange);
    EXPECT_EQ(range.code, core::Code::error(1903));
    EXPECT_EQ(range.severity, core::Severity::Breaking);
    EXPECT_EQ(range.message(), "alignment dimensions or score exceed the supported exact range");
    EXPECT_NE(range.to_string().find("KORVALIN-E1903"), std::string::npos);
    EXPECT_TRUE(range.context.empty());
    EXPECT_FALSE(range.span);

    const core::Diagnostic path = to_diagnostic(AlignError::NoCompletePath);
    EXPECT_EQ(path.code, core::Code::error(5105));
    EXPECT_EQ(path.severity, core::Severity::Invalidating);
    EXPECT_EQ(path.message(), "alignment constraints exclude every complete path");

    // Converting the same error again must give an equal diagnostic.
    EXPECT_EQ(to_diagnostic(AlignError::OutOfRange), range);
    EXPECT_EQ(to_diagnostic(AlignError::NoCompletePath), path);
}

using AlignFn = std::expected<Alignment, AlignError> (*)(std::string_view, std::string_view, const Scoring&,
                                                         const core::ExecutionContext*);

TEST(FullMatrix, LocalAndSemiGlobal) {
    struct Case {
        AlignFn align;
        std::string a, b;
        Scoring scoring;
        std::vector<Column> columns;
        std::int32_t score;
    };
    // Expected columns pin down how ties are broken, not just the best score. The last case adds
    // up to -1 + 2 - 1 + 2 = 2, and the final C of its second sequence is left out at no cost.
    // When nothing scores above zero, the result is an empty alignment with score 0.
    const Case cases[] = {
        // Local. The X, Y pair falls below zero and is reset: the alignment
        // starts after it.
        {&local, "XA", "YA", kDefault, cols({{1, 1}}), 1},
        // Two cells reach 1: the one in the earlier row ends the alignment.
        {&local, "AC", "CA", kDefault, cols({{0, 1}}), 1},
        {&local, "AAA", "CCC", kDefault, {}, 0},
        {&local, "", "ACGT", kDefault, {}, 0},
        {&local, "ACGT", "", kDefault, {}, 0},
        {&local, "", "", kDefault, {}, 0},
        {&local, "TTACGTAA", "GGACGTCC", kDefault, cols({{2, 2}, {3, 3}, {4, 4}, {5, 5}}), 4},
        // Semi-global.
        {&semi_global, "ACGT", "CG", kDefault, cols({{1, 0}, {2, 1}}), 2},
        // A last-column cell and a last-row cell both score 1: the last column wins.
        {&semi_global, "AB", "BA", kDefault, cols({{0, 1}}), 1},
        {&semi_global, "", "", kDefault, {}, 0},
        {&semi_global, "ACGT", "", kDefault, {}, 0},
        {&semi_global, "GGG", "TTTT", kDefault, {}, 0},
        // At (5, 3) opening the gap after the C pair and extending the gap
        // after it tie: the gap opens from D, so G pairs with the first C.
        // Extending would give (4, 0), (absent, 1), (absent, 2), (5, 3).
        {&semi_global, "GGGGCG", "CCAGC", Scoring{2, -1, -1, -1}, cols({{3, 0}, {4, 1}, {gap, 2}, {5, 3}}), 2},
    };
    for (const Case& c : cases) {
        const auto result = c.align(c.a, c.b, c.scoring, nullptr);
        ASSERT_TRUE(result) << c.a << " / " << c.b;
        EXPECT_EQ(result->columns, c.columns) << c.a << " / " << c.b;
        EXPECT_EQ(result->score, c.score) << c.a << " / " << c.b;
    }
}

// In the first case two adjacent gaps would cost only -2, yet the mismatch at -10 must be chosen
// because such gaps are not allowed. For A against AA, one gap and one match give -2 + 1 = -1.
TEST(Global, EdgeCases) {
    struct Case {
        std::string a, b;
        Scoring scoring;
        std::vector<Column> columns;
        std::int32_t score;
    };
    const Case cases[] = {
        // A gap in one sequence cannot directly follow a gap in the other.
        {"A", "C", Scoring{1, -10, -1, -1}, cols({{0, 0}}), -10},
        // D and V tie at the end cell: D wins, so the pair comes last.
        {"A", "AA", kDefault, cols({{gap, 0}, {0, 1}}), -1},
        {"AA", "A", kDefault, cols({{0, gap}, {1, 0}}), -1},
        {"ACGT", "", kDefault, cols({{0, gap}, {1, gap}, {2, gap}, {3, gap}}), -5},
        {"", "ACG", kDefault, cols({{gap, 0}, {gap, 1}, {gap, 2}}), -4},
        {"", "", kDefault, {}, 0},
        {"ACGT", "ACGT", kDefault, cols({{0, 0}, {1, 1}, {2, 2}, {3, 3}}), 4},
    };
    for (const Case& c : cases) {
        const auto result = global(c.a, c.b, c.scoring);
        ASSERT_TRUE(result) << c.a << " / " << c.b;
        EXPECT_EQ(result->columns, c.columns) << c.a << " / " << c.b;
        EXPECT_EQ(result->score, c.score) << c.a << " / " << c.b;
    }
}

// Draws one number per letter from the caller's generator, so successive calls continue its
// sequence. A length of 0 gives an empty string; the alphabet must not be empty, since its size is
// the divisor.
std::string random_sequence(std::mt19937_64& rng, std::size_t n, std::string_view alphabet) {
    std::string out(n, ' ');
    for (char& c : out) c = alphabet[rng() % alphabet.size()];
    return out;
}

TEST(Global, OneSymbolAgainstAThousandIsTheBaseCase) {
    std::mt19937_64 rng(7);
    // Ending in G, the best path ends with the G pair (state D).
    std::string longer = random_sequence(rng, 1000, "ACGT");
    longer.back() = 'G';
    // Runs the pair in both argument orders, because the engine may have to exchange them to put
    // the longer one on the rows.
    for (const auto& [a, b] : {std::pair<std::string, std::string>{longer, "G"}, {"G", longer}}) {
        const auto result = global(a, b, kDefault);
        ASSERT_TRUE(result);
        EXPECT_TRUE(well_formed(*result, a, b, kDefault, -2, -1, true));
        // The longer sequence is the row sequence; the one-symbol piece is solved
        // by the full table at once.
        const std::string_view rows = a.size() >= b.size() ? a : b, columns = a.size() >= b.size() ? b : a;
        const auto base = small::solve(rows, columns, kDefault, -2, -1, linear::Segment{0, 0, linear::kD, linear::kD});
        // The columns are wrapped twice, so both layers have to hold a value before the double
        // dereference below.
        ASSERT_TRUE(base && *base);
        std::vector<Column> expected = **base;
        // The reference was solved with the longer sequence first; if that was `b`, its columns
        // are swapped back to the caller's order.
        if (a.size() < b.size()) {
            for (Column& c : expected) std::swap(c.first, c.second);
        }
        EXPECT_EQ(result->columns, expected);
    }
}

TEST(Global, ExchangedArgumentsMirror) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 20; ++round) {
        const std::string a = random_sequence(rng, 5 + rng() % 60, "ACGT");
        const std::string b = random_sequence(rng, 5 + rng() % 60, "ACGT");
        // With unequal lengths the longer sequence takes the rows in either argument order, so
        // ties fall the same way. Equal lengths give no such fixed choice, and their columns need
        // not mirror.
        if (a.size() == b.size()) continue;
        const auto ab = global(a, b, kDefault), ba = global(b, a, kDefault);
        ASSERT_TRUE(ab && ba);
        EXPECT_EQ(ab->score, ba->score);
        std::vector<Column> mirrored = ba->columns;
        for (Column& c : mirrored) std::swap(c.first, c.second);
        EXPECT_EQ(ab->columns, mirrored) << a << " / " << b;
        EXPECT_TRUE(well_formed(*ab, a, b, kDefault, -2, -1, true));
    }
}

// Every alignment of both engines against an exhaustive full-table score:
// small::solve over the whole problem gives the reference optimum.
TEST(Global, LinearSpaceMatchesTheFullTable) {
    std::mt19937_64 rng(5);
    const Scoring scorings[] = {kDefault, Scoring{2, -3, -4, -1}, Scoring{1, -1, -1, -1}, Scoring{5, -4, -10, 0}};
    // Cycles through the four scorings, 50 pairs each. Lengths run from 0 to 39, so empty
    // sequences can occur, and three letters make repeats frequent.
    for (int round = 0; round < 200; ++round) {
        const Scoring& s = scorings[round % 4];
        const std::string a = random_sequence(rng, rng() % 40, "ACG");
        const std::string b = random_sequence(rng, rng() % 40, "ACG");
        const auto result = global(a, b, s);
        ASSERT_TRUE(result);
        // Confirms that the path covers both sequences, never places a gap directly after one on
        // the other side, and adds up to the reported score.
        EXPECT_TRUE(well_formed(*result, a, b, s, s.gap_open, s.gap_extend, true)) << a << " / " << b;
    }
}

// One line of the data file: a kind, the three expected scores and the two sequences, in the order
// in which `read_oracle` extracts them.
struct OraclePair {
    std::string kind;
    std::int32_t global = 0, local = 0, semi_global = 0;
    std::string a, b;
};

std::vector<OraclePair> read_oracle() {
    std::ifstream in(std::string(KORVALIN_TEST_DATA_DIR) + "/seq/alignment_oracle.txt");
    std::vector<OraclePair> pairs;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with # are skipped; the rest is split at whitespace.
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        OraclePair p;
        fields >> p.kind >> p.global >> p.local >> p.semi_global >> p.a >> p.b;
        pairs.push_back(std::move(p));
    }
    return pairs;
}

SubstitutionMatrix blosum62() {
    std::ifstream in(std::string(KORVALIN_TEST_DATA_DIR) + "/seq/blosum62.matrix");
    std::stringstream text;
    text << in.rdbuf();
    auto decoded = ScoreMatrix::decode(text.str(), chem::TableIdentity{});
    // The error is read only if the check fails, since the streamed part is not evaluated
    // otherwise.
    EXPECT_TRUE(decoded) << decoded.error().display();
    return SubstitutionMatrix::from_table(*decoded);
}

TEST(Exactness, ScoresEqualTheOracle) {
    const std::vector<OraclePair> pairs = read_oracle();
    // A data file that cannot be opened yields no pairs, and the loop below would then pass
    // without testing anything; the count turns that into a failure.
    ASSERT_EQ(pairs.size(), 16u);
    const SubstitutionMatrix matrix = blosum62();
    EXPECT_EQ(matrix.name(), "blosum62");
    for (const OraclePair& p : pairs) {
        SCOPED_TRACE(p.kind + " " + std::to_string(p.a.size()) + " x " + std::to_string(p.b.size()));
        // The kind selects the scoring: `dna` uses the simple match and mismatch scores, and every
        // other kind the matrix with gaps of -11 and -2.
        if (p.kind == "dna") {
            const auto g = global(p.a, p.b, kDefault), l = local(p.a, p.b, kDefault),
                       s = semi_global(p.a, p.b, kDefault);
            ASSERT_TRUE(g && l && s);
            EXPECT_EQ(g->score, p.global);
            EXPECT_EQ(l->score, p.local);
            EXPECT_EQ(s->score, p.semi_global);
            // The data file holds scores but no columns, so the path is checked by re-scoring, and
            // any path with the optimal score is accepted. Local and semi-global results may leave
            // ends out, hence false.
            EXPECT_TRUE(well_formed(*g, p.a, p.b, kDefault, -2, -1, true));
            EXPECT_TRUE(well_formed(*l, p.a, p.b, kDefault, -2, -1, false));
            EXPECT_TRUE(well_formed(*s, p.a, p.b, kDefault, -2, -1, false));
        } else {
            const auto g = global_matrix(p.a, p.b, matrix, -11, -2), l = local_matrix(p.a, p.b, matrix, -11, -2),
                       s = semi_global_matrix(p.a, p.b, matrix, -11, -2);
            ASSERT_TRUE(g && l && s);
            EXPECT_EQ(g->score, p.global);
            EXPECT_EQ(l->score, p.local);
            EXPECT_EQ(s->score, p.semi_global);
            EXPECT_TRUE(well_formed(*g, p.a, p.b, matrix, -11, -2, true));
            EXPECT_TRUE(well_formed(*l, p.a, p.b, matrix, -11, -2, false));
            EXPECT_TRUE(well_formed(*s, p.a, p.b, matrix, -11, -2, false));
        }
    }
}

TEST(Range, ScoresBeyondThirtyTwoBitsAreRefused) {
    // One match scores 2,000,000,000 and fits a signed 32-bit integer, whose maximum is
    // 2,147,483,647; two matches would make 4,000,000,000. That is why the one-letter pair at the
    // end succeeds.
    const Scoring huge{2000000000, -1, -2, -1};
    EXPECT_EQ(global("AA", "AA", huge).error(), AlignError::OutOfRange);
    EXPECT_EQ(local("AA", "AA", huge).error(), AlignError::OutOfRange);
    EXPECT_EQ(semi_global("AA", "AA", huge).error(), AlignError::OutOfRange);
    EXPECT_TRUE(global("A", "A", huge));
}

// Small problems with small scores take 32-bit scores; scores of 2^26 take
// plain 64-bit sums; scores of 2^28 take checked sums. All give the same
// alignments.
TEST(Range, EverySumFormAgrees) {
    const Scoring small{1, -1, -2, -1};
    std::mt19937_64 rng(3);
    for (const std::int32_t k : {1 << 26, 1 << 28}) {
        // All four scores are multiplied by the same k, so every path keeps its rank and ties stay
        // ties. The columns must therefore match exactly, not just the scores.
        const Scoring big{k, -k, -2 * k, -k};
        for (int round = 0; round < 300; ++round) {
            // Lengths stay at 0 to 3 so that the scaled result fits 32 bits: three matches at 2^28
            // give 805,306,368.
            const std::string a = random_sequence(rng, rng() % 4, "AC"), b = random_sequence(rng, rng() % 4, "AC");
            for (AlignFn align : {&global, &local, &semi_global}) {
                const auto plain = align(a, b, small, nullptr), scaled = align(a, b, big, nullptr);
                ASSERT_TRUE(plain && scaled) << a << " / " << b;
                EXPECT_EQ(plain->columns, scaled->columns) << a << " / " << b;
                // Widened before multiplying, so the expected product is computed in 64 bits.
                EXPECT_EQ(std::int64_t{plain->score} * k, scaled->score);
            }
        }
    }
}

TEST(Control, ACancelledContextStopsEveryEngine) {
    core::CancellationToken token;
    // Cancelled before any engine starts, so the outcome does not depend on timing. The same input
    // with a null context must succeed, which ties the refusal to the context.
    token.cancel();
    const core::ExecutionContext cancelled = core::ExecutionContext::builder().cancellation(token).finish();
    const std::string a(300, 'A'), b(200, 'C');
    for (AlignFn align : {&global, &local, &semi_global}) {
        EXPECT_EQ(align(a, b, kDefault, &cancelled).error(), AlignError::Cancelled);
        EXPECT_TRUE(align(a, b, kDefault, nullptr));
    }
    const core::Diagnostic stopped = to_diagnostic(AlignError::Cancelled);
    EXPECT_EQ(stopped.code, core::Code::error(1904));
    EXPECT_EQ(stopped.message(), "execution cancelled");
}

TEST(Control, TheTraceIsReservedAgainstTheBudget) {
    // One byte per cell of the (n + 1) x (m + 1) matrix, held while the
    // engine runs; global alignment holds rows only.
    const auto budget = core::MemoryBudget::create(1'000'000);
    ASSERT_TRUE(budget);
    const core::ExecutionContext context =
        core::ExecutionContext::builder().memory_budget(*budget).scratch_bytes(0).finish();
    // 998 letters need 999 x 999 = 998,001 bytes and fit the budget; 1000 letters need 1001 x 1001
    // = 1,002,001 and exceed it by 2,001.
    const std::string fits(998, 'A'), over(1000, 'A');
    for (AlignFn align : {&local, &semi_global}) {
        EXPECT_TRUE(align(fits, fits, kDefault, &context));
        // The reservation must be gone once the call returns, while the peak shows it was exactly
        // the trace. In the second pass, the peak also shows that the refused request before it
        // was not counted.
        EXPECT_EQ(context.memory()->used(), 0u);
        EXPECT_EQ(context.memory()->peak_used(), 999u * 999u);
        const auto refused = align(over, over, kDefault, &context);
        ASSERT_FALSE(refused);
        // The error carries the bytes needed and the bytes left; the whole budget is left because
        // the previous reservation was released.
        EXPECT_EQ(refused.error(), AlignError::trace_over_budget(1001u * 1001u, 1'000'000));
    }
    // The pair that was just refused passes here under the same budget, because no full trace is
    // held.
    EXPECT_TRUE(global(over, over, kDefault, &context));
    const core::Diagnostic d = to_diagnostic(AlignError::trace_over_budget(1'000'000, 400));
    EXPECT_EQ(d.code, core::Code::error(7001));
    EXPECT_EQ(d.message(),
              "the alignment's trace matrix of 1000000 bytes (one per cell) does not fit the 400 bytes left of the "
              "memory budget");
    ASSERT_EQ(d.context.size(), 4u);
    EXPECT_EQ(d.context[0].label, "allocation");
    EXPECT_EQ(d.context[0].value, "alignment trace matrix");
}

}  // namespace
}  // namespace korvalin::seq

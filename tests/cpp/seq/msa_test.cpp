/*
 * Checks progressive multiple alignment stage by stage and then as a whole. Distances between
 * sequences give the edges of a minimum spanning tree, the sorted edges give the order of merges,
 * and each merge aligns two profiles until one holds all rows; refinement passes may then raise
 * its score. sum_of_pairs scores finished rows and is the yardstick for refinement. Memory limits,
 * overflow and cancellation come back as an MsaError value, which the tests compare whole where
 * its figures are known.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "seq/diagnostics.hpp"
#include "seq/msa/algorithm.hpp"
#include "seq/msa/guide.hpp"
#include "seq/msa/profile.hpp"

namespace korvalin::seq {
namespace {

// In order: match, mismatch, gap open, gap extend. The open score already covers the first gapped
// column, so a gap of three costs -2 - 1 - 1 = -4.
const Scoring kScoring{1, -1, -2, -1};
// Far above what these tests need, so the limit decides nothing where it is passed. The 64-bit
// type must come before the shift, since a 32-bit int cannot be shifted by 40.
constexpr std::uint64_t kRoomy = std::uint64_t{1} << 40;

std::string without_gaps(std::string s) {
    std::erase(s, '-');
    return s;
}

// Longest common subsequence by the textbook table, a slow reference for the word-parallel one.
// row holds the lengths for the part of a read so far, and entry 0 stays 0 for the empty prefix of
// b. After the swap, next holds old values, but they are overwritten before they are read. "ACGT"
// and "AGT" give 3.
std::size_t plain_lcs(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
    for (const char x : a) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            next[j + 1] = x == b[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
        }
        std::swap(row, next);
    }
    return row[b.size()];
}

double lcs_distance(const std::string& a, const std::string& b) {
    const std::vector<std::string> pair{a, b};
    const Alphabet alphabet = alphabet_of(pair);
    const std::uint64_t la = without_gaps(a).size(), lb = without_gaps(b).size();
    auto workspace = LcsWorkspace::create(std::max(la, lb), alphabet.index, alphabet.size, 0, 0);
    EXPECT_TRUE(workspace);
    // The strings go in with their gaps, but the lengths must leave the gaps out, as the distance
    // is 1 - LCS / longer length: ACGT and AGT give 1 - 3/4 = 0.25.
    auto d = workspace->distance_with_lengths(a, la, b, lb);
    EXPECT_TRUE(d);
    return *d;
}

TEST(LcsDistance, GapsIgnoredAndBytesComparedExactly) {
    struct Case {
        const char* a;
        const char* b;
        double distance;
    };
    // Two sequences without residues would divide 0 by 0; their distance is defined as 0.0, while
    // one without residues against ACGT gives 1.0.
    for (const Case& c : {Case{"AC-GT", "ACGT", 0.0}, Case{"ACGT", "AGT", 0.25}, Case{"acgt", "ACGT", 1.0},
                          Case{"---", "ACGT", 1.0}, Case{"ACGT", "--", 1.0}, Case{"--", "", 0.0}}) {
        EXPECT_EQ(lcs_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    }
}

TEST(LcsDistance, MatchesAPlainTableAcrossWords) {
    // Lengths up to 1,000 residues span many words, so the shift carries and
    // the subtraction borrows from word to word; one workspace serves every
    // pair, so stale masks of the previous pair would show too.
    std::mt19937_64 random(64);
    std::vector<std::string> sequences;
    for (int k = 0; k < 40; ++k) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 1000)(random);
        // The draw below runs from 0 to letters inclusive, and the top value becomes a gap, so
        // about one byte in three is a gap with two letters and one in five with four.
        const int letters = k % 3 == 0 ? 2 : 4;
        std::string s(length, 'A');
        for (char& c : s) {
            const int pick = std::uniform_int_distribution<int>(0, letters)(random);
            c = pick == letters ? '-' : static_cast<char>('A' + pick);
        }
        sequences.push_back(std::move(s));
    }
    const Alphabet alphabet = alphabet_of(sequences);
    std::uint64_t longest = 0;
    for (const auto& s : sequences) longest = std::max<std::uint64_t>(longest, without_gaps(s).size());
    auto workspace = LcsWorkspace::create(longest, alphabet.index, alphabet.size, 0, 0);
    ASSERT_TRUE(workspace);
    for (std::size_t k = 0; k + 1 < sequences.size(); ++k) {
        const std::string a = without_gaps(sequences[k]), b = without_gaps(sequences[k + 1]);
        // The doubles are compared exactly, so both sides must round alike: 1 - 1/3 and 2/3 differ
        // in the last bit.
        const double expected =
            std::max(a.size(), b.size()) == 0
                ? 0.0
                : 1.0 - static_cast<double>(plain_lcs(a, b)) / static_cast<double>(std::max(a.size(), b.size()));
        auto d = workspace->distance_with_lengths(sequences[k], a.size(), sequences[k + 1], b.size());
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, expected) << "pair " << k;
    }
}

TEST(Guide, EqualDistancesKeepTheFirstParentAndIndex) {
    const std::vector<std::string> equidistant{"AAA", "CCC", "GGG"};
    // All three pairs lie at 1.0. A later parent at the same distance does not replace the first,
    // so 2 hangs on 0 and not on 1.
    auto edges = guide_edges(equidistant, kRoomy);
    ASSERT_TRUE(edges);
    EXPECT_EQ(*edges, (std::vector<MstEdge>{{1.0, 0, 1}, {1.0, 0, 2}}));
    EXPECT_EQ(single_linkage_guide(equidistant, kRoomy), (std::vector<Merge>{{0, 1}, {0, 2}}));

    // Prim adds 0->3, 3->2, 2->1, all at 0.5; sorting orders them by smaller,
    // then larger endpoint, whichever end was the parent.
    const std::vector<std::string> chain{"AB", "DE", "CD", "BC"};
    // Neighbours along AB, BC, CD, DE share one letter of two, distance 0.5; the other pairs share
    // none, distance 1.0.
    edges = guide_edges(chain, kRoomy);
    ASSERT_TRUE(edges);
    EXPECT_EQ(*edges, (std::vector<MstEdge>{{0.5, 0, 3}, {0.5, 2, 1}, {0.5, 3, 2}}));
    // The last edge joins 3 and 2, which by then belong to clusters 0 and 1, so the merge reads
    // {0, 1}.
    EXPECT_EQ(single_linkage_guide(chain, kRoomy), (std::vector<Merge>{{0, 3}, {1, 2}, {0, 1}}));
}

TEST(Guide, MergesReplaySortedEdgesUnderClusterLabels) {
    const std::vector<MstEdge> edges{{0.1, 2, 3}, {0.2, 0, 1}, {0.3, 1, 3}};
    // A cluster goes by its smallest member: the edge 1-3 finds 1 in cluster 0 and 3 in cluster 2.
    EXPECT_EQ(merges_from_mst(edges, 4), (std::vector<Merge>{{2, 3}, {0, 1}, {0, 2}}));
    // An edge inside one cluster merges nothing.
    const std::vector<MstEdge> looped{{0.1, 0, 1}, {0.2, 1, 0}, {0.3, 2, 1}};
    EXPECT_EQ(merges_from_mst(looped, 3), (std::vector<Merge>{{0, 1}, {0, 2}}));
}

TEST(Guide, EstimateIsCheckedBeforeTheWorkspace) {
    const std::vector<std::string> pair{"ACGT", "AGT"};  // W 1, sigma 4, n 2: 40 + 162 + 4 + 768
    // The limit is inclusive: an estimate equal to it passes.
    EXPECT_TRUE(single_linkage_guide(pair, 974));
    EXPECT_EQ(single_linkage_guide(pair, 973).error(), MsaError::memory_limit_exceeded(974, 973));
}

TEST(MsaError, MessagesAndDiagnostics) {
    struct Case {
        MsaError error;
        const char* message;
        std::uint16_t code;
        core::Severity severity;
    };
    // Two pairs of errors share a code, 5101 for bad options and 1903 for overflow, so only the
    // message tells them apart.
    const Case cases[] = {
        {MsaError::positive_gap_score(), "MSA affine-gap scores must be non-positive", 5101,
         core::Severity::Invalidating},
        {MsaError::zero_memory_limit(0), "MSA memory limit 0 must be at least one byte", 5101,
         core::Severity::Invalidating},
        {MsaError::dimension_overflow(), "MSA dimensions exceed the supported range", 1903, core::Severity::Breaking},
        {MsaError::score_overflow(), "MSA score exceeds the supported exact numeric range", 1903,
         core::Severity::Breaking},
        {MsaError::memory_limit_exceeded(1200, 1000), "MSA requires 1200 bytes, over the 1000 byte memory limit", 7001,
         core::Severity::Invalidating},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message(c.error), c.message);
        const core::Diagnostic diagnostic = to_diagnostic(c.error);
        EXPECT_EQ(diagnostic.code, core::Code::error(c.code));
        EXPECT_EQ(diagnostic.severity, c.severity) << c.message;
        EXPECT_EQ(diagnostic.message(), c.message);
        EXPECT_TRUE(diagnostic.context.empty());
        EXPECT_FALSE(diagnostic.span);
    }
    EXPECT_NE(to_diagnostic(MsaError::memory_limit_exceeded(1200, 1000)).to_string().find("KORVALIN-E7001"),
              std::string::npos);
}

// first_index lets a second profile carry on the numbering of the first. slots is set to the row
// count here, as it is for the large profiles below that go to align; those built only for
// sum_of_pairs leave it alone.
Profile rows_of(std::initializer_list<const char*> rows, std::uint64_t first_index = 0) {
    Profile profile;
    for (const char* row : rows) profile.rows.push_back({first_index++, row});
    profile.slots = profile.rows.size();
    return profile;
}

std::vector<std::string> bytes_of(const Profile& profile) {
    std::vector<std::string> rows;
    for (const auto& row : profile.rows) rows.push_back(row.bytes);
    return rows;
}

TEST(ProfileAlignment, TieBreaksAndEmptyProfiles) {
    struct Case {
        const char* name;
        Profile first;
        Profile second;
        Scoring scoring;
        std::vector<std::string> rows;
    };
    // Opening costs no more than extending, which lets alignments with different gap placement
    // tie.
    const Scoring flat{1, -1, -1, -1};
    // The first case scores A/A 1, C/- -2 and G/G 1, total 0; AG- and -AG reach only -2.
    const Case cases[] = {
        {"pairwise", Profile::singleton(0, "ACG"), Profile::singleton(1, "AG"), kScoring, {"ACG", "A-G"}},
        // AA/A- and AA/-A both score 0: the end cell's match wins the tie.
        {"match over gap", Profile::singleton(0, "AA"), Profile::singleton(1, "A"), flat, {"AA", "-A"}},
        // The trailing gap scores -1 extended or opened: it is traced as opened.
        {"open over extend", Profile::singleton(0, "AAB"), Profile::singleton(1, "A"), flat, {"AAB", "-A-"}},
        {"no columns first", Profile::singleton(0, ""), Profile::singleton(1, "ACG"), kScoring, {"---", "ACG"}},
        {"no columns second", rows_of({"AC", "A-"}), Profile::singleton(2, ""), kScoring, {"AC", "A-", "--"}},
        {"no columns", Profile::singleton(0, ""), Profile::singleton(1, ""), kScoring, {"", ""}},
        // Column C and column G of the first profile score alike against
        // {G, C}; the tie at (3, 2) goes to the match, so G pairs with it.
        {"profiles", rows_of({"AC-T", "A-GT"}), rows_of({"AGT", "ACT"}, 2), kScoring, {"AC-T", "A-GT", "A-GT", "A-CT"}},
    };
    for (const Case& c : cases) {
        auto aligned = align(c.first, c.second, c.scoring, kRoomy);
        ASSERT_TRUE(aligned) << c.name;
        EXPECT_EQ(bytes_of(*aligned), c.rows) << c.name;
        // The first profile's rows first, each keeping its input index.
        for (std::size_t k = 0; k < aligned->rows.size(); ++k) {
            const Profile& from = k < c.first.rows.size() ? c.first : c.second;
            const std::size_t at = k < c.first.rows.size() ? k : k - c.first.rows.size();
            EXPECT_EQ(aligned->rows[k].index, from.rows[at].index) << c.name;
        }
    }
}

TEST(ProfileAlignment, BestStatePrefersMatchThenSecondGap) {
    struct Case {
        std::int64_t match, gap_first, gap_second;
        int state;
    };
    // Expected states are 0 for match, 1 for gap_first and 2 for gap_second. Ties go to 0 first,
    // then to 2: scores 5, 6, 6 give 2, and 6, 6, 5 give 0.
    for (const Case& c : {Case{5, 5, 5, 0}, Case{5, 6, 5, 1}, Case{5, 6, 6, 2}, Case{5, 4, 6, 2}, Case{6, 6, 5, 0}}) {
        ScoreRows rows(1);
        rows.state[0][0] = c.match;
        rows.state[1][0] = c.gap_first;
        rows.state[2][0] = c.gap_second;
        EXPECT_EQ(best_state(rows, 0), std::make_pair(c.state, rows.state[c.state][0]));
    }
}

TEST(ProfileAlignment, AllGapColumnsWeighNothing) {
    const Profile profile = rows_of({"A-C", "A-G", "--G"});
    const auto stats = ColumnStats::build(profile.rows);
    ASSERT_TRUE(stats);
    // Column c owns the entries from offsets[c] up to, not including, offsets[c + 1]. Column 1 is
    // all gaps, so its range 1 to 1 is empty; column 2 owns C once and G twice.
    EXPECT_EQ(stats->offsets, (std::vector<std::uint32_t>{0, 1, 1, 3}));
    EXPECT_EQ(stats->symbols, (std::vector<std::uint8_t>{'A', 'C', 'G'}));
    EXPECT_EQ(stats->counts, (std::vector<std::uint32_t>{2, 1, 2}));
    EXPECT_EQ(stats->occupancy, (std::vector<std::uint32_t>{2, 0, 3}));
    const auto gaps = GapScores::build(stats->occupancy, 2, -3, -1);
    ASSERT_TRUE(gaps);
    // Each score is occupancy times 2 times the gap score: 2 * 2 * -3 = -12 for the first column,
    // and 0 for the column without residues.
    EXPECT_EQ(gaps->open, (std::vector<std::int64_t>{-12, 0, -18}));
    EXPECT_EQ(gaps->extend, (std::vector<std::int64_t>{-4, 0, -6}));
    // Against a singleton the empty column is a free gap: C and G pair with
    // the C and G of "ACG" whichever way the empty column falls.
    auto aligned = align(profile, Profile::singleton(3, "ACG"), kScoring, kRoomy);
    ASSERT_TRUE(aligned);
    EXPECT_EQ(without_gaps(aligned->rows[3].bytes), "ACG");
    EXPECT_EQ(aligned->rows[3].bytes.size(), 3u);
}

TEST(ProfileAlignment, MemoryLimitAtTheEstimate) {
    const Profile first = Profile::singleton(0, "ACGT"), second = Profile::singleton(1, "AGT");
    const auto peak = alignment_peak_bytes(first, second);
    ASSERT_TRUE(peak);
    EXPECT_EQ(*peak, 782u);
    EXPECT_TRUE(align(first, second, kScoring, *peak));
    EXPECT_EQ(align(first, second, kScoring, *peak - 1).error(), MsaError::memory_limit_exceeded(*peak, *peak - 1));
}

TEST(ProfileAlignment, ScoresNearSixtyFourBits) {
    // 60,000 x 60,000 residue pairs at a gain of 2^31 fit 64 bits once
    // (7.7e18), not twice along the diagonal.
    Profile tall;
    for (std::uint64_t k = 0; k < 60'000; ++k) tall.rows.push_back({k, std::string(2, 'A')});
    tall.slots = tall.rows.size();
    EXPECT_EQ(align(tall, tall, {INT32_MAX, -1, -1, -1}, kRoomy).error(), MsaError::score_overflow());
    // At 2^31 per pair the columns (1.9e18 each) still sum exactly, and the
    // gap columns fall below the floor: the checked sums align column on
    // column, as small scores do.
    Profile half = tall;
    half.rows.resize(30'000);
    half.slots = half.rows.size();
    const auto exact = align(half, half, {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN}, kRoomy);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->rows.size(), 60'000u);
    EXPECT_EQ(exact->columns(), 2u);
    // 70,000 * 70,000 * 2^31 is about 1.05e19, over the 9.22e18 that a signed 64-bit score can
    // hold.
    const std::vector<std::uint32_t> occupancy{70'000};
    EXPECT_EQ(GapScores::build(occupancy, 70'000, INT32_MIN, -1).error(), MsaError::score_overflow());
}

std::vector<std::string> msa(const std::vector<std::string>& sequences, std::uint64_t passes = 0,
                             std::uint64_t limit = kRoomy, Scoring scoring = kScoring) {
    // A refused run is recorded as a failure and yields no rows, so the tests that index the
    // result assert its size first.
    auto rows = progressive_msa(sequences, {scoring, passes, limit});
    EXPECT_TRUE(rows) << (rows ? "" : message(rows.error()));
    return rows ? *rows : std::vector<std::string>{};
}

TEST(ProgressiveMsa, OptionChecksPrecedeEverything) {
    const std::vector<std::string> none;
    EXPECT_EQ(progressive_msa(none, {kScoring, 0, 1}), std::vector<std::string>{});
    EXPECT_EQ(progressive_msa(none, {{1, -1, 1, -1}, 0, 1}).error(), MsaError::positive_gap_score());
    // The extension score and the limit are both bad here; the scores are checked first.
    EXPECT_EQ(progressive_msa(none, {{1, -1, -2, 1}, 0, 0}).error(), MsaError::positive_gap_score());
    EXPECT_EQ(progressive_msa(none, {kScoring, 0, 0}).error(), MsaError::zero_memory_limit(0));
}

TEST(ProgressiveMsa, ACancelledTokenStopsTheGuideAndEveryProfileAlignment) {
    core::CancellationToken token;
    const std::vector<std::string> family{"ACGTACGT", "ACGACGT", "ACGTCGT"};
    // The options hold the token's address, so cancelling later reaches them. The run before that
    // shows that the same input succeeds otherwise.
    MsaOptions options{kScoring, 1, kRoomy, &token};
    EXPECT_TRUE(progressive_msa(family, options));
    token.cancel();
    EXPECT_EQ(progressive_msa(family, options).error(), MsaError::cancelled());
    // Guide and profile alignment are also called directly: a full run ends at the first check
    // that sees the token, so it cannot show that both stages have one.
    EXPECT_EQ(single_linkage_guide(family, kRoomy, &token).error(), MsaError::cancelled());
    const Profile one = Profile::singleton(0, "ACGT");
    EXPECT_EQ(align(one, one, kScoring, kRoomy, &token).error(), MsaError::cancelled());
    EXPECT_EQ(message(MsaError::cancelled()), "execution cancelled");
    EXPECT_EQ(code(MsaError::cancelled()), 1904);
}

TEST(ProgressiveMsa, OneSequenceComesBackUnchanged) {
    // With nothing to align, gaps already in the input stay, and refinement passes change nothing.
    for (const std::uint64_t passes : {0, 3}) EXPECT_EQ(msa({"A-C-"}, passes), std::vector<std::string>{"A-C-"});
    const std::vector<std::string> long_one{std::string(100, 'W')};
    // A lone sequence is charged too: 100 residues need 132 bytes.
    EXPECT_EQ(progressive_msa(long_one, {kScoring, 2, 131}).error(), MsaError::memory_limit_exceeded(132, 131));
    EXPECT_EQ(progressive_msa(long_one, {kScoring, 2, 132}), long_one);
}

TEST(ProgressiveMsa, TwoSequencesAndTheirMemoryAccount) {
    const std::vector<std::string> pair{"ACGT", "AGT"};
    // Guide 974, starting profiles 87, the merge 16 + 782: the guide decides.
    EXPECT_EQ(progressive_msa(pair, {kScoring, 0, 974}), (std::vector<std::string>{"ACGT", "A-GT"}));
    EXPECT_EQ(progressive_msa(pair, {kScoring, 0, 973}).error(), MsaError::memory_limit_exceeded(974, 973));
    // Starting profiles, merge and refinement each checked at their own
    // figure once the guide fits.
    const std::vector<std::string> long_pair{std::string(300, 'A'), std::string(299, 'A')};
    const auto refused = progressive_msa(long_pair, {kScoring, 0, 1000});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, MsaError::Kind::MemoryLimitExceeded);
    EXPECT_GT(refused.error().required, 1000u);
}

TEST(ProgressiveMsa, RowsReturnInInputOrder) {
    // The guide merges 0 with 2 first, so the merged profile lists 0, 2, 1.
    const std::vector<std::string> sequences{"ACGT", "TTTT", "ACGA"};
    // Distances are 0.25 for 0 and 2, 0.75 for 0 and 1, and 1.0 for 1 and 2, which share no
    // letter.
    EXPECT_EQ(single_linkage_guide(sequences, kRoomy), (std::vector<Merge>{{0, 2}, {0, 1}}));
    const auto rows = msa(sequences);
    ASSERT_EQ(rows.size(), 3u);
    // Rows left in merge order would put ACGA at index 1 and fail here.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(without_gaps(rows[k]), sequences[k]);
}

// A seeded family of 200 related proteins of about 300 residues (point
// changes, deletions, insertions of one root): the alignment's sum of pairs
// and a hash of its rows are pinned, so any change in the fill, the guide or
// a tie rule shows.
TEST(ProgressiveMsa, SeededFamilyAlignmentIsPinned) {
    // The standard fixes the output of mt19937_64 but not that of the distributions, so letters
    // come from a plain remainder and the pinned figures do not depend on the standard library's
    // choice.
    std::mt19937_64 rng(64);
    constexpr std::string_view kAmino = "ARNDCQEGHILKMFPSTWYV";
    auto residue = [&] { return kAmino[rng() % kAmino.size()]; };
    std::string root;
    for (int k = 0; k < 300; ++k) root.push_back(residue());
    std::vector<std::string> family;
    for (int s = 0; s < 200; ++s) {
        std::string out;
        for (const char ch : root) {
            // Rolls 0 to 2 drop the residue, 3 to 14 redraw it, and 98 and 99 keep it and add one.
            // All draws come from one stream, so an extra call would change everything after it,
            // pins included.
            const std::uint64_t roll = rng() % 100;
            if (roll < 3) continue;
            out.push_back(roll < 15 ? residue() : ch);
            if (roll >= 98) out.push_back(residue());
        }
        family.push_back(std::move(out));
    }
    const auto rows = progressive_msa(family, {kScoring, 0, kRoomy});
    ASSERT_TRUE(rows);
    Profile profile;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the rows, each ended by a newline
    for (std::size_t k = 0; k < rows->size(); ++k) {
        EXPECT_EQ(without_gaps((*rows)[k]), family[k]);
        profile.rows.push_back({k, (*rows)[k]});
        // The newline keeps rows AB, C apart from A, BC, and the cast keeps bytes above 127 from
        // being sign-extended.
        for (const char ch : (*rows)[k] + "\n") hash = (hash ^ static_cast<std::uint8_t>(ch)) * 1099511628211ull;
    }
    EXPECT_EQ(profile.columns(), 430u);
    // When the hash fails, this score tells a better or worse alignment from another choice among
    // equals.
    EXPECT_EQ(*sum_of_pairs(profile, kScoring), 1777995);
    EXPECT_EQ(hash, 8712630582101564371ull);
    // Every score times 2^22 keeps every comparison: the 64-bit fill must give
    // the rows the 32-bit one gives at the plain scores.
    const std::vector<std::string> some(family.begin(), family.begin() + 40);
    constexpr std::int32_t kScale = 1 << 22;
    // A match now scores 4,194,304, so 300 matches in two row pairs make about 2.5e9, past the
    // 32-bit range.
    const Scoring scaled{kScoring.match_score * kScale, kScoring.mismatch_score * kScale, kScoring.gap_open * kScale,
                         kScoring.gap_extend * kScale};
    EXPECT_EQ(progressive_msa(some, {scaled, 0, kRoomy}), progressive_msa(some, {kScoring, 0, kRoomy}));
}

TEST(ProgressiveMsa, EmptyInputsBecomeGapRows) {
    // The two empty sequences are at distance 0.0 and merge first, into a profile without columns;
    // AC then adds two columns in which both get gaps.
    EXPECT_EQ(msa({"", "AC", ""}), (std::vector<std::string>{"--", "AC", "--"}));
    EXPECT_EQ(msa({"", ""}), (std::vector<std::string>{"", ""}));
}

// Related sequences: point changes, insertions and deletions of a root,
// with a stray "-" now and then.
std::vector<std::string> family(std::mt19937_64& random, std::size_t count, std::size_t length) {
    const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
    // n must be at least 1, as n - 1 would wrap. The distribution's results may differ between
    // standard libraries, which the refinement test allows for by checking properties, not
    // figures.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::string root(length, 'A');
    for (char& c : root) c = letters[pick(letters.size())];
    std::vector<std::string> sequences;
    for (std::size_t k = 0; k < count; ++k) {
        std::string s;
        for (const char c : root) {
            // Rolls 0 to 5 drop the residue, 6 to 19 redraw it, 97 and 98 add a letter, and 99
            // adds the stray gap.
            const std::size_t roll = pick(100);
            if (roll < 6) continue;
            s.push_back(roll < 20 ? letters[pick(letters.size())] : c);
            if (roll >= 97) s.push_back(roll == 99 ? '-' : letters[pick(letters.size())]);
        }
        sequences.push_back(std::move(s));
    }
    return sequences;
}

std::int64_t score_of(const std::vector<std::string>& rows) {
    Profile profile;
    for (std::size_t k = 0; k < rows.size(); ++k) profile.rows.push_back({k, rows[k]});
    return *sum_of_pairs(profile, kScoring);
}

TEST(ProgressiveMsa, RefinementKeepsEveryRowAndTakesOnlyStrictGains) {
    std::mt19937_64 random(640);
    bool improved = false;
    for (int trial = 0; trial < 12; ++trial) {
        const auto sequences = family(random, 3 + trial % 5, 10 + 4 * trial);
        const auto plain = msa(sequences, 0);
        for (const std::uint64_t passes : {1, 2}) {
            const auto refined = msa(sequences, passes);
            ASSERT_EQ(refined.size(), sequences.size());
            for (std::size_t k = 0; k < refined.size(); ++k) {
                EXPECT_EQ(refined[k].size(), refined[0].size());
                // Gaps are taken off both sides, since the input may hold stray ones.
                EXPECT_EQ(without_gaps(refined[k]), without_gaps(sequences[k]));
            }
            const std::int64_t before = score_of(plain), after = score_of(refined);
            EXPECT_GE(after, before);
            // A pass that finds nothing strictly better changes nothing.
            if (after == before) {
                EXPECT_EQ(refined, plain) << "trial " << trial;
            }
            improved = improved || after > before;
        }
    }
    // Without this, a refinement that never changed a row would pass the checks above.
    EXPECT_TRUE(improved);
}

TEST(SumOfPairs, OpensExtendsAndSkipsGapPairs) {
    // Rows 0/1: A/A match, -/C open, -/G extend, T/- opens in the other row,
    // -/- skipped, G/G match: 1 - 2 - 1 - 2 + 1 = -3.
    Profile profile;
    profile.rows = {{0, "A--T-G"}, {1, "ACG--G"}};
    EXPECT_EQ(*sum_of_pairs(profile, kScoring), -3);
    // Three rows make three pairs, so the -2 and -3 worked out below join the first -3 to give -8.
    profile.rows.push_back({2, "A---GG"});
    // 0/2: A/A 1, -/- , -/-, T/- open -2, -/G open -2, G/G 1 = -2.
    // 1/2: A/A 1, C/- open -2, G/- extend -1, -/-, -/G open -2, G/G 1 = -3.
    EXPECT_EQ(*sum_of_pairs(profile, kScoring), -8);
    EXPECT_EQ(*sum_of_pairs(Profile::singleton(0, "ACGT"), kScoring), 0);
}

}  // namespace
}  // namespace korvalin::seq

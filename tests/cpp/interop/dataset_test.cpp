/*
 * Checks how a dataset is read from JSON or built from entries, then filtered, batched and divided
 * into train, validation and test. Helpers build small datasets and reduce a split to three index
 * lists, so expectations are positions in the dataset and not copies of entries. The splitting
 * tests go from group placement and ratio cuts up to identity grouping, which rests on the real
 * aligner. Many refusals are compared by exact message or code, so rewording an error needs a
 * matching change here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interop/dataset/manifest.hpp"
#include "seq/align/api.hpp"
#include "seq/diagnostics.hpp"
#include "interop/dataset/splitting.hpp"

namespace korvalin::interop::dataset {
namespace {

using Indices = std::vector<std::uint64_t>;

// Gives the least that Dataset::create accepts: a non-blank id and an atom count above zero. Tests
// then change one field to reach the case they want.
ManifestEntry entry(std::string id) {
    ManifestEntry e;
    e.id = std::move(id);
    e.path = "a.cif";
    e.atom_count = 1;
    return e;
}

// Ids come from the position in the list, so equal sequences can sit side by side without being
// refused as duplicate identifiers. The create result is dereferenced at once, which relies on
// these entries being valid.
Dataset sequences(const std::vector<std::string>& texts) {
    std::vector<ManifestEntry> entries;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        entries.push_back(entry(std::to_string(i)));
        entries.back().sequence = texts[i];
    }
    return *Dataset::create(std::move(entries));
}

// With ratios 0.5, 0.5 and 0.0, a joined pair lands whole in train, while two separate sequences
// give 0 to train and 1 to validation. Index 0 of the result therefore tells whether the grouping
// joined them.
Partitions identity_split(const Dataset& d, double threshold) {
    auto s = split(d, SplitOptions{SplitStrategy{SplitStrategy::Kind::SequenceIdentity, threshold}, {0.5, 0.5, 0.0}});
    EXPECT_TRUE(s);
    return {s->train.selection(), s->validation.selection(), s->test.selection()};
}

TEST(Manifest, BothShapesAndEntryFormsReadAlike) {
    auto list = Dataset::from_json(R"([{"id": "a", "path": "x/a.cif", "atom_count": 10}, ["b", "p", 10]])", "data");
    // An unknown key such as "note" is accepted beside "entries", whereas an unknown key inside an
    // entry is refused in the next test.
    auto object = Dataset::from_json(
        R"({"note": 1, "entries": [{"id": "a", "path": "x/a.cif", "atom_count": 10}, ["b", "p", 10]]})", "data");
    ASSERT_TRUE(list);
    ASSERT_TRUE(object);
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ(list->at(0).path, object->at(0).path);
    // A relative path is joined to the base directory given as second argument; an absolute path
    // or an empty base leaves the path as written.
    EXPECT_EQ(list->at(0).path.native(), "data/x/a.cif");
    EXPECT_EQ(list->at(1).atom_count, 10u);
    EXPECT_FALSE(list->at(1).resolution);
    EXPECT_EQ(Dataset::from_json(R"([["a", "/abs/a.cif", 1]])", "data")->at(0).path.native(), "/abs/a.cif");
    EXPECT_EQ(Dataset::from_json(R"([["a", "x/a.cif", 1]])", "")->at(0).path.native(), "x/a.cif");
    // The optional fourth array element is the resolution, and an integer is accepted for it,
    // unlike a fraction such as 10.0 for the atom count.
    EXPECT_EQ(Dataset::from_json(R"([["a", "p", 1, 2]])", "")->at(0).resolution, 2.0f);
}

TEST(Manifest, RefusalsNameTheirCause) {
    const std::string prefix = "invalid dataset manifest JSON: ";
    // One cause each: a misspelt key in an entry, an atom count written as 10.0, an array entry
    // without its atom count, and a repeated "entries" key.
    for (const char* text : {R"([{"id": "a", "path": "p", "atom_count": 1, "metod": "x"}])", R"([["a", "p", 10.0]])",
                             R"([["a", "p"]])", R"({"entries": [], "entries": []})"}) {
        auto refused = Dataset::from_json(text, "");
        ASSERT_FALSE(refused) << text;
        EXPECT_TRUE(refused.error().message().starts_with(prefix)) << refused.error().message();
        EXPECT_EQ(refused.error().code(), 7101);
    }
    // Two hundred nested arrays must come back as an ordinary Json error value.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_EQ(Dataset::from_json(deep, "").error().kind, DatasetError::Kind::Json);
    // A complete value followed by more text is refused too, and the message gives the column.
    auto trailing = Dataset::from_json("[] x", "");
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().message().find("column"), std::string::npos);
    // An identifier made of spaces counts as empty.
    std::vector<ManifestEntry> blank{entry("   ")};
    EXPECT_EQ(Dataset::create(blank).error().message(), "invalid dataset entry at index 0: identifier is empty");
    // The entry has both a zero atom count and a negative resolution. The message names the atom
    // count, so the order of the checks is part of what is pinned.
    ManifestEntry twice = entry("a");
    twice.atom_count = 0;
    twice.resolution = -1.0f;
    EXPECT_EQ(Dataset::create({twice}).error().message(), "invalid dataset entry at index 0: atom count is zero");
    EXPECT_EQ(Dataset::create({entry("a"), entry("a")}).error().message(), "duplicate dataset identifier: a");
    // Identifiers are compared exactly: the trailing space makes a second, distinct id, so
    // trimming before the duplicate check would break this.
    EXPECT_TRUE(Dataset::create({entry("a"), entry("a ")}));
}

TEST(Manifest, DepositionDates) {
    // 2000 and 0000 are divisible by 400 and so have a 29 February; 1900 is divisible by 100 but
    // not by 400 and has none. The month also needs two digits, as "2024-1-01" shows.
    for (const char* good : {"2024-02-29", "2000-02-29", "0000-02-29"}) EXPECT_TRUE(valid_date(good)) << good;
    for (const char* bad : {"2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10", "2024-1-01", "2024-01-00"}) {
        EXPECT_FALSE(valid_date(bad)) << bad;
    }
}

TEST(Manifest, FilterAndBatches) {
    std::vector<ManifestEntry> entries;
    for (int i = 0; i < 7; ++i) entries.push_back(entry(std::to_string(i)));
    entries[0].atom_count = 100;
    entries[1].resolution = 2.0f;
    entries[2].resolution = 1.5f;
    const Dataset d = *Dataset::create(entries);
    // Seven entries in batches of three give sizes 3, 3 and 1; the short last batch is kept and
    // holds index 6.
    auto batches = d.batches(3);
    ASSERT_TRUE(batches);
    ASSERT_EQ(batches->size(), 3u);
    EXPECT_EQ((*batches)[2].selection(), Indices{6});
    EXPECT_EQ(d.batches(0).error().message(), "dataset batch size must be greater than zero");
    DatasetFilter below;
    // The bound is strict: 1.5 passes, 2.0 does not, and entries without a resolution are left
    // out.
    below.resolution_below = 2.0f;
    EXPECT_EQ(d.filter(below)->selection(), Indices{2});
    DatasetFilter bounds;
    // The maximum is exclusive, so the 100-atom entry drops out and the six one-atom entries
    // remain. With the minimum also 100 no count could match, and that is an error instead of an
    // empty dataset.
    bounds.maximum_atoms = 100;
    EXPECT_EQ(d.filter(bounds)->size(), 6u);
    bounds.minimum_atoms = 100;
    EXPECT_EQ(d.filter(bounds).error().message(), "invalid dataset filter");
    // A subset keeps the order of the indices it was given, so position 0 holds the entry with id
    // "2".
    EXPECT_EQ(d.subset({2, 0}).at(0).id, "2");
}

TEST(Splitting, RandomShuffleIsFixedBySeed) {
    std::vector<ManifestEntry> entries;
    for (int i = 0; i < 5; ++i) entries.push_back(entry(std::to_string(i)));
    const Dataset d = *Dataset::create(entries);
    auto s = split(d, SplitOptions{*SplitStrategy::from_parts("random", std::nullopt, 0), {0.6, 0.2, 0.2}});
    ASSERT_TRUE(s);
    // Ratios 0.6, 0.2 and 0.2 of five entries give 3, 1 and 1, cut from the shuffled order 2, 3,
    // 1, 4, 0. Changing the generator, its seeding or the shuffle would give users other splits
    // for the same seed.
    EXPECT_EQ(s->train.selection(), (Indices{2, 3, 1}));
    EXPECT_EQ(s->validation.selection(), Indices{4});
    EXPECT_EQ(s->test.selection(), Indices{0});
    EXPECT_EQ(s->warnings.size(), 1u);
}

TEST(Splitting, GroupsAndCuts) {
    std::vector<std::vector<std::uint64_t>> groups{{0, 1}, {2, 3, 4}, {5, 6, 7, 8, 9}};
    // Larger groups are placed first: five rows go to train, three to validation, two to test.
    // Groups are not broken up, so validation receives 3 rows although its share of 10 is 1.
    auto placed = assign_groups(groups, {0.8, 0.1, 0.1});
    EXPECT_EQ(placed[0], (Indices{5, 6, 7, 8, 9}));
    EXPECT_EQ(placed[1], (Indices{2, 3, 4}));
    EXPECT_EQ(placed[2], (Indices{0, 1}));
    std::vector<std::vector<std::uint64_t>> singles;
    for (std::uint64_t i = 0; i < 10; ++i) singles.push_back({i});
    // Groups of equal size are taken in input order. The first three go one to each part, and the
    // other seven go to train, which ends with its 8 of 10.
    auto spread = assign_groups(singles, {0.8, 0.1, 0.1});
    EXPECT_EQ(spread[0], (Indices{0, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(spread[1], Indices{1});
    EXPECT_EQ(spread[2], Indices{2});
    struct Cut {
        std::size_t n;
        double train, validation;
        std::size_t a, b, c;
    };
    // Train and validation counts are each rounded to the nearest whole number, and test takes the
    // rest. For 7 rows, 4.2 gives 4, 1.4 gives 1, and 2 remain; rounding the running total 5.6 to
    // 6 would give validation 2 instead.
    for (const Cut& cut : {Cut{10, 0.8, 0.1, 8, 1, 1}, Cut{5, 0.7, 0.15, 4, 1, 0}, Cut{7, 0.6, 0.2, 4, 1, 2},
                           Cut{1, 0.8, 0.1, 1, 0, 0}}) {
        Indices order(cut.n);
        auto parts = slice_by_ratios(order, cut.train, cut.validation);
        EXPECT_EQ(parts[0].size(), cut.a);
        EXPECT_EQ(parts[1].size(), cut.b);
        EXPECT_EQ(parts[2].size(), cut.c);
    }
}

TEST(Splitting, StrategyWordsAndMissingFields) {
    // The underscore spelling is accepted although the error text lists hyphenated words. Case
    // matters: "Random" is refused.
    EXPECT_TRUE(SplitStrategy::from_parts("structural_cluster", std::nullopt, std::nullopt));
    EXPECT_EQ(SplitStrategy::from_parts("Random", std::nullopt, 1).error().expected,
              "sequence-identity, structural-cluster, temporal, random");
    // A known word with the wrong companions gets its own expectation text, not the list of
    // strategies.
    EXPECT_EQ(SplitStrategy::from_parts("random", 0.5, std::nullopt).error().message(),
              "invalid policy value for strategy: random (expected random with a seed and no threshold)");
    const Dataset d = *Dataset::create({entry("x")});
    auto temporal = split(d, SplitOptions{SplitStrategy{SplitStrategy::Kind::Temporal}, {0.8, 0.1, 0.1}});
    EXPECT_EQ(temporal.error().message(), "entry x lacks deposition_date required by the split strategy");
    // No sequence was set on this entry either, yet the error concerns the threshold 1.5.
    auto threshold = split(d, SplitOptions{SplitStrategy{SplitStrategy::Kind::SequenceIdentity, 1.5}, {0.8, 0.1, 0.1}});
    EXPECT_EQ(threshold.error().message(), "sequence identity threshold must be between zero and one");
    EXPECT_EQ(threshold.error().code(), 5101);
}

TEST(Splitting, SequenceIdentityJoinsOnlyWhatEveryOptimumJoins) {
    // Byte-identical sequences join at any threshold.
    EXPECT_EQ(identity_split(sequences({"ACDEFGHIK", "MNPQRSTVW", "ACDEFGHIK"}), 1.0)[0], (Indices{0, 2}));
    // Threshold 0 joins everything into one group, which goes to train.
    EXPECT_EQ(identity_split(sequences({"AAAA", "CCCC", "DDDD"}), 0.0)[0], (Indices{0, 1, 2}));
    // No shared letter: identity 0 keeps them apart above 0.
    auto apart = identity_split(sequences({"AAAA", "CCCC"}), 0.1);
    EXPECT_EQ(apart[0], Indices{0});
    EXPECT_EQ(apart[1], Indices{1});
    // One substitution in nine: 8/9.
    const auto one_off = sequences({"ACDEFGHIK", "ACDEFGHIW"});
    // 8/9 is about 0.889, which lies between the two thresholds: the pair joins at 0.85 and stays
    // apart at 0.9.
    EXPECT_EQ(identity_split(one_off, 0.85)[0], (Indices{0, 1}));
    EXPECT_EQ(identity_split(one_off, 0.9)[0], Indices{0});
}

TEST(Splitting, SequenceIdentityOnTheRealAligner) {
    // One optimum: A, C against a gap, G, T. Three matches over four
    // columns: the gap column counts.
    const auto gapped = seq::global("ACGT", "AGT", seq::Scoring{1, -1, -2, -1});
    ASSERT_TRUE(gapped);
    // Each column pairs an index in the first sequence with one in the second, and nullopt marks
    // the gap. The columns are pinned first because the identity below is computed from them.
    EXPECT_EQ(gapped->columns, (std::vector<seq::Column>{{0, 0}, {1, std::nullopt}, {2, 1}, {3, 2}}));
    EXPECT_DOUBLE_EQ(global_identity("ACGT", "AGT", gapped->columns), 0.75);
    // The threshold is inclusive: an identity of exactly 0.75 joins at 0.75 and not at 0.8.
    EXPECT_EQ(identity_split(sequences({"ACGT", "AGT"}), 0.75)[0], (Indices{0, 1}));
    EXPECT_EQ(identity_split(sequences({"ACGT", "AGT"}), 0.8)[0], Indices{0});
    // One residue against twelve is 1/12, not "identical".
    const auto lone = identity_split(sequences({"ACDEFGHIKLMN", "G"}), 0.5);
    EXPECT_EQ(lone[0], Indices{0});
    EXPECT_EQ(lone[1], Indices{1});
    // Four pairs, unequal as bytes, equal once folded.
    EXPECT_EQ(identity_split(sequences({"ACGT", "acgt"}), 1.0)[0], (Indices{0, 1}));
    // One T pair in four: identity 0.25.
    EXPECT_EQ(identity_split(sequences({"ACGT", "TTTT"}), 0.25)[0], (Indices{0, 1}));
    const auto apart = identity_split(sequences({"ACGT", "TTTT"}), 0.3);
    EXPECT_EQ(apart[0], Indices{0});
    EXPECT_EQ(apart[1], Indices{1});
}

// The dataset error keeps the aligner's error and passes on its message and diagnostic unchanged.
TEST(Splitting, AlignmentFailureCarriesTheAlignerError) {
    for (const seq::AlignError error : {seq::AlignError::OutOfRange, seq::AlignError::NoCompletePath}) {
        const DatasetError failed = DatasetError::alignment_failed(error);
        EXPECT_EQ(failed.kind, DatasetError::Kind::AlignmentFailed);
        EXPECT_EQ(failed.alignment, error);
        EXPECT_EQ(failed.message(), seq::message(error));
        EXPECT_EQ(failed.to_diagnostic(), seq::to_diagnostic(error));
    }
    // The code follows the wrapped aligner error, so one dataset error kind can report different
    // codes.
    EXPECT_EQ(DatasetError::alignment_failed(seq::AlignError::OutOfRange).code(), 1903);
    EXPECT_EQ(DatasetError::alignment_failed(seq::AlignError::NoCompletePath).code(), 5105);
}

}  // namespace
}  // namespace korvalin::interop::dataset

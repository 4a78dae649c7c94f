/*
 * Runs the clustering functions on small distance matrices whose answers can be worked out by
 * hand. Points passed through on_line supply flat row-by-row n × n matrices whose distances are
 * the gaps between the points; other matrices are written out entry by entry. A successful
 * clustering gives labels, members and medoids that refer to the same items by index, while a
 * refused input gives an error whose kind or message is compared. The validator and both
 * clustering functions must report the same matrix faults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "traj/ensembles/clustering.hpp"

#include "ensemble_fixture.hpp"

namespace korvalin::traj {
namespace {

using testing::on_line;

using Kind = EnsembleGeometryError::Kind;
using Members = std::vector<std::vector<std::uint64_t>>;
using Labels = std::vector<std::optional<std::uint64_t>>;

TEST(Clustering, AgglomerativeLinkages) {
    const auto line = on_line({0, 1, 2.5, 4});
    const struct {
        Linkage linkage;
        Members members;
    } cases[] = {
        {Linkage::Single, {{0, 1, 2}, {3}}},
        {Linkage::Complete, {{0, 1}, {2, 3}}},
        {Linkage::Average, {{0, 1}, {2, 3}}},
    };
    for (const auto& c : cases) {
        const auto clustering = agglomerative_clustering(line, 4, 2, c.linkage);
        ASSERT_TRUE(clustering.has_value()) << debug_name(c.linkage);
        EXPECT_EQ(clustering->members, c.members) << debug_name(c.linkage);
    }
    // Within {0, 1, 2} the distance totals are 3.5, 2.5 and 4, which makes item 1 the medoid.
    // Medoids are item indices, not positions inside the cluster.
    const auto single = *agglomerative_clustering(line, 4, 2, Linkage::Single);
    EXPECT_EQ(single.labels, (Labels{0, 0, 0, 1}));
    EXPECT_EQ(single.medoids, (std::vector<std::uint64_t>{1, 3}));

    // d(0,1) = d(2,3) = 1, every other pair 5: the smaller slots merge first.
    const std::vector<double> pairs = {0, 1, 5, 5, 1, 0, 5, 5, 5, 5, 0, 1, 5, 5, 1, 0};
    // Three clusters from four items allow one merge only, so the result shows which of the two
    // tied pairs was taken.
    for (Linkage linkage : {Linkage::Single, Linkage::Complete, Linkage::Average}) {
        EXPECT_EQ(agglomerative_clustering(pairs, 4, 3, linkage)->members, (Members{{0, 1}, {2}, {3}}));
    }
    // Both ends of the permitted range: as many clusters as items means no merge, and one cluster
    // means merging to the end.
    EXPECT_EQ(agglomerative_clustering(line, 4, 4, Linkage::Average)->members, (Members{{0}, {1}, {2}, {3}}));
    EXPECT_EQ(agglomerative_clustering(line, 4, 1, Linkage::Average)->members, (Members{{0, 1, 2, 3}}));
    EXPECT_EQ(agglomerative_clustering(line, 4, 0, Linkage::Single).error().kind, Kind::ClusterCount);
    EXPECT_EQ(agglomerative_clustering(line, 4, 5, Linkage::Single).error().message(),
              "clusters is 5: it must be between 1 and the item count 4");
}

TEST(Clustering, Dbscan) {
    const auto line = on_line({0, 1, 2, 10, 20, 21});
    // An item counts towards its own minimum and a distance equal to epsilon is within reach:
    // items 4 and 5, exactly 1 apart, have two points each and form a cluster. Item 3 has only
    // itself and is noise, an empty label. The medoid totals of 4 and 5 are equal, so the smaller
    // index is kept.
    const auto clustering = dbscan_clustering(line, 6, 2, 1.0);
    ASSERT_TRUE(clustering.has_value());
    EXPECT_EQ(clustering->labels, (Labels{0, 0, 0, std::nullopt, 1, 1}));
    EXPECT_EQ(clustering->members, (Members{{0, 1, 2}, {4, 5}}));
    EXPECT_EQ(clustering->medoids, (std::vector<std::uint64_t>{1, 4}));

    // Minimum 1: every item a core point, no noise.
    EXPECT_EQ(dbscan_clustering(line, 6, 1, 1.0)->members, (Members{{0, 1, 2}, {3}, {4, 5}}));
    // Epsilon 0: only identical items cluster.
    const auto twins = on_line({0, 0, 3});
    const auto exact = dbscan_clustering(twins, 3, 2, 0.0);
    EXPECT_EQ(exact->labels, (Labels{0, 0, std::nullopt}));
    // Item 3 is a border item within reach of a core point of each cluster
    // ({0, 1, 2} and {4, 5, 6}): it keeps the earlier cluster.
    std::vector<double> border(49, 5.0);
    // Writes both mirrored entries, because a matrix that is not symmetric would be refused before
    // any clustering.
    auto set = [&](std::size_t i, std::size_t j, double d) { border[i * 7 + j] = border[j * 7 + i] = d; };
    for (std::size_t i = 0; i < 7; ++i) set(i, i, 0.0);
    for (std::size_t first : {0, 4}) {
        set(first, first + 1, 0.5);
        set(first, first + 2, 0.5);
        set(first + 1, first + 2, 0.5);
    }
    set(0, 3, 1.0);
    set(3, 4, 1.0);
    // With a minimum of 4, only items 0 and 4 are core points: each reaches its two companions,
    // item 3 and itself. Item 3 reaches just 0, 4 and itself, so it cannot join the two clusters
    // together.
    EXPECT_EQ(dbscan_clustering(border, 7, 4, 1.0)->labels, (Labels{0, 0, 0, 0, 1, 1, 1}));

    for (double epsilon : {-1.0, std::nan(""), double{INFINITY}}) {
        EXPECT_EQ(dbscan_clustering(line, 6, 2, epsilon).error().kind, Kind::InvalidEpsilon);
    }
    EXPECT_EQ(dbscan_clustering(line, 6, 0, 1.0).error().message(), "minimum_points must be at least 1");
    EXPECT_EQ(dbscan_clustering(line, 6, 2, -1.0).error().message(),
              "epsilon is -1: it must be finite and not negative");
}

// Symmetry is exact, with no tolerance, and even 0.0 opposite -0.0 counts as a difference. In the
// empty case one cluster is also out of range for zero items, yet the matrix fault is the one
// reported.
TEST(Clustering, MatrixValidation) {
    const struct {
        const char* name;
        std::vector<double> values;
        std::uint64_t n;
        Kind kind;
    } cases[] = {
        {"asymmetric", {0, 1, 1.0000001, 0}, 2, Kind::AsymmetricDistances},
        {"plus zero against minus zero", {0, 0.0, -0.0, 0}, 2, Kind::AsymmetricDistances},
        {"negative", {0, -1, -1, 0}, 2, Kind::InvalidDistance},
        {"NaN diagonal", {std::nan(""), 1, 1, 0}, 2, Kind::InvalidDistance},
        {"not square", {0, 1, 1}, 2, Kind::DimensionMismatch},
        {"empty", {}, 0, Kind::DimensionMismatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate_distance_matrix(c.values, c.n).error().kind, c.kind) << c.name;
        EXPECT_EQ(dbscan_clustering(c.values, c.n, 1, 1.0).error().kind, c.kind) << c.name;
        EXPECT_EQ(agglomerative_clustering(c.values, c.n, 1, Linkage::Single).error().kind, c.kind) << c.name;
    }
    // Each refusal names what it found: the first bad entry, the pair that
    // differs most across the diagonal (as float32 RMSD matrices do).
    const std::vector<double> skewed = {0, 1, 2, 1.00005, 0, 3, 2, 3.0001, 0};
    // Entries (0, 1) and (1, 0) come first but differ by only 0.00005, so the later pair is named.
    EXPECT_EQ(validate_distance_matrix(skewed, 3).error().message(),
              "the distance matrix is not symmetric: entries (1, 2) and (2, 1) differ by 0.00010000000000021103, the "
              "largest difference across the diagonal; symmetrise it, for example (d + d.T) / 2");
    // The NaN sits opposite a 1, and the invalid entry is reported rather than the asymmetry.
    EXPECT_EQ(validate_distance_matrix(std::vector<double>{0, 1, std::nan(""), 0}, 2).error().message(),
              "distance (1, 0) is NaN: distances must be finite and not negative");
    EXPECT_EQ(agglomerative_clustering(skewed, 3, 1, Linkage::Single).error().kind, Kind::AsymmetricDistances);
    // A non-zero diagonal and -0 on the diagonal are allowed.
    EXPECT_TRUE(validate_distance_matrix(std::vector<double>{0.5, 1, 1, -0.0}, 2).has_value());
}

TEST(Clustering, Medoids) {
    const auto line = on_line({0, 1, 2, 10, 20});
    // The totals are 3, 2 and 3, so the middle item wins.
    EXPECT_EQ(*medoid_validated(line, 5, std::vector<std::uint64_t>{0, 1, 2}), 1u);
    // Equal totals: the smaller item index, not the first listed.
    EXPECT_EQ(*medoid_validated(line, 5, std::vector<std::uint64_t>{4, 2}), 2u);
    EXPECT_EQ(medoid_validated(line, 5, std::vector<std::uint64_t>{}).error().message(),
              "members must list at least one item");
    EXPECT_EQ(medoid_validated(line, 5, std::vector<std::uint64_t>{5}).error().message(),
              "member 5 is outside the 5 items of the matrix");
    // A member listed twice counts twice.
    EXPECT_EQ(*medoid_validated(line, 5, std::vector<std::uint64_t>{0, 3, 3}), 3u);
}

// Words match by exact case. The refused word is quoted with its quotes and line breaks escaped,
// so the message stays on one line.
TEST(Clustering, LinkageWords) {
    EXPECT_EQ(*parse_linkage("single"), Linkage::Single);
    EXPECT_EQ(*parse_linkage("complete"), Linkage::Complete);
    EXPECT_EQ(*parse_linkage("average"), Linkage::Average);
    const auto capital = parse_linkage("Single");
    EXPECT_EQ(capital.error().message(), "\"Single\" is not a linkage; the choices are single, complete and average");
    EXPECT_EQ(capital.error().to_diagnostic().code, core::Code::error(5101));
    EXPECT_FALSE(parse_linkage("upgma").has_value());
    EXPECT_EQ(parse_linkage("a\"b\n").error().message(),
              "\"a\\\"b\\n\" is not a linkage; the choices are single, complete and average");
}

}  // namespace
}  // namespace korvalin::traj

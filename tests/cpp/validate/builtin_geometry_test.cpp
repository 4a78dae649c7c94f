// Bond and angle z-scores against a geometry target table.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "chem/table_fixture.hpp"
#include "validate/builtin/geometry_scoring.hpp"
#include "validate/builtin/reference_tables.hpp"
#include "validate_fixture.hpp"

namespace korvalin::validate::builtin {
namespace {

using validate::testing::context_with;
using validate::testing::Molecule;

const std::string kHead = "name: geo\nversion: 7\nsource: invented\nlicence: MIT\n";

// Scores with a table of the rows (tab-separated, one per line), over a
// private store.
struct Scoring {
    chem::testing::TempDir dir;
    std::shared_ptr<chem::TableStore> store = chem::TableStore::with_data_dir(dir.str());

    std::expected<GeometryScores, BuiltinError> run(const core::Structure& structure, const std::string& rows,
                                                    double cutoff = 4.0, std::size_t workers = 1) {
        store->insert_table<GeometryTargets>("geo", kHead + rows);
        ReferenceSet refs = ReferenceSet::over(store);
        refs.geometry = ReferenceRequest::text("geo");
        return geometry_scores(Layout(structure), refs, context_with(workers), cutoff);
    }

    GeometryScores scores(const core::Structure& structure, const std::string& rows, double cutoff = 4.0,
                          std::size_t workers = 1) {
        auto result = run(structure, rows, cutoff, workers);
        EXPECT_TRUE(result) << result.error().message();
        return result ? std::move(*result) : GeometryScores{};
    }
};

// One chain; residue i has N, CA, C (atoms 3i, 3i + 1, 3i + 2 when no PRO
// comes before it) with N-CA 1.5, CA-C 1.0 and the next N `gap` from C, every
// angle N-CA-C, CA-C-N and C-N-CA a right angle. PRO also has CB, at a
// right angle to N-CA.
core::Structure geometry_peptide(std::initializer_list<const char*> names, float gap = 1.0f) {
    Molecule m;
    m.chain();
    core::Vec3f at{0, 0, 0};
    for (const char* name : names) {
        m.residue(name);
        m.atom("N", "N", at);
        m.atom("CA", "C", core::Vec3f{at[0] + 1.5f, at[1], at[2]});
        m.atom("C", "C", core::Vec3f{at[0] + 1.5f, at[1] + 1, at[2]});
        if (std::string_view(name) == "PRO") m.atom("CB", "C", core::Vec3f{at[0] + 1.5f, at[1], at[2] - 1});
        at = core::Vec3f{at[0] + 1.5f, at[1] + 1, at[2] + gap};
    }
    return m.finish();
}

TEST(GeometryScores, CutoffIsStrict) {
    Scoring s;
    // N-CA is 1.5: z 4.0 exactly, then z -4.0001.
    const auto scores =
        s.scores(geometry_peptide({"ALA"}), "bond\tALA\tN-CA\t0.5\t0.25\nbond\tALA\tN-CA\t2.500025\t0.25\n");
    ASSERT_EQ(scores.outliers.size(), 1u);
    const GeometryOutlier& o = scores.outliers[0];
    EXPECT_EQ(o.residue, 0u);
    EXPECT_EQ(o.atoms, (std::array<std::uint32_t, 3>{0, 1, kNoAtom}));
    EXPECT_FLOAT_EQ(o.observed, 1.5f);
    EXPECT_FLOAT_EQ(o.expected, 2.500025f);
    EXPECT_NEAR(o.z, -4.0001f, 1e-5);
    EXPECT_EQ(scores.bond_count, 2u);
    EXPECT_NEAR(scores.bond_rmsz, std::sqrt((16.0 + 4.0001 * 4.0001) / 2), 1e-9);
    // The worst bond z is the larger magnitude, sign kept.
    EXPECT_NEAR(scores.worst_bond_z[0], -4.0001f, 1e-5);
    EXPECT_TRUE(std::isnan(scores.worst_angle_z[0]));
    EXPECT_TRUE(std::isnan(scores.angle_rmsz));
    EXPECT_EQ(scores.tables,
              (std::vector<chem::TableIdentity>{chem::TableIdentity::supplied("geo", "7", "invented", "MIT")}));
}

TEST(GeometryScores, WorstZKeepsTheFirstOfEqualMagnitudesAndZeroIsNaN) {
    Scoring s;
    // N-CA 1.5 gives z 3, CA-C 1.0 gives z -3; in GLY, N-CA at its mean.
    const std::string rows =
        "bond\tALA\tN-CA\t0.75\t0.25\nbond\tALA\tCA-C\t1.75\t0.25\n"
        "bond\tSER\tCA-C\t1.75\t0.25\nbond\tSER\tN-CA\t0.75\t0.25\n"
        "bond\tGLY\tN-CA\t1.5\t0.1\n";
    const auto scores = s.scores(geometry_peptide({"ALA", "SER", "GLY"}, 5.0f), rows);
    ASSERT_EQ(scores.worst_bond_z.size(), 3u);
    EXPECT_EQ(scores.worst_bond_z[0], 3.0f);
    EXPECT_EQ(scores.worst_bond_z[1], -3.0f);
    EXPECT_TRUE(std::isnan(scores.worst_bond_z[2]));
    EXPECT_EQ(scores.bond_count, 5u);
    EXPECT_NEAR(scores.bond_rmsz, std::sqrt(36.0 / 5), 1e-12);
    EXPECT_TRUE(scores.outliers.empty());
}

TEST(GeometryScores, LinkTargetsTakeTheAtomsBeforeNFromThePreviousResidue) {
    Scoring s;
    const std::string rows =
        "link\t*\tCA-C-N\t80\t1\n"
        "link\t*\tC-N-CA\t100\t1\n"
        "link\t*\tC-N\t1.5\t0.25\n"
        "link\tPRO\tC-N\t2.0\t0.5\n"
        "link\tPRO\tN-CA-CB\t110\t1\n";
    // Atoms: ALA 0-2, PRO 3-6 (N, CA, C, CB), ALA 7-9.
    const auto scores = s.scores(geometry_peptide({"ALA", "PRO", "ALA"}), rows, 1.0);
    // Residue 0 is not linked; residues 1 and 2 score the three generic link
    // targets each, PRO's own N-CA-CB never.
    EXPECT_EQ(scores.angle_count, 4u);
    EXPECT_EQ(scores.bond_count, 2u);
    struct Term {
        std::uint32_t residue;
        std::array<std::uint32_t, 3> atoms;
        float expected;
        float z;
        bool operator==(const Term&) const = default;
    };
    std::vector<Term> terms;
    for (const GeometryOutlier& o : scores.outliers) terms.push_back({o.residue, o.atoms, o.expected, o.z});
    const std::vector<Term> want{
        {1, {1, 2, 3}, 80, 10}, {1, {2, 3, 4}, 100, -10}, {1, {2, 3, kNoAtom}, 2.0f, -2},  // PRO's own C-N row
        {2, {4, 5, 7}, 80, 10}, {2, {5, 7, 8}, 100, -10}, {2, {5, 7, kNoAtom}, 1.5f, -2},  // the generic one
    };
    EXPECT_EQ(terms, want);
    EXPECT_TRUE(std::isnan(scores.worst_bond_z[0]));
    EXPECT_EQ(scores.worst_angle_z[1], 10.0f);
    EXPECT_EQ(scores.worst_bond_z[2], -2.0f);
}

TEST(GeometryScores, BreaksAndChainsDisableLinks) {
    Scoring s;
    const std::string rows = "link\t*\tC-N\t1.0\t0.25\nbond\tALA\tN-CA\t1.5\t0.1\n";
    // C-N 2.0 is linked; 2.0001 is not.
    EXPECT_EQ(s.scores(geometry_peptide({"ALA", "ALA"}, 2.0f), rows).bond_count, 3u);
    const auto broken = s.scores(geometry_peptide({"ALA", "ALA"}, 2.0001f), rows);
    EXPECT_EQ(broken.bond_count, 2u);
    // A residue without targets that is not linked contributes nothing.
    const auto other = s.scores(geometry_peptide({"HOH"}), rows);
    EXPECT_EQ(other.bond_count, 0u);
    EXPECT_TRUE(std::isnan(other.worst_bond_z[0]));
    EXPECT_TRUE(std::isnan(other.bond_rmsz));

    // Consecutive residues of different chains are never linked.
    Molecule m;
    m.chain().residue("ALA").atom("C", "C", core::Vec3f{0, 0, 0});
    m.chain().residue("ALA").atom("N", "N", core::Vec3f{1, 0, 0});
    EXPECT_EQ(s.scores(m.finish(), rows).bond_count, 0u);
}

TEST(GeometryScores, DegenerateAndMissingPositions) {
    Scoring s;
    Molecule m;
    m.chain().residue("LIG");
    m.atom("A", "C", core::Vec3f{1, 1, 1}).atom("B", "C", core::Vec3f{1, 1, 1}).atom("C", "C", core::Vec3f{2, 1, 1});
    m.atom("D", "C", std::nullopt);
    const std::string rows =
        "bond\tLIG\tA-B\t1.5\t0.5\n"   // length 0: z -3, counted
        "angle\tLIG\tA-B-C\t90\t1\n"   // zero-length arm: skipped
        "angle\tLIG\tC-A-B\t90\t1\n"   // skipped too
        "bond\tLIG\tA-X\t1\t1\n"       // missing atom: skipped
        "bond\tLIG\tC-D\t1\t1\n"       // NaN position: counted, NaN
        "angle\tLIG\tA-C-D\t90\t1\n";  // NaN: counted
    const auto scores = s.scores(m.finish(), rows, 2.0);
    EXPECT_EQ(scores.bond_count, 2u);
    EXPECT_EQ(scores.angle_count, 1u);
    EXPECT_EQ(scores.worst_bond_z[0], -3.0f);
    EXPECT_TRUE(std::isnan(scores.worst_angle_z[0]));
    EXPECT_TRUE(std::isnan(scores.bond_rmsz));
    EXPECT_TRUE(std::isnan(scores.angle_rmsz));
    ASSERT_EQ(scores.outliers.size(), 1u);
    EXPECT_EQ(scores.outliers[0].atoms, (std::array<std::uint32_t, 3>{0, 1, kNoAtom}));
    EXPECT_EQ(scores.outliers[0].observed, 0.0f);
}

TEST(GeometryScores, AnglesInDegreesWithThreeAtomIndices) {
    Scoring s;
    // N-CA-C is 90 degrees in every residue of `peptide`.
    const auto scores = s.scores(geometry_peptide({"ALA", "ALA"}), "angle\tALA\tN-CA-C\t110\t2\n");
    ASSERT_EQ(scores.outliers.size(), 2u);
    EXPECT_EQ(scores.outliers[1].residue, 1u);
    EXPECT_EQ(scores.outliers[1].atoms, (std::array<std::uint32_t, 3>{3, 4, 5}));
    EXPECT_NEAR(scores.outliers[1].observed, 90.0f, 1e-5);
    EXPECT_NEAR(scores.outliers[1].z, -10.0f, 1e-5);
    EXPECT_NEAR(scores.angle_rmsz, 10.0, 1e-6);
}

TEST(GeometryScores, EmptyLayoutAndMissingTable) {
    Scoring s;
    const auto empty = s.scores(core::Structure(), "bond\tALA\tN-CA\t1.5\t0.1\n");
    EXPECT_TRUE(empty.worst_bond_z.empty());
    EXPECT_TRUE(empty.outliers.empty());
    EXPECT_EQ(empty.bond_count + empty.angle_count, 0u);
    EXPECT_TRUE(std::isnan(empty.bond_rmsz) && std::isnan(empty.angle_rmsz));
    EXPECT_EQ(empty.tables.size(), 1u);

    // No geometry table in the profile: the table error, nothing scored.
    ReferenceSet refs = ReferenceSet::over(s.store);
    const auto missing = geometry_scores(Layout(geometry_peptide({"ALA"})), refs, context_with(1), 4.0);
    ASSERT_FALSE(missing);
    ASSERT_NE(missing.error().as<chem::TableError>(), nullptr);
    EXPECT_EQ(missing.error().code(), core::Code::error(7102));
    // A malformed table is the table error too.
    const auto malformed = s.run(geometry_peptide({"ALA"}), "bond\tALA\tN-CA\t1.5\t0\n");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().code(), core::Code::error(2201));
}

TEST(GeometryScores, SameResultOnAnyNumberOfWorkers) {
    Scoring s;
    // 700 residues (three windows), with z varying per residue.
    Molecule m;
    m.chain();
    for (int i = 0; i < 700; ++i) {
        const float x = 3.0f * static_cast<float>(i);
        const float stretch = 0.01f * static_cast<float>(i % 37);
        m.residue(i % 5 == 0 ? "GLY" : "ALA");
        m.atom("N", "N", core::Vec3f{x, 0, 0}).atom("CA", "C", core::Vec3f{x + 1.4f + stretch, 0, 0});
        m.atom("C", "C", core::Vec3f{x + 1.4f + stretch, 1.5f, 0.1f * stretch});
    }
    const std::string rows =
        "bond\tALA\tN-CA\t1.5\t0.02\nangle\tALA\tN-CA-C\t100\t3\nlink\t*\tC-N\t1.33\t0.02\nlink\t*\tCA-C-N\t117\t2\n";
    const core::Structure structure = m.finish();
    const GeometryScores one = s.scores(structure, rows, 4.0, 1);
    const GeometryScores many = s.scores(structure, rows, 4.0, 4);
    ASSERT_EQ(one.worst_bond_z.size(), 700u);
    EXPECT_GT(one.outliers.size(), 100u);
    EXPECT_EQ(one.outliers, many.outliers);
    EXPECT_EQ(one.bond_count, many.bond_count);
    EXPECT_EQ(one.angle_count, many.angle_count);
    // Bit for bit, NaN included.
    const auto bits = [](const std::vector<float>& v) {
        std::vector<std::uint32_t> out;
        for (const float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
        return out;
    };
    EXPECT_EQ(bits(one.worst_bond_z), bits(many.worst_bond_z));
    EXPECT_EQ(bits(one.worst_angle_z), bits(many.worst_angle_z));
    // Sums merge in window order, so even the RMS values agree exactly.
    EXPECT_EQ(one.bond_rmsz, many.bond_rmsz);
    EXPECT_EQ(one.angle_rmsz, many.angle_rmsz);
}

}  // namespace
}  // namespace korvalin::validate::builtin

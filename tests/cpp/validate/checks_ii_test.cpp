// The covalent bond-length and coordinate quality checks, and their kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "analysis/governed/execute.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "validate/execution/basic_kernels.hpp"
#include "validate/execution/bfactor_kernel.hpp"
#include "validate/experimental/conformer_occupancy.hpp"
#include "validate/experimental/scalar_quality.hpp"
#include "validate/experimental/thermal_motion.hpp"
#include "validate/geometry/covalent_length.hpp"
#include "core/structure/unknown_elements.hpp"
#include "validate_fixture.hpp"

namespace korvalin::validate {
namespace {

using analysis::testing::failure;
using analysis::testing::once;
using testing::Molecule;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Passing nullopt instead of a name selects the store's default covalent radii. The expected
// lengths in these tests, such as 0.75 + 0.63 for C-O, depend on that table.
chem::SharedTable<chem::CovalentRadii> pyykko() {
    const auto selected = chem::TableStore::global()->select<chem::CovalentRadii>(std::nullopt, "covalent radii");
    EXPECT_TRUE(selected);
    return selected->table;
}

// ---- bond lengths ------------------------------------------------------------------

// 0 C - 1 O at 1.60; 2 Zn - 3 N at 2.10; 4 C - 5 C at 1.75 (deviation exactly
// 0.25); 6 C - 7 (no element); 8 C - 9 C at 1.5 (deviation 0; with
// `unplaced`, 9 and 7 have no position); with `beyond`, 0 - 99 (past the
// atoms, which the executor refuses). Bonds pushed out of order.
core::Structure bonded(bool available = true, bool beyond = true, bool unplaced = false) {
    const auto at = [&](core::Vec3f position) {
        return unplaced ? std::nullopt : std::optional<core::Vec3f>(position);
    };
    Molecule m;
    m.chain().residue("LIG");
    m.atom("C1", "C", core::Vec3f{0, 0, 0}).atom("O1", "O", core::Vec3f{1.6f, 0, 0});
    m.atom("ZN", "Zn", core::Vec3f{10, 0, 0}).atom("N1", "N", core::Vec3f{12.1f, 0, 0});
    m.atom("C2", "C", core::Vec3f{20, 0, 0}).atom("C3", "C", core::Vec3f{21.75f, 0, 0});
    m.atom("C4", "C", core::Vec3f{30, 0, 0}).atom("X1", "", at({35, 0, 0}));
    m.atom("C5", "C", core::Vec3f{40, 0, 0}).atom("C6", "C", at({41.5f, 0, 0}));
    core::StructureData data = analysis::testing::finish_data(m);
    // The order is scrambled on purpose: the tests expect the deviations by ascending atom pair,
    // not in the order given here.
    analysis::testing::AtomPairs bonds = {{4, 5}, {2, 3}, {0, 1}, {6, 7}, {8, 9}};
    // The structure has atoms 0 to 9, so this bond ends at no atom. The direct check skips it, but
    // tests that go through `once` must pass beyond = false.
    if (beyond) bonds.emplace_back(0, 99);
    testing::set_bonds(data, bonds, available);
    return core::Structure(std::move(data));
}

// Keeps only the atom indices, so a test can compare which bonds were reported, and in what order,
// without comparing floats.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(const std::vector<BondDeviation>& list) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const BondDeviation& d : list) out.emplace_back(d.atom_a, d.atom_b);
    return out;
}

TEST(BondLengths, DefaultTableAndStrictTolerance) {
    const auto table = pyykko();
    const core::Structure s = bonded();
    const auto at = [&](float tolerance) { return bond_length_deviations_checked(s, table->table, tolerance); };

    const auto loose = at(0.2f);
    ASSERT_TRUE(loose);
    // The deviations are 0.22 for C-O, 0.21 for Zn-N and 0.25 for C-C, all above 0.2. The bond 8-9
    // matches its expected 1.5 and is left out.
    ASSERT_EQ(loose->size(), 3u);
    EXPECT_EQ((*loose)[0].atom_a, 0u);
    EXPECT_FLOAT_EQ((*loose)[0].expected, 1.38f) << "C 0.75 + O 0.63";
    EXPECT_NEAR((*loose)[0].deviation, 0.22f, 1e-5);
    EXPECT_FLOAT_EQ((*loose)[0].observed, 1.6f);
    EXPECT_FLOAT_EQ((*loose)[1].expected, 1.89f) << "Zn 1.18 + N 0.71: a metal bond measured as covalent";
    EXPECT_NEAR((*loose)[1].deviation, 0.21f, 1e-5);

    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // 21.75 - 20 and 0.75 + 0.75 are exact in float, so the deviation of 4-5 is exactly 0.25. That
    // makes this a real test of the strict comparison, not of rounding.
    EXPECT_EQ(pairs(*at(0.25f)), Pairs{}) << "|deviation| equal to the tolerance is not reported";
    // 0.215 lies between the Zn-N deviation of 0.21 and the C-O deviation of 0.22, so only the
    // Zn-N bond drops out.
    EXPECT_EQ(pairs(*at(0.215f)), (Pairs{{0, 1}, {4, 5}}));
    EXPECT_EQ(pairs(*at(0.0f)), (Pairs{{0, 1}, {2, 3}, {4, 5}})) << "unknown element, no atom: skipped";
    // Negative zero compares equal to zero, so it must not be refused as a negative tolerance.
    EXPECT_EQ(pairs(*at(-0.0f)), pairs(*at(0.0f)));
    EXPECT_TRUE(bond_length_deviations_checked(bonded(false), table->table, 0.0f)->empty()) << "bonds unavailable";

    const core::Structure unplaced = bonded(true, true, true);
    // The single-bond function does not refuse an absent position; it returns a result whose
    // deviation is NaN. It returns nothing at all when an atom has no element, as with 7, or does
    // not exist, as with 99.
    const auto direct = bond_deviation(unplaced, unplaced.positions(), table->table, 8, 9);
    ASSERT_TRUE(direct);
    EXPECT_TRUE(std::isnan(direct->deviation)) << "an absent position measures as NaN";
    EXPECT_FALSE(bond_deviation(s, s.positions(), table->table, 6, 7));
    EXPECT_FALSE(bond_deviation(s, s.positions(), table->table, 0, 99));
}

TEST(BondLengths, RefusedTolerance) {
    const auto table = pyykko();
    const core::Structure s = bonded(true, false);
    // The first element fixes the type as a pair of float and const char*, and the braced elements
    // after it convert to that type.
    for (const auto& [tolerance, text] : {std::pair{-1.0f, "-1"}, {kNaN, "NaN"}, {kInf, "inf"}}) {
        const auto refused = bond_length_deviations_checked(s, table->table, tolerance);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().code, core::Code::error(5101));
        ASSERT_EQ(refused.error().context.size(), 2u);
        EXPECT_EQ(refused.error().context[0].label, "parameter");
        EXPECT_EQ(refused.error().context[0].value, "tolerance");
        // The second context entry gives the refused value as text, so NaN and infinity have to be
        // spelled out as `NaN` and `inf`.
        EXPECT_EQ(refused.error().context[1].value, text);

        // The kernel drops the refusal: an empty list, with atom 7 (no element)
        // missing from the coverage.
        const auto run = once(bond_length_deviations_kernel(table, tolerance), s);
        ASSERT_TRUE(run) << failure(run);
        EXPECT_TRUE(run->value.value().empty());
        // This kernel's coverage counts atoms, not bonds: ten atoms, less atom 7, leaves nine
        // used. It is the same whether or not the tolerance was refused.
        EXPECT_EQ(run->coverage.intended, 10u);
        EXPECT_EQ(run->coverage.used, 9u);
        EXPECT_EQ(run->coverage.missing, 1u);
    }
}

TEST(BondLengths, MeasuredAtomWithoutPositionIsRefused) {
    const auto table = pyykko();
    // Atom 7 has no element, so only atom 9 is measured without a position.
    const core::Structure s = bonded(true, false, true);
    // One measured atom without a position refuses the whole check. A NaN deviation is never
    // greater than a tolerance, so without the refusal the bond 8-9 would drop out of the list and
    // look as if it had passed.
    const auto refused = bond_length_deviations_checked(s, table->table, 0.2f);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, core::Code::error(5101));
    EXPECT_EQ(refused.error().message(), "atom 9 has a non-finite coordinate");
    EXPECT_EQ(bond_length_deviations_checked(s, table->table, -1.0f).error().context.at(0).value, "tolerance")
        << "the tolerance is checked first";

    const auto run = once(bond_length_deviations_kernel(table, 0.2f), s);
    // Unlike a refused tolerance, a missing position makes the run itself fail, with the same
    // message as the direct check.
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().to_diagnostic().message(), "atom 9 has a non-finite coordinate");
    EXPECT_TRUE(once(bond_length_deviations_kernel(table, -1.0f), s)) << "a refused tolerance measures nothing";
}

TEST(BondLengths, KernelDescriptorAndRun) {
    const auto table = pyykko();
    const auto kernel = bond_length_deviations_kernel(table, 0.4f);
    const auto& d = kernel.descriptor;
    EXPECT_EQ(d.name, "bond-length-deviations");
    EXPECT_EQ(d.version, "1");
    ASSERT_EQ(d.parameters.size(), 3u);
    // The parameters iterate in name order, so covalent_radii comes before multiple_bond_radii and
    // tolerance.
    EXPECT_EQ(d.parameters.begin()->first, "covalent_radii");
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // text starts with this prefix.
    EXPECT_EQ(d.parameters.at("multiple_bond_radii").as_text().rfind("pyykko-double 2009 (source: ", 0), 0u);
    // The float 0.4f widened to double is about 0.4000000059604645, which does not equal 0.4. A
    // plain cast of the tolerance would therefore fail this exact comparison.
    EXPECT_EQ(d.parameters.at("tolerance").as_float(), 0.4);  // as given
    const std::string identity = d.parameters.at("covalent_radii").as_text();
    EXPECT_EQ(identity.rfind("pyykko-covalent 2009 (source: ", 0), 0u) << identity;
    EXPECT_NE(identity.find("; licence: "), std::string::npos) << identity;
    EXPECT_TRUE(d.reads.empty() && d.requirements.empty() && d.forbidden.empty());

    const auto run = once(bond_length_deviations_kernel(table, 0.2f), bonded(true, false));
    ASSERT_TRUE(run) << failure(run);
    EXPECT_EQ(pairs(run->value.value()),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {2, 3}, {4, 5}}));
}

// ---- ligand geometry --------------------------------------------------------------

// 0 ALA CA; ligand 1 C1 - 2 O1 at 1.60 (bonded to the protein 0 - 1), 3 C2 -
// 4 (no element) at 1.5; C2 bonded to 5 C3 of a second hetero residue, and
// 5 C3 - 6 C4 at 1.50 (deviation 0). The atom `unplaced` has no position.
core::Structure ligand(bool hetero = true, int unplaced = -1) {
    // Gives the position of an atom by its index, or none for the one chosen as unplaced. The
    // default of -1 matches no atom, so every atom is placed.
    const auto at = [&](int atom, core::Vec3f position) {
        return atom == unplaced ? std::nullopt : std::optional<core::Vec3f>(position);
    };
    Molecule m;
    m.chain().residue("ALA").atom("CA", "C", at(0, {-1.5f, 0, 0}));
    m.residue("LIG");
    // The flag applies to the residue just opened, so it has to be set again for LIH. With hetero
    // false neither residue is marked, and the report is expected to be empty.
    if (hetero) m.hetero();
    m.atom("C1", "C", at(1, {0, 0, 0})).atom("O1", "O", at(2, {1.6f, 0, 0}));
    m.atom("C2", "C", at(3, {10, 0, 0})).atom("X", "", at(4, {11.5f, 0, 0}));
    m.residue("LIH");
    if (hetero) m.hetero();
    m.atom("C3", "C", at(5, {20, 0, 0}));
    m.atom("C4", "C", at(6, {21.5f, 0, 0}));
    core::StructureData data = analysis::testing::finish_data(m);
    testing::set_bonds(data, {{0, 1}, {1, 2}, {3, 4}, {3, 5}, {5, 6}});
    return core::Structure(std::move(data));
}

TEST(LigandGeometry, HeteroBondsAndCounts) {
    const auto table = pyykko();
    const core::Structure s = ligand();
    const LigandGeometryReport report = *ligand_geometry(s, table->table, 0.2f);
    // The four are 1-2, 3-4, 3-5 and 5-6. Both ends have to be hetero atoms, which rules out 0-1.
    // The bond 3-4 counts here but cannot be measured, because atom 4 has no element to look up.
    EXPECT_EQ(report.intended, 4u) << "the bond to the protein does not count; the one between ligands does";
    EXPECT_EQ(report.assessed, 3u) << "the element-less atom's bond is intended, not assessed";
    EXPECT_EQ(report.unknown_element_atoms, 1u);
    // 1-2 deviates by 1.60 - 1.38 = 0.22. 3-5 is 10 long where 1.5 is expected, so it deviates by
    // 8.5. 5-6 matches its expected length.
    EXPECT_EQ(pairs(report.outliers), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {3, 5}}));
    // The tolerance is not checked here, unlike in the bond-length check. Every absolute deviation
    // is above -1, even the 0 of 5-6, so all three measured bonds are listed. With NaN each
    // comparison is false and none are.
    EXPECT_EQ(ligand_geometry(s, table->table, -1.0f)->outliers.size(), 3u) << "every measured bond";
    EXPECT_TRUE(ligand_geometry(s, table->table, kNaN)->outliers.empty());
    EXPECT_EQ(*ligand_geometry(ligand(false), table->table, -1.0f), LigandGeometryReport{});
}

TEST(LigandGeometry, MeasuredAtomWithoutPositionIsRefused) {
    const auto table = pyykko();
    // These are the hetero atoms that have an element, and each is an end of at least one measured
    // bond, so losing any one position must refuse the report and name that atom.
    for (const int atom : {1, 2, 3, 5, 6}) {
        const auto refused = ligand_geometry(ligand(true, atom), table->table, 0.2f);
        ASSERT_FALSE(refused) << atom;
        EXPECT_EQ(refused.error(), spatial::SpatialError::non_finite_coordinate(static_cast<std::uint32_t>(atom)));
    }
    // The protein atom and the element-less one are never measured.
    for (const int atom : {0, 4}) EXPECT_TRUE(ligand_geometry(ligand(true, atom), table->table, 0.2f)) << atom;

    const auto run = once(ligand_geometry_kernel(table, 0.2f), ligand(true, 5));
    ASSERT_FALSE(run);
    const core::Diagnostic refusal = run.error().to_diagnostic();
    EXPECT_EQ(refusal.code, core::Code::error(5101));
    EXPECT_EQ(refusal.message(), "atom 5 has a non-finite coordinate");
}

TEST(LigandGeometry, CoverageUnderTheMissingAtomsPolicy) {
    const auto table = pyykko();
    const core::Structure s = ligand();
    const auto kernel = ligand_geometry_kernel(table, 0.2f);
    EXPECT_EQ(kernel.descriptor.name, "ligand-geometry");
    EXPECT_EQ(kernel.descriptor.parameters.size(), 3u);

    const auto reported = once(kernel, s);
    ASSERT_TRUE(reported) << failure(reported);
    EXPECT_EQ(reported->value.value().outliers.size(), 2u);
    // Coverage counts bonds here, where the bond-length kernel counts atoms. The missing one is
    // 3-4, while the finding below counts the single atom that lacks an element.
    EXPECT_EQ(reported->coverage.intended, 4u);
    EXPECT_EQ(reported->coverage.used, 3u);
    EXPECT_EQ(reported->coverage.missing, 1u);
    EXPECT_EQ(reported->status, core::contract::AnalysisStatus::Partial);
    EXPECT_EQ(reported->diagnostics,
              std::vector<core::Diagnostic>{core::unknown_element_finding(1, "left out of the bonds measured")});

    core::AnalysisPolicy policy;
    // The same gap under two stricter policies: Indeterminate lets the run succeed but without a
    // determinate result, while Fail makes the run itself fail.
    policy.missing_atoms = core::contract::MissingPolicy::Indeterminate;
    const auto indeterminate = once(kernel, s, policy);
    ASSERT_TRUE(indeterminate) << failure(indeterminate);
    EXPECT_FALSE(indeterminate->is_determinate());
    policy.missing_atoms = core::contract::MissingPolicy::Fail;
    EXPECT_FALSE(once(kernel, s, policy));

    // Reaching this error takes more bonds than a 32-bit count can hold, so it is built directly
    // and only its code and text are checked.
    const LigandGeometryKernelError overflow;
    EXPECT_EQ(overflow.to_diagnostic().code, core::Code::error(1903));
    EXPECT_EQ(overflow.to_diagnostic().message(), "ligand bond count exceeds u32 coverage limits");
}

// ---- quality flags -----------------------------------------------------------------

struct Scalars {
    // An empty optional means that no value was recorded, which the checks treat differently from
    // a recorded 0.
    std::optional<float> occupancy;
    std::optional<float> b_factor;
};

core::Structure scalars(const std::vector<Scalars>& atoms) {
    Molecule m;
    m.chain().residue("LIG");
    for (std::size_t i = 0; i < atoms.size(); ++i) m.atom("C", "C", core::Vec3f{static_cast<float>(i), 0, 0});
    core::StructureData data = analysis::testing::finish_data(m);
    // The molecule supplies the chain, residue and symbols. The atom records are then built again
    // by hand so that each one can carry its own occupancy and B-factor with their presence marks.
    core::ChunkBuilder builder;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        core::AtomRecord r;
        r.position = core::Vec3f{static_cast<float>(i), 0, 0};
        r.residue = core::ResidueIndex(0);
        r.element = core::Element(6);
        // The value and its presence mark are set together. An atom with nothing recorded keeps
        // the record's defaults for both.
        if (atoms[i].occupancy) {
            r.occupancy = *atoms[i].occupancy;
            r.occupancy_presence = core::Presence::Present;
        }
        if (atoms[i].b_factor) {
            r.b_factor = *atoms[i].b_factor;
            r.b_factor_presence = core::Presence::Present;
        }
        builder.push(r);
    }
    // finish consumes the builder and returns the chunks and the coordinates of the same records.
    // Both are replaced below, since keeping one of the old pair would mix two builds.
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    return core::Structure(std::move(data));
}

TEST(QualityFlags, OccupancyAndBFactorRules) {
    using enum QualityIssue;
    // Either sign of zero is ZeroOccupancy, but 1e-30 is not. NaN, a value below 0 and 1.0000001f,
    // the next float above 1, are out of range. Only a B-factor below 0 is flagged, so -0.0 and
    // NaN pass. Atom 8 breaks both rules and gets two flags, occupancy first.
    const std::vector<Scalars> atoms = {
        {0.0f, std::nullopt}, {-0.0f, 10.0f},
        {1.0f, -0.0f},        {1e-30f, kNaN},
        {1.0000001f, 0.0f},   {-0.25f, std::nullopt},
        {kNaN, std::nullopt}, {std::nullopt, -0.5f},
        {0.0f, -1.0f},        {std::nullopt, std::nullopt},
    };
    const std::vector<QualityFlag> expected = {
        {0, ZeroOccupancy},       {1, ZeroOccupancy},   {4, OccupancyOutOfRange}, {5, OccupancyOutOfRange},
        {6, OccupancyOutOfRange}, {7, NegativeBFactor}, {8, ZeroOccupancy},       {8, NegativeBFactor}};
    const core::Structure s = scalars(atoms);
    EXPECT_EQ(quality_flags(s), expected);

    const auto run = once(quality_flags_kernel(), s);
    ASSERT_TRUE(run) << failure(run);
    EXPECT_EQ(run->value.value(), expected);
    EXPECT_EQ(run->coverage.intended, 10u);
    // Atoms count as used even when nothing was recorded for them, as with atom 9.
    EXPECT_EQ(run->coverage.used, 10u);
    EXPECT_EQ(quality_flags_kernel().descriptor.name, "coordinate-quality-flags");
    EXPECT_TRUE(quality_flags_kernel().descriptor.parameters.empty());

    EXPECT_TRUE(quality_flags(scalars({})).empty());
    EXPECT_TRUE(quality_flags(scalars({{}, {}})).empty());
}

// ---- B-factor distribution ---------------------------------------------------------

std::vector<Scalars> b_factors(const std::vector<std::optional<float>>& values) {
    std::vector<Scalars> out;
    for (const auto& v : values) out.push_back({std::nullopt, v});
    return out;
}

TEST(BFactors, Statistics) {
    const core::Structure s = scalars(b_factors({10, 20, 30, 40}));
    const auto d = b_factor_distribution(s, core::AtomSelection::all(4), 1.0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mean, 25.0);
    // The population variance: the squared differences 225, 25, 25 and 225 sum to 500, divided by
    // 4. Dividing by 3 would give about 166.7.
    EXPECT_EQ(d->variance, 125.0);
    // With an even count the median is the mean of the two middle values, here 20 and 30.
    EXPECT_EQ(d->median, 25.0);
    EXPECT_EQ(d->minimum, 10.0);
    EXPECT_EQ(d->maximum, 40.0);
    // z = +-15 / sqrt(125) = 1.342: the two ends only, in atom order.
    ASSERT_EQ(d->outliers.size(), 2u);
    EXPECT_EQ(d->outliers[0].atom, 0u);
    EXPECT_EQ(d->outliers[1].atom, 3u);
    EXPECT_NEAR(d->outliers[1].z_score, 15.0 / std::sqrt(125.0), 1e-12);

    const auto odd = b_factor_distribution(scalars(b_factors({40, 10, 30})), core::AtomSelection::all(3), 0.0);
    // The values are ordered before the middle one is taken: 40, 10, 30 becomes 10, 30, 40. The
    // mean is about 26.7, so no atom lies on it and threshold 0 reports all three.
    EXPECT_EQ(odd->median, 30.0);
    ASSERT_EQ(odd->outliers.size(), 3u) << "threshold 0: every atom off the mean";

    const auto one = b_factor_distribution(scalars(b_factors({7})), core::AtomSelection::all(1), 0.0);
    // A single value has zero spread, so a z-score would divide 0 by 0. No outlier may come out of
    // that, even at threshold 0.
    EXPECT_EQ(one->variance, 0.0);
    EXPECT_EQ(one->median, 7.0);
    EXPECT_TRUE(one->outliers.empty());

    // Values 0 and 2: mean 1, standard deviation 1, z exactly -1 and +1.
    const core::Structure pair = scalars(b_factors({0, 2}));
    EXPECT_TRUE(b_factor_distribution(pair, core::AtomSelection::all(2), 1.0)->outliers.empty())
        << "|z| equal to the threshold is not an outlier";
    EXPECT_EQ(b_factor_distribution(pair, core::AtomSelection::all(2), 0.999)->outliers.size(), 2u);
}

TEST(BFactors, RefusalsAndCoverage) {
    const core::Structure none = scalars(b_factors({std::nullopt, std::nullopt}));
    for (const double threshold : {-0.5, std::nan(""), std::numeric_limits<double>::infinity()}) {
        // The structure has no recorded B-factor either, so getting 5101 and not 5103 shows that
        // the threshold is checked before the values are read.
        const auto refused = b_factor_distribution(none, core::AtomSelection::all(2), threshold);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(5101));
        EXPECT_EQ(refused.error().message(), "B-factor z-score threshold must be finite and non-negative");
    }
    const auto empty = b_factor_distribution(none, core::AtomSelection::all(2), -0.0);
    ASSERT_FALSE(empty) << "-0.0 accepted, then nothing recorded";
    EXPECT_EQ(empty.error().to_diagnostic().code, core::Code::error(5103));
    EXPECT_EQ(empty.error().message(), "B-factor distribution requires at least one recorded selected value");

    std::vector<std::optional<float>> values = {1, 2, 3, std::nullopt, 5, 6, std::nullopt, 8, 9, std::nullopt};
    const core::Structure s = scalars(b_factors(values));
    const auto kernel = b_factor_distribution_kernel(core::AtomSelection::all(10), 3.0);
    EXPECT_EQ(kernel.descriptor.name, "b-factor-distribution");
    EXPECT_EQ(kernel.descriptor.parameters.at("outlier_standard_deviations").as_float(), 3.0);
    const auto run = once(kernel, s);
    ASSERT_TRUE(run) << failure(run);
    EXPECT_EQ(run->value.value().intended, 10u);
    // Three of the ten values are absent, which leaves seven assessed. The kernel's coverage below
    // repeats these counts, with the absent ones as missing.
    EXPECT_EQ(run->value.value().assessed, 7u);
    EXPECT_EQ(run->coverage.intended, 10u);
    EXPECT_EQ(run->coverage.used, 7u);
    EXPECT_EQ(run->coverage.missing, 3u);
    EXPECT_EQ(run->coverage.ambiguous, 0u);

    const auto failed = once(b_factor_distribution_kernel(core::AtomSelection::all(10), -1.0), s);
    // This kernel passes the refusal on as a failed run, where the bond-length kernel returns an
    // empty list for a refused tolerance.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_diagnostic().code, core::Code::error(5101));
    EXPECT_EQ(BFactorKernelError{}.to_diagnostic().code, core::Code::error(1903));
    EXPECT_EQ(BFactorKernelError{}.message(), "B-factor count exceeds u32 coverage limits");
}

TEST(BFactors, ProjectionKeepsEveryCopy) {
    // Entry i is the source atom that copy i came from, and each copy of a selected source is
    // kept: 0 and 3 come from atom 0, 2 and 5 from atom 2. The last entry is 2^40, whose low 32
    // bits are all zero, so narrowing it before the lookup would wrongly select index 6 as a copy
    // of atom 0.
    const std::uint64_t origin[] = {0, 1, 2, 0, 1, 2, std::uint64_t{1} << 40};
    const core::AtomSelection selection = core::AtomSelection::from_sorted({0, 2});
    EXPECT_EQ(project(selection, origin).to_vector(), (std::vector<std::uint32_t>{0, 2, 3, 5}));
}

// ---- alternate-location occupancy sums ---------------------------------------------

struct Site {
    std::uint32_t residue;
    std::string_view name;
    std::string_view alt;  // empty: no label
    std::optional<float> occupancy;
    bool auth = true;  // whether the atom carries an author name too
};

// Eight residues; the sites, given by ascending residue, pushed in order.
core::Structure sites(const std::vector<Site>& list) {
    Molecule m;
    m.chain();
    // All eight residues are created, even those without sites, so that residue indices 0 to 7
    // exist. The atoms are added residue by residue, but the records below follow the list, so
    // only a list in ascending residue order keeps the two in step.
    for (std::uint32_t r = 0; r < 8; ++r) {
        m.residue("SER");
        for (const Site& site : list) {
            if (site.residue == r) m.atom(site.name, "C", core::Vec3f{0, 0, 0}, site.alt);
        }
    }
    core::StructureData data = analysis::testing::finish_data(m);
    core::ChunkBuilder builder;
    for (const Site& site : list) {
        core::AtomRecord r;
        r.position = core::Vec3f{0, 0, 0};
        r.residue = core::ResidueIndex(site.residue);
        r.element = core::Element(6);
        r.name = *data.symbols.intern(site.name);
        // Without this the record carries only its label name, which is what the refusal tests
        // need to tell the namespaces apart.
        if (site.auth) r.auth_name = r.name;
        if (!site.alt.empty()) r.alt_id = core::AltId::from_label(*data.symbols.intern(site.alt));
        if (site.occupancy) {
            r.occupancy = *site.occupancy;
            r.occupancy_presence = core::Presence::Present;
        }
        builder.push(r);
    }
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    return core::Structure(std::move(data));
}

TEST(AltlocSums, GroupsSumsAndIssues) {
    using enum AltlocOccupancyIssue;
    using core::contract::Namespace;
    // "CB", "C", "CA" in residue 3, in atom order.
    const core::Structure s = sites({
        {3, "CB", "A", 0.6f},
        {3, "CB", "B", 0.4f},  // 1.0000000298023224
        {3, "C", "A", 0.6f},
        {3, "C", "B", 0.5f},  // 1.100000023841858
        {3, "CA", "A", 0.5f},
        {3, "CA", "B", 0.25f},  // 0.75
        {5, "N", "A", 0.3f},
        {5, "N", "B", std::nullopt},
        {5, "N", "C", 0.3f},  // missing
        {5, "O", "", 1.0f},   // no label: not a site
        {7, "CA", "A", 0.5f},
        {7, "CA", "B", 0.5f},  // 1: passes
    });
    // Every call expects a sum of 1 and varies only the tolerance, so the same five groups move
    // between passing and failing.
    const auto at = [&](double tolerance) { return *altloc_occupancy_sums(s, Namespace::Auth, 1.0, tolerance); };
    const AltlocOccupancyReport strict = at(0.0);
    ASSERT_EQ(strict.records.size(), 5u);
    // Records are sorted by residue and then by name, not by atom order: residue 3 was built as
    // CB, C, CA. The unlabelled O in residue 5 makes no group.
    const std::vector<std::pair<std::uint32_t, std::string>> order = {
        {3, "C"}, {3, "CA"}, {3, "CB"}, {5, "N"}, {7, "CA"}};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(strict.records[i].residue, order[i].first);
        EXPECT_EQ(strict.records[i].atom_name, order[i].second);
    }
    EXPECT_EQ(strict.records[0].occupancy_sum, 1.100000023841858);
    // The sums are taken in double from the stored floats: 0.6f is about 0.6000000238 and 0.4f
    // about 0.4000000060. Adding them in float would round to exactly 1 and hide the mismatch that
    // tolerance 0 reports.
    EXPECT_EQ(strict.records[2].occupancy_sum, 1.0000000298023224);
    EXPECT_EQ(strict.records[2].issue, SumMismatch);
    EXPECT_EQ(strict.records[4].occupancy_sum, 1.0);
    EXPECT_EQ(strict.records[4].issue, std::nullopt);
    const AltlocOccupancyRecord& missing = strict.records[3];
    EXPECT_EQ(missing.alternatives, 3u);
    EXPECT_EQ(missing.assessed, 2u);
    // One alternative without an occupancy leaves the whole group without a sum. The partial 0.3 +
    // 0.3 is not reported, and the issue is the missing value, not a mismatch.
    EXPECT_EQ(missing.occupancy_sum, std::nullopt);
    EXPECT_EQ(missing.issue, MissingOccupancy);
    // Twelve sites less the unlabelled O make eleven, and the one without an occupancy leaves ten
    // assessed.
    EXPECT_EQ(strict.intended, 11u);
    EXPECT_EQ(strict.assessed, 10u);

    EXPECT_EQ(at(0.000001).records[2].issue, std::nullopt);
    EXPECT_EQ(at(0.25).records[1].issue, std::nullopt) << "a difference equal to the tolerance passes";
    // C sums to about 1.1, and a difference of 0.1 is above 0.05.
    EXPECT_EQ(at(0.05).records[0].issue, SumMismatch);
    EXPECT_EQ(at(-0.0).records[2].issue, SumMismatch);

    core::AnalysisPolicy keep_all;
    // The sums need each alternative present. With only one copy of CA in residue 7, for instance,
    // its sum would be 0.5 instead of 1.
    keep_all.altloc = core::contract::AltlocPolicy::of(core::contract::AltlocPolicy::Kind::KeepAll);
    const auto run = once(altloc_occupancy_sums_kernel(1.0, 0.0), s, keep_all);
    ASSERT_TRUE(run) << failure(run);
    EXPECT_EQ(run->coverage.intended, 11u);
    EXPECT_EQ(run->coverage.used, 10u);
    EXPECT_EQ(run->coverage.missing, 1u);
}

TEST(AltlocSums, Refusals) {
    using core::contract::Namespace;
    const core::Structure plain = sites({{0, "CA", "", 1.0f}});
    const auto none = altloc_occupancy_sums(plain, Namespace::Explicit, 1.0, 0.0);
    ASSERT_TRUE(none) << "explicit fails only at a labelled atom";
    EXPECT_TRUE(none->records.empty() && none->intended == 0);
    for (const auto& [expected, tolerance] :
         {std::pair{1.0, -0.1}, {1.0, std::nan("")}, {1.0, HUGE_VAL}, {HUGE_VAL, 0.0}}) {
        // The controls are checked before any atom is read: this structure has no labelled atom,
        // and bad values are still refused. The last case shows that an infinite expected sum is
        // refused like a bad tolerance.
        const auto refused = altloc_occupancy_sums(plain, Namespace::Auth, expected, tolerance);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(5101));
        EXPECT_EQ(refused.error().message(), "alternate occupancy controls must be finite with non-negative tolerance");
    }
    // A labelled atom with a label name but no author name, tried in all three namespaces.
    // Explicit names no source for the atom name and is refused, Auth finds the name absent, and
    // Label gives one record.
    const core::Structure labelled = sites({{0, "CA", "A", 1.0f, false}});
    const auto names = altloc_occupancy_sums(labelled, Namespace::Explicit, 1.0, 0.0);
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().message(), "alternate occupancy validation requires label or auth atom names");
    EXPECT_EQ(names.error().to_diagnostic().code, core::Code::error(6103));
    EXPECT_EQ(altloc_occupancy_sums(labelled, Namespace::Auth, 1.0, 0.0).error().message(),
              "an alternate site lacks its requested atom name");
    EXPECT_EQ(altloc_occupancy_sums(labelled, Namespace::Label, 1.0, 0.0)->records.size(), 1u);

    // The refusal makes the run fail here too, even though the structure has nothing to sum.
    const auto failed = once(altloc_occupancy_sums_kernel(1.0, -0.1), plain);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_diagnostic().code, core::Code::error(5101));
    EXPECT_EQ(AltlocOccupancyKernelError{}.message(), "alternate occupancy count exceeds u32 coverage limits");
}

}  // namespace
}  // namespace korvalin::validate

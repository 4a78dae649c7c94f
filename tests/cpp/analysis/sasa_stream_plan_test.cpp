// The streamed surface-area plan: what it measures, what it refuses before
// any frame, and the envelope it wraps a series in.
#include "analysis/area/sasa_stream.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "governed_fixture.hpp"
#include "sasa_store_fixture.hpp"

namespace korvalin::analysis {
namespace {

using chem::RadiusSelection;
using chem::TableRequest;
using chem::testing::Molecule;

using Store = testing::SasaStore;

// `carbons` carbons 4 Å apart, then `borons` borons (no bondi radius), each
// in a glycine of its own, then one hydrogen.
core::Structure atoms(int carbons, int borons, std::string_view last = "B") {
    // Atom numbers follow the order of adding: carbons first, then the atoms of element last, then
    // the hydrogen. For example, atoms(2, 1, "N") gives carbons 0 and 1 at x = 0 and 4, nitrogen 2
    // at x = 8 and hydrogen 3.
    Molecule m;
    m.chain();
    for (int k = 0; k < carbons + borons; ++k) {
        const bool carbon = k < carbons;
        m.residue("GLY").atom(carbon ? "C1" : "X1", carbon ? "C" : last, core::Vec3f{4.0f * k, 0, 0});
    }
    m.residue("GLY").atom("H1", "H", core::Vec3f{0, 5, 0});
    return testing::finish(m);
}

// The topology has atoms, yet the plan finds nothing to measure in it. Streaming leaves hydrogens
// out, unlike residue_areas, which gives a hydrogen an area when the structure holds one.
core::Structure hydrogens() {
    Molecule m;
    m.chain().residue("GLY").atom("H1", "H", core::Vec3f{0, 0, 0}).atom("H2", "H", core::Vec3f{1, 0, 0});
    return testing::finish(m);
}

// Fixes the radius selection to the policy's own, so the table behind options must be the policy's
// set or creation fails with RadiusTable. A test that wants another table calls
// SasaStreamPlan::create directly with a matching request.
std::expected<SasaStreamPlan, SasaStreamError> plan(const core::Structure& s, const surface::SasaOptions& options) {
    return SasaStreamPlan::create(s, options, RadiusSelection::policy(), core::AnalysisPolicy{});
}

TEST(SasaStreamPlan, RefusalsBeforeAnyFrame) {
    const Store store;
    struct Case {
        const char* name;
        core::Structure topology;
        std::string_view method;
        SasaStreamError::Kind kind;
        int code;
        std::string message;
    };
    // The first topology holds two borons without a radius and a hydrogen, so it has nothing to
    // measure either. Expecting 5101 and not 5103 pins the order of the checks: the method is
    // judged before the atoms.
    const Case cases[] = {
        {"lee-richards without any radius", atoms(0, 2), "lee-richards", SasaStreamError::Kind::MethodCannotStream,
         5101, "streamed SASA samples points on each sphere; the lee-richards method cannot stream"},
        {"only hydrogens", hydrogens(), "sr", SasaStreamError::Kind::NoMeasurableAtoms, 5103,
         "the topology has no included atom with a van der Waals radius to measure"},
    };
    for (const Case& c : cases) {
        const auto refused = plan(c.topology, store.options("none", {}, c.method));
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().kind, c.kind) << c.name;
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(c.code)) << c.name;
        EXPECT_EQ(refused.error().message(), c.message) << c.name;
    }
    // A table that is not the policy's set, under the policy's selection.
    const auto conflict = plan(atoms(2, 0), store.options("none", "charmm"));
    // Both carbons have a radius in the charmm table, 1.7, so this refusal comes from the
    // disagreement between table and selection and not from a missing radius.
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().kind, SasaStreamError::Kind::RadiusTable);
    EXPECT_EQ(conflict.error().to_diagnostic().code, core::Code::error(7103));

    // The error is filled in by hand because creating a plan takes only a topology, and a count
    // mismatch needs a trajectory to compare it with.
    SasaStreamError mismatch;
    mismatch.kind = SasaStreamError::Kind::AtomCountMismatch;
    mismatch.topology_atoms = 10;
    mismatch.trajectory_atoms = 12;
    EXPECT_EQ(mismatch.message(), "the topology has 10 atoms but the trajectory has 12");
    EXPECT_EQ(mismatch.to_diagnostic().code, core::Code::error(5102));
}

TEST(SasaStreamPlan, CompleteCoverageWhenEveryRadiusIsPresent) {
    const Store store;
    const auto full = plan(atoms(5, 0), store.options());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->atoms().size(), 5u);  // the hydrogen is neither measured nor missing
    EXPECT_EQ(full->missing_radius(), 0u);
    const auto analysis = full->envelope(SasaSeries{{0}, {0.0}, {1.0}});
    // The first three numbers are the included atoms, those measured and those without a radius.
    // The structure has six atoms, but the hydrogen enters none of these counts, so coverage is
    // still complete.
    EXPECT_EQ(analysis.coverage, (core::contract::Coverage{5, 5, 0, 0}));
    EXPECT_EQ(analysis.status, core::contract::AnalysisStatus::Complete);
    EXPECT_TRUE(analysis.diagnostics.empty());
    ASSERT_EQ(analysis.assumptions.size(), 1u);
    EXPECT_EQ(analysis.assumptions[0].field, core::contract::PolicyField::VdwRadii);
}

TEST(SasaStreamPlan, AtomsWithoutARadiusArePartialCoverageAndOneWarning) {
    const Store store;
    const auto partial = plan(atoms(100, 3), store.options());
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->missing_radius(), 3u);
    // An empty series is enough here: coverage, status and the warning come from the plan, not
    // from the measured values.
    const auto analysis = partial->envelope(SasaSeries{});
    EXPECT_EQ(analysis.coverage, (core::contract::Coverage{103, 100, 3, 0}));
    EXPECT_EQ(analysis.status, core::contract::AnalysisStatus::Partial);
    ASSERT_EQ(analysis.diagnostics.size(), 1u);
    const core::Diagnostic& warning = analysis.diagnostics[0];
    EXPECT_EQ(warning.code, core::Code::warning(6004));
    EXPECT_EQ(warning.explicit_message,
              "the bondi radius set has no radius for 3 included atoms; they are not measured and do not occlude "
              "(choose a set that covers them, such as alvarez)");
    EXPECT_EQ(analysis.assumptions.size(), 1u);

    // A requested table is used as it stands, never checked against the
    // policy: "charmm" gives nitrogen no radius.
    const auto charmm = SasaStreamPlan::create(atoms(2, 1, "N"), store.options("none", "charmm"),
                                               RadiusSelection::request(TableRequest<chem::VdwRadii>::text("charmm")),
                                               core::AnalysisPolicy{});
    ASSERT_TRUE(charmm) << charmm.error().message();
    // The plan lists atom numbers of the topology. Nitrogen, atom 2, is the one missing radius.
    // The charmm table has no hydrogen row either, but hydrogen 3 is dropped before radii are
    // counted, so the count is 1 and not 2.
    EXPECT_EQ(charmm->atoms(), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(charmm->missing_radius(), 1u);
}

}  // namespace
}  // namespace korvalin::analysis

/*
 * Runs the per-atom and per-residue surface area kernels on small hand-built molecules and checks
 * what each run reports beside the areas: assumptions, diagnostics, coverage and status. A test
 * takes options from a store, builds a kernel from them with a radius selection, and passes the
 * kernel and a structure to `once`, with a policy as an optional third argument. The result holds
 * either a run or an error, so each test asserts which one it got before reading from it. Atoms
 * are addressed by the order in which the molecule adds them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analysis/governed/execute.hpp"
#include "analysis/governed/surface_area.hpp"
#include "core/structure/unknown_elements.hpp"
#include "governed_fixture.hpp"
#include "sasa_store_fixture.hpp"

namespace korvalin::analysis::governed {
namespace {

using chem::RadiusSelection;
using chem::TableRequest;
using core::contract::AnalysisStatus;
using core::contract::AssumptionSource;
using core::contract::Coverage;
using core::contract::RadiiSet;
using testing::context_with;
using testing::failure;
using testing::Molecule;
using testing::once;

using Store = testing::SasaStore;

// Carbon and oxygen of a ligand, then two borons (no bondi radius) and an
// atom without an element.
core::Structure with_unknown_radii() {
    // The order fixes the indexes used later: 0 carbon, 1 oxygen, 2 and 3 boron, 4 the atom
    // without an element.
    Molecule m;
    m.chain().residue("LIG").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("O1", "O", core::Vec3f{3, 0, 0});
    m.atom("B1", "B", core::Vec3f{0, 4, 0}).atom("B2", "B", core::Vec3f{0, 8, 0}).atom("X1", "", core::Vec3f{6, 0, 0});
    return testing::finish(m);
}

// Both elements have a bondi radius, so coverage is full and a refusal in a test using this
// structure comes from its options or policy.
core::Structure covered() {
    Molecule m;
    m.chain().residue("GLY").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("O1", "O", core::Vec3f{3, 0, 0});
    return testing::finish(m);
}

TEST(SurfaceKernels, DescriptorRecordsTheOptions) {
    const Store store;
    // No table and no method are given, yet the descriptor must spell out bondi and shrake-rupley.
    // The 960 becomes the number after the colon.
    const auto kernel = sasa_kernel(store.options("none", {}, std::nullopt, 960), RadiusSelection::policy());
    const auto& p = kernel.descriptor.parameters;
    EXPECT_EQ(p.at("method").as_text(), "shrake-rupley:960");
    // The comparison is between doubles: 1.4f widened would read about 1.39999998 and fail here.
    EXPECT_EQ(p.at("probe").as_float(), 1.4);  // as given, not the float widened
    EXPECT_EQ(p.at("hetero").as_text(), "none");
    EXPECT_EQ(p.at("metals").as_text(), "vdw");
    // The first 18 characters end at the word "source", so the citation after it can change
    // without breaking the test.
    EXPECT_EQ(p.at("radii_table").as_text().substr(0, 18), "bondi 1964 (source");
    EXPECT_EQ(kernel.descriptor.reads, std::vector<PolicyField>{PolicyField::VdwRadii});
    const auto residues = residue_sasa_kernel(store.options("none", {}, "lee-richards", 20), RadiusSelection::policy());
    EXPECT_EQ(residues.descriptor.parameters.at("method").as_text(), "lee-richards:20");
    EXPECT_EQ(residues.descriptor.name, "residue-solvent-accessible-surface");
}

TEST(SurfaceKernels, RadiusTableAgainstThePolicySet) {
    const Store store;
    const auto bondi = once(sasa_kernel(store.options(), RadiusSelection::policy()), covered());
    ASSERT_TRUE(bondi) << failure(bondi);
    ASSERT_EQ(bondi->assumptions.size(), 1u);
    EXPECT_EQ(bondi->assumptions[0].source, AssumptionSource::ProfileDefault);
    EXPECT_EQ(bondi->assumptions[0].field, PolicyField::VdwRadii);
    // The expected text comes from the options themselves, so the test ties the assumption to the
    // applied policy and not to a fixed wording.
    EXPECT_EQ(bondi->assumptions[0].value, store.options().applied_policy().text());
    EXPECT_TRUE(bondi->diagnostics.empty());
    // The counts read intended, measured, missing: both atoms were wanted and both got an area.
    EXPECT_EQ(bondi->coverage, (Coverage{2, 2, 0, 0}));
    EXPECT_EQ(bondi->status, AnalysisStatus::Complete);

    // A requested charmm table under the policy's bondi set fails every frame;
    // an unchecked request runs and is recorded as the caller's choice.
    const auto charmm = store.options("none", "charmm");
    // Naming charmm in a checked request does not get around the comparison with the policy; it is
    // refused with 7103 just as when the choice is left to the policy.
    for (const RadiusSelection& checked :
         {RadiusSelection::checked(TableRequest<chem::VdwRadii>::text("charmm")), RadiusSelection::policy()}) {
        const auto refused = once(sasa_kernel(charmm, checked), covered());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(7103));
        const auto residues = once(residue_sasa_kernel(charmm, checked), covered());
        ASSERT_FALSE(residues);
        EXPECT_EQ(residues.error().to_diagnostic().code, core::Code::error(7103));
    }
    // Same options and same default policy as the refused runs; only the kind of selection
    // differs.
    const auto explicit_table =
        once(sasa_kernel(charmm, RadiusSelection::request(TableRequest<chem::VdwRadii>::text("charmm"))), covered());
    ASSERT_TRUE(explicit_table) << failure(explicit_table);
    EXPECT_EQ(explicit_table->assumptions[0].source, AssumptionSource::Explicit);
    // Once the policy itself names charmm, the options agree with it. The selection is still the
    // policy's, so the source is the profile default and not the caller.
    core::AnalysisPolicy charmm_policy;
    charmm_policy.vdw_radii = RadiiSet::Charmm;
    const auto agreed = once(sasa_kernel(charmm, RadiusSelection::policy()), covered(), charmm_policy);
    ASSERT_TRUE(agreed) << failure(agreed);
    EXPECT_EQ(agreed->assumptions[0].source, AssumptionSource::ProfileDefault);
}

TEST(SurfaceKernels, AtomsWithoutARadiusAreMissingCoverage) {
    const Store store;
    const core::Structure s = with_unknown_radii();
    const auto options = store.options();
    const auto run = once(sasa_kernel(options, RadiusSelection::policy()), s);
    ASSERT_TRUE(run) << failure(run);
    const std::vector<double>& areas = run->value.value();
    ASSERT_EQ(areas.size(), 5u);
    // Reference areas from the measuring function itself, with the radii written out by hand: 1.7
    // for carbon, 1.52 for oxygen, NaN for the three atoms that have none. The areas are compared
    // exactly, so the kernel must reach the same radii and the same sums.
    const auto direct =
        surface::measure_atoms(s.positions(), std::vector<float>{1.7f, 1.52f, NAN, NAN, NAN}, options, context_with(1));
    ASSERT_TRUE(direct);
    EXPECT_EQ(areas[0], (*direct)[0]);
    EXPECT_EQ(areas[1], (*direct)[1]);
    // NaN is unequal to itself, so an equality check could not confirm these two.
    EXPECT_TRUE(std::isnan(areas[2]) && std::isnan(areas[4]));
    // Five intended = two measured + three missing (two borons and the atom without an element).
    EXPECT_EQ(run->coverage, (Coverage{5, 2, 3, 0}));
    EXPECT_EQ(run->status, AnalysisStatus::Partial);
    // The borons lack a radius in the set; the atom of unknown element lacks
    // an element, and the remedy for it is another read, not another set.
    ASSERT_EQ(run->assumptions.size(), 3u);
    // Assumptions come in a fixed order: atoms lacking a radius, atoms lacking an element, then
    // the radius policy.
    EXPECT_EQ(run->assumptions[0].value,
              "2 atoms have an element with no radius in the bondi set; they have no area and do not occlude");
    EXPECT_EQ(run->assumptions[0].source, AssumptionSource::Inferred);
    EXPECT_EQ(run->assumptions[1].value, "1 atom has an unknown element; it has no area and does not occlude");
    EXPECT_EQ(run->assumptions[2].field, PolicyField::VdwRadii);
    ASSERT_EQ(run->diagnostics.size(), 2u);
    const core::Diagnostic& warning = run->diagnostics[0];
    EXPECT_EQ(warning.code, core::Code::warning(6004));
    EXPECT_EQ(warning.field, "vdw_radii");
    EXPECT_TRUE(warning.context.empty());
    // The per-atom kernel names each uncovered element with its count, here B (2). The atom
    // without an element is not in that count; it has its own finding.
    EXPECT_EQ(warning.message(),
              "the bondi radius set has no radius for B (2); those atoms are excluded, so the total "
              "is partial (choose a set that covers them, such as alvarez, or remove them from the selection)");
    EXPECT_EQ(run->diagnostics[1], core::unknown_element_finding(1));

    // The residue kernel: measured + missing intended, one warning naming the
    // count without a radius, the finding for the unknown element, only the
    // radius-policy assumption.
    const auto residues = once(residue_sasa_kernel(options, RadiusSelection::policy()), s);
    ASSERT_TRUE(residues) << failure(residues);
    EXPECT_EQ(residues->coverage, (Coverage{5, 2, 3, 0}));
    ASSERT_EQ(residues->assumptions.size(), 1u);
    EXPECT_EQ(residues->assumptions[0].field, PolicyField::VdwRadii);
    ASSERT_EQ(residues->diagnostics.size(), 2u);
    EXPECT_EQ(residues->diagnostics[0].field, "vdw_radii");
    // The residue kernel gives only the count, 2, without the element symbol.
    EXPECT_EQ(residues->diagnostics[0].message(),
              "the bondi radius set has no radius for 2 included atoms; they are left out of their residues' areas and "
              "do not occlude (choose a set that covers them, such as alvarez)");
    EXPECT_EQ(residues->diagnostics[1], core::unknown_element_finding(1));
    EXPECT_EQ(residues->status, AnalysisStatus::Partial);

    // Nothing measurable: the residue kernel's own failure.
    Molecule borons;
    // With a single boron nothing can be measured, and the residue kernel then returns an error
    // and not a partial result.
    borons.chain().residue("LIG").atom("B1", "B", core::Vec3f{0, 0, 0});
    const auto nothing = once(residue_sasa_kernel(options, RadiusSelection::policy()), testing::finish(borons));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(),
              "analysis kernel failed: the structure has no included atom with a van der Waals radius to measure");
    EXPECT_EQ(nothing.error().to_diagnostic().code, core::Code::error(5103));

    // Nothing measurable because no element is known: the refusal names the remedy.
    Molecule bare;
    // The names C1 and O1 look like carbon and oxygen, but the element fields are empty and the
    // kernel does not fill them from the names.
    bare.chain().residue("LIG").atom("C1", "", core::Vec3f{0, 0, 0}).atom("O1", "", core::Vec3f{3, 0, 0});
    const auto unknown = once(residue_sasa_kernel(options, RadiusSelection::policy()), testing::finish(bare));
    ASSERT_FALSE(unknown);
    const core::Diagnostic refusal = unknown.error().to_diagnostic();
    EXPECT_EQ(refusal.code, core::Code::error(4003));
    EXPECT_EQ(refusal.message(), core::unknown_element_refusal(2).message());
}

TEST(SurfaceKernels, NothingIncludedIsNoCompleteAnswer) {
    // Waters only, under the default scope of the polymer alone: every area
    // is NaN, so the frame is partial with every atom missing.
    const Store store;
    Molecule m;
    // Neither residue is flagged as hetero, so the scope "none" must leave them out on other
    // grounds than the flag.
    m.chain().residue("HOH").atom("O", "O", core::Vec3f{0, 0, 0}).residue("HOH").atom("O", "O", core::Vec3f{5, 0, 0});
    const core::Structure waters = testing::finish(m);
    const auto run = once(sasa_kernel(store.options("none"), RadiusSelection::policy()), waters);
    ASSERT_TRUE(run) << failure(run);
    // When the scope takes in no atom at all, both atoms count as intended and missing, which
    // keeps the status from being Complete. In a mixed structure the left-out atoms are not
    // counted at all, as the next test shows.
    EXPECT_EQ(run->coverage, (Coverage{2, 0, 2, 0}));
    EXPECT_EQ(run->status, AnalysisStatus::Partial);
    ASSERT_EQ(run->diagnostics.size(), 1u);
    EXPECT_EQ(run->diagnostics[0].field, "hetero");
    EXPECT_EQ(run->diagnostics[0].message(),
              "the hetero options (none) include none of the 2 atoms, so no area was measured (pass hetero=\"all\" to "
              "measure waters, ligands and ions)");
    // The same waters under "all" are both measured, so the scope alone caused the partial result.
    const auto all = once(sasa_kernel(store.options("all"), RadiusSelection::policy()), waters);
    ASSERT_TRUE(all) << failure(all);
    EXPECT_EQ(all->coverage, (Coverage{2, 2, 0, 0}));
    EXPECT_EQ(all->status, AnalysisStatus::Complete);
}

TEST(SurfaceKernels, HeteroScopeCountsWaterByName) {
    const Store store;
    Molecule m;
    // Neighbouring atoms sit 10 apart along x. The hetero flag is set on the second SOL and on LIG
    // only.
    m.chain().residue("GLY").atom("CA", "C", core::Vec3f{0, 0, 0});
    m.residue("WAT").atom("O", "O", core::Vec3f{10, 0, 0});
    m.residue("DOD").atom("O", "O", core::Vec3f{20, 0, 0});
    m.residue("SOL").atom("O", "O", core::Vec3f{30, 0, 0});
    m.residue("SOL").hetero().atom("O", "O", core::Vec3f{40, 0, 0});
    m.residue("LIG").hetero().atom("C1", "C", core::Vec3f{50, 0, 0});
    const core::Structure s = testing::finish(m);

    const auto all = once(sasa_kernel(store.options("all"), RadiusSelection::policy()), s);
    ASSERT_TRUE(all) << failure(all);
    // The radius policy comes first and the scope second, hence index 1 below.
    ASSERT_EQ(all->assumptions.size(), 2u);
    EXPECT_EQ(all->assumptions[1].value,
              "2 water and 2 other heteroatom atoms are measured as occluders and receive areas because the options "
              "include them");
    EXPECT_EQ(all->assumptions[1].field, PolicyField::ContactDef);
    EXPECT_EQ(all->assumptions[1].source, AssumptionSource::Explicit);

    // Atoms the hetero policy leaves out are neither measured nor missing.
    const auto solute = once(sasa_kernel(store.options("none"), RadiusSelection::policy()), s);
    ASSERT_TRUE(solute) << failure(solute);
    EXPECT_EQ(solute->assumptions.size(), 1u);
    // One of the six atoms is in scope, and it alone makes up the intended count.
    EXPECT_EQ(solute->coverage, (Coverage{1, 1, 0, 0}));
    // Index 1 is the WAT oxygen: its area is NaN although coverage reports nothing missing, so NaN
    // alone does not mean a missing radius.
    EXPECT_TRUE(std::isnan(solute->value.value()[1]));
    // With six NaN areas no heteroatom was measured, so there is nothing to declare and the result
    // is empty.
    EXPECT_FALSE(scope_assumption(s, std::vector<double>(6, NAN)));
}

}  // namespace
}  // namespace korvalin::analysis::governed

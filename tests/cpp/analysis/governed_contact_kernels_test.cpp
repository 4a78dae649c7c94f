/*
 * Runs the contact and interaction kernels through the governed layer, where a policy and a kernel
 * descriptor decide whether a run is admitted, refused or left indeterminate. Small structures
 * with distances worked out by hand pin the periodic rules, the recorded parameters, the radius
 * lookup and the exact error texts and codes. Most runs go through once() with a kernel, a
 * structure and a policy; some call evaluate(), admit() or the plain surface function directly, so
 * that a layer can be checked by itself or against the wrapped result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/governed/definition.hpp"
#include "analysis/governed/execute.hpp"
#include "analysis/governed/interactions.hpp"
#include "analysis/governed/physical.hpp"
#include "analysis/governed/structural.hpp"
#include "chem/table_fixture.hpp"
#include "chem/tables/table_store.hpp"
#include "governed_fixture.hpp"

namespace korvalin::analysis::governed {
namespace {

using core::contract::ContactDefinition;
using core::contract::HydrogenPolicy;
using core::contract::PeriodicPolicy;
using core::contract::RadiiSet;
using spatial::SpatialBackend;
using testing::context_with;
using testing::failure;
using testing::Molecule;
using testing::once;
using testing::reason;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Expected both as the bare kernel error text and, behind the prefix "analysis kernel failed: ",
// as the text of a governed run.
constexpr std::string_view kAllImage = "this kernel supports minimum-image periodicity, not all-image periodicity";
using testing::periodic;

// Carbons at (1, 1, 1), (19, 1, 1) and (10, 10, 10), one residue each.
core::Structure carbons_in(std::optional<core::UnitCell> cell) {
    // In a 20 A cubic cell the first two atoms are 18 A apart directly but 2 A apart through the x
    // wall. The third is 9 A away from both on every axis, about 15.6 A in all, so it stays out of
    // reach at the cutoffs used here.
    return testing::carbons_at({{1, 1, 1}, {19, 1, 1}, {10, 10, 10}}, cell);
}

// ---- the shared kernel error ---------------------------------------------------

TEST(PhysicalKernelError, OwnFailuresAndWrappedErrors) {
    using Error = PhysicalKernelError<spatial::SpatialError>;
    struct Case {
        PhysicalFailure failure;
        Error::Kind kind;
        std::uint16_t code;
        std::string_view text;
    };
    for (const Case& c : {Case{PhysicalFailure::MissingUnitCell, Error::Kind::MissingUnitCell, 5004,
                               "periodic analysis requires a unit cell"},
                          Case{PhysicalFailure::AllImagePeriodicity, Error::Kind::AllImagePeriodicity, 6103, kAllImage},
                          Case{PhysicalFailure::SideInputTooShort, Error::Kind::SideInputTooShort, 5102,
                               "atom-aligned side input is shorter than the source topology"}}) {
        // A failure of the kernel's own has no inner error to hand out, so analysis_error() is
        // null, and its diagnostic carries only code, severity and text.
        const Error error(c.failure);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.analysis_error(), nullptr);
        EXPECT_EQ(error.message(), c.text);
        const core::Diagnostic d = error.to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(c.code));
        EXPECT_EQ(d.severity, core::Severity::Invalidating);
        EXPECT_EQ(d.message(), c.text);
        EXPECT_TRUE(d.context.empty());
        EXPECT_FALSE(d.span.has_value());
    }
    for (const spatial::SpatialError& inner :
         {spatial::SpatialError::invalid_cutoff(), spatial::SpatialError::atom_out_of_bounds(7),
          spatial::SpatialError::cancelled()}) {
        // A wrapped spatial error must stay transparent: message, diagnostic text, severity and
        // context size equal those of the inner error. Only the kind shows that it was wrapped.
        const Error error = Error::analysis_failure(inner);
        EXPECT_EQ(error.kind(), Error::Kind::AnalysisFailure);
        EXPECT_EQ(error.message(), inner.message());
        const core::Diagnostic expected = inner.to_diagnostic();
        const core::Diagnostic d = error.to_diagnostic();
        EXPECT_EQ(d.to_string(), expected.to_string());
        EXPECT_EQ(d.severity, expected.severity);
        EXPECT_EQ(d.context.size(), expected.context.size());
    }
}

// ---- periodic_within through "atom-contacts" ------------------------------------

TEST(GovernedAtomContacts, PeriodicBoxFromTheFrameCell) {
    const core::UnitCell cubic{20, 20, 20, 90, 90, 90};
    // Face-to-face width about 16.33 although every edge is 20.
    const core::UnitCell rhombohedral{20, 20, 20, 60, 60, 60};
    const std::string none_cell = "analysis kernel failed: periodic analysis requires a unit cell";
    const std::string all_image = "analysis kernel failed: " + std::string(kAllImage);
    const std::string bad_cutoff = "analysis kernel failed: cutoff must be finite and non-negative";
    struct Case {
        std::optional<core::UnitCell> cell;
        PeriodicPolicy decision;
        float cutoff;
        std::string error;  // empty: the run succeeds
    };
    // Under Pbc a cutoff beyond half the cell width would need more than one image, so 10.5 in the
    // cubic cell (half width 10) is refused, while an explicit MinimumImage accepts it. The
    // invalid cutoffs also fix which error wins: -1 is reported as a bad cutoff under every
    // policy, but NaN under Pbc gives the all-image error, since NaN never compares as within the
    // limit.
    const Case cases[] = {
        {cubic, PeriodicPolicy::Pbc, 9.9f, ""},
        {cubic, PeriodicPolicy::Pbc, 10.5f, all_image},
        {cubic, PeriodicPolicy::MinimumImage, 9.9f, ""},
        {cubic, PeriodicPolicy::MinimumImage, 10.5f, ""},
        {rhombohedral, PeriodicPolicy::Pbc, 9.0f, all_image},
        {rhombohedral, PeriodicPolicy::Pbc, 8.0f, ""},
        {std::nullopt, PeriodicPolicy::MinimumImage, 4.0f, none_cell},
        {std::nullopt, PeriodicPolicy::Pbc, 4.0f, none_cell},
        {std::nullopt, PeriodicPolicy::None, 4.0f, ""},
        {core::UnitCell{}, PeriodicPolicy::MinimumImage, 0.4f, none_cell},  // the placeholder cell
        {cubic, PeriodicPolicy::Pbc, -1.0f, bad_cutoff},
        {cubic, PeriodicPolicy::MinimumImage, -1.0f, bad_cutoff},
        {cubic, PeriodicPolicy::None, -1.0f, bad_cutoff},
        {cubic, PeriodicPolicy::Pbc, kNaN, all_image},
        {cubic, PeriodicPolicy::MinimumImage, kNaN, bad_cutoff},
        {cubic, PeriodicPolicy::None, kNaN, bad_cutoff},
    };
    for (const Case& c : cases) {
        // Names the failing row by policy and cutoff, since the loop reports every row from the
        // same source line.
        SCOPED_TRACE(std::string(core::contract::policy_word(c.decision)) + " cutoff " + std::to_string(c.cutoff));
        const auto result =
            once(contacts_kernel(c.cutoff, SpatialBackend::Auto), carbons_in(c.cell), periodic(c.decision));
        if (c.error.empty()) {
            EXPECT_TRUE(result) << failure(result);
        } else {
            EXPECT_EQ(failure(result), c.error);
        }
    }
    const auto all_image_run =
        once(contacts_kernel(10.5f, SpatialBackend::Auto), carbons_in(cubic), periodic(PeriodicPolicy::Pbc));
    ASSERT_FALSE(all_image_run);
    // The governed layer adds a prefix to the message but must keep the kernel's own diagnostic
    // code, here and for the missing cell below.
    EXPECT_EQ(all_image_run.error().to_diagnostic().code, core::Code::error(6103));
    const auto cell_run = once(contacts_kernel(4.0f, SpatialBackend::Auto), carbons_in(std::nullopt),
                               periodic(PeriodicPolicy::MinimumImage));
    ASSERT_FALSE(cell_run);
    EXPECT_EQ(cell_run.error().to_diagnostic().code, core::Code::error(5004));
}

TEST(GovernedAtomContacts, MinimumImageFoldsAcrossTheCell) {
    const auto s = carbons_in(core::UnitCell{20, 20, 20, 90, 90, 90});
    // The backends must agree on the folded distance, not just on the pair: 0 and 1 at exactly
    // 2.0, measured through the wall. At 4.5 A the direct distance of 18 A finds nothing.
    for (const SpatialBackend backend : {SpatialBackend::BruteForce, SpatialBackend::CellList, SpatialBackend::Auto}) {
        const auto kernel = contacts_kernel(4.5f, backend);
        const auto plain = once(kernel, s, periodic(PeriodicPolicy::None));
        ASSERT_TRUE(plain) << failure(plain);
        EXPECT_EQ(plain->value.value().size(), 0u) << "the cell is ignored without periodicity";
        const auto folded = once(kernel, s, periodic(PeriodicPolicy::MinimumImage));
        ASSERT_TRUE(folded) << failure(folded);
        const ContactTable& table = folded->value.value();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(contact_at(table, 0), (Contact{0, 1, 2.0f}));
    }

    // A minimum separation of 0 is needed here: the two atoms sit in neighbouring residues, which
    // a larger setting could filter out.
    const auto map = once(contact_map_kernel(4.5f, 0, SpatialBackend::Auto), s, periodic(PeriodicPolicy::MinimumImage));
    ASSERT_TRUE(map) << failure(map);
    const ResidueContactTable& contacts = map->value.value().contacts;
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts.first_residue[0], 0u);
    EXPECT_EQ(contacts.second_residue[0], 1u);
    EXPECT_EQ(
        once(contact_map_kernel(10.5f, 0, SpatialBackend::Auto), s, periodic(PeriodicPolicy::Pbc)).error().message(),
        "analysis kernel failed: " + std::string(kAllImage));
}

// ---- descriptors and admission ---------------------------------------------------

TEST(GovernedKernelDescriptors, RecordedParameters) {
    // Distances given as float are recorded as the decimal that was written. 3.5 is exact in both
    // types and would not show a difference, but 3.3f widened to double is about 3.29999995, so
    // the comparisons with 3.3, 15.1 and 0.2 fail if the value is merely widened.
    const auto hbonds = hydrogen_bonds_kernel(HydrogenBondGeometry{120.0, 3.5f, SpatialBackend::Auto, false});
    const auto& p = hbonds.descriptor.parameters;
    EXPECT_EQ(p.at("maximum_donor_acceptor_distance").as_float(), 3.5);
    EXPECT_EQ(p.at("minimum_angle_degrees").as_float(), 120.0);
    EXPECT_EQ(p.at("spatial_backend").as_text(), "Auto");
    EXPECT_FALSE(p.at("periodic").as_bool());
    EXPECT_EQ(hbonds.descriptor.estimand,
              "the donor-acceptor pairs that meet the distance and angle of a modelled hydrogen");
    const auto narrow = water_bridges_kernel(HydrogenBondGeometry{120.0, 3.3f, SpatialBackend::KdTree, false});
    EXPECT_EQ(narrow.descriptor.parameters.at("maximum_donor_acceptor_distance").as_float(), 3.3);
    EXPECT_EQ(narrow.descriptor.parameters.at("spatial_backend").as_text(), "KdTree");
    EXPECT_EQ(narrow.descriptor.requirements,
              (std::vector<Requirement>{Requirement::ModelledHydrogens, Requirement::DonorAcceptorRoles}));

    // 2^63 is one more than the largest signed 64-bit integer, so this sweep count is recorded as
    // text instead of wrapping to a negative number. An ordinary count such as 24 stays an
    // integer, and readers must check the kind first.
    const auto huge = cation_pi_kernel(CationPiOptions{1e-14, std::uint64_t{1} << 63, 30.0, 6.0f});
    const ParameterValue& sweeps = huge.descriptor.parameters.at("plane_fit_maximum_sweeps");
    EXPECT_EQ(sweeps.kind(), ParameterValue::Kind::Text);
    EXPECT_EQ(sweeps.as_text(), "9223372036854775808");
    const auto usual = pi_stacking_kernel(PiStackingOptions{1e-14, 24, 30.0, 60.0, 5.5f});
    const ParameterValue& count = usual.descriptor.parameters.at("plane_fit_maximum_sweeps");
    EXPECT_EQ(count.kind(), ParameterValue::Kind::Integer);
    EXPECT_EQ(count.as_integer(), 24);
    EXPECT_EQ(usual.descriptor.parameters.at("plane_fit_relative_tolerance").as_float(), 1e-14);

    const auto atoms = contacts_kernel(15.1f, SpatialBackend::CellList);
    EXPECT_EQ(atoms.descriptor.parameters.at("cutoff").as_float(), 15.1);
    // Compares the whole list, so adding a policy field to what this kernel reads will fail here
    // until the expectation is updated.
    EXPECT_EQ(atoms.descriptor.reads, std::vector<PolicyField>{PolicyField::Periodic});
    const auto map = contact_map_kernel(4.5f, 0, SpatialBackend::Auto);
    EXPECT_EQ(map.descriptor.parameters.at("minimum_separation").kind(), ParameterValue::Kind::Integer);
    EXPECT_EQ(map.descriptor.parameters.at("minimum_separation").as_integer(), 0);

    const auto defined = definition_contacts_kernel(SpatialBackend::Auto, SurfaceSettings{0.2f, 4.0f, 0.25f},
                                                    chem::TableStore::with_data_dir(""));
    EXPECT_EQ(defined.descriptor.parameters.at("surface_tolerance").as_float(), 0.2);
    EXPECT_EQ(defined.descriptor.parameters.at("surface_density").as_float(), 4.0);
    EXPECT_EQ(defined.descriptor.parameters.at("surface_minimum_area").as_float(), 0.25);
    EXPECT_EQ(defined.descriptor.parameters.at("spatial_backend").as_text(), "Auto");
    // Checks the list as executor_reads() returns it, not as the descriptor stores it: eight
    // fields with the radius set last.
    EXPECT_EQ(executor_reads(defined.descriptor.reads).back(), PolicyField::VdwRadii);
    EXPECT_EQ(executor_reads(defined.descriptor.reads).size(), 8u);
}

TEST(GovernedKernelAdmission, PeriodicAndHydrogenRefusals) {
    // An empty list is enough, because admit() gets only the policy and the descriptor and these
    // kernels are not run in this test.
    const std::vector<float> radii;
    const std::vector<AnalysisDescriptor> descriptors = {
        contacts_kernel(4.5f, SpatialBackend::Auto).descriptor,
        contact_map_kernel(4.5f, 3, SpatialBackend::Auto).descriptor,
        salt_bridges_kernel(4.0f, SpatialBackend::Auto).descriptor,
        hydrogen_bonds_kernel(HydrogenBondGeometry{120.0, 3.5f}).descriptor,
        water_bridges_kernel(HydrogenBondGeometry{120.0, 3.5f}).descriptor,
        cation_pi_kernel(CationPiOptions{}).descriptor,
        pi_stacking_kernel(PiStackingOptions{}).descriptor,
        definition_contacts_kernel(SpatialBackend::Auto, SurfaceSettings{}, chem::TableStore::with_data_dir(""))
            .descriptor,
        surface_contacts_kernel(radii, SurfaceContactOptions{}).descriptor,
        chain_interface_kernel("A", "B", SpatialBackend::Auto, 5.0f).descriptor,
        half_sphere_exposure_kernel(SpatialBackend::Auto, 13.0f).descriptor,
    };
    for (const AnalysisDescriptor& d : descriptors) {
        SCOPED_TRACE(d.name);
        // The two names are the complete list of kernels here that accept a periodic policy. A new
        // kernel with periodic support has to be added, or the comparison below fails for it.
        const bool reads_periodic = d.name == "atom-contacts" || d.name == "residue-contact-map";
        for (const PeriodicPolicy decision : {PeriodicPolicy::Pbc, PeriodicPolicy::MinimumImage}) {
            const auto refusal = admit(periodic(decision), d);
            EXPECT_EQ(refusal.has_value(), !reads_periodic);
            if (refusal) {
                EXPECT_EQ(refusal->field, "periodic");
            }
        }
        EXPECT_FALSE(admit(periodic(PeriodicPolicy::None), d).has_value());
        core::AnalysisPolicy exclude;
        exclude.hydrogens = HydrogenPolicy::Exclude;
        // These two kernels need modelled hydrogens, so a policy that strips them contradicts the
        // kernel and is refused at admission. The other descriptors must admit the same policy.
        const bool needs_hydrogens = d.name == "hydrogen-bonds" || d.name == "water-bridges";
        const auto refusal = admit(exclude, d);
        EXPECT_EQ(refusal.has_value(), needs_hydrogens);
        if (refusal) {
            EXPECT_EQ(refusal->field, "hydrogens");
        }
    }
    // A periodic policy is refused before the frames even with a cell.
    const auto refused =
        once(salt_bridges_kernel(4.0f, SpatialBackend::Auto), carbons_in(core::UnitCell{20, 20, 20, 90, 90, 90}),
             periodic(PeriodicPolicy::MinimumImage));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), GovernedErrorKind::ForbiddenPolicyValue);
}

TEST(GovernedKernelAdmission, UnmetRequirementsAreIndeterminate) {
    const core::Structure plain = testing::carbons(3);
    // Compares with the requirement's own text, so rewording it needs no edit here. Water bridges
    // also require donor and acceptor roles, yet the reason must be the hydrogen text alone.
    const std::string hydrogens(requirement_text(Requirement::ModelledHydrogens));
    EXPECT_EQ(reason(once(hydrogen_bonds_kernel(HydrogenBondGeometry{120.0, 3.5f}), plain)), hydrogens);
    EXPECT_EQ(reason(once(water_bridges_kernel(HydrogenBondGeometry{120.0, 3.5f}), plain)), hydrogens);
    // Glycine alpha carbons: no titratable group and no formal charges.
    EXPECT_EQ(reason(once(salt_bridges_kernel(4.0f, SpatialBackend::Auto), plain)),
              std::string(requirement_text(Requirement::ChargedGroupsKnown)));
}

// ---- salt bridges ------------------------------------------------------------------

TEST(GovernedSaltBridges, EveryFrameCarriesTheChargedGroupAssumption) {
    // One aspartate oxygen: a titratable group without a partner.
    Molecule m;
    m.chain().residue("ASP").atom("OD1", "O", core::Vec3f{0, 0, 0});
    const core::Structure s = testing::finish(m);
    const auto kernel = salt_bridges_kernel(4.0f, SpatialBackend::Auto);
    // Three frames on two workers. An empty bridge table in each frame is still a determinate
    // answer, because the aspartate oxygen shows that charged groups are known; compare the plain
    // carbons above, which give no answer.
    const auto run = analyse_trajectory(s, testing::frames_of(3, 1), core::AnalysisPolicy{}, kernel, context_with(2));
    ASSERT_TRUE(run) << failure(run);
    ASSERT_TRUE(run->is_determinate());
    for (const SaltBridgeTable& frame : run->value.value()) EXPECT_EQ(frame.size(), 0u);
    const core::contract::Assumption expected = charged_group_assumption();
    EXPECT_EQ(expected.value,
              "charged groups: Asp/Glu carboxylate O, Lys NZ, Arg NE/NH1/NH2, chain termini, plus annotated formal "
              "charges; histidine not treated as charged");
    EXPECT_EQ(expected.source, core::contract::AssumptionSource::ProfileDefault);
    EXPECT_EQ(expected.field, PolicyField::ContactDef);
    EXPECT_EQ(expected.impact, core::contract::Impact::unmeasured());
    // The assumption is recorded once per frame and not merged, so three frames give three equal
    // entries.
    EXPECT_EQ(std::count(run->assumptions.begin(), run->assumptions.end(), expected), 3);
}

// ---- contacts by definition ------------------------------------------------------

// A data directory holding a "charmm" radius table: C 1.7, O 1.5.
std::shared_ptr<chem::TableStore> charmm_store(const chem::testing::TempDir& dir) {
    // There is deliberately no line for U: the tests use that element as an atom without a radius.
    dir.write("charmm.radii", "format: 1\nname: charmm\nversion: 1\nsource: test\nlicence: MIT\n\nC 1.7\nO 1.5\n");
    return chem::TableStore::with_data_dir(dir.str());
}

core::Structure atoms_of(std::initializer_list<std::pair<std::string_view, core::Vec3f>> atoms) {
    Molecule m;
    m.chain().residue("LIG");
    // The element symbol doubles as the atom name, and all atoms share one residue. Atom indices
    // follow the list order, which the expected contacts and radius lists rely on.
    for (const auto& [element, p] : atoms) m.atom(element, element, p);
    return testing::finish(m);
}

core::AnalysisPolicy defined_by(RadiiSet set, ContactDefinition definition) {
    core::AnalysisPolicy policy;
    policy.vdw_radii = set;
    policy.contact_def = definition;
    return policy;
}

TEST(GovernedContactsByDefinition, DistanceDefinition) {
    const chem::testing::TempDir dir;
    const auto store = charmm_store(dir);
    const auto ctx = context_with(1);
    // The C and O radii add up to 1.7 + 1.5 = 3.2, so at 3.7 A the gap is 0.5: it counts at a
    // cutoff of 0.5 and not at 0.4. U is only 1 A from C but has no radius, so it forms no contact
    // and appears in the coverage as the one missing atom of three.
    const core::Structure pair = atoms_of({{"C", {0, 0, 0}}, {"O", {3.7f, 0, 0}}, {"U", {1, 0, 0}}});
    // NaN makes an accidental read of the surface settings likely to show up, since the distance
    // definition has no use for them.
    const SurfaceSettings unused{kNaN, kNaN, kNaN};
    const auto touching = evaluate(pair, defined_by(RadiiSet::Charmm, ContactDefinition::distance_cutoff(0.5f)),
                                   SpatialBackend::Auto, unused, *store, ctx);
    ASSERT_TRUE(touching) << touching.error().message();
    ASSERT_EQ(touching->value.size(), 1u);
    EXPECT_EQ(contact_at(touching->value, 0), (Contact{0, 1, 3.7f}));
    EXPECT_EQ(touching->coverage, (core::contract::Coverage{3, 2, 1, 0}));
    const auto apart = evaluate(pair, defined_by(RadiiSet::Charmm, ContactDefinition::distance_cutoff(0.4f)),
                                SpatialBackend::Auto, unused, *store, ctx);
    ASSERT_TRUE(apart);
    EXPECT_EQ(apart->value.size(), 0u);

    // With no radius for any atom the result is still a success: an empty table, with the gap
    // visible only in the coverage of 0 out of 2 and no diagnostic or assumption added.
    const core::Structure unknown = atoms_of({{"U", {0, 0, 0}}, {"U", {1, 0, 0}}});
    const auto none = evaluate(unknown, defined_by(RadiiSet::Charmm, ContactDefinition::distance_cutoff(0.5f)),
                               SpatialBackend::Auto, unused, *store, ctx);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->value.size(), 0u);
    EXPECT_EQ(none->coverage, (core::contract::Coverage{2, 0, 2, 0}));
    EXPECT_TRUE(none->diagnostics.empty());
    EXPECT_TRUE(none->assumptions.empty());

    // Through the kernel: the missing atom makes the run partial under "report".
    const auto kernel = definition_contacts_kernel(SpatialBackend::Auto, unused, store);
    const auto run = once(kernel, pair, defined_by(RadiiSet::Charmm, ContactDefinition::distance_cutoff(0.5f)));
    ASSERT_TRUE(run) << failure(run);
    EXPECT_EQ(run->value.value().size(), 1u);
    EXPECT_EQ(run->coverage, (core::contract::Coverage{3, 2, 1, 0}));
    EXPECT_EQ(run->status, core::contract::AnalysisStatus::Partial);
}

TEST(GovernedContactsByDefinition, SurfaceDefinitionAndTableFailures) {
    const chem::testing::TempDir dir;
    // No table file is written to this directory. The bondi set resolves all the same, whereas the
    // alvarez set fails at the end of the test.
    const auto store = chem::TableStore::with_data_dir(dir.str());
    const auto ctx = context_with(1);
    const SurfaceSettings settings{0.5f, 10.0f, 0.5f};
    // U lies 6 A from its nearest neighbour, yet one missing radius refuses the whole surface
    // calculation. The distance definition instead skips such an atom and reports partial
    // coverage.
    const core::Structure one_missing = atoms_of({{"C", {0, 0, 0}}, {"O", {3.0f, 0, 0}}, {"U", {9, 0, 0}}});
    const auto refused = evaluate(one_missing, defined_by(RadiiSet::Bondi, ContactDefinition::surface_based(1.4f)),
                                  SpatialBackend::Auto, settings, *store, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), DefinitionError(DefinitionError::MissingRadius{"bondi", 1}));
    EXPECT_EQ(refused.error().message(),
              "1 atoms have an element with no radius in the bondi set, and a surface calculation cannot be decided "
              "without one");
    EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(5103));
    EXPECT_EQ(refused.error().to_diagnostic().message(), refused.error().message());

    const core::Structure covered = atoms_of({{"C", {0, 0, 0}}, {"O", {3.0f, 0, 0}}});
    const auto surface = evaluate(covered, defined_by(RadiiSet::Bondi, ContactDefinition::surface_based(1.4f)),
                                  SpatialBackend::Auto, settings, *store, ctx);
    ASSERT_TRUE(surface) << surface.error().message();
    const std::vector<float> radii{1.7f, 1.52f};
    // The plain function gets the same numbers by hand: the radii 1.7 and 1.52 for C and O, the
    // 1.4 from the contact definition, and the tolerance, density and minimum area from the
    // settings. Only the number of contacts is compared.
    const auto direct = surface_contacts(covered, radii, SurfaceContactOptions{0.5f, 1.4f, 10.0f, 0.5f}, ctx);
    ASSERT_TRUE(direct);
    EXPECT_EQ(surface->value.size(), direct->size());
    EXPECT_EQ(surface->coverage, (core::contract::Coverage{2, 2, 0, 0}));

    // No "alvarez" table in the store: the table error, never a fallback.
    const auto missing = evaluate(covered, defined_by(RadiiSet::Alvarez, ContactDefinition::distance_cutoff(0.5f)),
                                  SpatialBackend::Auto, settings, *store, ctx);
    ASSERT_FALSE(missing);
    // The table error must survive as its own type inside the definition error, with its code and
    // message unchanged.
    ASSERT_NE(missing.error().as<chem::TableError>(), nullptr);
    EXPECT_EQ(missing.error().to_diagnostic().code, core::Code::error(7102));
    EXPECT_EQ(missing.error().message(), missing.error().as<chem::TableError>()->message());
}

// ---- surface contacts ----------------------------------------------------------------

const SurfaceContactOptions kSurface{0.5f, 1.4f, 10.0f, 0.5f, SpatialBackend::Auto};

TEST(GovernedSurfaceContacts, RadiiFollowTheSourceAtoms) {
    // The second list gives, for each atom of the run, the index of its input atom: origins 0, 1,
    // 0, 1 pick radii 1, 2, 1, 2. The highest origin sets how many radii are needed, so origin 5
    // asks for 6.
    EXPECT_EQ(*radii_of_origin(std::vector<float>{1, 2, 3}, std::vector<std::uint64_t>{0, 1, 0, 1}),
              (std::vector<float>{1, 2, 1, 2}));
    const auto past = radii_of_origin(std::vector<float>{1, 2}, std::vector<std::uint64_t>{0, 5});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "expected 6 radii to match the positions, found 2");

    // Hydrogens "exclude" runs on the heavy atoms with their own radii.
    const core::Structure with_h = atoms_of(
        {{"C", {0, 0, 0}}, {"H", {-1.0f, 0, 0}}, {"C", {3.2f, 0, 0}}, {"H", {3.2f, 1.0f, 0}}, {"O", {6.3f, 0, 0}}});
    // Heavy atoms are at indices 0, 2 and 4, so the right radii are 1.7, 1.7 and 1.52. Taking the
    // first three entries would give 1.7, 1.2 and 1.7, and the comparison with the stripped
    // structure is there to catch that shift.
    const std::vector<float> all_radii{1.7f, 1.2f, 1.7f, 1.2f, 1.52f};
    const core::Structure stripped = atoms_of({{"C", {0, 0, 0}}, {"C", {3.2f, 0, 0}}, {"O", {6.3f, 0, 0}}});
    const std::vector<float> heavy_radii{1.7f, 1.7f, 1.52f};
    core::AnalysisPolicy exclude;
    exclude.hydrogens = HydrogenPolicy::Exclude;
    const auto excluded = once(surface_contacts_kernel(all_radii, kSurface), with_h, exclude);
    ASSERT_TRUE(excluded) << failure(excluded);
    const auto heavy = once(surface_contacts_kernel(heavy_radii, kSurface), stripped);
    ASSERT_TRUE(heavy) << failure(heavy);
    // Without this check two empty tables would compare equal and prove nothing about the radii.
    EXPECT_FALSE(heavy->value.value().empty());
    EXPECT_EQ(excluded->value.value(), heavy->value.value());

    // An assembly of two copies of chain A: each copy takes its source radii.
    const std::vector<float> chain_radii{1.7f, 1.5f, 2.0f};
    const auto assembled = once(surface_contacts_kernel(chain_radii, kSurface), testing::two_chains_with_assembly(4.0),
                                testing::biological());
    ASSERT_TRUE(assembled) << failure(assembled);
    // The two atoms at x = 1 and 2, followed by the same pair moved by 4.0, written out as a plain
    // structure to get the reference result.
    const core::Structure copies = atoms_of({{"C", {1, 0, 0}}, {"C", {2, 0, 0}}, {"C", {5, 0, 0}}, {"C", {6, 0, 0}}});
    const auto expected =
        surface_contacts(copies, std::vector<float>{1.7f, 1.5f, 1.7f, 1.5f}, kSurface, context_with(1));
    ASSERT_TRUE(expected);
    EXPECT_EQ(assembled->value.value(), *expected);

    // One radius short of the input atoms fails every frame.
    const auto short_list =
        once(surface_contacts_kernel(std::vector<float>{1.7f, 1.5f}, kSurface), testing::carbons(3));
    EXPECT_EQ(failure(short_list), "analysis kernel failed: expected 3 radii to match the positions, found 2");
}

}  // namespace
}  // namespace korvalin::analysis::governed

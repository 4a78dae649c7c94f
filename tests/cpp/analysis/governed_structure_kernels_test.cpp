/*
 * Runs governed analysis kernels on small hand-built structures and checks how they treat limits
 * on their options, annotations, absent atoms and chain selectors. A test builds a kernel from
 * options, passes it with a structure to `once`, and then tells apart three outcomes: a failure
 * with a message, a result that holds a reason for being indeterminate, and a result with a usable
 * value. That is why a result is asserted before `value.value()` is read. The builders fix atom
 * order, and expected indices and annotation columns depend on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "analysis/governed/execute.hpp"
#include "analysis/governed/interactions.hpp"
#include "analysis/governed/structural.hpp"
#include "governed_fixture.hpp"

namespace korvalin::analysis::governed {
namespace {

using core::contract::AnalysisStatus;
using core::contract::MissingPolicy;
using spatial::SpatialBackend;
using testing::context_with;
using testing::failure;
using testing::Molecule;
using testing::once;
using testing::reason;

// ---- hydrogen bonds and water bridges ------------------------------------------

// Donor N with hydrogen H along +x and acceptor O at x = 3; `roles` adds the
// donor and acceptor columns, `marked` sets them on N and O.
core::Structure donor_hydrogen_acceptor(bool roles, bool marked) {
    // Atom indices follow insertion order: N is 0, H is 1 and O is 2. The bond and flag lists
    // below use that order, so inserting an atom earlier means renumbering them. The angle at H is
    // exactly 180 degrees and the N to O distance is 3, inside the 3.5 limit the tests use.
    Molecule m;
    m.chain().residue("DON").atom("N", "N", core::Vec3f{0, 0, 0}).atom("H", "H", core::Vec3f{1, 0, 0});
    m.residue("ACC").atom("O", "O", core::Vec3f{3, 0, 0});
    core::StructureData data = testing::finish_data(m);
    testing::set_bonds(data, {{0, 1}});
    // With `roles` false the columns do not exist at all; with `roles` true and `marked` false
    // they exist but hold only zeros. The kernels answer these two states differently.
    if (roles) {
        testing::set_flags(data, "hbond_donor", {marked ? 1 : 0, 0, 0});
        testing::set_flags(data, "hbond_acceptor", {0, 0, marked ? 1 : 0});
    }
    return core::Structure(std::move(data));
}

// Takes only the two limits that the tests vary; the backend and the last field stay fixed.
HydrogenBondGeometry geometry(double angle, float distance) {
    return HydrogenBondGeometry{angle, distance, SpatialBackend::Auto, false};
}

TEST(GovernedHydrogenKernels, OptionsCheckedOnTheFirstFrame) {
    const core::Structure s = donor_hydrogen_acceptor(true, true);
    const auto found = once(hydrogen_bonds_kernel(geometry(120.0, 3.5f)), s);
    ASSERT_TRUE(found) << failure(found);
    ASSERT_EQ(found->value.value().size(), 1u);
    // Index 2 is the O atom, the third one added by the builder.
    EXPECT_EQ(found->value.value().row(0).acceptor, 2u);
    EXPECT_TRUE(once(hydrogen_bonds_kernel(geometry(180.0, 3.5f)), s)) << "a straight angle is allowed";
    EXPECT_TRUE(once(water_bridges_kernel(geometry(180.0, 3.5f)), s));

    // One value just past the top of the angle range, one below zero, and a zero distance, which
    // shows that the distance must be positive.
    for (const HydrogenBondGeometry& bad : {geometry(180.5, 3.5f), geometry(-1.0, 3.5f), geometry(120.0, 0.0f)}) {
        const auto hbonds = hydrogen_bonds_kernel(bad);
        EXPECT_EQ(failure(once(hbonds, s)), "analysis kernel failed: invalid hydrogen-bond geometry options");
        // Building a kernel with bad options still succeeds, and its descriptor records them
        // unchanged. The rejection comes only when the kernel runs on a structure.
        EXPECT_EQ(hbonds.descriptor.parameters.at("minimum_angle_degrees").as_float(), bad.minimum_angle_degrees);
        EXPECT_EQ(hbonds.descriptor.parameters.at("maximum_donor_acceptor_distance").as_float(),
                  bad.maximum_donor_acceptor_distance);
        EXPECT_EQ(failure(once(water_bridges_kernel(bad), s)),
                  "analysis kernel failed: invalid hydrogen-bond geometry options");
    }
}

TEST(GovernedHydrogenKernels, DonorAcceptorAnnotations) {
    const auto hbonds = hydrogen_bonds_kernel(geometry(120.0, 3.5f));
    const auto bridges = water_bridges_kernel(geometry(120.0, 3.5f));
    const std::string chemistry =
        "analysis kernel failed: hydrogen bonds require CCD donor/acceptor annotations and connectivity";
    // Without the role columns the run itself fails, for both kernels, with the same message.
    EXPECT_EQ(failure(once(hbonds, donor_hydrogen_acceptor(false, false))), chemistry);
    EXPECT_EQ(failure(once(bridges, donor_hydrogen_acceptor(false, false))), chemistry);
    // Role columns in which no atom is marked (an annotation without
    // component definitions) leave the answer unknown, not empty.
    const auto unmarked = once(hbonds, donor_hydrogen_acceptor(true, false));
    ASSERT_TRUE(unmarked) << failure(unmarked);
    ASSERT_FALSE(unmarked->is_determinate());
    EXPECT_NE(core::contract::to_string(unmarked->value.indeterminacy()).find("`components`"), std::string::npos);
    const auto no_roles = once(bridges, donor_hydrogen_acceptor(true, false));
    ASSERT_TRUE(no_roles) << failure(no_roles);
    EXPECT_FALSE(no_roles->is_determinate());
    // Once the roles are marked, a structure without water gives a known answer of zero bridges,
    // unlike the unmarked case above, which stays indeterminate.
    const auto no_waters = once(bridges, donor_hydrogen_acceptor(true, true));
    ASSERT_TRUE(no_waters) << failure(no_waters);
    EXPECT_EQ(no_waters->value.value().size(), 0u);
}

// ---- aromatic rings ----------------------------------------------------------------

TEST(GovernedRingKernels, AngleLimits) {
    const core::Structure s = testing::carbons(3);
    // The face angle limit includes 90 itself, while 90.5 below is rejected. Three carbons yield
    // no cation-pi pair, so the accepted run returns an empty but determinate value.
    const auto upright = once(cation_pi_kernel(CationPiOptions{1e-14, 24, 90.0, 6.0f}), s);
    ASSERT_TRUE(upright) << failure(upright);
    EXPECT_EQ(upright->value.value().size(), 0u);
    EXPECT_EQ(failure(once(cation_pi_kernel(CationPiOptions{1e-14, 24, 90.5, 6.0f}), s)),
              "analysis kernel failed: cation-pi distance and face angle must be finite and geometrically valid");
    EXPECT_TRUE(once(pi_stacking_kernel(PiStackingOptions{1e-14, 24, 30.0, 60.0, 5.5f}), s));
    // The two angles must differ: 30 and 60 pass, but the equal pair 45 and 45 is refused as not
    // ordered.
    EXPECT_EQ(failure(once(pi_stacking_kernel(PiStackingOptions{1e-14, 24, 45.0, 45.0, 5.5f}), s)),
              "analysis kernel failed: pi-stacking distances and angles must be finite, ordered and geometrically "
              "valid, and periodic geometry needs a real unit cell");
}

// ---- half-sphere exposure --------------------------------------------------------

// Residues along x, 3.8 apart, each N, CA and (unless a glycine) CB, with
// their polymer atom roles.
core::Structure protein(std::uint32_t residues, std::vector<std::uint32_t> glycines) {
    Molecule m;
    m.chain();
    // Holds one entry per atom, in the order the atoms are added. A glycine adds two entries and
    // any other residue three, so each push must stay paired with its atom or later roles shift
    // onto the wrong atoms.
    std::vector<std::optional<std::int64_t>> roles;
    for (std::uint32_t r = 0; r < residues; ++r) {
        const float x = 3.8f * static_cast<float>(r);
        // `glycines` holds zero-based residue positions, so {3, 7} picks the fourth and eighth
        // residues.
        const bool glycine = std::find(glycines.begin(), glycines.end(), r) != glycines.end();
        m.residue(glycine ? "GLY" : "ALA");
        m.atom("N", "N", core::Vec3f{x - 1, 0, 0}).atom("CA", "C", core::Vec3f{x, 0, 0});
        roles.insert(roles.end(), {1, 2});
        if (!glycine) {
            m.atom("CB", "C", core::Vec3f{x, 1.5f, 0});
            roles.push_back(131072);
        }
    }
    core::StructureData data = testing::finish_data(m);
    testing::set_integers(data, "polymer_atom_role", roles);
    return core::Structure(std::move(data));
}

// Changes only the decision on missing atoms; the other policy fields keep their defaults.
core::AnalysisPolicy missing(MissingPolicy decision) {
    core::AnalysisPolicy policy;
    policy.missing_atoms = decision;
    return policy;
}

TEST(GovernedHalfSphere, ResiduesWithoutBetaCarbonAreMissing) {
    const auto kernel = half_sphere_exposure_kernel(SpatialBackend::Auto, 13.0f);
    EXPECT_TRUE(kernel.descriptor.reads.empty());
    // The need for alpha and beta carbon roles is declared as a requirement, while `reads` stays
    // empty.
    EXPECT_EQ(kernel.descriptor.requirements, std::vector<Requirement>{Requirement::AlphaBetaCarbonRoles});
    const core::Structure s = protein(10, {3, 7});

    const auto report = once(kernel, s, missing(MissingPolicy::Report));
    ASSERT_TRUE(report) << failure(report);
    ASSERT_TRUE(report->is_determinate());
    // Ten residues less the two glycines leave 8 values. Coverage repeats this as 10 in total, 8
    // used, 2 missing and 0 ambiguous, and the status is Partial although the value is
    // determinate.
    EXPECT_EQ(report->value.value().size(), 8u);
    EXPECT_EQ(report->coverage, (core::contract::Coverage{10, 8, 2, 0}));
    EXPECT_EQ(report->status, AnalysisStatus::Partial);

    // The same two gaps give a result without a value under Indeterminate, but a failed run under
    // Fail. Only the first message names the frame.
    EXPECT_EQ(reason(once(kernel, s, missing(MissingPolicy::Indeterminate))),
              "frame 0: the policy rejects 2 missing and 0 ambiguous inputs");
    EXPECT_EQ(failure(once(kernel, s, missing(MissingPolicy::Fail))),
              "analysis policy rejects 2 missing and 0 ambiguous inputs");

    // The strictest policy passes when no beta carbon is absent, so Fail reacts to actual gaps and
    // not to the kernel as such.
    const auto full = once(kernel, protein(4, {}), missing(MissingPolicy::Fail));
    ASSERT_TRUE(full) << failure(full);
    EXPECT_EQ(full->coverage, (core::contract::Coverage{4, 4, 0, 0}));
    EXPECT_EQ(full->status, AnalysisStatus::Complete);

    // When no residue has a beta carbon the requirement itself is unmet, so the reason is the
    // requirement's text and not a count of missing inputs.
    EXPECT_EQ(reason(once(kernel, protein(3, {0, 1, 2}))),
              std::string(requirement_text(Requirement::AlphaBetaCarbonRoles)));
}

// ---- chain interface ---------------------------------------------------------------

// Chains A and B (labels only) 3 apart, chain C far away.
core::Structure three_chains() {
    Molecule m;
    // Chain A has atoms 0 and 1 at x = 0 and 5, B has atom 2 at x = 8, and C has atom 3 at x = 50.
    m.chain().residue("ALA").atom("CA", "C", core::Vec3f{0, 0, 0}).residue("ALA").atom("CA", "C", core::Vec3f{5, 0, 0});
    m.chain().residue("ALA").atom("CA", "C", core::Vec3f{8, 0, 0});
    m.chain().residue("ALA").atom("CA", "C", core::Vec3f{50, 0, 0});
    return testing::finish(m);
}

TEST(GovernedChainInterface, SelectorsResolveOnEachFrame) {
    const core::Structure s = three_chains();
    const auto kernel = chain_interface_kernel("label:A", "B", SpatialBackend::Auto, 4.0f);
    // The descriptor keeps the selectors as written, with or without the `label:` prefix, since
    // resolving them needs a structure.
    EXPECT_EQ(kernel.descriptor.parameters.at("first_chain").as_text(), "label:A");
    EXPECT_EQ(kernel.descriptor.parameters.at("second_chain").as_text(), "B");
    const auto found = once(kernel, s);
    ASSERT_TRUE(found) << failure(found);
    // With a cutoff of 4, atoms 1 and 2 are 3 apart and both count. Atom 0 is 8 from atom 2 and is
    // left out, so the value lists contact atoms from both chains and not whole chains.
    EXPECT_EQ(found->value.value(), (std::vector<std::uint32_t>{1, 2}));

    // A selector that matches no chain is not an error; the interface is simply empty.
    const auto nowhere = once(chain_interface_kernel("label:Z", "B", SpatialBackend::Auto, 4.0f), s);
    ASSERT_TRUE(nowhere) << failure(nowhere);
    EXPECT_TRUE(nowhere->value.value().empty());

    // The selector strings differ, so this refusal shows that the comparison is made on the
    // resolved chains and not on the text.
    EXPECT_EQ(failure(once(chain_interface_kernel("label:A", "A", SpatialBackend::Auto, 4.0f), s)),
              "analysis kernel failed: the two chain selectors resolve to the same chain");
}

}  // namespace
}  // namespace korvalin::analysis::governed

/*
 * Runs a set of differently typed kernels through the same governed entry points and checks that
 * the shared rules hold for each. Kernels owns the settings and inputs, and its each method hands
 * the kernels one by one to a generic visitor. The first test runs them on one structure under a
 * plain, a refused and a periodic policy. The second runs two of them over 65 frames with 8
 * workers and compares sampled frames with one-frame runs on 1 worker, so a value stored under the
 * wrong frame shows up. It ends with a damaged last frame that must fail the whole run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/governed/execute.hpp"
#include "analysis/governed/interactions.hpp"
#include "analysis/governed/native.hpp"
#include "analysis/governed/physical_kernels.hpp"
#include "analysis/governed/structural.hpp"
#include "analysis/governed/surface_area.hpp"
#include "chem/table_fixture.hpp"
#include "governed_fixture.hpp"

namespace korvalin::analysis::governed {
namespace {

using core::AtomSelection;
using core::contract::HydrogenPolicy;
using core::contract::PeriodicPolicy;
using spatial::SpatialBackend;
using testing::carbons;
using testing::context_with;
using testing::failure;
using testing::frames_of;

// Kernels of every form whose settings all pass, over carbons(3).
struct Kernels {
    // Must stay above store: members are initialised in declaration order, and the store is opened
    // on this directory's path. Destruction runs in reverse, so this object's share of the store
    // is released before the directory object goes.
    chem::testing::TempDir dir;
    std::shared_ptr<chem::TableStore> store = chem::TableStore::with_data_dir(dir.str());
    // The selection, the weights and the radii are sized for the three atoms of carbons(3). A
    // change to the atom count has to be made in all of them and in the structure the tests
    // analyse.
    AtomSelection all = AtomSelection::all(3);
    std::vector<double> weights = std::vector<double>(3, 1.0);
    std::vector<float> radii = std::vector<float>(3, 1.0f);
    core::Structure target = carbons(3);

    surface::SasaOptions sasa() const {
        return *surface::SasaOptions::from_words("sr", 60, std::nullopt, std::nullopt, std::nullopt,
                                                 chem::TableRequest<chem::VdwRadii>::profile(), *store);
    }
    PoreProfileOptions pore() const {
        // Fields not set here keep their defaults. The axis runs along z through y = 1, and the
        // memory limit is 2^20 bytes.
        PoreProfileOptions options;
        options.axis_origin = {0, 1, 0};
        options.axis_direction = {0, 0, 1};
        options.end = 4.0f;
        options.samples = 3;
        options.search_radius = 1.0f;
        options.grid_spacing = 0.5f;
        options.memory_limit_bytes = 1 << 20;
        return options;
    }

    // Calls visit(name, kernel) for each kernel.
    template <class F>
    void each(F&& visit) const {
        // The kernels have different types, so the visitor must be generic and is instantiated for
        // each. A kernel lives only until its visit call returns, so the visitor must not keep a
        // reference to it. The name is written out by hand so that it can be checked against the
        // descriptor's own.
        visit("atom-contacts", contacts_kernel(4.0f, SpatialBackend::Auto));
        visit("salt-bridges", salt_bridges_kernel(4.0f, SpatialBackend::Auto));
        visit("half-sphere-exposure", half_sphere_exposure_kernel(SpatialBackend::Auto, 13.0f));
        visit("solvent-accessible-surface", sasa_kernel(sasa(), chem::RadiusSelection::policy()));
        visit("residue-solvent-accessible-surface", residue_sasa_kernel(sasa(), chem::RadiusSelection::policy()));
        // The target is built the same way as the structure the tests analyse, so mapping atoms by
        // index finds a partner for each atom.
        visit("native-contact-fraction", native_contact_fraction_kernel_with(target, NativeCorrespondence::index(),
                                                                             SpatialBackend::Auto, 4.5f, 0.0f));
        visit("membrane-leaflets", leaflets_kernel(all, 4.0f, SpatialBackend::Auto));
        visit("density-map", density_map_kernel(weights, DensityGridSpec{{0, 0, 0}, {1, 1, 1}, {4, 4, 4}}));
        visit("pore-profile", pore_profile_kernel(radii, pore()));
        visit("linear-density", linear_density_kernel(weights, LinearDensityOptions{CartesianAxis::X, 0, 4, 4}));
        visit("radial-distribution", radial_distribution_kernel(all, all, RadialOptions{4, 1000.0, 0.0f, 8.0f}));
        visit("coordination-numbers", coordination_numbers_kernel(all, all, 0.0f, 4.0f, SpatialBackend::Auto));
    }
};

TEST(GovernedInstances, AdmissionIsTheSameForEveryKernel) {
    const Kernels kernels;
    const core::Structure s = carbons(3);
    // One field differs from the default in each of these policies, so a refusal can be put down
    // to that field.
    core::AnalysisPolicy inferred;
    inferred.hydrogens = HydrogenPolicy::IncludeInferred;
    core::AnalysisPolicy pbc;
    pbc.periodic = PeriodicPolicy::Pbc;
    const std::string refused_reason =
        " cannot run under this periodic: this analysis does not apply a periodic cell, so the result would silently "
        "ignore the policy";
    kernels.each([&](std::string_view name, const auto& kernel) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(kernel.descriptor.name, name);
        EXPECT_TRUE(kernel.descriptor.defined_over_copies);
        const auto plain = testing::once(kernel, s);
        EXPECT_TRUE(plain) << failure(plain);
        // This refusal must have the same words for each kernel, with no kernel name in it, which
        // shows that it is decided outside the kernels.
        EXPECT_EQ(failure(testing::once(kernel, s, inferred)), "unsupported analysis policy value for hydrogens");
        // Only the kernels that read the periodic decision pass admission; the
        // mapped ones then refuse all-image periodicity in the frame.
        const bool reads = std::find(kernel.descriptor.reads.begin(), kernel.descriptor.reads.end(),
                                     PolicyField::Periodic) != kernel.descriptor.reads.end();
        const auto periodic = testing::once(kernel, s, pbc);
        if (reads) {
            // rfind with position 0 matches only at the start of the text, so this asks for the
            // prefix and leaves the kernel's own reason open.
            EXPECT_EQ(failure(periodic).rfind("analysis kernel failed: ", 0), 0u) << failure(periodic);
        } else {
            EXPECT_EQ(failure(periodic), std::string(name) + refused_reason);
        }
    });
    // The branch above trusts the descriptor, so a kernel that stopped declaring the periodic read
    // would simply move to the other branch and still pass. This list fixes which five must
    // declare it.
    for (std::string_view reader : {"atom-contacts", "native-contact-fraction", "membrane-leaflets",
                                    "radial-distribution", "coordination-numbers"}) {
        // Stays false if no kernel has the name, so a misspelt or removed entry fails as well.
        bool found = false;
        kernels.each([&](std::string_view name, const auto& kernel) {
            if (name != reader) return;
            found = std::find(kernel.descriptor.reads.begin(), kernel.descriptor.reads.end(), PolicyField::Periodic) !=
                    kernel.descriptor.reads.end();
        });
        EXPECT_TRUE(found) << reader;
    }
}

template <class T>
bool same(const T& a, const T& b) {
    return a == b;
}
// An ordinary function is preferred over a template that matches equally well, so contact tables
// are compared here column by column, and the distances must be exactly equal.
bool same(const ContactTable& a, const ContactTable& b) {
    return a.first == b.first && a.second == b.second && a.distance == b.distance;
}

// A frame's structure alone: the run over a one-frame trajectory.
traj::Trajectory frame_alone(const traj::Trajectory& frames, std::size_t f) {
    // The positions are copied into a frame of their own, so the new trajectory holds just this
    // frame, at index 0.
    const auto positions = *traj::stored_frame(frames, f);
    return *traj::Trajectory::from_frames({traj::Frame(positions.begin(), positions.end())});
}

TEST(GovernedInstances, WindowsAcrossSixtyFiveFramesKeepFrameOrder) {
    const Kernels kernels;
    const core::Structure s = carbons(3);
    const traj::Trajectory frames = frames_of(65, 3);
    const auto pore = pore_profile_kernel(kernels.radii, kernels.pore());
    // In each frame neighbours are sqrt(2), about 1.41, apart and the outer atoms about 2.83, so a
    // cutoff of 2 takes in neighbours only. The distances are the same in each frame, so this
    // kernel could not reveal swapped frames, and the pore profile has to do that.
    const auto contacts = contacts_kernel(2.0f, SpatialBackend::Auto);
    const auto check = [&](const auto& kernel) {
        SCOPED_TRACE(kernel.descriptor.name);
        const auto run = analyse_trajectory(s, frames, core::AnalysisPolicy{}, kernel, context_with(8));
        ASSERT_TRUE(run) << failure(run);
        const auto& values = run->value.value();
        ASSERT_EQ(values.size(), 65u);
        EXPECT_EQ(run->provenance.parameters.at("frame_count"), ParameterValue::integer(65));
        // The first two frames, then 63 and 64, which lie on either side of the last window's
        // start.
        for (const std::size_t f : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}}) {
            // The lone run uses 1 worker, so equality also shows that the number of workers does
            // not change a value.
            const auto alone =
                analyse_trajectory(s, frame_alone(frames, f), core::AnalysisPolicy{}, kernel, context_with(1));
            ASSERT_TRUE(alone);
            EXPECT_TRUE(same(values[f], alone->value.value()[0])) << "frame " << f;
        }
    };
    check(pore);
    check(contacts);
    // Frames move along y, so each pore centre tells its frame.
    const auto run = analyse_trajectory(s, frames, core::AnalysisPolicy{}, pore, context_with(8));
    ASSERT_TRUE(run);
    EXPECT_NE(run->value.value()[0], run->value.value()[64]);

    // The last window holds frame 64 alone: a fault there (a position the
    // frame structure refuses) fails the run.
    std::vector<traj::Frame> list;
    for (std::size_t f = 0; f < 65; ++f) {
        const auto positions = *traj::stored_frame(frames, f);
        list.emplace_back(positions.begin(), positions.end());
    }
    // One coordinate of one atom is spoiled, which is why the expected message counts 1
    // diagnostic. Building the trajectory still succeeds, so the fault only appears when the frame
    // is analysed.
    list[64][1][0] = std::numeric_limits<float>::quiet_NaN();
    const auto faulty = *traj::Trajectory::from_frames(std::move(list));
    EXPECT_EQ(failure(analyse_trajectory(s, faulty, core::AnalysisPolicy{}, pore, context_with(8))),
              "frame produced 1 structure diagnostics");
}

}  // namespace
}  // namespace korvalin::analysis::governed

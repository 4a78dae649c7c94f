/*
 * Runs the kernels for leaflets, radial distributions, coordination numbers, density maps, linear
 * density and pore profiles on small hand-built structures. Most tests build a kernel, pass it to
 * `once` with a structure and, where needed, a policy, and read the answer through
 * `value.value()`; refusals are compared by their exact text. Descriptors are read straight from
 * the kernel without a run, and the empty-system test calls the kernel bodies directly. Selections
 * and per-atom inputs are numbered by input row, so several tests check how they are carried over
 * to copied or filtered atoms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis/governed/execute.hpp"
#include "analysis/governed/mapped.hpp"
#include "analysis/governed/physical_kernels.hpp"
#include "governed_fixture.hpp"

namespace korvalin::analysis::governed {
namespace {

using core::AtomSelection;
using core::contract::HydrogenPolicy;
using core::contract::PeriodicPolicy;
using spatial::SpatialBackend;
using testing::context_with;
using testing::failure;
using testing::Molecule;
using testing::once;

// NaN compares false with everything, so a check for negative values alone would let it through;
// the tests expect it to be refused as not finite.
constexpr float kPhysicalNaN = std::numeric_limits<float>::quiet_NaN();
// The first value that does not fit in 32 bits. Cut to 32 bits it becomes 0, and `k2to32 + 1`
// becomes 1, so both would pass for real rows if an origin were narrowed.
constexpr std::uint64_t k2to32 = std::uint64_t{1} << 32;
// Put in front of a kernel's own message when it fails inside a run. A body called directly
// returns its message without it, as the last test here shows.
const std::string kPhysicalFailed = "analysis kernel failed: ";

using testing::periodic;

// Carbons at (1, 1, 1), (3, 1, 1), (19, 1, 1) and (10, 10, 10), one
// residue each, with an optional cell.
core::Structure physical_carbons_in(std::optional<core::UnitCell> cell) {
    // Without a cell, atoms 0 and 1 are 2 apart, 1 and 2 are 16 apart, and 0 and 2 are 18 apart.
    // Atom 3 is more than 14 from each of the others, so at the short cutoffs used here it stays
    // alone.
    return testing::carbons_at({{1, 1, 1}, {3, 1, 1}, {19, 1, 1}, {10, 10, 10}}, cell);
}

// An edge of 20 folds any axis difference above 10: 18 becomes 2 and 16 becomes 4, while the
// differences to atom 3 are at most 9 and do not change.
const core::UnitCell kCube{20, 20, 20, 90, 90, 90};

// ---- the mapping of inputs onto the analysed atoms ---------------------------

TEST(MappedInputs, SelectionsAndSideInputsFollowTheAtomOrigin) {
    // The selection names input rows, while the result names positions in the analysed system.
    const AtomSelection selected = AtomSelection::from_sorted({0, 1});
    // Copies of one input row are all selected; a row of 2^32 never is, even
    // where its low 32 bits name a selected row.
    const std::vector<std::uint64_t> origin{k2to32, 1, 0, 1, k2to32 + 1, 7};
    // Positions 1, 2 and 3 hold rows 1, 0 and 1. The result lists those positions in ascending
    // order, whatever the order of the rows they came from.
    EXPECT_EQ(mapped_selection(selected, origin).to_vector(), (std::vector<std::uint32_t>{1, 2, 3}));
    // A system without atoms gives an empty selection, not an error.
    EXPECT_TRUE(mapped_selection(selected, {}).is_empty());

    const std::vector<double> weights{0.5, 2.0, 3.0};
    // Each origin entry picks one weight: rows 2, 0, 2 read 3.0, 0.5, 3.0. A copied row repeats
    // its weight and an unused row, here 1, drops out.
    EXPECT_EQ(*aligned(std::span<const double>(weights), std::vector<std::uint64_t>{2, 0, 2}),
              (std::vector<double>{3.0, 0.5, 3.0}));
    // With no atoms to cover, the result holds an empty vector, which is different from the
    // missing result returned below for an input that is too short.
    EXPECT_EQ(aligned(std::span<const double>(weights), std::vector<std::uint64_t>{}), std::vector<double>{});
    // Row 3 is one past the last of three weights. One uncovered row refuses the whole lookup,
    // even though row 0 has a value.
    EXPECT_FALSE(aligned(std::span<const double>(weights), std::vector<std::uint64_t>{0, 3}));
    EXPECT_FALSE(aligned(std::span<const double>(), std::vector<std::uint64_t>{0}));
}

TEST(MappedInputs, EveryCopyOfAnAssemblyTakesItsSourceInputs) {
    // Chain A (CA at x 1, C at x 2) twice, the copy moved 4 along x; chain B
    // (input row 2) is not in the assembly.
    const core::Structure s = testing::two_chains_with_assembly(4.0);
    const AtomSelection alpha = AtomSelection::from_sorted({0});
    // Covers all three input rows, chain B included, although the assembly leaves chain B out.
    const AtomSelection every = AtomSelection::all(3);
    // The copies put CA at 1 and 5 and C at 2 and 6. Within 1.5 each CA reaches its own C at
    // distance 1, while the first C is 3 away from the second CA. A centre does not count itself,
    // although distance 0 lies in the range.
    const auto counts =
        once(coordination_numbers_kernel(alpha, every, 0.0f, 1.5f, SpatialBackend::Auto), s, testing::biological());
    ASSERT_TRUE(counts) << failure(counts);
    EXPECT_EQ(counts->value.value(), (std::vector<std::uint32_t>{1, 1})) << "both copies of CA, each with its C";

    // The large third weight belongs to chain B, so it would stand out in the profile if the
    // absent atom were counted or the weights were shifted by a row.
    const std::vector<double> weights{1.0, 2.0, 100.0};
    // Eight bins over 0 to 8 are 1 wide, so atoms at x 1, 2, 5 and 6 fall in bins 1, 2, 5 and 6.
    // An atom exactly on an edge belongs to the bin that starts there.
    const auto profile = once(linear_density_kernel(weights, LinearDensityOptions{CartesianAxis::X, 0.0f, 8.0f, 8}), s,
                              testing::biological());
    ASSERT_TRUE(profile) << failure(profile);
    std::vector<double> bin_weights;
    for (const LinearDensityBin& bin : profile->value.value()) bin_weights.push_back(bin.weight);
    EXPECT_EQ(bin_weights, (std::vector<double>{0, 1, 2, 0, 0, 1, 2, 0}));

    // Chain B's atom alone is selected in the input but absent from the system.
    const AtomSelection outside = AtomSelection::from_sorted({2});
    // A selection that maps to nothing is a valid input: leaflets and coordination numbers give
    // empty lists instead of failing.
    const auto leaflets = once(leaflets_kernel(outside, 5.0f, SpatialBackend::Auto), s, testing::biological());
    ASSERT_TRUE(leaflets) << failure(leaflets);
    EXPECT_TRUE(leaflets->value.value().empty());
    const auto none_counted =
        once(coordination_numbers_kernel(outside, every, 0.0f, 9.0f, SpatialBackend::Auto), s, testing::biological());
    ASSERT_TRUE(none_counted) << failure(none_counted);
    EXPECT_TRUE(none_counted->value.value().empty());
    const auto rdf = once(radial_distribution_kernel(outside, every, RadialOptions{4, 1000.0, 0.0f, 8.0f}), s,
                          testing::biological());
    ASSERT_TRUE(rdf) << failure(rdf);
    // The length of a radial result comes from the bin count, not from the selection, so the four
    // bins remain. With no pairs to normalise by, the distribution must be 0.0 and not the NaN of
    // a division by zero.
    ASSERT_EQ(rdf->value.value().size(), 4u);
    for (const RadialBin& bin : rdf->value.value()) {
        EXPECT_EQ(bin.count, 0u);
        EXPECT_EQ(bin.distribution, 0.0);
    }
}

// ---- leaflets, radial distribution, coordination numbers ----------------------

TEST(PeriodicMappedKernels, PeriodicDecisionComesBeforeEveryParameter) {
    const AtomSelection all = AtomSelection::all(4);
    const std::string all_image =
        kPhysicalFailed + "this kernel supports minimum-image periodicity, not all-image periodicity";
    const std::string no_cell = kPhysicalFailed + "periodic analysis requires a unit cell";
    struct Case {
        std::optional<core::UnitCell> cell;
        PeriodicPolicy decision;
        // False swaps in a NaN distance for all three kernels and zero bins for the radial one, so
        // a run then has a parameter error competing with the periodic one.
        bool valid_parameters;
        std::string error;  // empty: the run succeeds
    };
    // The second row has both a refused policy and bad parameters, and must report the policy. The
    // third has no cell either, so all-image periodicity is refused before the cell is looked for.
    // A default-built cell counts as no cell, while `None` needs none at all.
    const Case cases[] = {
        {kCube, PeriodicPolicy::Pbc, true, all_image},
        {kCube, PeriodicPolicy::Pbc, false, all_image},
        {std::nullopt, PeriodicPolicy::Pbc, true, all_image},
        {std::nullopt, PeriodicPolicy::MinimumImage, true, no_cell},
        {core::UnitCell{}, PeriodicPolicy::MinimumImage, true, no_cell},
        {kCube, PeriodicPolicy::MinimumImage, true, ""},
        {kCube, PeriodicPolicy::None, true, ""},
        {std::nullopt, PeriodicPolicy::None, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(core::contract::policy_word(c.decision)) + (c.cell ? " with cell" : " no cell") +
                     (c.valid_parameters ? "" : " bad parameters"));
        const core::Structure s = physical_carbons_in(c.cell);
        const float distance = c.valid_parameters ? 5.0f : kPhysicalNaN;
        const auto leaflets = once(leaflets_kernel(all, distance, SpatialBackend::Auto), s, periodic(c.decision));
        const auto rdf = once(
            radial_distribution_kernel(all, all, RadialOptions{c.valid_parameters ? 4u : 0u, 1000.0, 0.0f, distance}),
            s, periodic(c.decision));
        const auto counts =
            once(coordination_numbers_kernel(all, all, 0.0f, distance, SpatialBackend::Auto), s, periodic(c.decision));
        if (c.error.empty()) {
            EXPECT_TRUE(leaflets) << failure(leaflets);
            EXPECT_TRUE(rdf) << failure(rdf);
            EXPECT_TRUE(counts) << failure(counts);
        } else {
            EXPECT_EQ(failure(leaflets), c.error);
            EXPECT_EQ(failure(rdf), c.error);
            EXPECT_EQ(failure(counts), c.error);
        }
    }

    // Minimum-image folds (1,1,1)-(19,1,1) to 2 angstrom; "none" keeps 18.
    const core::Structure s = physical_carbons_in(kCube);
    // The cutoff lies between the folded distances 2 and 4, so folding adds the pair 0-2 but not
    // the pair 1-2.
    const auto folded = once(coordination_numbers_kernel(all, all, 0.0f, 2.5f, SpatialBackend::Auto), s,
                             periodic(PeriodicPolicy::MinimumImage));
    const auto plain = once(coordination_numbers_kernel(all, all, 0.0f, 2.5f, SpatialBackend::Auto), s,
                            periodic(PeriodicPolicy::None));
    ASSERT_TRUE(folded && plain);
    // Atom 0 reaches atom 1 directly and atom 2 through the cell wall, which gives 2. Atoms 1 and
    // 2 see only atom 0, because they stay 4 apart.
    EXPECT_EQ(folded->value.value(), (std::vector<std::uint32_t>{2, 1, 1, 0}));
    EXPECT_EQ(plain->value.value(), (std::vector<std::uint32_t>{1, 1, 0, 0}));
    const auto leaflets =
        once(leaflets_kernel(all, 2.5f, SpatialBackend::Auto), s, periodic(PeriodicPolicy::MinimumImage));
    ASSERT_TRUE(leaflets);
    // Sites are joined through shared neighbours: atoms 1 and 2 are 4 apart, beyond the 2.5 limit,
    // but both touch atom 0. Atom 3 makes the second group by itself.
    ASSERT_EQ(leaflets->value.value().size(), 2u);
    EXPECT_EQ(leaflets->value.value()[0].sites, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(PeriodicMappedKernels, ParametersAndTheirFailures) {
    const core::Structure s = physical_carbons_in(kCube);
    const AtomSelection all = AtomSelection::all(4);
    // Either zero passes; NaN and negative distances do not.
    EXPECT_TRUE(once(leaflets_kernel(all, -0.0f, SpatialBackend::Auto), s));
    EXPECT_TRUE(once(leaflets_kernel(all, 0.0f, SpatialBackend::Auto), s));
    for (const float bad : {kPhysicalNaN, -1.0f}) {
        EXPECT_EQ(failure(once(leaflets_kernel(all, bad, SpatialBackend::Auto), s)),
                  kPhysicalFailed + "cutoff must be finite and non-negative");
    }

    // Building a kernel does not check its settings. Zero bins are recorded in the descriptor as
    // given and are refused when the kernel runs.
    const auto no_bins = radial_distribution_kernel(all, all, RadialOptions{0, 1000.0, 0.0f, 5.0f});
    EXPECT_EQ(no_bins.descriptor.parameters.at("bins"), ParameterValue::integer(0));
    const auto failed = once(no_bins, s);
    EXPECT_EQ(failure(failed), kPhysicalFailed + "at least one radial bin is required");
    EXPECT_EQ(failed.error().to_diagnostic().code, core::Code::error(5101));
    // Equal bounds are refused too, since a range from 5 to 5 leaves bins of zero width.
    EXPECT_EQ(failure(once(radial_distribution_kernel(all, all, RadialOptions{4, 1000.0, 5.0f, 5.0f}), s)),
              kPhysicalFailed + "radial bounds must be finite, non-negative, and increasing");
    EXPECT_EQ(failure(once(radial_distribution_kernel(all, all, RadialOptions{4, 0.0, 0.0f, 5.0f}), s)),
              kPhysicalFailed + "normalization volume must be finite and positive");

    const auto leaflets = leaflets_kernel(all, 0.1f, SpatialBackend::Auto);
    // Widening 0.1f to double gives about 0.1000000015, yet the parameter equals 0.1. Floats are
    // therefore recorded by their short decimal value, not by plain widening.
    EXPECT_EQ(leaflets.descriptor.parameters.at("connection_distance").as_float(), 0.1);
    EXPECT_EQ(leaflets.descriptor.parameters.at("spatial_backend").as_text(), "Auto");
    // Declaring this field is what lets a run accept a periodic policy; a kernel that does not
    // read it is refused under one.
    EXPECT_EQ(leaflets.descriptor.reads, std::vector<PolicyField>{PolicyField::Periodic});
    // 2^63 is one more than the largest signed 64-bit integer, so this count is kept as text,
    // where the zero above was kept as an integer.
    const auto big = radial_distribution_kernel(all, all, RadialOptions{std::uint64_t{1} << 63, 2.5, 0.0f, 1.0f});
    EXPECT_EQ(big.descriptor.parameters.at("bins").as_text(), "9223372036854775808");
    EXPECT_EQ(big.descriptor.parameters.at("volume").as_float(), 2.5);
    const auto counts = coordination_numbers_kernel(all, all, 0.5f, 2.0f, SpatialBackend::CellList);
    EXPECT_EQ(counts.descriptor.parameters.size(), 3u);
    EXPECT_EQ(counts.descriptor.parameters.at("spatial_backend").as_text(), "CellList");
}

TEST(PeriodicMappedKernels, RadialPairsAndVolumeNormalisation) {
    const core::Structure s = physical_carbons_in(kCube);
    const AtomSelection all = AtomSelection::all(4);
    // Equal selections: n(n-1)/2 = 6 pairs, each counted once.
    const auto kernel = radial_distribution_kernel(all, all, RadialOptions{30, 500.0, 0.0f, 30.0f});
    // The range of 30 exceeds the longest distance, 18, so no pair falls outside the bins and the
    // counts add up to all pairs.
    const auto plain = once(kernel, s);
    ASSERT_TRUE(plain) << failure(plain);
    std::uint64_t pairs = 0;
    for (const RadialBin& bin : plain->value.value()) pairs += bin.count;
    EXPECT_EQ(pairs, 6u);

    // Under minimum-image the cell (8000 cubic angstrom) folds the distances
    // but never replaces the volume parameter: a pair at the same distance in
    // both runs has the same g(r).
    const auto folded = once(kernel, s, periodic(PeriodicPolicy::MinimumImage));
    ASSERT_TRUE(folded) << failure(folded);
    // Bins are 1 wide, so a distance of 2 opens bin 2.
    const RadialBin& near_plain = plain->value.value()[2];  // (1,1,1)-(3,1,1) at 2
    const RadialBin& near_folded = folded->value.value()[2];
    EXPECT_EQ(near_plain.count, 1u);
    EXPECT_EQ(near_folded.count, 2u);  // and (1,1,1)-(19,1,1), folded
    // The distribution is proportional to count times volume, so doubling the count at the same
    // volume doubles it. Had the cell's 8000 replaced the 500, the ratio would be 32.
    EXPECT_DOUBLE_EQ(near_folded.distribution, 2 * near_plain.distribution);
}

// ---- density map, linear density, pore profile --------------------------------

TEST(SideInputKernels, DescriptorsRecordTheSettings) {
    // Empty weights are enough here because no kernel in this test is run.
    const std::vector<double> weights;
    const auto grid = density_map_kernel(weights, DensityGridSpec{{0, 0, 0}, {0.5f, 0.5f, 0.5f}, {10, 10, 10}});
    const auto& p = grid.descriptor.parameters;
    EXPECT_EQ(p.at("origin").as_text(), "[0.0, 0.0, 0.0]");
    EXPECT_EQ(p.at("spacing").as_text(), "[0.5, 0.5, 0.5]");
    EXPECT_EQ(p.at("shape").as_text(), "[10, 10, 10]");
    // The grid does not read the periodic field, but it may run over copies of atoms such as those
    // of an assembly.
    EXPECT_TRUE(grid.descriptor.reads.empty());
    EXPECT_TRUE(grid.descriptor.defined_over_copies);
    // Fixes the number format at its edges: whole values keep ".0", negative zero keeps its sign,
    // 0.0001 stays decimal, and 0.00001 and 1e16 take an exponent.
    const auto fine =
        density_map_kernel(weights, DensityGridSpec{{-0.0f, 1e16f, -2.25f}, {0.00001f, 0.0001f, 1}, {64, 64, 32}});
    EXPECT_EQ(fine.descriptor.parameters.at("origin").as_text(), "[-0.0, 1e16, -2.25]");
    EXPECT_EQ(fine.descriptor.parameters.at("spacing").as_text(), "[1e-5, 0.0001, 1.0]");

    const auto profile = linear_density_kernel(weights, LinearDensityOptions{CartesianAxis::X, 0.1f, 2.0f, 0});
    EXPECT_EQ(profile.descriptor.parameters.at("axis").as_text(), "X");
    EXPECT_EQ(profile.descriptor.parameters.at("minimum").as_float(), 0.1);
    EXPECT_EQ(profile.descriptor.parameters.at("bins"), ParameterValue::integer(0));

    PoreProfileOptions options;
    options.samples = std::uint64_t{1} << 63;
    options.search_radius = 0.1f;
    const auto pore = pore_profile_kernel(std::vector<float>{}, options);
    EXPECT_EQ(pore.descriptor.parameters.size(), 5u) << "axis, start and end are no parameters";
    EXPECT_EQ(pore.descriptor.parameters.at("samples").as_text(), "9223372036854775808");
    EXPECT_EQ(pore.descriptor.parameters.at("search_radius").as_float(), 0.1);
    // This field was left at its default, which is 0. The descriptor records that, but a run with
    // 0 is refused, as a later test checks.
    EXPECT_EQ(pore.descriptor.parameters.at("memory_limit_bytes"), ParameterValue::integer(0));
}

// Settings for a pore along z with a zero probe radius, so nothing but the atom radii is taken off
// a distance. The search radius of 2 is four whole grid steps, so the disc's edge on the y axis
// falls on the grid.
PoreProfileOptions pore_along_z() {
    PoreProfileOptions options;
    options.axis_direction = {0, 0, 1};
    options.start = 0.0f;
    options.end = 2.0f;
    options.samples = 3;
    options.search_radius = 2.0f;
    options.grid_spacing = 0.5f;
    options.probe_radius = 0.0f;
    options.memory_limit_bytes = 1 << 20;
    return options;
}

TEST(SideInputKernels, SideInputsCoverTheAnalysedAtoms) {
    // C, C, then a trailing H that hydrogens "exclude" leaves out.
    Molecule m;
    m.chain().residue("LIG").atom("C1", "C", core::Vec3f{3, 0, 0}).atom("C2", "C", core::Vec3f{-3, 0, 0});
    // The hydrogen must come last: leaving it out keeps rows 0 and 1, so two values are enough.
    // Placed first, it would push the carbons to rows 1 and 2, and three values would be needed.
    m.atom("H1", "H", core::Vec3f{0, 3, 0});
    const core::Structure s = testing::finish(m);
    core::AnalysisPolicy heavy;
    heavy.hydrogens = HydrogenPolicy::Exclude;
    const std::string too_short = kPhysicalFailed + "atom-aligned side input is shorter than the source topology";
    // The grid and the line both run from -4 to 4, so the atoms lie well inside and the length of
    // the side input is what the cases vary.
    const DensityGridSpec grid{{-4, -4, -4}, {1, 1, 1}, {8, 8, 8}};
    const LinearDensityOptions line{CartesianAxis::X, -4.0f, 4.0f, 8};
    struct Case {
        std::size_t length;
        HydrogenPolicy hydrogens;
        bool runs;
    };
    // What counts is the highest analysed row, not the number of input atoms. With the hydrogen
    // kept that is row 2 and three values are needed; without it that is row 1 and two are needed.
    const Case cases[] = {
        {5, HydrogenPolicy::ExplicitOnly, true},  // longer than the input
        {3, HydrogenPolicy::ExplicitOnly, true}, {2, HydrogenPolicy::ExplicitOnly, false},
        {2, HydrogenPolicy::Exclude, true},  // shorter, but covers every analysed atom
        {1, HydrogenPolicy::Exclude, false},     {0, HydrogenPolicy::Exclude, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " values");
        core::AnalysisPolicy policy;
        policy.hydrogens = c.hydrogens;
        const std::vector<double> weights(c.length, 1.0);
        const std::vector<float> radii(c.length, 1.0f);
        const auto density = once(density_map_kernel(weights, grid), s, policy);
        const auto linear = once(linear_density_kernel(weights, line), s, policy);
        const auto pore = once(pore_profile_kernel(radii, pore_along_z()), s, policy);
        if (c.runs) {
            EXPECT_TRUE(density) << failure(density);
            EXPECT_TRUE(linear) << failure(linear);
            EXPECT_TRUE(pore) << failure(pore);
        } else {
            EXPECT_EQ(failure(density), too_short);
            EXPECT_EQ(failure(linear), too_short);
            ASSERT_FALSE(pore);
            EXPECT_EQ(pore.error().message(), too_short);
            EXPECT_EQ(pore.error().to_diagnostic().code, core::Code::error(5102));
        }
    }
    // Carbons at x = +-3 with radius 1: the widest point of the disc is
    // 2 angstrom off the axis along y.
    const auto pore = once(pore_profile_kernel(std::vector<float>{1, 1}, pore_along_z()), s, heavy);
    ASSERT_TRUE(pore) << failure(pore);
    ASSERT_EQ(pore->value.value().size(), 3u);
    // The distance from (0, 2) to a carbon at (3, 0) is the root of 9 + 4, about 3.606, and less
    // the radius 1 it leaves 2.606. On the axis itself it would be 2.
    EXPECT_NEAR(pore->value.value()[0].radius, std::sqrt(13.0) - 1.0, 1e-5);

    // A memory limit of zero is reported together with the other bad settings, not as a storage
    // failure.
    PoreProfileOptions no_memory = pore_along_z();
    no_memory.memory_limit_bytes = 0;
    EXPECT_EQ(
        failure(once(pore_profile_kernel(std::vector<float>{1, 1}, no_memory), s, heavy)),
        kPhysicalFailed + "axis and sampling parameters must be finite, positive where required, and non-degenerate");
}

TEST(SideInputKernels, EmptyAnalysedSystem) {
    // The bodies on a frame without atoms, as a system that kept none hands them.
    const core::Structure empty;
    const core::AnalysisPolicy policy;
    const auto ctx = context_with(1);
    // One weight for no atoms is accepted, as a side input may be longer than needed.
    const std::vector<double> weights{1.0};
    const auto grid =
        density_map_kernel(weights, DensityGridSpec{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}).body(empty, {}, policy, ctx);
    ASSERT_TRUE(grid);
    // The 2 by 2 by 2 grid still returns its eight cells, filled with zero.
    EXPECT_EQ(grid->value.values, std::vector<double>(8, 0.0));
    EXPECT_EQ(grid->value.excluded_weight, 0.0);
    const auto line = linear_density_kernel(weights, LinearDensityOptions{CartesianAxis::Z, 0.0f, 1.0f, 2})
                          .body(empty, {}, policy, ctx);
    ASSERT_TRUE(line);
    // Empty bins keep their bounds, so a caller can still plot the axis.
    EXPECT_EQ(line->value, (std::vector<LinearDensityBin>{{0.0f, 0.5f, 0.0, 0.0}, {0.5f, 1.0f, 0.0, 0.0}}));
    const auto pore = pore_profile_kernel(std::vector<float>{1}, pore_along_z()).body(empty, {}, policy, ctx);
    // Unlike the two maps, a pore has no answer without atoms, because its radius is a distance to
    // the nearest one.
    ASSERT_FALSE(pore);
    EXPECT_EQ(pore.error().message(), "at least one atom is required to bound a pore");
}

}  // namespace
}  // namespace korvalin::analysis::governed

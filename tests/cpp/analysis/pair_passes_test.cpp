/*
 * Checks three searches for close atom pairs: contacts between atom surfaces, residues at the
 * interface of two selections, and covalent contacts. Small hand-placed structures put pairs
 * exactly on a limit or just past it, and the expected numbers are atom or residue indices in the
 * order they were added. A larger random structure is then searched by brute force with one
 * worker, and that result is the reference for the other backends and worker counts. Results are
 * compared as whole lists, so their order has to be stable too.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/interaction/chain_boundary.hpp"
#include "analysis/interaction/covalent_contacts.hpp"
#include "analysis/interaction/surface_contacts.hpp"
#include "chem/structure_fixture.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/geometry/periodic.hpp"
#include "descriptor_fixture.hpp"
#include "interaction_fixture.hpp"

namespace korvalin::analysis {
namespace {

using chem::testing::Molecule;
using spatial::SpatialBackend;
using testing::context_with;
using testing::kBackends;
using testing::kInf;
using testing::kNaN;

// Two chains of residues of four atoms in a 20 A box: mostly carbon, every
// seventh atom a hydrogen, every eleventh of unknown element, alternate
// locations A and B on some.
core::Structure random_structure(std::uint32_t atoms) {
    // The fixed seed repeats the structure from run to run. Another standard library may draw
    // other coordinates, which does no harm because the reference is computed in the same run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coordinate(0.0f, 20.0f);
    Molecule m;
    m.chain();
    for (std::uint32_t k = 0; k < atoms; ++k) {
        // The chain is opened before the residue, so that the new residue belongs to it. For 3000
        // atoms both happen at k = 1500; half the atom count should be a multiple of 4 for this to
        // line up.
        if (k == atoms / 2) m.chain();
        if (k % 4 == 0) m.residue("ALA");
        // Hydrogen is tested first, so atom 77, a multiple of both 7 and 11, is a hydrogen.
        // PairPasses relies on multiples of 7 being hydrogens.
        const char* element = k % 7 == 0 ? "H" : k % 11 == 0 ? "" : "C";
        const char* alt = k % 13 == 0 ? "A" : k % 17 == 0 ? "B" : "";
        // Braces fix the order of the three draws as x, y, z; function arguments would leave it
        // open.
        m.atom("X", element, core::Vec3f{coordinate(rng), coordinate(rng), coordinate(rng)}, alt);
    }
    return m.finish();
}

TEST(SurfaceContacts, ExactLimitNanRadiusAndInfiniteRadius) {
    Molecule m;
    m.residue("UNK");
    m.atom("A", "C", core::Vec3f{0, 0, 0}).atom("B", "C", core::Vec3f{3, 0, 0});
    m.atom("C", "C", core::Vec3f{0, 3.2f, 0}).atom("D", "C", core::Vec3f{0, 0, 1});
    const auto s = m.finish();
    const std::vector<float> radii = {1.0f, 1.5f, 1.5f, kNaN};
    // One search cutoff has to cover the widest pair, 1.5 + 1.5 + 0.5, and the NaN radius must not
    // spread into it. Found pairs are then held to the sum of their own radii.
    EXPECT_EQ(surface_contact_cutoff(radii, 0.5f), 3.5f);
    auto contacts = surface_contact_pairs(s, radii, 0.5f, SpatialBackend::Auto, context_with(1));
    ASSERT_TRUE(contacts);
    // 0-1 at exactly 1 + 1.5 + 0.5; 0-2 at 3.2 within the cutoff but past 3.0;
    // 1-2 at 4.39 past the cutoff; atom 3 has a NaN radius.
    EXPECT_EQ(*contacts, (std::vector<SurfaceContact>{{0, 1, 3.0f}}));

    // Unlike NaN, which just drops its atom, an infinite radius makes the search cutoff infinite,
    // and the whole call is refused.
    const std::vector<float> infinite = {1.0f, kInf, 1.0f, 1.0f};
    auto refused = surface_contact_pairs(s, infinite, 0.5f, SpatialBackend::Auto, context_with(1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "cutoff must be finite and non-negative");
}

TEST(ChainInterface, ExactCutoffPeriodicFaceAndEmptySide) {
    Molecule m;
    // Both atoms reach the first atom of the second chain, at 3.0 and 2.9, so residue 0 would be
    // listed twice if duplicates were not removed.
    m.chain().residue("A1").atom("X", "C", core::Vec3f{0.5f, 1, 1}).atom("Y", "C", core::Vec3f{0.6f, 1, 1});
    m.residue("A2").atom("X", "C", core::Vec3f{5, 5, 5});
    m.chain().residue("B1").atom("X", "C", core::Vec3f{3.5f, 1, 1});
    m.residue("B2").atom("X", "C", core::Vec3f{9.5f, 1, 1});
    const auto s = m.finish();
    // The end of a range is excluded: atoms 0 to 2 against atoms 3 and 4.
    const auto first = core::AtomSelection::range(0, 3);
    const auto second = core::AtomSelection::range(3, 5);
    for (const auto backend : kBackends) {
        for (const std::size_t workers : {1u, 4u}) {
            // 0.5 and 3.5 are 3 apart: residues 0 and 2, each once.
            auto plain = interface_residues(s, first, second, nullptr, 3.0f, backend, context_with(workers));
            ASSERT_TRUE(plain);
            EXPECT_EQ(*plain, (std::vector<std::uint32_t>{0, 2}));
        }
    }
    const auto box = *spatial::PeriodicBox::from_cell(10, 10, 10, 90, 90, 90);
    auto periodic = interface_residues(s, first, second, &box, 1.0f, SpatialBackend::Auto, context_with(2));
    ASSERT_TRUE(periodic);
    // Atom 1 at 0.6 is 1.1 from 9.5 across the face, so the match comes from atom 0 alone, exactly
    // at the cutoff.
    EXPECT_EQ(*periodic, (std::vector<std::uint32_t>{0, 3}));  // 0.5 and 9.5 across the face
    auto empty = interface_residues(s, first, core::AtomSelection::empty(), nullptr, 3.0f, SpatialBackend::CellList,
                                    context_with(4));
    ASSERT_TRUE(empty);
    // An empty side is a valid request with an empty answer, not an error.
    EXPECT_TRUE(empty->empty());
}

TEST(CovalentContacts, AlternateLocationsHydrogensAndExactDistance) {
    Molecule m;
    m.residue("UNK");
    // The groups lie 10 apart in y, so pairs form just within a group. Two atoms exclude each
    // other when both carry a location label and the labels differ; an atom without one goes with
    // either.
    m.atom("A1", "C", core::Vec3f{0, 0, 0}, "A").atom("B1", "C", core::Vec3f{1, 0, 0}, "B");    // A-B: dropped
    m.atom("A2", "C", core::Vec3f{0, 10, 0}, "A").atom("A3", "N", core::Vec3f{1, 10, 0}, "A");  // A-A
    m.atom("A4", "C", core::Vec3f{0, 20, 0}, "A").atom("N1", "O", core::Vec3f{1, 20, 0});       // A-none
    // An unknown element is not treated as hydrogen, and a distance equal to the cutoff still
    // counts.
    m.atom("N2", "C", core::Vec3f{0, 30, 0}).atom("N3", "", core::Vec3f{1.5f, 30, 0});          // none-unknown
    // At 0.5 from atom 6 this would be a contact if hydrogens were not left out.
    m.atom("H1", "H", core::Vec3f{0, 30, 0.5f});                                                // hydrogen
    const auto s = m.finish();
    auto pairs = covalent_contacts(s, 1.5f, SpatialBackend::Auto, context_with(1));
    ASSERT_TRUE(pairs);
    EXPECT_EQ(*pairs, (std::vector<AtomPair>{{2, 3}, {4, 5}, {6, 7}}));

    Molecule lead;
    // The hydrogen is atom 0, yet the error names atom 1: hydrogens are skipped before their
    // position is looked up.
    lead.residue("UNK").atom("H1", "H", std::nullopt).atom("C1", "C", std::nullopt);
    core::StructureData no_positions = lead.finish_data();
    // An empty block makes the coordinate array shorter than the atom list.
    no_positions.coordinates = core::CoordinateStore::shared(core::CoordinateBlock());
    auto refused =
        covalent_contacts(core::Structure(std::move(no_positions)), 1.9f, SpatialBackend::Auto, context_with(1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "atom 1 is outside the coordinate array");
}

TEST(PairPasses, OneResultOnEveryBackendAndWorkerCount) {
    const auto s = random_structure(3000);
    std::vector<float> radii(3000);
    for (std::size_t k = 0; k < radii.size(); ++k) radii[k] = 0.6f + 0.1f * static_cast<float>(k % 7);
    const auto first = core::AtomSelection::range(0, 1500);
    const auto second = core::AtomSelection::range(1500, 3000);
    const auto context = context_with(1);
    const auto surface = *surface_contact_pairs(s, radii, 0.3f, SpatialBackend::BruteForce, context);
    const auto interface = *interface_residues(s, first, second, nullptr, 2.0f, SpatialBackend::BruteForce, context);
    const auto covalent = *covalent_contacts(s, 1.9f, SpatialBackend::BruteForce, context);
    // Empty references would let the comparisons below succeed without testing anything.
    EXPECT_FALSE(surface.empty() || interface.empty() || covalent.empty());
    for (const auto& [a, b] : covalent) {
        EXPECT_LT(a, b);
        EXPECT_TRUE(a % 7 != 0 && b % 7 != 0) << a << " " << b;  // no hydrogen
    }
    for (const auto backend : kBackends) {
        for (const std::size_t workers : {1u, 3u, 8u}) {
            const auto ctx = context_with(workers);
            const std::string label = std::string(spatial::backend_name(backend)) + " " + std::to_string(workers);
            // Equality covers the order of the pairs and the exact float distances, so neither may
            // depend on how the work was divided.
            EXPECT_EQ(*surface_contact_pairs(s, radii, 0.3f, backend, ctx), surface) << label;
            EXPECT_EQ(*interface_residues(s, first, second, nullptr, 2.0f, backend, ctx), interface) << label;
            EXPECT_EQ(*covalent_contacts(s, 1.9f, backend, ctx), covalent) << label;
        }
    }
}

}  // namespace
}  // namespace korvalin::analysis

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "analysis/interaction/atom_correspondence.hpp"
#include "analysis/interaction/contact_map.hpp"
#include "analysis/interaction/native_contacts.hpp"
#include "chem/structure_fixture.hpp"
#include "core/diagnostic/code.hpp"
#include "core/structure/structure_data.hpp"
#include "descriptor_fixture.hpp"
#include "interaction_fixture.hpp"

namespace korvalin::analysis {
namespace {

using chem::testing::Molecule;
using spatial::SpatialBackend;
using testing::context_with;
using testing::kNaN;
constexpr SpatialBackend kMapBackends[] = {SpatialBackend::BruteForce, SpatialBackend::CellList, SpatialBackend::KdTree,
                                           SpatialBackend::Auto};

using MapRows = std::vector<std::tuple<std::uint32_t, std::uint32_t, float>>;

MapRows map_rows_of(const ContactMap& map) {
    MapRows out;
    for (std::size_t k = 0; k < map.contacts.size(); ++k) {
        out.emplace_back(map.contacts.first_residue[k], map.contacts.second_residue[k], map.contacts.min_distance[k]);
    }
    return out;
}

// Chain A: six residues of one atom each along x, 1 A apart (residue 0 also
// holds a second atom 0.5 A from the first); chain B: one residue at x = 5.5.
core::Structure line_of_residues() {
    Molecule m;
    m.chain();
    for (int r = 0; r < 6; ++r) {
        m.residue("GLY").atom("CA", "C", core::Vec3f{static_cast<float>(r), 0, 0});
        if (r == 0) m.atom("CB", "C", core::Vec3f{0.5f, 0, 0});
    }
    m.chain().residue("HOH").atom("O", "O", core::Vec3f{5.5f, 0, 0});
    return m.finish();
}

TEST(ResidueContactMap, MinimumSeparationAndChains) {
    const auto s = line_of_residues();
    const auto ctx = context_with(1);
    // Separation 3 within 4.5 A: residue pairs of chain A 4 rows apart are
    // kept (0-4 at 3.5 through the second atom of residue 0), 3 apart dropped
    // (0-3 at 2.5);
    // the cross-chain pairs are kept at any separation.
    auto map = residue_contact_map_periodic(s, 3, SpatialBackend::Auto, nullptr, ctx, 4.5f);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->residue_count, 7u);
    EXPECT_EQ(map_rows_of(*map), (MapRows{{0, 4, 3.5f},
                                          {0, 5, 4.5f},
                                          {1, 5, 4.0f},
                                          {1, 6, 4.5f},
                                          {2, 6, 3.5f},
                                          {3, 6, 2.5f},
                                          {4, 6, 1.5f},
                                          {5, 6, 0.5f}}));

    auto cross_only = residue_contact_map_periodic(s, 4294967295u, SpatialBackend::Auto, nullptr, ctx, 4.5f);
    ASSERT_TRUE(cross_only);
    EXPECT_EQ(map_rows_of(*cross_only),
              (MapRows{{1, 6, 4.5f}, {2, 6, 3.5f}, {3, 6, 2.5f}, {4, 6, 1.5f}, {5, 6, 0.5f}}));

    // The two atoms of residue 0 are 0.5 apart: never a contact of their own.
    auto adjacent = residue_contact_map_periodic(s, 0, SpatialBackend::Auto, nullptr, ctx, 0.6f);
    ASSERT_TRUE(adjacent);
    EXPECT_EQ(map_rows_of(*adjacent), (MapRows{{0, 1, 0.5f}, {5, 6, 0.5f}}));

    auto bad = residue_contact_map_periodic(s, 0, SpatialBackend::Auto, nullptr, ctx, kNaN);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "cutoff must be finite and non-negative");
}

TEST(ResidueContactMap, SmallestDistanceWhateverTheWindows) {
    // 4000 atoms in residues of five, two chains: the map must equal the
    // smallest atom distance per residue pair computed directly.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coordinate(0.0f, 30.0f);
    Molecule m;
    std::vector<core::Vec3f> xyz;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> owner;  // residue, chain
    std::uint32_t residue = 0;
    std::uint32_t chain = 0;
    m.chain();
    for (std::uint32_t k = 0; k < 4000; ++k) {
        if (k == 2000) {
            m.chain();
            ++chain;
        }
        if (k % 5 == 0) {
            m.residue("ALA");
            if (k > 0) ++residue;
        }
        xyz.push_back({coordinate(rng), coordinate(rng), coordinate(rng)});
        owner.emplace_back(residue, chain);
        m.atom("C", "C", xyz.back());
    }
    const auto s = m.finish();
    const float cutoff = 3.0f;
    std::map<std::pair<std::uint32_t, std::uint32_t>, float> expected;
    for (std::uint32_t i = 0; i < xyz.size(); ++i) {
        for (std::uint32_t j = i + 1; j < xyz.size(); ++j) {
            const float dx = xyz[i][0] - xyz[j][0], dy = xyz[i][1] - xyz[j][1], dz = xyz[i][2] - xyz[j][2];
            const float d2 = (dx * dx + dy * dy) + dz * dz;
            if (!(d2 <= cutoff * cutoff)) continue;
            const auto [ri, ci] = owner[i];
            const auto [rj, cj] = owner[j];
            if (ri == rj || (ci == cj && std::max(ri, rj) - std::min(ri, rj) <= 2)) continue;
            auto [it, fresh] = expected.try_emplace({std::min(ri, rj), std::max(ri, rj)}, d2);
            if (!fresh && d2 < it->second) it->second = d2;
        }
    }
    MapRows want;
    for (const auto& [pair, d2] : expected) want.emplace_back(pair.first, pair.second, std::sqrt(d2));
    for (const auto backend : kMapBackends) {
        for (const std::size_t workers : {1u, 4u}) {
            auto map = residue_contact_map_periodic(s, 2, backend, nullptr, context_with(workers), cutoff);
            ASSERT_TRUE(map);
            const MapRows got = map_rows_of(*map);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(std::get<0>(got[k]), std::get<0>(want[k]));
                EXPECT_EQ(std::get<1>(got[k]), std::get<1>(want[k]));
                EXPECT_NEAR(std::get<2>(got[k]), std::get<2>(want[k]), 1e-5f);
            }
        }
    }
}

TEST(ResidueContactMap, MinimumImageAcrossTheCell) {
    Molecule m;
    m.chain().residue("A").atom("X", "C", core::Vec3f{0.5f, 5, 5});
    m.chain().residue("B").atom("X", "C", core::Vec3f{9.5f, 5, 5});
    const auto s = m.finish();
    const auto box = spatial::PeriodicBox::from_cell(10, 10, 10, 90, 90, 90);
    ASSERT_TRUE(box);
    auto map = residue_contact_map_periodic(s, 0, SpatialBackend::Auto, &*box, context_with(1), 1.5f);
    ASSERT_TRUE(map);
    EXPECT_EQ(map_rows_of(*map), (MapRows{{0, 1, 1.0f}}));
}

// n atoms on a line, 1 A apart, one residue each; atom `broken` has a NaN
// coordinate.
core::Structure spaced_chain(std::uint32_t n, float spacing = 1.0f, std::uint32_t broken = 0xFFFF'FFFFu) {
    Molecule m;
    m.chain();
    for (std::uint32_t k = 0; k < n; ++k) {
        m.residue("GLY").atom("CA", "C", core::Vec3f{spacing * k, k == broken ? kNaN : 0.0f, 0});
    }
    return m.finish();
}

TEST(NativeContacts, CountsAndFraction) {
    const auto ctx = context_with(1);
    // No pair within the cutoff: 0 of 0 and a fraction of exactly 1.
    auto none =
        native_contact_fraction(spaced_chain(5, 10.0f), spaced_chain(5, 10.0f), SpatialBackend::Auto, ctx, 1.5f, 0.0f);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, (NativeContacts{0, 0, 5, 1.0}));

    // Reference spacing 1, target spacing 2: the three adjacent pairs are
    // native, none kept; tolerance 1 keeps them (2 = 1 + 1, inclusive).
    const auto reference = spaced_chain(4);
    const auto target = spaced_chain(4, 2.0f);
    auto strict = native_contact_fraction(reference, target, SpatialBackend::Auto, ctx, 1.0f, 0.0f);
    ASSERT_TRUE(strict);
    EXPECT_EQ(*strict, (NativeContacts{3, 0, 4, 0.0}));
    auto loose = native_contact_fraction(reference, target, SpatialBackend::Auto, ctx, 1.0f, 1.0f);
    ASSERT_TRUE(loose);
    EXPECT_EQ(*loose, (NativeContacts{3, 3, 4, 1.0}));

    // Atoms 0 and 1 both map to target atom 0 (kept at distance 0); atom 2
    // has no target atom, so pairs 1-2 and 2-3 are no native contacts at all.
    const auto far = spaced_chain(4, 5.0f);
    const std::vector<std::optional<std::uint32_t>> map = {0u, 0u, std::nullopt, 3u};
    auto matched =
        native_contact_fraction_matched(reference, far.positions(), map, 1.0f, 0.0f, SpatialBackend::Auto, ctx);
    ASSERT_TRUE(matched);
    EXPECT_EQ(*matched, (NativeContacts{1, 1, 3, 1.0}));
}

TEST(NativeContacts, ShapeErrors) {
    const auto ctx = context_with(1);
    struct Case {
        NativeResult<NativeContacts> result;
        const char* message;
    };
    const auto twelve = spaced_chain(12);
    std::vector<std::optional<std::uint32_t>> ten(10, 0u);
    std::vector<std::optional<std::uint32_t>> names_fifty(12, std::nullopt);
    names_fifty[3] = 50u;
    const std::vector<core::Vec3f> fifty(50, core::Vec3f{0, 0, 0});
    const Case cases[] = {
        {native_contact_fraction(spaced_chain(120), spaced_chain(118), SpatialBackend::Auto, ctx, 1.0f, 0.0f),
         "reference has 120 atoms but target has 118"},
        {native_contact_fraction_matched(twelve, fifty, ten, 1.0f, 0.0f, SpatialBackend::Auto, ctx),
         "correspondence covers 10 atoms but the reference has 12"},
        {native_contact_fraction_matched(twelve, fifty, names_fifty, 1.0f, 0.0f, SpatialBackend::Auto, ctx),
         "correspondence names target atom 50, but the target has 50 atoms"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().message(), c.message);
        const core::Diagnostic d = c.result.error().to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(5102));
        EXPECT_EQ(d.message(), c.message);
        EXPECT_TRUE(d.context.empty());
    }
    auto bad = native_contact_fraction(twelve, twelve, SpatialBackend::Auto, ctx, -1.0f, 0.0f);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "cutoff must be finite and non-negative");
    EXPECT_EQ(bad.error().to_diagnostic().code, spatial::SpatialError::invalid_cutoff().to_diagnostic().code);
}

TEST(NativeContacts, RefuseAnAtomWithoutAFinitePositionNamingItsSet) {
    const auto ctx = context_with(1);
    const auto chain = spaced_chain(6);
    const auto broken_chain = spaced_chain(6, 1.0f, 4);
    const auto target = broken_chain.positions();
    // A target atom no reference atom maps to takes no part.
    const std::vector<std::optional<std::uint32_t>> skip_four = {0u, 1u, 2u, 3u, std::nullopt, 5u};
    const std::vector<std::optional<std::uint32_t>> onto_four = {0u, 1u, 2u, 3u, 5u, 4u};
    struct Case {
        NativeResult<NativeContacts> result;
        const char* points;
    };
    const Case cases[] = {
        {native_contact_fraction(broken_chain, chain, SpatialBackend::Auto, ctx, 1.5f, 0.0f), "reference"},
        {native_contact_fraction(chain, broken_chain, SpatialBackend::Auto, ctx, 1.5f, 0.0f), "target"},
        {native_contact_fraction(broken_chain, broken_chain, SpatialBackend::Auto, ctx, 1.5f, 0.0f), "reference"},
        {native_contact_fraction_matched(chain, target, onto_four, 1.5f, 0.0f, SpatialBackend::Auto, ctx), "target"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result) << c.points;
        EXPECT_EQ(c.result.error().message(), "atom 4 has a non-finite coordinate");
        const core::Diagnostic d = c.result.error().to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(5101));
        EXPECT_EQ(d.context_value("atom"), std::optional<std::string_view>("4"));
        EXPECT_EQ(d.context_value("points"), std::optional<std::string_view>(c.points));
    }
    auto skipped = native_contact_fraction_matched(chain, target, skip_four, 1.5f, 0.0f, SpatialBackend::Auto, ctx);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(*skipped, (NativeContacts{3, 3, 5, 1.0}));
}

// Chain A with author id "P" and author numbers from `first_number`; residue
// 1 holds two atoms "CA" (alternate locations A and B).
core::Structure named(std::int32_t first_number) {
    Molecule m;
    m.chain().residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{1, 0, 0});
    m.residue("GLY").atom("CA", "C", core::Vec3f{2, 0, 0}, "A").atom("CA", "C", core::Vec3f{2, 0, 0.1f}, "B");
    m.atom("C", "C", core::Vec3f{3, 0, 0});
    core::StructureData data = m.finish_data();
    data.topology.chains.auth_label.mut()[0] = *data.symbols.intern("P");
    data.topology.residues.auth_number.mut()[0] = first_number;
    data.topology.residues.auth_number.mut()[1] = first_number + 1;
    return core::Structure(std::move(data));
}

TEST(AtomCorrespondence, SelfMatchTwinsAndNumbering) {
    const auto s = named(10);
    using Entries = AtomCorrespondence;
    // The second "CA" of residue 1 (its B twin) shares the key of atom 2.
    EXPECT_EQ(match_atoms_by_name(s, s), (Entries{0u, 1u, 2u, std::nullopt, 4u}));
    // Residue numbers 11 and 12 against 10 and 11: only residue 11 matches
    // (by number, but its name differs: GLY against ALA), so nothing does.
    EXPECT_EQ(match_atoms_by_name(s, named(11)), Entries(5, std::nullopt));
    EXPECT_EQ(match_atoms_by_name(s, core::Structure()), Entries(5, std::nullopt));
    // Keyed by label "A" when the author id is absent: a target whose author
    // id is "A" matches.
    core::StructureData unlabeled = spaced_chain(2).data();
    core::StructureData labeled = spaced_chain(2).data();
    // Label numbers 1 and 2 stand in for the absent author numbers.
    for (auto* d : {&unlabeled, &labeled}) d->topology.residues.number.mut() = {1, 2};
    labeled.topology.chains.auth_label.mut()[0] = *labeled.symbols.intern("A");
    EXPECT_EQ(match_atoms_by_name(core::Structure(std::move(unlabeled)), core::Structure(std::move(labeled))),
              (Entries{0u, 1u}));
}

}  // namespace
}  // namespace korvalin::analysis

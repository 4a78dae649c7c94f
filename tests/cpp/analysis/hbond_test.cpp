/*
 * Checks the hydrogen bond search on a single set of coordinates: a triple is kept when donor and
 * acceptor are within the cutoff, the hydrogen to acceptor distance is within an optional bound,
 * and the angle at the hydrogen reaches a minimum. Most tests build a three-atom molecule, attach
 * bonds and role columns, and vary one condition so that a changed row count has a single cause.
 * The last test compares many waters across backends and worker counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "analysis/interaction/hbond.hpp"
#include "interaction_fixture.hpp"

namespace korvalin::analysis {
namespace {

using namespace testing;
using Kind = HydrogenBondError::Kind;
constexpr double kHbondNaN = std::numeric_limits<double>::quiet_NaN();

// The periodic flag is off unless a test asks for it, so a cell on the structure has no effect by
// default.
HydrogenBondGeometry geometry(double angle, float cutoff, bool periodic = false) {
    return HydrogenBondGeometry{angle, cutoff, spatial::SpatialBackend::Auto, periodic};
}

// Donor N (0) with hydrogen H (1) along +x, acceptor O (2) at `acceptor`.
core::StructureData donor_hydrogen_acceptor(core::Vec3f hydrogen, core::Vec3f acceptor) {
    // Atom order is fixed as nitrogen 0, hydrogen 1, oxygen 2, and the bond and both role columns
    // below rely on it.
    Molecule m;
    m.chain().residue("DON").atom("N", "N", core::Vec3f{0, 0, 0}).atom("H", "H", hydrogen);
    m.residue("ACC").atom("O", "O", acceptor);
    core::StructureData data = m.finish_data();
    set_bonds(data, {{0, 1}});
    // One entry per atom: 1 is set, 0 is not, and a later test uses -1 for an absent value.
    set_flags(data, "hbond_donor", {1, 0, 0});
    set_flags(data, "hbond_acceptor", {0, 0, 1});
    return data;
}

TEST(HydrogenBonds, RefusedOptionsChemistryAndCells) {
    const core::Structure s(donor_hydrogen_acceptor({1, 0, 0}, {3, 0, 0}));
    const auto ctx = context_with(1);
    const HydrogenBondPolicy none;
    // A bound of 0 does not switch the bound off but is refused; an empty bound, as in the default
    // policy, does that.
    const HydrogenBondPolicy zero_bound{0.0, false};
    struct Case {
        HydrogenBondGeometry g;
        HydrogenBondPolicy p;
    };
    // The angles lie just outside 0 to 180; both ends are valid and used further down. NaN needs
    // its own cases, since it fails every ordered comparison and would slip through a check for
    // "below 0 or above 180".
    for (const Case& c :
         {Case{geometry(-0.0001, 3), none}, Case{geometry(180.0001, 3), none}, Case{geometry(kHbondNaN, 3), none},
          Case{geometry(120, 0), none}, Case{geometry(120, std::numeric_limits<float>::quiet_NaN()), none},
          Case{geometry(120, 3), zero_bound}}) {
        auto r = hydrogen_bonds_with_policy(s, c.g, c.p, ctx);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::InvalidOptions);
        EXPECT_EQ(r.error().to_diagnostic().to_string(),
                  "error[KORVALIN-E5101]: invalid hydrogen-bond geometry options");
    }

    // No connectivity, a role column of integers, a role column one row short.
    auto unbonded = donor_hydrogen_acceptor({1, 0, 0}, {3, 0, 0});
    // The bond is still listed, but the table is marked as unavailable, and that mark decides.
    set_bonds(unbonded, {{0, 1}}, false);
    auto integer_roles = donor_hydrogen_acceptor({1, 0, 0}, {3, 0, 0});
    // The values 1, 0, 0 read like flags, yet a column of integers does not count as a role
    // column.
    set_integers(integer_roles, "hbond_donor", {1, 0, 0});
    auto short_roles = donor_hydrogen_acceptor({1, 0, 0}, {3, 0, 0});
    set_flags(short_roles, "hbond_acceptor", {0, 0});
    for (auto* data : {&unbonded, &integer_roles, &short_roles}) {
        auto r = hydrogen_bonds_with_policy(core::Structure(*data), geometry(120, 3.5f), none, ctx);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), core::Code::error(6103));
        EXPECT_EQ(r.error().message(), "hydrogen bonds require CCD donor/acceptor annotations and connectivity");
    }

    // Periodic: no cell, the placeholder cell (refused unless allowed), a
    // degenerate cell.
    auto placeholder = donor_hydrogen_acceptor({0.1f, 0, 0}, {0.3f, 0, 0});
    placeholder.cell = core::UnitCell{};
    const core::Structure unit(placeholder);
    // The first structure has no cell at all, the second only the placeholder; both give the same
    // error.
    for (const core::Structure* st : {&s, &unit}) {
        auto r = hydrogen_bonds_with_policy(*st, geometry(120, 0.5f, true), none, ctx);
        ASSERT_FALSE(r);
        EXPECT_EQ(
            r.error().to_diagnostic().to_string(),
            "error[KORVALIN-E5004]: periodic hydrogen bonds require a real unit cell (absent or placeholder cell)");
    }
    // The policy's second field admits the placeholder cell, and the empty first field leaves the
    // hydrogen to acceptor distance unbounded. The pair is 0.3 apart under a cutoff of 0.5, so one
    // bond is found.
    auto allowed = hydrogen_bonds_with_policy(unit, geometry(120, 0.5f, true), {std::nullopt, true}, ctx);
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->size(), 1u);
    auto flat = donor_hydrogen_acceptor({1, 0, 0}, {3, 0, 0});
    // An angle of 180 lays two cell axes on one line, so the cell has no volume and no images can
    // be worked out from it.
    flat.cell = core::UnitCell{10, 10, 10, 90, 90, 180};
    auto degenerate = hydrogen_bonds_with_policy(core::Structure(flat), geometry(120, 3.5f, true), none, ctx);
    ASSERT_FALSE(degenerate);
    EXPECT_EQ(degenerate.error().kind, Kind::Spatial);
    EXPECT_EQ(degenerate.error().message(), "unit cell is degenerate or non-finite");
}

TEST(HydrogenBonds, BoundsAreInclusiveAndLinearityIsExact) {
    const auto ctx = context_with(1);
    // Linear: D-A 3 at cutoff 3, H-A 2 at bound 2, angle 180 at minimum 180.
    const core::Structure linear(donor_hydrogen_acceptor({1, 0, 0}, {3, 0, 0}));
    auto r = hydrogen_bonds_with_policy(linear, geometry(180, 3), {2.0, false}, ctx);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    // Donor at 0, hydrogen at 1, acceptor at 3 give distances 3 and 2. The angle must be exactly
    // 180: a result rounded slightly lower would fall under the minimum and lose a perfectly
    // straight bond.
    EXPECT_EQ(r->row(0), (HydrogenBond{0, 1, 2, 3.0f, 2.0f, 180.0}));
    // Each of these two lines tightens one limit by 0.001 and leaves the others, so either
    // distance alone is enough to reject the triple.
    EXPECT_EQ(hydrogen_bonds_with_policy(linear, geometry(180, 3), {1.999, false}, ctx)->size(), 0u);
    EXPECT_EQ(hydrogen_bonds_with_policy(linear, geometry(180, 2.999f), {}, ctx)->size(), 0u);

    // Bent: 180 keeps nothing; the measured angle itself as minimum keeps it.
    const core::Structure bent(donor_hydrogen_acceptor({0.8f, 0.6f, 0}, {3, 0, 0}));
    EXPECT_EQ(hydrogen_bonds_with_policy(bent, geometry(180, 3.5f), {}, ctx)->size(), 0u);
    // A minimum of 0 accepts any defined angle, which lets the test read the measured one. Here
    // the arms from the hydrogen are (-0.8, -0.6) and (2.2, -0.6), giving about 127.9 degrees.
    auto measured = hydrogen_bonds_with_policy(bent, geometry(0, 3.5f), {}, ctx);
    ASSERT_EQ(measured->size(), 1u);
    const double angle = measured->angle_degrees[0];
    EXPECT_GT(angle, 90.0);
    EXPECT_LT(angle, 180.0);
    // Feeding the reported angle back as the minimum works only if it is the very double the
    // filter compares, without rounding on the way out.
    EXPECT_EQ(hydrogen_bonds_with_policy(bent, geometry(angle, 3.5f), {}, ctx)->size(), 1u);
    // The next double above the angle already excludes the bond.
    EXPECT_EQ(hydrogen_bonds_with_policy(bent, geometry(std::nextafter(angle, 181.0), 3.5f), {}, ctx)->size(), 0u);

    // A hydrogen on the donor or on the acceptor measures nothing.
    for (const core::Vec3f h : {core::Vec3f{0, 0, 0}, core::Vec3f{3, 0, 0}}) {
        // One arm of the angle then has zero length and no direction, so the angle is undefined
        // and the triple is dropped even at a minimum of 0.
        EXPECT_EQ(hydrogen_bonds_with_policy(core::Structure(donor_hydrogen_acceptor(h, {3, 0, 0})), geometry(0, 3.5f),
                                             {}, ctx)
                      ->size(),
                  0u);
    }
}

TEST(HydrogenBonds, TopologyRolesAndAlternateLocations) {
    const auto ctx = context_with(1);
    // x: O (0) with H (1); y: O (2) with H (3); both donor and acceptor, each
    // hydrogen pointing at the other oxygen.
    Molecule m;
    // Along x the atoms lie at 0, 1, 1.8 and 2.8, so both hydrogens sit between the oxygens.
    m.chain().residue("WAX").atom("O", "O", core::Vec3f{0, 0, 0}).atom("H", "H", core::Vec3f{1, 0, 0});
    m.residue("WAY").atom("O", "O", core::Vec3f{2.8f, 0, 0}).atom("H", "H", core::Vec3f{1.8f, 0, 0});
    auto both = m.finish_data();
    set_bonds(both, {{0, 1}, {2, 3}});
    set_flags(both, "hbond_donor", {1, 0, 1, 0});
    set_flags(both, "hbond_acceptor", {1, 0, 1, 0});
    auto mutual = hydrogen_bonds_with_policy(core::Structure(both), geometry(90, 3.5f), {}, ctx);
    ASSERT_TRUE(mutual);
    // Each direction is a row of its own: 0 gives to 2 and 2 gives to 0. An oxygen holding both
    // roles is not paired with itself.
    ASSERT_EQ(mutual->size(), 2u);
    EXPECT_EQ(std::vector<std::uint32_t>(mutual->donor), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(std::vector<std::uint32_t>(mutual->acceptor), (std::vector<std::uint32_t>{2, 0}));

    // D-A bonded: never; D-X-A: can.
    auto direct = donor_hydrogen_acceptor({1, 0, 0}, {0, 2.5f, 0});
    // The acceptor is 2.5 from the donor and any angle is allowed, so the bond between atoms 0 and
    // 2 is the only thing that rules the pair out.
    set_bonds(direct, {{0, 1}, {0, 2}});
    EXPECT_EQ(hydrogen_bonds_with_policy(core::Structure(direct), geometry(0, 3.5f), {}, ctx)->size(), 0u);
    Molecule bridged;
    bridged.chain().residue("DON").atom("N", "N", core::Vec3f{0, 0, 0}).atom("H", "H", core::Vec3f{0.7f, 0.7f, 0});
    bridged.atom("C", "C", core::Vec3f{1.5f, 0, 0}).atom("O", "O", core::Vec3f{2.2f, 1.2f, 0});
    auto two_apart = bridged.finish_data();
    // Nitrogen and oxygen are again about 2.5 apart, but now joined through the carbon; only a
    // direct bond excludes a pair.
    set_bonds(two_apart, {{0, 1}, {0, 2}, {2, 3}});
    set_flags(two_apart, "hbond_donor", {1, 0, 0, 0});
    set_flags(two_apart, "hbond_acceptor", {0, 0, 0, 1});
    EXPECT_EQ(hydrogen_bonds_with_policy(core::Structure(two_apart), geometry(0, 3.5f), {}, ctx)->size(), 1u);

    // Hydrogen in B, donor in A: skipped; a blank hydrogen matches A.
    for (const auto& [hydrogen_alt, expected] : {std::pair{"B", 0u}, std::pair{"", 1u}, std::pair{"A", 1u}}) {
        Molecule alt;
        alt.chain()
            .residue("DON")
            .atom("N", "N", core::Vec3f{0, 0, 0}, "A")
            .atom("H", "H", core::Vec3f{1, 0, 0}, hydrogen_alt);
        alt.residue("ACC").atom("O", "O", core::Vec3f{3, 0, 0});
        auto data = alt.finish_data();
        // The bond is present in all three cases, so a skipped hydrogen is due to its alternate
        // location and not to missing topology.
        set_bonds(data, {{0, 1}});
        set_flags(data, "hbond_donor", {1, 0, 0});
        set_flags(data, "hbond_acceptor", {0, 0, 1});
        EXPECT_EQ(hydrogen_bonds_with_policy(core::Structure(data), geometry(0, 3.5f), {}, ctx)->size(), expected)
            << hydrogen_alt;
    }

    // A presence mask: an absent true-looking value selects nothing.
    auto masked = donor_hydrogen_acceptor({1, 0, 0}, {3, 0, 0});
    // The -1 makes the oxygen's entry absent, which leaves the structure without an acceptor.
    set_flags(masked, "hbond_acceptor", {0, 0, -1});
    EXPECT_EQ(hydrogen_bonds_with_policy(core::Structure(masked), geometry(0, 3.5f), {}, ctx)->size(), 0u);
}

TEST(HydrogenBonds, PeriodicBondMeasuresImagesNearestTheDonor) {
    // Donor at x = 0.5 with its hydrogen at 19.5 (its image at -0.5), acceptor
    // at 17.5 (image at -2.5): through the x face of a 20 A box.
    auto data = donor_hydrogen_acceptor({19.5f, 0, 0}, {17.5f, 0, 0});
    data.cell = core::UnitCell{20, 20, 20, 90, 90, 90};
    auto r = hydrogen_bonds_with_policy(core::Structure(data), geometry(150, 3.5f, true), {}, context_with(1));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    // With the donor at 0, the acceptor's image is at 17.5 - 20 = -2.5 and the hydrogen's at 19.5
    // - 20 = -0.5. That gives distances of 2.5 and 2.0, with the hydrogen on the line between
    // them.
    EXPECT_FLOAT_EQ(r->donor_acceptor_distance[0], 2.5f);
    EXPECT_FLOAT_EQ(r->hydrogen_acceptor_distance[0], 2.0f);
    EXPECT_DOUBLE_EQ(r->angle_degrees[0], 180.0);
    // Not periodic: the same atoms are 17.5 A apart.
    EXPECT_EQ(hydrogen_bonds_with_policy(core::Structure(data), geometry(150, 3.5f), {}, context_with(1))->size(), 0u);
}

TEST(HydrogenBonds, SameTableForEveryWorkerCountAndBackend) {
    // Waters: O with two hydrogens, scattered in a 25 A cube.
    std::mt19937 rng(3);
    // The seed is fixed, but the standard leaves the algorithm of this distribution to the
    // library, so coordinates may differ between platforms. The test therefore compares with a
    // reference made in the same run and not with stored numbers.
    std::uniform_real_distribution<float> u(0.0f, 25.0f);
    std::uniform_real_distribution<float> dir(-1.0f, 1.0f);
    Molecule m;
    m.chain();
    const std::uint32_t waters = 1500;
    std::vector<int> donor, acceptor;
    for (std::uint32_t w = 0; w < waters; ++w) {
        const core::Vec3f o{u(rng), u(rng), u(rng)};
        m.residue("HOH").atom("O", "O", o);
        for (int h = 0; h < 2; ++h) {
            core::Vec3f v{dir(rng), dir(rng), dir(rng)};
            // The small addend prevents division by zero for a null direction; it leaves each O-H
            // bond slightly shorter than 1.
            const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 1e-3f;
            m.atom(h == 0 ? "H1" : "H2", "H", core::Vec3f{o[0] + v[0] / len, o[1] + v[1] / len, o[2] + v[2] / len});
        }
        // Three entries per water, in atom order: the oxygen is both donor and acceptor, the
        // hydrogens neither.
        donor.insert(donor.end(), {1, 0, 0});
        acceptor.insert(acceptor.end(), {1, 0, 0});
    }
    auto data = m.finish_data();
    core::BondTableBuilder builder;
    for (std::uint32_t w = 0; w < waters; ++w) {
        for (std::uint32_t h = 1; h <= 2; ++h) {
            core::BondRecord record;
            // Water w owns atoms 3w, 3w + 1 and 3w + 2, with the oxygen first; for w = 2 the bonds
            // are 6-7 and 6-8.
            record.atom_a = core::AtomIndex(3 * w);
            record.atom_b = core::AtomIndex(3 * w + h);
            builder.push(record);
        }
    }
    // The argument declares connectivity as available; without that the search refuses the
    // structure.
    data.bonds = std::move(builder).finish_with_availability(true);
    set_flags(data, "hbond_donor", donor);
    set_flags(data, "hbond_acceptor", acceptor);
    // The box edge equals the cube's, so in the periodic pass waters near opposite faces become
    // neighbours.
    data.cell = core::UnitCell{25, 25, 25, 90, 90, 90};
    const core::Structure s(data);
    for (const bool periodic : {false, true}) {
        auto reference = hydrogen_bonds_with_policy(s, geometry(120, 3.5f, periodic), {}, context_with(1));
        ASSERT_TRUE(reference);
        // Guards the comparisons below, which would also hold between empty tables.
        ASSERT_GT(reference->size(), 100u);
        for (std::size_t k = 1; k < reference->size(); ++k) {
            const auto a = reference->row(k - 1);
            const auto b = reference->row(k);
            // Strictly less, so the rows are sorted by donor, hydrogen and acceptor and no triple
            // appears twice.
            ASSERT_LT(std::tie(a.donor, a.hydrogen, a.acceptor), std::tie(b.donor, b.hydrogen, b.acceptor));
        }
        // Auto is repeated here although the reference used it: that round changes the worker
        // count alone.
        for (const auto backend : {spatial::SpatialBackend::BruteForce, spatial::SpatialBackend::CellList,
                                   spatial::SpatialBackend::KdTree, spatial::SpatialBackend::Auto}) {
            HydrogenBondGeometry g = geometry(120, 3.5f, periodic);
            g.spatial_backend = backend;
            auto eight = hydrogen_bonds_with_policy(s, g, {}, context_with(8));
            ASSERT_TRUE(eight);
            // Whole columns are compared, so the order of rows must not depend on which worker
            // finishes first.
            EXPECT_EQ(eight->donor, reference->donor);
            EXPECT_EQ(eight->hydrogen, reference->hydrogen);
            EXPECT_EQ(eight->acceptor, reference->acceptor);
            // Exact equality of floating-point columns: every backend must lead to the same
            // arithmetic for a given triple, not merely to close values.
            EXPECT_EQ(eight->angle_degrees, reference->angle_degrees);
            EXPECT_EQ(eight->donor_acceptor_distance, reference->donor_acceptor_distance);
        }
    }
}

}  // namespace
}  // namespace korvalin::analysis

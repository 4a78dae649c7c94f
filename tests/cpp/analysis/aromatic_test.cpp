/*
 * Builds small molecules from regular polygons of aromatic atoms and checks which rings, stacked
 * pairs and cation-pi contacts the analyses report and which inputs they refuse. Scene gathers
 * atoms, flags, charges and bonds, and its finish turns them into the Structure handed to
 * aromatic_rings, pi_stacking_with_geometry or cation_pi_periodic. Atoms and residues are numbered
 * in the order they are added, and the expected numbers rest on that, so inserting an atom or a
 * ring into a scene shifts them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/interaction/aromatic_rings.hpp"
#include "analysis/interaction/aromatic_stacking.hpp"
#include "interaction_fixture.hpp"

namespace korvalin::analysis {
namespace {

using namespace testing;
using V = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;

// Aromatic atoms in polygons (bonded in a cycle), in residues of their own
// unless told to share the previous one, plus plain atoms.
struct Scene {
    Molecule m;
    // Runs parallel to the atoms of m, as charge does: entry i belongs to atom i. Atoms must
    // therefore go in through add or ring, never straight into m, or finish would attach flags and
    // charges to the wrong atoms.
    std::vector<int> aromatic;
    std::vector<std::optional<std::int64_t>> charge;
    // Pairs of atom numbers. A ring bonds itself; atoms from add stay unbonded until a test adds
    // pairs here.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bonds;

    Scene() { m.chain(); }

    // An n-gon of radius r around `centre` in the plane spanned by u and v.
    std::vector<std::uint32_t> ring(std::size_t n, V centre, V u, V v, const char* residue = "PHE",
                                    bool new_residue = true, double r = 1.39) {
        // With new_residue false the atoms join the residue opened last, which is how a tryptophan
        // gets its two rings; the residue name is then unused.
        if (new_residue) m.residue(residue);
        std::vector<std::uint32_t> atoms;
        for (std::size_t k = 0; k < n; ++k) {
            // Atom k sits at k/n of a full turn from u, so the first atom lies at centre + r * u:
            // a ring around {3, 0, 0} with u = kX starts at x = 4.39.
            const double t = 2 * kPi * static_cast<double>(k) / static_cast<double>(n);
            core::Vec3f p;
            for (int a = 0; a < 3; ++a)
                p[a] = static_cast<float>(centre[a] + r * (std::cos(t) * u[a] + std::sin(t) * v[a]));
            atoms.push_back(add("C", p, true));
        }
        // The modulo closes the cycle: for n = 6 the last bond is 5-0. Without it the atoms would
        // form an open chain and no ring.
        for (std::size_t k = 0; k < n; ++k) bonds.emplace_back(atoms[k], atoms[(k + 1) % n]);
        return atoms;
    }
    // Returns the new atom's number, read before the atom is added. A nullopt position makes an
    // atom without a place; a nullopt charge leaves its formal charge unset.
    std::uint32_t add(const char* element, std::optional<core::Vec3f> p, bool is_aromatic,
                      std::optional<std::int64_t> formal = std::nullopt) {
        const std::uint32_t atom = m.atoms();
        m.atom(element, element, p);
        aromatic.push_back(is_aromatic ? 1 : 0);
        charge.push_back(formal);
        return atom;
    }
    // The annotations are set after the atoms are complete, since each column needs one entry per
    // atom.
    core::Structure finish() {
        core::StructureData data = m.finish_data();
        set_bonds(data, bonds);
        set_flags(data, "aromatic", aromatic);
        set_integers(data, "formalcharge", charge);
        return core::Structure(data);
    }
};

// A ring spanned by kX and kY has its normal along z; one spanned by kX and kZ has it along y, at
// 90 degrees to the first.
constexpr V kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};

// Reads the result without checking it, so it serves scenes the finder accepts; a test of a
// refusal calls aromatic_rings itself.
std::vector<AromaticRing> rings_of(const core::Structure& s) { return *aromatic_rings(s, 1e-14, 24); }

TEST(AromaticRings, BenzeneNaphthaleneAndLargeCycles) {
    Scene benzene;
    benzene.ring(6, {1, 2, 3}, kX, kY);
    const auto one = rings_of(benzene.finish());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].atoms, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(one[0].centroid[a], (V{1, 2, 3})[a], 1e-6);
    // The absolute value is taken because a plane's normal may point either way.
    EXPECT_NEAR(std::abs(one[0].normal[2]), 1.0, 1e-12);

    // Naphthalene: two hexagons sharing the bond 0-1 (11 bonds, 10 atoms).
    Scene fused;
    const auto left = fused.ring(6, {0, 0, 0}, kX, kY);
    fused.m.residue("NAP");
    const double h = 1.39 * std::sqrt(3.0);
    // The second hexagon as a path: shared atom 0, four new atoms, shared atom 1.
    std::vector<std::uint32_t> right{left[0]};
    for (int k = 1; k <= 4; ++k) {
        const double t = kPi + kPi / 3 * k;
        right.push_back(fused.add("C",
                                  core::Vec3f{static_cast<float>(h + 1.39 * std::cos(t - kPi / 6 * 0)),
                                              static_cast<float>(1.39 * std::sin(t)), 0},
                                  true));
    }
    right.push_back(left[1]);
    // Stops before wrapping round: the six entries give five new bonds, and the closing bond 0-1
    // is already there from the left ring. 6 + 5 makes the 11 bonds, and 11 - 10 + 1 = 2
    // independent cycles.
    for (std::size_t k = 0; k + 1 < right.size(); ++k) fused.bonds.emplace_back(right[k], right[k + 1]);
    const auto two = rings_of(fused.finish());
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].atoms.size(), 6u);
    EXPECT_EQ(two[1].atoms.size(), 6u);

    // Nine atoms are too many for a ring and eight are not; radius and plane are the same in both
    // scenes, so the size decides.
    Scene nine;
    nine.ring(9, {0, 0, 0}, kX, kY, "BIG", true, 2.5);
    EXPECT_TRUE(rings_of(nine.finish()).empty());
    Scene eight;
    eight.ring(8, {0, 0, 0}, kX, kY, "BIG", true, 2.5);
    EXPECT_EQ(rings_of(eight.finish()).size(), 1u);

    // Two benzenes and a separate ten-cycle: rank 3, two rings; listed by
    // lowest atom whatever order their bonds came in.
    Scene mixed;
    mixed.ring(10, {0, 0, 0}, kX, kY, "BIG", true, 3.0);
    mixed.ring(6, {20, 0, 0}, kX, kY);
    mixed.ring(6, {-20, 0, 0}, kX, kY);
    const auto some = rings_of(mixed.finish());
    ASSERT_EQ(some.size(), 2u);
    // The ten-cycle takes atoms 0 to 9, so the hexagons start at 10 and 16.
    EXPECT_EQ(some[0].atoms.front(), 10u);
    EXPECT_EQ(some[1].atoms.front(), 16u);
}

TEST(AromaticRings, MissingInputAndPlaneFitOptions) {
    Scene s;
    s.ring(6, {0, 0, 0}, kX, kY);
    // Becomes atom 6, so the second hexagon is atoms 7 to 12. Its bond 7-8 and the two bonds added
    // below close a triangle through the unplaced atom.
    const auto lost = s.add("C", std::nullopt, true);
    s.ring(6, {10, 0, 0}, kX, kY);
    s.bonds.emplace_back(lost, 7);
    s.bonds.emplace_back(lost, 8);  // a ring 7-lost-8 with an unplaced atom
    const core::Structure both = s.finish();
    const auto rings = rings_of(both);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0].atoms.size(), 6u);
    EXPECT_EQ(rings[1].atoms.front(), 7u);
    EXPECT_EQ(rings[1].atoms.size(), 6u);

    // A tolerance of 1.0 is refused by the plane fit, and that needs a ring to fit: the single
    // atom below has none, so the same tolerance gives an empty list there and no error.
    auto bad = aromatic_rings(both, 1.0, 24);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), geom::EigenError::InvalidOptions);
    Scene flat;
    flat.add("C", core::Vec3f{0, 0, 0}, true);
    EXPECT_TRUE(aromatic_rings(flat.finish(), 1.0, 0)->empty());

    core::StructureData unbonded = both.data();
    set_bonds(unbonded, {{0, 1}}, false);
    EXPECT_TRUE(rings_of(core::Structure(unbonded)).empty());
    // The bonds are kept and the aromatic annotation goes. Cycles alone are not enough, and the
    // lack of the annotation gives no rings rather than an error.
    core::StructureData unmarked = both.data();
    unmarked.annotations.remove("aromatic");
    EXPECT_TRUE(rings_of(core::Structure(unmarked)).empty());
}

// Planes up to `parallel` degrees apart can make a parallel pair, and from `perpendicular` degrees
// up a T-shaped one. The first two values match those in rings_of.
PiStackingOptions stacking_options(double parallel = 30, double perpendicular = 60) {
    return PiStackingOptions{1e-14, 24, parallel, perpendicular, 7.0f};
}
// In order: the least and the greatest plane distance of a parallel pair, its greatest offset, the
// greatest face angle of a T-shaped pair in degrees, and whether the geometry is periodic.
const StackingGeometry kKernel{3.0, 4.5, 3.5, 40, false};

TEST(PiStacking, ParallelTShapedAndDropped) {
    Scene stacked;
    stacked.ring(6, {0, 0, 0}, kX, kY);
    stacked.ring(6, {0, 0, 3.8}, kX, kY);
    auto p = pi_stacking_with_geometry(stacked.finish(), stacking_options(), kKernel);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 1u);
    EXPECT_EQ(p->kind[0], StackingKind::Parallel);
    EXPECT_NEAR(p->plane_distance[0], 3.8f, 1e-5);
    EXPECT_NEAR(p->offset[0], 0.0f, 1e-3);
    EXPECT_EQ(p->first_residue[0], 0u);
    EXPECT_EQ(p->second_residue[0], 1u);

    // The height of 3.8 is within 3.0 to 4.5 as before, but the offset of 4 exceeds 3.5.
    Scene shifted;
    shifted.ring(6, {0, 0, 0}, kX, kY);
    shifted.ring(6, {4, 0, 3.8}, kX, kY);
    EXPECT_EQ(pi_stacking_with_geometry(shifted.finish(), stacking_options(), kKernel)->size(), 0u);

    Scene tee;
    tee.ring(6, {0, 0, 0}, kX, kY);
    tee.ring(6, {0, 0, 5}, kX, kZ);
    auto t = pi_stacking_with_geometry(tee.finish(), stacking_options(), kKernel);
    ASSERT_EQ(t->size(), 1u);
    EXPECT_EQ(t->kind[0], StackingKind::TShaped);
    // A distance of 5 would be too far for parallel planes; the bound of 4.5 does not hold for a
    // T.
    EXPECT_NEAR(t->plane_distance[0], 5.0f, 1e-5);
    EXPECT_NEAR(t->angle_degrees[0], 90.0, 1e-6);

    // Planes 45 degrees apart, with 30/60: neither kind.
    const double c = std::sqrt(0.5);
    Scene tilted;
    tilted.ring(6, {0, 0, 0}, kX, kY);
    tilted.ring(6, {0, 0, 4}, kX, V{0, c, c});
    const core::Structure tilt = tilted.finish();
    EXPECT_EQ(pi_stacking_with_geometry(tilt, stacking_options(), kKernel)->size(), 0u);
    // The same structure is kept once the parallel limit passes its 45 degrees.
    EXPECT_EQ(pi_stacking_with_geometry(tilt, stacking_options(46, 60), kKernel)->size(), 1u);

    // Two rings of one residue (tryptophan) never pair; coincident centroids
    // never pair.
    Scene trp;
    trp.ring(6, {0, 0, 0}, kX, kY, "TRP");
    trp.ring(5, {0, 0, 3.8}, kX, kY, "TRP", false);
    trp.ring(6, {0, 0, 0}, kX, kZ);
    EXPECT_EQ(pi_stacking_with_geometry(trp.finish(), stacking_options(), kKernel)->size(),
              1u);  // T: 5-ring over the third
}

// Each fixed criterion of the kernel decides one pair: the pair is dropped
// under the kernel's geometry and kept once that one bound is relaxed.
TEST(PiStacking, EachFixedCriterionDecidesAPair) {
    struct Case {
        const char* name;
        V centre;
        // The second in-plane axis of the second ring: kY makes the planes parallel, kZ
        // perpendicular.
        V second_v;
        StackingGeometry relaxed;
    };
    // The figures just miss one bound each: 2.8 is under 3.0, 4.7 over 4.5, and an offset of 3.59
    // over 3.5 at an allowed height of 3.53. In the last, the centre line leaves the first ring's
    // normal at atan(3.5 / 3.5) = 45 degrees, over 40 and under 46. The third also has a centre
    // line at about 45 degrees, yet is kept with 40 unchanged, since that bound is for T pairs.
    const std::vector<Case> cases = {
        {"planes too close", {0, 0, 2.8}, kY, {2.5, 4.5, 3.5, 40, false}},
        {"planes too far", {0, 0, 4.7}, kY, {3.0, 5.0, 3.5, 40, false}},
        {"offset too large", {3.59, 0, 3.53}, kY, {3.0, 4.5, 4.0, 40, false}},
        {"T face too steep", {3.5, 0, 3.5}, kZ, {3.0, 4.5, 3.5, 46, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene pair;
        pair.ring(6, {0, 0, 0}, kX, kY);
        pair.ring(6, c.centre, kX, c.second_v);
        const core::Structure s = pair.finish();
        EXPECT_EQ(pi_stacking_with_geometry(s, stacking_options(), kKernel)->size(), 0u);
        const auto kept = pi_stacking_with_geometry(s, stacking_options(), c.relaxed);
        ASSERT_TRUE(kept);
        ASSERT_EQ(kept->size(), 1u);
        // The y component is left out because each centre above has y = 0.
        const double centre = std::sqrt(c.centre[0] * c.centre[0] + c.centre[2] * c.centre[2]);
        EXPECT_NEAR(kept->centre_distance[0], centre, 1e-4);
        // The plane distance is the height over the first ring here, the
        // offset the centre line's component along x.
        EXPECT_NEAR(kept->plane_distance[0], c.centre[2], 1e-4);
        EXPECT_NEAR(kept->offset[0], c.centre[0], 1e-4);
    }
}

TEST(PiStacking, RefusedOptionsCellsAndPlaneFits) {
    Scene one;
    one.ring(6, {0, 0, 0}, kX, kY);
    const core::Structure s = one.finish();
    const std::string invalid =
        "error[KORVALIN-E5101]: pi-stacking distances and angles must be finite, ordered and geometrically valid, and "
        "periodic geometry needs a real unit cell";
    // Equal limits are refused, so parallel must lie strictly below perpendicular; 91 is beyond
    // the 90 degrees two planes can be apart; and the distance may not be 0.
    for (const auto& o :
         {stacking_options(40, 40), stacking_options(30, 91), PiStackingOptions{1e-14, 24, 30, 60, 0}}) {
        auto r = pi_stacking_with_geometry(s, o, kKernel);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_diagnostic().to_string(), invalid);
    }
    StackingGeometry periodic = kKernel;
    periodic.periodic = true;
    EXPECT_EQ(pi_stacking_with_geometry(s, stacking_options(), periodic).error().to_diagnostic().to_string(), invalid);
    // Having a cell is not enough: a default one is a placeholder and is refused like none at all.
    core::StructureData placeholder = s.data();
    placeholder.cell = core::UnitCell{};
    EXPECT_EQ(pi_stacking_with_geometry(core::Structure(placeholder), stacking_options(), periodic).error().kind,
              PiStackingError::Kind::InvalidOptions);

    // This tolerance passes the options check and fails later, in the fit, so the message differs
    // while the code stays 5101. With no ring to fit, as in the empty scene at the end, it goes
    // unnoticed.
    PiStackingOptions loose = stacking_options();
    loose.plane_fit_relative_tolerance = 1.0;
    auto fit = pi_stacking_with_geometry(s, loose, kKernel);
    ASSERT_FALSE(fit);
    EXPECT_EQ(fit.error().message(), "aromatic ring plane fitting failed: InvalidOptions");
    EXPECT_EQ(fit.error().code(), core::Code::error(5101));
    EXPECT_EQ(pi_stacking_with_geometry(Scene().finish(), loose, kKernel)->size(), 0u);
}

// The face angle is measured from the ring's normal: 0 is straight above the ring, 90 in its
// plane.
CationPiOptions cation(double face, float distance) { return CationPiOptions{1e-14, 24, face, distance}; }

TEST(CationPi, FaceDistanceAndResidues) {
    Scene s;
    s.ring(6, {0, 0, 0}, kX, kY, "TRP");
    s.ring(5, {3, 0, 0}, kX, kY, "TRP", false);
    s.m.residue("LYS");
    s.add("N", core::Vec3f{0, 0, 4}, false, 1);     // 11: over the six-ring, 4 A
    s.add("N", core::Vec3f{0, 0, 4.5f}, false, 1);  // 12: same residue, farther
    // Nearer to the six-ring than either LYS nitrogen, so if anions counted it would show as a
    // distance of 3 below.
    s.add("O", core::Vec3f{0, 0, -3}, false, -1);   // 13: an anion
    s.m.residue("ARG");
    s.add("N", core::Vec3f{4.39f, 0, 0}, false, 1);  // 14: in the plane of the five-ring
    const core::Structure structure = s.finish();
    auto r = cation_pi_periodic(structure, cation(40, 6), false);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);  // LYS over both TRP rings (0 and 36.9 degrees); ARG lies in their plane
    // One row per residue and ring, holding the nearest cation: atom 12 is also in reach of both
    // rings but adds no rows.
    EXPECT_EQ(r->cation_residue, (std::vector<std::uint32_t>{1, 1}));
    // A ring is named by its lowest atom: the six-ring is atoms 0 to 5, the five-ring 6 to 10.
    EXPECT_EQ(r->ring_atom, (std::vector<std::uint32_t>{0, 6}));
    EXPECT_NEAR(r->distance[0], 4.0f, 1e-5);

    auto edge = cation_pi_periodic(structure, cation(90, 6), false);
    ASSERT_EQ(edge->size(), 4u);  // ARG at face angle 90 over both rings
    // The face limit is inclusive: 90 lets the ARG in and 89.9 drops it again.
    EXPECT_EQ(cation_pi_periodic(structure, cation(89.9, 6), false)->size(), 2u);

    // A histidine is never a cation, whatever formal charge it carries (a
    // component dictionary's histidine is the protonated one).
    for (const char* name : {"HIS", "HIP", "HSP"}) {
        Scene his;
        his.ring(6, {0, 0, 0}, kX, kY, "PHE");
        his.m.residue(name);
        // Placed and charged like the LYS nitrogen that paired above, so the residue name alone
        // keeps it out.
        his.add("N", core::Vec3f{0, 0, 4}, false, 1);
        EXPECT_EQ(cation_pi_periodic(his.finish(), cation(40, 6), false)->size(), 0u) << name;
    }

    // Coincident with the centroid: never.
    Scene centre;
    centre.ring(6, {0, 0, 0}, kX, kY);
    centre.m.residue("LYS");
    centre.add("N", core::Vec3f{0, 0, 0}, false, 1);
    // A face limit of 90 rules out no direction, so it is the zero distance, which leaves no line
    // to measure an angle along, that drops the contact.
    EXPECT_EQ(cation_pi_periodic(centre.finish(), cation(90, 6), false)->size(), 0u);

    for (const auto& o : {cation(91, 6), cation(-1, 6), cation(30, 0)}) {
        auto bad = cation_pi_periodic(structure, o, false);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().to_diagnostic().to_string(),
                  "error[KORVALIN-E5101]: cation-pi distance and face angle must be finite and geometrically valid");
    }
    // The options are valid this time; it is the missing unit cell that is refused, in the wording
    // shared with stacking.
    auto cell = cation_pi_periodic(structure, cation(30, 6), true);
    ASSERT_FALSE(cell);
    EXPECT_EQ(cell.error().message(),
              "pi-stacking distances and angles must be finite, ordered and geometrically valid, and periodic geometry "
              "needs a real unit cell");
    EXPECT_EQ(cell.error().code(), core::Code::error(5101));
}

// The stacking and cation-pi analyses refuse a ring atom or a cation
// without a position, naming the lowest, where the ring finder alone skips
// the ring.
TEST(CationPi, RefuseRingAtomsAndCationsWithoutAPosition) {
    const auto scene = [](bool ring_atom_lost, bool cation_lost) {
        Scene s;
        s.ring(6, {0, 0, 0}, kX, kY);
        // Atom 6, in the residue of the lower hexagon. Placed, it lies in that hexagon's plane, so
        // the triangle 0-1-6 is a second ring facing the upper one.
        const auto lost = s.add("C", ring_atom_lost ? std::nullopt : std::optional(core::Vec3f{0, 2.5f, 0}), true);
        s.bonds.emplace_back(lost, 0);
        s.bonds.emplace_back(lost, 1);  // a ring 0-1-lost
        s.ring(6, {0, 0, 3.8f}, kX, kY);
        s.m.residue("LYS");
        s.add("N", cation_lost ? std::nullopt : std::optional(core::Vec3f{0, 0, -4}), false, 1);  // atom 13
        return s.finish();
    };
    // The atom number must be in the message and in the diagnostic's context as well. The ASSERT
    // leaves just this lambda, so later calls still run.
    const auto refused = [](const auto& result, std::uint32_t atom) {
        ASSERT_FALSE(result);
        const core::Diagnostic d = result.error().to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(5101));
        EXPECT_EQ(result.error().message(), "atom " + std::to_string(atom) + " has a non-finite coordinate");
        EXPECT_EQ(d.context_value("atom"), std::optional<std::string_view>(std::to_string(atom)));
    };
    std::optional<std::uint32_t> unplaced;
    const core::Structure ring_lost = scene(true, false);
    // Given somewhere to report an unplaced atom, the finder stops there with an empty list and no
    // error. The tolerance of 1.0 proves the order: had a plane been fitted first, the call would
    // have failed.
    auto none = aromatic_rings(ring_lost, 1.0, 24, &unplaced);  // before the plane fits, which would fail
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(unplaced, std::optional<std::uint32_t>(6));
    // Without that argument the triangle is skipped and both hexagons are listed.
    EXPECT_EQ(rings_of(ring_lost).size(), 2u);

    refused(pi_stacking_with_geometry(ring_lost, stacking_options(), kKernel), 6);
    refused(cation_pi_periodic(ring_lost, cation(40, 6), false), 6);
    refused(cation_pi_periodic(scene(false, true), cation(40, 6), false), 13);
    // Atoms 6 and 13 both lack a position, and the lower number is named.
    refused(cation_pi_periodic(scene(true, true), cation(40, 6), false), 6);
    // A cation without a position takes no part in stacking: the upper ring
    // stacks on both rings below it. Placed, the cation sits under both, which
    // share their lowest atom and so make one row.
    EXPECT_EQ(pi_stacking_with_geometry(scene(false, true), stacking_options(), kKernel)->size(), 2u);
    // The upper ring adds no row: it is 3.8 + 4 = 7.8 from the cation, beyond the limit of 6.
    EXPECT_EQ(cation_pi_periodic(scene(false, false), cation(40, 6), false)->size(), 1u);
}

}  // namespace
}  // namespace korvalin::analysis

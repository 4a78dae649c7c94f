// Constraint measurement over the alternative atoms of one mapping.

#include <cmath>
#include <numbers>

#include "fx/measurement/measurement.hpp"
#include "fx/motif_fixture.hpp"

namespace korvalin::fx {
namespace {

using testing::Molecule;

// One residue whose atoms are at the given positions (atom i named "Ai").
core::Structure atoms_at(const std::vector<core::Vec3f>& positions) {
    // The residue has to be opened before atoms are added. Atoms are added in list order, so the
    // index of an atom equals its place in the list, and the tests address atoms by that number.
    Molecule m;
    m.residue("AAA");
    std::string name = "A";
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Cuts the name back to the letter "A" before the next number is appended; without this
        // the third name would be "A012" instead of "A2".
        name.resize(1);
        name += std::to_string(i);
        m.atom(name, "C", positions[i]);
    }
    return m.finish();
}

std::vector<core::AtomIndex> atoms(std::initializer_list<std::uint32_t> indices) {
    std::vector<core::AtomIndex> out;
    for (const std::uint32_t i : indices) out.push_back(core::AtomIndex(i));
    return out;
}

// Sites a.P, a.Q, ... filled by the given alternatives.
MappedMotif mapped(std::initializer_list<std::pair<const char*, std::vector<core::AtomIndex>>> sites) {
    // Only the site atoms are filled in, and the residues of the components stay empty. emplace
    // keeps the first entry if a site is listed twice.
    MappedMotif out;
    for (const auto& [atom, alternatives] : sites) out.site_atoms.emplace(AtomSite{"a", atom}, alternatives);
    return out;
}

// The constraints of one constraint table over component a.
std::vector<NamedConstraint> constraint(std::string_view table) {
    // The table needs a name = "..." entry: the fixture takes the first one it finds in the body
    // as the metric of a temporary profile rule, so that validation accepts the motif.
    return testing::motif("[components.a]\nrole = \"residue\"\n[[constraints]]\n" + std::string(table))
        .motif.constraints;
}

// Measures a single constraint and hands back a copy of its result. A refusal by the parser or by
// the measurement becomes an exception, so a test using this helper sees results only; tests of
// errors or of the whole set call measure_constraints directly.
ConstraintMeasurement measure_one(const core::Structure& s, std::string_view table, const MappedMotif& m,
                                  const geom::Rigid& placement = {}) {
    const auto constraints = constraint(table);
    auto set = measure_constraints(s, constraints, m, placement, MeasurementOptions{});
    if (!set) throw std::runtime_error(set.error().message());
    return set->measurements.at(0);
}

// The tolerance makes a closed window from 2.5 to 3.5 around the target.
constexpr std::string_view kDistance =
    "kind = \"distance\"\nname = \"d\"\nfirst = \"a.P\"\nsecond = \"a.Q\"\ntarget = 3.0\ntolerance = 0.5\n";

TEST(ConstraintMeasurement, DistanceAgainstItsTolerance) {
    struct Case {
        float at;
        bool satisfied;
        double deviation;
    };
    // The deviation is the distance beyond the window, not from the target: 3.7 gives 0.7 - 0.5 =
    // 0.2, and 2.0 gives 1.0 - 0.5 = 0.5. Anything inside gives 0. The value 2.5 is exact in
    // binary, so that case really tests the closed edge.
    for (const Case c :
         {Case{3.4f, true, 0.0}, Case{3.7f, false, 0.2}, Case{2.5f, true, 0.0}, Case{2.0f, false, 0.5}}) {
        const core::Structure s = atoms_at({{0, 0, 0}, {c.at, 0, 0}});
        const ConstraintMeasurement m = measure_one(s, kDistance, mapped({{"P", atoms({0})}, {"Q", atoms({1})}}));
        EXPECT_EQ(m.satisfied, c.satisfied) << c.at;
        ASSERT_TRUE(m.deviation);
        // Positions are floats: 3.7f is off from 3.7 by up to about 1.2e-7, hence the margin of
        // 1e-6.
        EXPECT_NEAR(*m.deviation, c.deviation, 1e-6) << c.at;
        EXPECT_NEAR(m.observation->value, c.at, 1e-6);
        EXPECT_EQ(m.atoms, atoms({0, 1}));
    }
}

TEST(ConstraintMeasurement, BestChoiceWhateverTheOrder) {
    // Q's alternatives at 3.8 (deviation 0.3), 3.6 (0.1) and 2.4 (0.1).
    const core::Structure s = atoms_at({{0, 0, 0}, {3.8f, 0, 0}, {3.6f, 0, 0}, {-2.4f, 0, 0}});
    // Both orders must settle on atom 2, whose deviation of 0.1 beats the 0.3 of atom 1. Taking
    // the first alternative would pass in one order only.
    for (const auto& order : {atoms({1, 2}), atoms({2, 1})}) {
        const ConstraintMeasurement m = measure_one(s, kDistance, mapped({{"P", atoms({0})}, {"Q", order}}));
        EXPECT_EQ(m.atoms, atoms({0, 2}));
        EXPECT_NEAR(*m.deviation, 0.1, 1e-6);
    }
    // Equal deviations: the smaller atom index, whatever the stored order.
    const ConstraintMeasurement tie = measure_one(s, kDistance, mapped({{"P", atoms({0})}, {"Q", atoms({3, 2})}}));
    EXPECT_EQ(tie.atoms, atoms({0, 2}));
}

TEST(ConstraintMeasurement, UnmeasuredIsNotAnError) {
    const core::Structure s = atoms_at({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    // An unmeasured constraint must be blank in all four respects; a leftover deviation or atom
    // list would look like a result.
    const auto absent = [](const ConstraintMeasurement& m) {
        return !m.observation && !m.deviation && !m.satisfied && m.atoms.empty();
    };
    // Angle whose first two atoms coincide.
    EXPECT_TRUE(absent(measure_one(s,
                                   "kind = \"angle\"\nname = \"g\"\natoms = [\"a.P\", \"a.Q\", \"a.R\"]\ntarget = 90\n"
                                   "tolerance = 5\n",
                                   mapped({{"P", atoms({0})}, {"Q", atoms({1})}, {"R", atoms({2})}}))));
    // Chirality over four coplanar atoms.
    EXPECT_TRUE(
        absent(measure_one(s,
                           "kind = \"chirality\"\nname = \"c\"\natoms = [\"a.P\", \"a.Q\", \"a.R\", \"a.S\"]\n"
                           "positive = true\n",
                           mapped({{"P", atoms({0})}, {"Q", atoms({2})}, {"R", atoms({3})}, {"S", atoms({4})}}))));
    // A site without atoms: unmeasured and absent from the metrics.
    const auto constraints = constraint(kDistance);
    // Called directly because measure_one returns one measurement and drops the set, whose metrics
    // are checked here.
    auto set = measure_constraints(s, constraints, mapped({{"P", atoms({0})}}), geom::Rigid{}, MeasurementOptions{});
    ASSERT_TRUE(set);
    EXPECT_TRUE(absent(set->measurements[0]));
    EXPECT_TRUE(set->metrics().empty());
    // A site named twice takes the same atom twice.
    const ConstraintMeasurement self = measure_one(
        s, "kind = \"distance\"\nname = \"z\"\nfirst = \"a.P\"\nsecond = \"a.P\"\ntarget = 0\ntolerance = 0\n",
        mapped({{"P", atoms({2})}}));
    EXPECT_EQ(self.observation->value, 0.0);
    EXPECT_EQ(self.atoms, atoms({2, 2}));
}

// A point on the unit circle at height 1. With the first three atoms at (1, 0, 0), the origin and
// (0, 0, 1), the z axis is the middle bond, and the dihedral equals the angle given here, sign
// included.
core::Vec3f at_angle(double degrees) {
    const double r = degrees * std::numbers::pi / 180.0;
    return {static_cast<float>(std::cos(r)), static_cast<float>(std::sin(r)), 1.0f};
}

TEST(ConstraintMeasurement, DihedralCircularDifference) {
    struct Case {
        double observed;
        double target;
        double difference;
    };
    // Differences are taken the short way round the circle: -179 and 180 are 359 apart as plain
    // numbers but 1 as angles, and 10 and 370 are the same angle. The largest possible difference
    // is 180, as in the last case. A tolerance of 0 makes the deviation equal to the difference.
    for (const Case c : {Case{-179, 180, 1}, Case{170, -170, 20}, Case{10, 370, 0}, Case{-90, 90, 180}}) {
        const core::Structure s = atoms_at({{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, at_angle(c.observed)});
        const ConstraintMeasurement m =
            measure_one(s,
                        "kind = \"dihedral\"\nname = \"t\"\natoms = [\"a.P\", \"a.Q\", \"a.R\", \"a.S\"]\ntarget = " +
                            std::to_string(c.target) + "\ntolerance = 0\n",
                        mapped({{"P", atoms({0})}, {"Q", atoms({1})}, {"R", atoms({2})}, {"S", atoms({3})}}));
        EXPECT_NEAR(m.observation->value, c.observed, 1e-4);
        EXPECT_NEAR(*m.deviation, c.difference, 1e-4) << c.observed << " " << c.target;
    }
}

TEST(ConstraintMeasurement, SignsCountsAndPlanes) {
    const core::Structure s = atoms_at({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 1, 0}});
    const std::string chirality =
        "kind = \"chirality\"\nname = \"c\"\natoms = [\"a.P\", \"a.Q\", \"a.R\", \"a.S\"]\npositive = true\n";
    // Q and R lie along +x and +y, whose cross product points to +z, while S lies along -z. The
    // triple product is therefore negative.
    const MappedMotif four = mapped({{"P", atoms({0})}, {"Q", atoms({1})}, {"R", atoms({2})}, {"S", atoms({3})}});
    const ConstraintMeasurement left = measure_one(s, chirality, four);
    EXPECT_EQ(left.observation->kind, Observation::Kind::Sign);
    EXPECT_EQ(left.observation->sign, -1);
    EXPECT_EQ(left.satisfied, false);
    // The deviation is the gap between the signs: wanted +1, found -1, so 2.
    EXPECT_EQ(left.deviation, 2.0);
    // The placement is applied: a mirror turns the sign.
    geom::Rigid mirror;
    // A diagonal matrix with determinant -1, which reads the same by rows or by columns. It moves
    // S to the +z side; the translation shifts all four atoms alike and leaves the sign alone.
    mirror.rotation = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    mirror.translation = {5, 5, 5};
    const ConstraintMeasurement right = measure_one(s, chirality, four, mirror);
    EXPECT_EQ(right.observation->sign, 1);
    EXPECT_EQ(right.deviation, 0.0);

    // All three partners are exactly 1.0 from the centre and the limit is closed, so 3 are counted
    // against a wanted 2, a deviation of 1.
    const ConstraintMeasurement shell = measure_one(
        s,
        "kind = \"coordination\"\nname = \"o\"\ncentre = \"a.P\"\npartners = [\"a.Q\", \"a.R\", \"a.S\"]\ncount = 2\n"
        "max_distance = 1.0\n",
        four);
    EXPECT_EQ(shell.observation->kind, Observation::Kind::Count);
    EXPECT_EQ(shell.observation->count, 3u);
    EXPECT_EQ(shell.deviation, 1.0);
    EXPECT_EQ(shell.satisfied, false);

    // All four atoms have z = 0, so the value is exactly 0 and passes even a tolerance of 0.
    const ConstraintMeasurement flat = measure_one(
        s, "kind = \"planarity\"\nname = \"p\"\natoms = [\"a.P\", \"a.Q\", \"a.R\", \"a.T\"]\ntolerance = 0\n",
        mapped({{"P", atoms({0})}, {"Q", atoms({1})}, {"R", atoms({2})}, {"T", atoms({4})}}));
    EXPECT_EQ(flat.observation->value, 0.0);
    EXPECT_EQ(flat.satisfied, true);
}

TEST(ConstraintMeasurement, AlternativeLimit) {
    std::vector<core::Vec3f> positions;
    for (int i = 0; i < 12; ++i) positions.push_back({static_cast<float>(i), static_cast<float>(i * i), 0});
    const core::Structure s = atoms_at(positions);
    const auto constraints =
        constraint("kind = \"angle\"\nname = \"g\"\natoms = [\"a.P\", \"a.Q\", \"a.R\"]\ntarget = 90\ntolerance = 5\n");
    // Three sites with four alternatives each make 4 x 4 x 4 = 64 choices.
    const MappedMotif m =
        mapped({{"P", atoms({0, 1, 2, 3})}, {"Q", atoms({4, 5, 6, 7})}, {"R", atoms({8, 9, 10, 11})}});
    MeasurementOptions options;
    // The limit is inclusive: 63 refuses the whole call with an error instead of returning the
    // best of a partial search, and 64 lets it through.
    options.alternative_limit = 63;
    auto refused = measure_constraints(s, constraints, m, geom::Rigid{}, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "constraint measurement exceeded the limit of 63 alternatives");
    options.alternative_limit = 64;
    auto measured = measure_constraints(s, constraints, m, geom::Rigid{}, options);
    ASSERT_TRUE(measured);
    EXPECT_TRUE(measured->measurements[0].observation);
}

TEST(ConstraintMeasurement, Messages) {
    // The text for an eigenvalue error does not repeat the enumerator: NotConverged reads as
    // DidNotConverge and NonFinite as NonFiniteMatrix. Renaming an enumerator must not change
    // these strings.
    EXPECT_EQ((MeasurementError{MeasurementError::Kind::Geometry, 0, geom::EigenError::NotConverged}).message(),
              "constraint geometry failed: DidNotConverge");
    EXPECT_EQ((MeasurementError{MeasurementError::Kind::Geometry, 0, geom::EigenError::NonFinite}).message(),
              "constraint geometry failed: NonFiniteMatrix");
}

}  // namespace
}  // namespace korvalin::fx

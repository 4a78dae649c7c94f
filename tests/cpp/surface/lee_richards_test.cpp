#include "surface/exposure/lee_richards.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "surface/exposure/accessible_area.hpp"
#include "surface/exposure/sampling.hpp"
#include "surface/exposure/structure_sasa.hpp"
#include "surface_fixture.hpp"

namespace korvalin::surface {
namespace {

using testing::context_with;
using testing::kNaN;
using testing::kPi;

double fraction(std::vector<Arc> arcs) { return covered_fraction(arcs); }

TEST(CoveredFraction, SplitArcsTouchingArcsAndOverlaps) {
    EXPECT_EQ(fraction({}), 0.0);
    EXPECT_DOUBLE_EQ(fraction({{1.0, 2.0}}), 1.0 / kTwoPi);
    // An arc of half-width 0.5 around azimuth 0.2 crosses 0: its two pieces
    // cover what the unsplit arc would.
    EXPECT_NEAR(fraction({{0.2 - 0.5 + kTwoPi, kTwoPi}, {0.0, 0.7}}), 1.0 / kTwoPi, 1e-15);
    // Touching arcs merge into one run; order does not matter.
    EXPECT_DOUBLE_EQ(fraction({{2.0, 3.0}, {1.0, 2.0}}), 2.0 / kTwoPi);
    EXPECT_DOUBLE_EQ(fraction({{1.0, 3.0}, {1.5, 2.0}, {4.0, 4.5}}), 2.5 / kTwoPi);
    EXPECT_DOUBLE_EQ(fraction({{1.0, 1.5}, {1.0, 3.0}, {1.0, 2.0}, {0.5, 1.0}}), 2.5 / kTwoPi);
    // More than 20 arcs take the other sort; the union is capped at 1.
    std::vector<Arc> many;
    for (int k = 24; k >= 0; --k) many.emplace_back(0.3 * k, 0.3 * k + 0.31);
    EXPECT_EQ(fraction(many), 1.0);
}

TEST(LeeRichards, AnOverlapBetweenTwoSlicePlanesCoversNothing) {
    // Two slices of the R = 3 sphere, at z = -1.5 and 1.5; the neighbour's
    // overlap lens lies between z = 2.5 and 3.
    const std::vector<testing::Position> positions{{0, 0, 0}, {0, 0, 5.5f}};
    const std::vector<float> radii{1.5f, 1.5f};
    const auto areas = lee_richards(positions, radii, 2, 1.5f, context_with(1));
    ASSERT_TRUE(areas);
    EXPECT_NEAR((*areas)[0], 36 * kPi, 1e-12);
    EXPECT_LT((*areas)[0], 113.09733552923255 + 1e-9);
}

TEST(LeeRichards, SliceCountSetsResolution) {
    // Two spheres of R = 3, 3 apart, lose 9 pi each; 200 slices come closer
    // than 20.
    const std::vector<testing::Position> positions{{0, 0, 0}, {3, 0, 0}};
    const std::vector<float> radii{1.6f, 1.6f};
    const auto coarse = lee_richards(positions, radii, 20, 1.4f, context_with(1));
    const auto fine = lee_richards(positions, radii, 200, 1.4f, context_with(1));
    EXPECT_LT(std::fabs((*fine)[0] - 27 * kPi), std::fabs((*coarse)[0] - 27 * kPi) + 1e-12);
    EXPECT_NEAR((*fine)[0], 27 * kPi, 0.002 * 27 * kPi);
}

// The slices of one atom as the method describes them, neighbour by
// neighbour with the library's arc cosine and arc tangent, every pair of
// atoms compared: what the kernel must reproduce whatever its search and
// its order of work.
std::vector<double> sliced_one_by_one(const testing::Spheres& atoms, std::uint16_t slices, double probe) {
    const std::size_t n = atoms.positions.size();
    std::vector<double> areas(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = atoms.positions[i];
        const double R = atoms.radii[i] + probe;
        struct Near {
            double radius, z, s, d, phi;
        };
        std::vector<Near> near;
        for (std::size_t j = 0; j < n; ++j) {
            const auto& q = atoms.positions[j];
            const double dx = double(q[0]) - c[0], dy = double(q[1]) - c[1], dz = double(q[2]) - c[2];
            const double Rj = atoms.radii[j] + probe;
            if (j == i || !((R + Rj) * (R + Rj) > (dx * dx + dy * dy) + dz * dz)) continue;
            double phi = std::atan2(dy, dx);
            if (phi < 0) phi += kTwoPi;
            near.push_back({Rj, double(q[2]), dx * dx + dy * dy, std::sqrt(dx * dx + dy * dy), phi});
        }
        if (near.empty()) {
            areas[i] = (kFourPi * R) * R;
            continue;
        }
        const double dz = (R + R) / slices;
        for (int k = 0; k < slices; ++k) {
            const double t = (k + 0.5) * dz - R;
            if (R * R - t * t <= 0) continue;
            const double rho = std::sqrt(R * R - t * t);
            std::vector<Arc> arcs;
            bool buried = false;
            for (const Near& nb : near) {
                const double delta = nb.z - (t + c[2]);
                if (nb.radius <= std::fabs(delta) || nb.s >= (rho + nb.radius) * (rho + nb.radius)) continue;
                const double rj = std::sqrt(nb.radius * nb.radius - delta * delta);
                if (nb.s >= (rho + rj) * (rho + rj)) continue;
                if (rj >= rho + nb.d) {
                    buried = true;
                    break;
                }
                if (nb.d <= 2.220446049250313e-16) continue;
                const double alpha = std::acos(std::clamp((nb.s + rho * rho - rj * rj) / (2 * nb.d * rho), -1.0, 1.0));
                if (nb.phi - alpha < 0) {
                    arcs.emplace_back(nb.phi - alpha + kTwoPi, kTwoPi);
                    arcs.emplace_back(0.0, nb.phi + alpha);
                } else if (nb.phi + alpha > kTwoPi) {
                    arcs.emplace_back(nb.phi - alpha, kTwoPi);
                    arcs.emplace_back(0.0, nb.phi + alpha - kTwoPi);
                } else {
                    arcs.emplace_back(nb.phi - alpha, nb.phi + alpha);
                }
            }
            if (!buried) areas[i] += std::max(1.0 - covered_fraction(arcs), 0.0) * ((R * kTwoPi) * dz);
        }
    }
    return areas;
}

// A crowded cloud with hydrogen-sized and heavy radii, an atom stacked on
// another's z axis, a concentric pair, and neighbours on both sides of
// azimuth 0 (arcs crossing it).
testing::Spheres crowded(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coordinate(0.0f, 14.0f);
    const float radii[] = {1.1f, 1.52f, 1.55f, 1.7f, 1.8f};
    testing::Spheres out;
    for (std::size_t i = 0; i < n; ++i) {
        out.positions.push_back({coordinate(rng), coordinate(rng), coordinate(rng)});
        out.radii.push_back(radii[rng() % 5]);
    }
    const float extra[][4] = {{20, 20, 20, 1.7f},    {20, 20, 22.5f, 1.5f},    {20, 20, 20, 1.1f},
                              {23, 20.4f, 20, 1.6f}, {23, 19.6f, 20.3f, 1.6f}, {17.5f, 20.1f, 19, 1.8f}};
    for (const auto& e : extra) {
        out.positions.push_back({e[0], e[1], e[2]});
        out.radii.push_back(e[3]);
    }
    return out;
}

TEST(LeeRichards, MatchesTheSlicesComputedOneNeighbourAtATime) {
    const auto atoms = crowded(400, 7);
    for (const std::uint16_t slices : {1, 7, 20, 64}) {
        const auto reference = sliced_one_by_one(atoms, slices, 1.4);
        const auto areas = lee_richards(atoms.positions, atoms.radii, slices, 1.4f, context_with(3));
        ASSERT_TRUE(areas) << areas.error().message();
        ASSERT_EQ(areas->size(), reference.size());
        std::size_t exposed = 0, buried = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            // The kernel's arc cosine and arc tangent are short polynomials.
            EXPECT_NEAR((*areas)[i], reference[i], 2e-5) << "atom " << i << ", " << slices << " slices";
            exposed += reference[i] > 0.0;
            buried += reference[i] == 0.0;
            EXPECT_EQ((*areas)[i] == 0.0, reference[i] == 0.0) << "atom " << i << ", " << slices << " slices";
        }
        // Both kinds of atom are there.
        EXPECT_GT(exposed, 50u);
        EXPECT_GT(buried, 20u);
    }
}

TEST(LeeRichards, FarApartClustersGetTheAreasTheyHaveAlone) {
    // Two clusters 10 km apart: the cell list over both is sparse, over each
    // dense; no atom of one reaches the other.
    const auto near = crowded(150, 3), far = crowded(150, 4);
    testing::Spheres both = near;
    for (std::size_t i = 0; i < far.positions.size(); ++i) {
        const auto& p = far.positions[i];
        both.positions.push_back({p[0] + 1e4f, p[1] - 1e4f, p[2] + 5e3f});
        both.radii.push_back(far.radii[i]);
    }
    const auto together = lee_richards(both.positions, both.radii, 20, 1.4f, context_with(2));
    auto shifted = far;
    for (auto& p : shifted.positions) p = {p[0] + 1e4f, p[1] - 1e4f, p[2] + 5e3f};
    const auto first = lee_richards(near.positions, near.radii, 20, 1.4f, context_with(1));
    const auto second = lee_richards(shifted.positions, shifted.radii, 20, 1.4f, context_with(1));
    ASSERT_TRUE(together && first && second);
    std::vector<double> apart = *first;
    apart.insert(apart.end(), second->begin(), second->end());
    EXPECT_EQ(*together, apart);
}

TEST(MeasureAtoms, AtomsWithoutAUsableRadiusGetNaN) {
    const std::vector<testing::Position> positions{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const std::vector<float> radii{1.7f, kNaN, 0.0f, 1.5f};
    for (const auto method :
         {SasaMethod{SasaMethod::Kind::ShrakeRupley, 300}, SasaMethod{SasaMethod::Kind::LeeRichards, 30}}) {
        SasaOptions options;
        options.method = method;
        options.probe = 1.4f;
        const auto areas = measure_atoms(positions, radii, options, context_with(1));
        ASSERT_TRUE(areas) << areas.error().message();
        ASSERT_EQ(areas->size(), 4u);
        EXPECT_TRUE(std::isnan((*areas)[1]));
        EXPECT_TRUE(std::isnan((*areas)[2]));
        // Atoms 0 and 3 measured on their own.
        const std::vector<testing::Position> kept{{0, 0, 0}, {3, 0, 0}};
        const std::vector<float> kept_radii{1.7f, 1.5f};
        const auto alone = method.kind == SasaMethod::Kind::LeeRichards
                               ? lee_richards(kept, kept_radii, method.count, 1.4f, context_with(1))
                               : shrake_rupley(kept, kept_radii, method.count, 1.4f, context_with(1));
        EXPECT_EQ((*areas)[0], (*alone)[0]);
        EXPECT_EQ((*areas)[3], (*alone)[1]);
    }
    // More radii than positions: the extra entries are NaN too.
    SasaOptions options;
    const auto longer = measure_atoms(std::vector<testing::Position>{{0, 0, 0}}, std::vector<float>{1.5f, 1.5f},
                                      options, context_with(1));
    ASSERT_EQ(longer->size(), 2u);
    EXPECT_TRUE(std::isnan((*longer)[1]));
}

}  // namespace
}  // namespace korvalin::surface

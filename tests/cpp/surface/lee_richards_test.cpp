#include "surface/exposure/lee_richards.hpp"

#include <gtest/gtest.h>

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

TEST(MeasureAtoms, AtomsWithoutAUsableRadiusGetNaN) {
  const std::vector<testing::Position> positions{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  const std::vector<float> radii{1.7f, kNaN, 0.0f, 1.5f};
  for (const auto method : {SasaMethod{SasaMethod::Kind::ShrakeRupley, 300}, SasaMethod{SasaMethod::Kind::LeeRichards, 30}}) {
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

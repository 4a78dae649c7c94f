/*
 * Checks the root-mean-square fluctuation of atoms over frames, both in its one-call form and
 * through an accumulator fed frame by frame. The first test uses a helper that views the frames as
 * spans and hands back one value per atom; the second drives the failures. There the order of
 * calls matters: the accumulator is finished once while empty and once after an accepted frame and
 * a rejected one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geom/fluctuation/rmsf.hpp"
#include "expect_diagnostic.hpp"

namespace korvalin::geom {
namespace {

constexpr float kFluctuationNaNf = std::numeric_limits<float>::quiet_NaN();

// The spans in `views` point into `frames`, which outlives the call. The error text is formed only
// when the check fails, so a good result is never asked for its error.
std::vector<double> rmsf_of(const std::vector<std::vector<Position>>& frames) {
    std::vector<std::span<const Position>> views(frames.begin(), frames.end());
    const auto result = rmsf(views);
    EXPECT_TRUE(result) << message(result.error());
    return result.value_or(std::vector<double>{});
}

TEST(Rmsf, StillAndMovingAtoms) {
    const std::vector<Position> frame{{1, 2, 3}, {-4, 5, 0.5f}, {0, 0, 0}};
    EXPECT_EQ(rmsf_of({frame}), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(rmsf_of({frame, frame, frame}), (std::vector<double>{0, 0, 0}));

    // Atom 1 has x = -4 and then -2: the mean is -3, both deviations have size 1, and the root of
    // (1 + 1) / 2 is 1. The sum is divided by the frame count, not by one less.
    std::vector<Position> shifted = frame;
    shifted[1][0] += 2.0f;
    EXPECT_EQ(rmsf_of({frame, shifted}), (std::vector<double>{0, 1, 0}));

    // Four frames at x = 0, 1, 2, 3: variance 1.25 about the mean 1.5.
    std::vector<std::vector<Position>> frames;
    for (int f = 0; f < 4; ++f) frames.push_back({{static_cast<float>(f), 7, 7}});
    EXPECT_NEAR(rmsf_of(frames)[0], std::sqrt(1.25), 1e-15);

    // Frames of no atoms.
    EXPECT_TRUE(rmsf_of({{}, {}}).empty());

    // A NaN coordinate spoils only its own atom.
    shifted[2][1] = kFluctuationNaNf;
    const auto spoiled = rmsf_of({frame, shifted});
    EXPECT_EQ(spoiled[0], 0.0);
    EXPECT_EQ(spoiled[1], 1.0);
    EXPECT_TRUE(std::isnan(spoiled[2]));
}

TEST(Rmsf, Errors) {
    EXPECT_EQ(rmsf({}).error(), FluctuationError::NoFrames);
    const std::vector<Position> two(2), three(3);
    // The first two frames agree, so the mismatch is found only if the check reaches the last one.
    const std::vector<std::span<const Position>> frames{two, two, three};
    EXPECT_EQ(rmsf(frames).error(), FluctuationError::AtomCountMismatch);

    RmsfAccumulator accumulator(2);
    EXPECT_EQ(accumulator.finish().error(), FluctuationError::NoFrames);
    const std::vector<Position> first{{0, 0, 0}, {1, 1, 1}};
    ASSERT_TRUE(accumulator.push(first));
    // Copies of the running state, because a rejected push must leave the frame count, means and
    // sums exactly as they were.
    const std::vector<Vec3> mean_before(accumulator.mean().begin(), accumulator.mean().end());
    const std::vector<double> sums_before(accumulator.squared_deviation().begin(),
                                          accumulator.squared_deviation().end());
    EXPECT_EQ(accumulator.push(three).error(), FluctuationError::AtomCountMismatch);
    EXPECT_EQ(accumulator.frames(), 1u);
    EXPECT_TRUE(std::equal(mean_before.begin(), mean_before.end(), accumulator.mean().begin()));
    EXPECT_TRUE(std::equal(sums_before.begin(), sums_before.end(), accumulator.squared_deviation().begin()));
    // The accumulator stays usable after the rejected push. Its single accepted frame is its own
    // mean, so both atoms come out at zero.
    EXPECT_EQ(accumulator.finish(), (std::vector<double>{0, 0}));

    struct Case {
        FluctuationError error;
        std::uint16_t code;
        const char* text;
    };
    const Case cases[] = {
        {FluctuationError::NoFrames, 5103, "no frames were supplied, so there is nothing to average over"},
        {FluctuationError::AtomCountMismatch, 5102, "frames disagree on how many atoms they hold"},
        {FluctuationError::TooManyFrames, 1903, "the frame count exceeds what the accumulator can represent"},
    };
    for (const Case& c : cases) {
        testing::expect_diagnostic(to_diagnostic(c.error), c.code, c.text);
    }
}

}  // namespace
}  // namespace korvalin::geom

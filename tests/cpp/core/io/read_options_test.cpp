#include "core/io/read_options.hpp"

#include <gtest/gtest.h>

using namespace korvalin::core;

TEST(ReadOptions, ModeThresholds) {
    EXPECT_EQ(failure_threshold(ParseMode::Strict), Severity::Strict);
    EXPECT_EQ(failure_threshold(ParseMode::Permissive), Severity::Invalidating);
    EXPECT_EQ(failure_threshold(ParseMode::Recover), Severity::Breaking);
}

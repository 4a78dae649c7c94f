/*
 * Pins the version string, so a new release must change it here too.
 */
#include "core/version.hpp"

#include <gtest/gtest.h>

TEST(Version, IsTheReleaseNumber) { EXPECT_EQ(korvalin::core::version(), "0.6.4"); }

/*
 * Takes window claims through their states on one thread: claim() takes a window, complete()
 * reports on it, and reach() tells the reader whether a window is its own, busy or done. reset()
 * sets the number of windows, and after close() no further claim succeeds.
 */
#include "core/parallel/claims.hpp"

#include <gtest/gtest.h>

namespace korvalin::core {
namespace {

TEST(WindowClaims, TheReadingThreadNeverWaitsForABusyWindow) {
    using Reach = WindowClaims::Reach;
    WindowClaims claims;
    claims.reset(6);
    EXPECT_TRUE(claims.claim(1));
    EXPECT_FALSE(claims.claim(1));
    EXPECT_TRUE(claims.claim(2));
    claims.complete(2);
    EXPECT_TRUE(claims.claim(4));
    claims.complete(4, /*done=*/false);  // a helper that gave up
    EXPECT_EQ(claims.reach(0), Reach::kOwn);
    EXPECT_FALSE(claims.claim(0));  // the reading thread has it
    EXPECT_EQ(claims.reach(1), Reach::kBusy);
    EXPECT_FALSE(claims.quiet());
    EXPECT_EQ(claims.reach(2), Reach::kDone);
    // A window that was given up is neither done nor free again, so the reader sees it as busy.
    EXPECT_EQ(claims.reach(4), Reach::kBusy);
    claims.close();
    EXPECT_FALSE(claims.claim(3));
    EXPECT_FALSE(claims.claim(5));
    EXPECT_FALSE(claims.quiet());
    claims.complete(1);
    // Window 0, taken by the reader through reach(), was not completed and does not count here.
    EXPECT_TRUE(claims.quiet());
    // Called only once the claims are quiet, since no other thread exists here to complete an open
    // window.
    claims.wait_quiet();
    claims.reset(2);  // reused: every window free again
    EXPECT_TRUE(claims.claim(0) && claims.claim(1));
    EXPECT_FALSE(claims.quiet());
}

}  // namespace
}  // namespace korvalin::core

#include <gtest/gtest.h>

#include <functional>

#include "common/ReentryGuard.h"

namespace {

TEST(ReentryGuard, ANestedEntryLeavesAndTheOuterOneEndsTheRun) {
    bool running = false;
    int runs = 0;
    std::function<void(int)> routine = [&](int depth) {
        const common::ReentryGuard guard(running);
        if (!guard.Entered()) {
            return;
        }
        ++runs;
        if (depth < 3) {
            routine(depth + 1);  // as a tick delivered during the routine's own yield
        }
        EXPECT_TRUE(running);  // the nested entry left the mark in place
    };
    routine(0);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(running);
    routine(0);  // a later, separate run is not refused
    EXPECT_EQ(runs, 2);
}

}  // namespace

#include <gtest/gtest.h>

#include "common/Yield.h"

namespace {

TEST(Yield, RunsWhatItWasGivenAndNothingWithoutIt) {
    for (const common::Yield& none : {common::Yield(), common::Yield(nullptr)}) {
        EXPECT_FALSE(none);
        none();  // a task run without a window calls it all the same
    }
    int steps = 0;
    const common::Yield yield = [&steps] { ++steps; };
    EXPECT_TRUE(yield);
    yield();
    yield();
    EXPECT_EQ(steps, 2);
}

}  // namespace

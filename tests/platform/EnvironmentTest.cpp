#include "common/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// An empty variable counts as unset: `TESVO_METABASE=` must not name a metabase file "".
TEST(Environment, EmptyCountsAsUnset) {
    ::setenv("TESVO_ENVIRONMENT_TEST", "", 1);
    EXPECT_EQ(common::EnvironmentValue("TESVO_ENVIRONMENT_TEST"), std::nullopt);
    ::setenv("TESVO_ENVIRONMENT_TEST", " x ", 1);
    EXPECT_EQ(common::EnvironmentValue("TESVO_ENVIRONMENT_TEST"), " x ");
    ::unsetenv("TESVO_ENVIRONMENT_TEST");
    EXPECT_EQ(common::EnvironmentValue("TESVO_ENVIRONMENT_TEST"), std::nullopt);
}

}  // namespace

#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/NginxServer.h"

namespace testing_support {

/// A test against a real nginx: skipped where none is installed; in the sanitizer build the
/// instrumented module needs the sanitizers' runtimes loaded first into the uninstrumented server.
class NginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::Installed()) {
            GTEST_SKIP() << "nginx is not installed";
        }
#ifdef TESVO_SANITIZER_PRELOAD
        // The server inherits these; its own allocations at exit are no leak of ours.
        ::setenv("LD_PRELOAD", TESVO_SANITIZER_PRELOAD, 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
#endif
    }
};

}  // namespace testing_support

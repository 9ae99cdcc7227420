#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace testing_support {

/// An X server of the test's own (Xvfb on a free display number), for starting the real console
/// in window mode. Ended with the object.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    /// ":N", or empty when the server did not start (then `Failure` says why).
    const std::string& Name() const { return name_; }
    const std::string& Failure() const { return failure_; }

    /// The environment changes (for ChildProcess) that send a program's window to this display.
    std::vector<std::string> Environment() const;
    /// The environment changes that leave a program without any display.
    static std::vector<std::string> NoDisplay();

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    std::string failure_;
};

}  // namespace testing_support

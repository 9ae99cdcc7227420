#pragma once

#include <string>

#include "common/Failure.h"

namespace platform {

enum class WindowStyle { Hidden, NormalFocus };

/// Process and shell services of the running program.
class Shell {
public:
    virtual ~Shell() = default;

    /// The command-line text after the program's own name, as one text (arguments joined by one
    /// blank, as Windows hands them over).
    virtual std::string ArgumentText() const = 0;

    /// The folder of the running program, without a trailing separator except at the root.
    virtual std::string ProgramFolder() const = 0;

    /// True when an earlier instance of the program in the same program folder still runs. The
    /// first call claims the instance; a crashed instance never blocks the next start.
    virtual bool AnotherInstanceRunning() = 0;

    /// Starts a command line (Windows quoting rules; no shell is involved) and returns at once.
    /// The process is never waited for. Fails when the program cannot be found or started.
    virtual common::Status StartProcess(const std::string& commandLine, WindowStyle style) = 0;

    /// Sleeps the calling thread.
    virtual void Pause(int milliseconds) = 0;

    /// Lets the window system process its pending events (paints, clicks, timer ticks).
    virtual void Yield() = 0;

    virtual common::Status MakeFolder(const std::string& path) = 0;
    virtual common::Status DeleteFile(const std::string& path) = 0;

    /// Opens an address with the system's default handler; returns at once, outcome unknown.
    virtual void OpenAddress(const std::string& address) = 0;
};

}  // namespace platform

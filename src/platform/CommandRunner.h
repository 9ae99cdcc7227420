#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/Yield.h"

namespace platform {

/// How a captured command run ended.
enum class CommandStatus {
    Ok,           ///< every writer closed the pipe; `output` holds all the command wrote
    PipeFailed,   ///< the pipe could not be created
    StartFailed,  ///< the program could not be found or started
    RunFailed,    ///< reading failed, or the command outran its time-out or output bound and was ended
};

struct CommandResult {
    CommandStatus status = CommandStatus::Ok;
    std::string description;  ///< why the run failed, for the user; empty on success
    /// The command's exit status (128 + the signal that ended it), when the limits asked to wait
    /// for its end and the run is Ok.
    std::optional<int> exitCode;
};

/// Bounds of one run, so that a command that hangs or floods can never hold the window.
struct CommandLimits {
    std::chrono::milliseconds timeout{5000};
    std::size_t maxOutputBytes = std::size_t{256} << 20;
    std::size_t readBytes = 64 * 1024;  ///< the most one read takes from the pipe
    /// Also wait (within the time-out, yielding) for the command to end after its output, for its
    /// exit status; otherwise a command that runs on after closing the pipe is reaped later.
    bool waitForExit = false;
};

/// Where a program named without a path is looked for.
enum class ProgramSearch {
    FolderThenPath,  ///< the program folder's stand-ins first, then PATH
    FolderOnly,      ///< the program folder only: a system program of the same name never runs
};

/// Runs console commands and captures their output.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    /// Runs `commandLine` (Windows quoting rules; no shell ever sees it) with no window and no
    /// input. Its standard output and standard error share one pipe, which is read until every
    /// writer has closed it: the end of the pipe is the end of the output. The bytes go to
    /// `output`, which is emptied first and keeps its capacity, so that a command run every second
    /// costs no fresh memory; it is empty again when the run fails. `yield` runs after every read
    /// and while the pipe is quiet. A command that outlives the time-out or writes past the output
    /// bound is killed with everything it started.
    virtual CommandResult Run(const std::string& commandLine, const common::Yield& yield,
                              std::string& output) = 0;
};

/// The runner of this system. Programs are looked up as `search` says: in `programFolder` first,
/// then (unless FolderOnly) on PATH.
std::unique_ptr<CommandRunner> CreateCommandRunner(std::string programFolder, CommandLimits limits = {},
                                                   ProgramSearch search = ProgramSearch::FolderThenPath);

}  // namespace platform

#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/Failure.h"
#include "platform/CommandRunner.h"

namespace platform::posix {

/// The full path of `program`: itself when it names a path, else the first executable of that
/// name in `programFolder` (where the stand-ins of the system programs live), then on PATH.
/// With FolderOnly only a program of `programFolder` named without a path is found.
/// Empty when none is found.
std::string FindProgram(const std::string& program, const std::string& programFolder,
                        ProgramSearch search = ProgramSearch::FolderThenPath);

/// How the child's standard streams are set up.
struct SpawnStreams {
    int stdinFd = -1;   // -1: /dev/null
    int outputFd = -1;  // stdout and stderr both; -1: /dev/null; -2: inherited from this process
    bool ownProcessGroup =
        false;  // the child leads a new process group, so it can be ended with all it starts
    ProgramSearch search = ProgramSearch::FolderThenPath;
};

/// The argument vector of `args` for exec: a pointer to each argument's characters, then a null
/// pointer; it points into `args`, which must outlive it. Fails when an argument holds a NUL byte,
/// which would silently cut it short.
common::Result<std::vector<char*>> ArgumentVector(const std::vector<std::string>& args);

/// Starts `args` (args[0] looked up with FindProgram) without a shell. The child gets its three
/// standard streams and no other descriptor of this process. Returns the child's pid.
common::Result<pid_t> Spawn(const std::vector<std::string>& args, const std::string& programFolder,
                            const SpawnStreams& streams);

/// Reaps `pid` in the background so that a child that is never waited for leaves no zombie.
void ReapLater(pid_t pid);

}  // namespace platform::posix

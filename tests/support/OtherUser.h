#pragma once

#include <functional>
#include <string>

namespace testing_support {

/// Whether the tests run as the superuser and so can act as another user.
bool CanActAsAnotherUser();

/// Runs `body` in a child process as the unprivileged user "nobody" and returns its result (the
/// child's exit code), or -1 when the child failed to become that user or did not exit normally.
int RunAsNobody(const std::function<int()>& body);

/// The user id and group id of "nobody".
unsigned NobodyUid();
unsigned NobodyGid();

/// A process of "nobody" that opens `path` for reading, takes an exclusive `flock` on it and holds
/// it until the object goes. `Holds()` tells whether it got that far.
class LockHeldByNobody {
public:
    explicit LockHeldByNobody(const std::string& path);
    ~LockHeldByNobody();
    LockHeldByNobody(const LockHeldByNobody&) = delete;
    LockHeldByNobody& operator=(const LockHeldByNobody&) = delete;

    bool Holds() const { return holds_; }

private:
    int pid_ = -1;
    int release_ = -1;  // closing it lets the holder end
    bool holds_ = false;
};

}  // namespace testing_support

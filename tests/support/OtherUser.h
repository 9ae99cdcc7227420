#pragma once

#include <functional>

namespace testing_support {

/// Whether the tests run as the superuser and so can act as another user.
bool CanActAsAnotherUser();

/// Runs `body` in a child process as the unprivileged user "nobody" and returns its result (the
/// child's exit code), or -1 when the child failed to become that user or did not exit normally.
int RunAsNobody(const std::function<int()>& body);

/// The user id and group id of "nobody".
unsigned NobodyUid();
unsigned NobodyGid();

}  // namespace testing_support

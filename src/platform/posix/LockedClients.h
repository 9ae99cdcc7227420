#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Failure.h"
#include "formats/LockedListText.h"

// The clients the defense component has locked out now, as it publishes them beside its figures
// ("tesvo_cc.locked", formats/LockedListText.h), and the requests that let one in again: a small
// file in the program folder's "unban" folder, which the component takes within a second.
namespace platform::posix {

/// The list at `path` when it is fresh (as the figures: written within formats::kPublishedFreshSeconds
/// by a server process still alive). Read without following a link, without blocking, at most 8 MiB. The
/// failure (Chinese) says why there is none.
common::Result<formats::LockedList> ReadFreshLockedList(const std::string& path, std::time_t now);

/// The entry of `list` that holds the client `typed` names: the IPv4 address itself, or the IPv6
/// prefix the address (or a narrower prefix "address/bits") lies in. The failure (Chinese) says
/// that `typed` is no address, or that no entry holds it.
common::Result<std::string> ListedEntryFor(const formats::LockedList& list, std::string_view typed);

/// Asks the component to let `listedAddress` in again: writes a request file into `folder`
/// (created exclusively, mode 0640) and returns its path.
common::Result<std::string> WriteUnbanRequest(const std::string& folder, const std::string& listedAddress);

/// The whole unban of one client from the program folder `folder`: checks that `address` is an
/// address the fresh list holds, asks the component, waits (calling `pause`, about 100 ms each)
/// until it has taken the request and the list no longer holds the client. Returns the client as
/// listed; the failure (Chinese) says what went wrong.
common::Result<std::string> UnbanClient(const std::string& folder, std::string_view address,
                                        const std::function<void()>& pause);

/// The same for several clients at once: every request is left first and all are waited for
/// together, so ten clients take as long as one. One outcome per address, in order.
std::vector<common::Result<std::string>> UnbanClients(const std::string& folder,
                                                      const std::vector<std::string>& addresses,
                                                      const std::function<void()>& pause);

}  // namespace platform::posix

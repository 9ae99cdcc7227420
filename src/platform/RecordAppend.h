#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Failure.h"

namespace platform {

/// The failure's description when a record was refused because the file reached its cap.
inline constexpr std::string_view kRecordFileFull = "the file is full";

/// Appends one record to the file at `path` with a single write at its end, opening it by path
/// each time (a file replaced meanwhile gets the record). Creates a missing file (mode 0644).
/// Refuses anything but a plain file with one link owned by this process's user or the
/// superuser: a link, FIFO or a file another user planted in a shared folder is never written.
/// Never blocks on the file. A record that would take the file past `maxFileBytes` is refused.
/// `owner`, when given, is a second user whose file is written too, and who gets a file the call
/// creates (the web server's parent, as root, writing the log its workers write).
struct RecordOwner {
    unsigned uid = 0;
    unsigned gid = 0;
};
common::Status AppendRecord(const std::string& path, std::string_view record, std::uint64_t maxFileBytes,
                            const RecordOwner* owner = nullptr);

}  // namespace platform

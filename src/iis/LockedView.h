#pragma once

#include <ctime>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/LockedClients.h"

namespace iis {

/// What the view of locked clients shows, without Qt: the running defense's list as last read, a
/// line that sums it up, and unbans of the selected clients running beside the window.
class LockedView {
public:
    /// `programFolder` holds the list and the unban folder; `pause` waits between looks while an
    /// unban is waited for (about 100 ms; it runs on the unban's own thread).
    LockedView(std::string programFolder, std::function<void()> pause);
    ~LockedView();

    /// Reads the list again; the rows are empty when the defense publishes none.
    void Refresh(std::time_t now);
    const std::vector<formats::LockedEntry>& Rows() const { return rows_; }
    /// How many are locked and listed, or why there is no list, then the outcome of the last
    /// unban or that one runs.
    std::string Summary() const;

    /// Starts letting `addresses` in again, through the same calls as "tesvocc /unban"; false
    /// while an earlier unban still runs or when none is given.
    bool StartUnban(std::vector<std::string> addresses);
    bool UnbanRunning() const { return unban_.valid(); }
    /// Collects a finished unban; true when one ended now (its outcome then stands in Summary).
    bool CollectUnban();

private:
    std::string folder_;
    std::function<void()> pause_;
    std::vector<formats::LockedEntry> rows_;
    std::uint64_t unlisted_ = 0;
    std::optional<std::string> missing_;  ///< why there is no list
    std::string outcome_;
    std::future<std::vector<common::Result<std::string>>> unban_;
};

}  // namespace iis

#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "defense/LogRecord.h"
#include "platform/RecordAppend.h"

namespace defense {

/// The longest user agent, page and referrer text a record keeps (bytes of code page 936).
inline constexpr std::size_t kLogFieldLimit = 256;

/// One record as the line written to the file: code page 936, ending in CR LF, with every
/// request text cut to kLogFieldLimit and stripped of control characters.
std::string FormatLogRecord(const LogRecord& record, const std::tm& localTime);

/// Told of every record the writer could not write, on the thread that wrote it: quick, and a
/// note in the server's log at most once.
class DropObserver {
public:
    virtual ~DropObserver() = default;
    /// `logFull`: the log reached its cap; otherwise `reason` says why the file took no record.
    virtual void RecordDropped(const std::string& path, bool logFull, const std::string& reason) = 0;
};

/// Appends records to `<logFolder>/tesvo_cc.log`. Each record opens the file by path (so a
/// file the console replaced or cleared gets the next record), refuses anything but a regular
/// file (a link or FIFO planted there), and goes out in one write(), so records of many
/// processes never interleave. A record that cannot be written is dropped and counted.
class LogWriter final : public LogSink {
public:
    /// Records stop at `maxBytes` of log, so that a flood from very many addresses cannot fill the
    /// disk; they go on once the administrator has saved or cleared a shorter log.
    static constexpr std::uint64_t kMaxBytes = 100 * 1024 * 1024;

    /// `observer` (may be null) must outlive the writer.
    /// `owner`: a second user whose log is written too (see platform::AppendRecord).
    explicit LogWriter(std::string logFolder, std::uint64_t maxBytes = kMaxBytes,
                       DropObserver* observer = nullptr, std::optional<platform::RecordOwner> owner = {});

    void Write(const LogRecord& record) override;

    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::string path_;
    std::uint64_t maxBytes_;
    DropObserver* observer_;
    std::optional<platform::RecordOwner> owner_;
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace defense

#pragma once

#include <cstdint>
#include <string_view>

#include "defense/Verdict.h"

namespace defense {

/// One event worth a line of log/tesvo_cc.log: an address locked out, or a black-list, referrer
/// or proxy refusal. Its texts point into the request and live only during the Write call.
struct LogRecord {
    Rule rule = Rule::Locked;
    std::string_view address;  ///< client address as the server gave it
    std::string_view host;
    std::string_view path;
    std::string_view userAgent;
    std::string_view referer;
    std::uint32_t limit = 0;        ///< the threshold that was crossed (lock-outs only)
    std::uint32_t lockSeconds = 0;  ///< length of the lock (lock-outs only)
    bool dryRun = false;            ///< the refusal was not carried out (CCLogOnlyFlag)
};

/// Where the engine sends its records; the file writer in the server, a list in tests.
class LogSink {
public:
    virtual ~LogSink() = default;
    /// Never blocks for long and never fails the request: a record that cannot be written is
    /// dropped and counted by the sink.
    virtual void Write(const LogRecord& record) = 0;
};

}  // namespace defense

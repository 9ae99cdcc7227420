/*
 * Counts how often a text occurs in a server log, and polls a log reader until that count is
 * reached or a time limit passes.
 */
#include "support/ServerLog.h"

#include <thread>

namespace testing_support {

std::size_t CountIn(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    // Matches do not overlap because each search resumes after the previous match, so "aa" in
    // "aaaa" counts 2.
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool WaitForCount(const std::function<std::string()>& readLog, const std::string& text, std::size_t times,
                  std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (CountIn(readLog(), text) < times) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testing_support

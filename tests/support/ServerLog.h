#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// What the test servers (Apache, nginx) share about their error logs.
namespace testing_support {

/// How often `text` occurs in `log`.
std::size_t CountIn(const std::string& log, const std::string& text);

/// Reads the log again until `text` occurs `times` times in it, for at most `limit`.
bool WaitForCount(const std::function<std::string()>& readLog, const std::string& text, std::size_t times,
                  std::chrono::milliseconds limit);

}  // namespace testing_support

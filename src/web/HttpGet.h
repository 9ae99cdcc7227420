#pragma once

#include <optional>
#include <string>

namespace platform {
class HttpClient;
}

namespace web {

/// A whole number from `low` to `high`, drawn from a generator seeded afresh from the clock.
int DrawCacheBuster(int low, int high);

/// `address` with the cache-busting parameter "rnum" appended: "&rnum=" when the address already
/// holds a "?" anywhere, "?rnum=" otherwise.
std::string WithCacheBuster(const std::string& address, int rnum);

/// Sends a GET for `address` (with a fresh "rnum" from 1 to 9999 appended, nothing else changed)
/// and waits for the complete reply, bounded by the client's time-outs. The body of any complete
/// reply as text (see BytesToText), or nothing when no complete reply came or the body ends in a
/// lone lead byte. Never shows anything.
std::optional<std::string> HttpGet(platform::HttpClient& client, const std::string& address);

}  // namespace web

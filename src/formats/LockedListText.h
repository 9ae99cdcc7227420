#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The clients the defense component has locked out now, as it publishes them beside its figures
// ("tesvo_cc.locked") for the console: ASCII, CR LF; header lines `Key=value`, an empty line, then
// one client a line, tab-separated: address, rule, page, seconds left. The component writes it and
// the console reads it with these functions.
namespace formats {

struct LockedEntry {
    std::string address;  ///< dotted IPv4, or an IPv6 prefix written "prefix/bits"
    std::string rule;     ///< the settings key whose limit it crossed (CCServerPower, CCMaxIpHits)
    std::string page;     ///< host and path; bytes outside printable ASCII, "%" and blanks written %XX
    std::int64_t secondsLeft = 0;
};

struct LockedList {
    std::int64_t serverPid = 0;
    std::int64_t updatedAt = 0;  ///< Unix seconds
    std::uint64_t unlisted = 0;  ///< locked clients beyond those listed
    std::vector<LockedEntry> entries;
};

/// The header of a list of `listed` entries.
std::string FormatLockedHeader(const LockedList& list, std::size_t listed);

/// Appends one entry's line; `page` is given as the request named it and escaped here.
void AppendLockedEntry(std::string& text, std::string_view address, std::string_view rule,
                       std::string_view page, std::int64_t secondsLeft);

/// The list of a file's text; empty when the header is incomplete or a line is malformed.
std::optional<LockedList> ParseLockedList(std::string_view text);

}  // namespace formats

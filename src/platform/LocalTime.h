#pragma once

#include <ctime>
#include <optional>

// The local time zone of the system, for the texts and dates that are read and written in it.
namespace platform {

/// The calendar fields of `moment` in the local time zone.
std::tm ToLocalTime(std::time_t moment);

/// The moment of the local calendar `fields` (tm_isdst -1 lets the zone decide). Fields past their
/// range carry over, as the C library does (31 April is 1 May), and `fields` is set to the date
/// reached; nothing when the moment cannot be represented.
std::optional<std::time_t> FromLocalTime(std::tm& fields);

}  // namespace platform

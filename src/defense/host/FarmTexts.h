#pragma once

// The farm store's notes in the error log, alike from every web server's module (TCC0400-TCC0403,
// TCC0405; the directive's own syntax is each server's).
namespace defense::host::texts {

inline constexpr const char* kFarmLoaded =
    "TCC0400: counting with the farm's Redis at %s (%s), sent in batches every %d ms; every "
    "decision stays in this server's table";
inline constexpr const char* kFarmPasswordGiven = "password from its file";
inline constexpr const char* kFarmNoPassword = "no password";
inline constexpr const char* kFarmLost =
    "TCC0401: the farm's Redis at %s is out of reach (%s): this server counts alone, with its own "
    "limits, until it is back";
inline constexpr const char* kFarmBack =
    "TCC0402: the farm's Redis at %s is back after %s s: counts are shared again";
inline constexpr const char* kFarmNoTable =
    "TCC0403: the farm store needs the shared counting table: this server counts alone";
inline constexpr const char* kFarmPasswordRefused = "TCC0405: %s";

}  // namespace defense::host::texts

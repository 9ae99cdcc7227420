#pragma once

// The nginx module's notes in the server's error log: ASCII, each with a tag that stays when the
// wording changes (TCC0610 to TCC0649; the engine's and the farm store's own notes keep their tags).
namespace defense::nginx::texts {

inline constexpr const char* kLoaded =
    "TCC0610: defense %s, settings %s, log folder %s, figures %s, table of %zu addresses (%s)";
inline constexpr const char* kTableKept = "counts kept from the previous load";
inline constexpr const char* kTableNew = "new";
inline constexpr const char* kTableLocal = "per worker process: no shared zone";
inline constexpr const char* kNoTable =
    "TCC0611: no usable counting table in the shared zone (%s): each worker counts alone";
inline constexpr const char* kSettingsNote = "%s (settings file %s)";
inline constexpr const char* kLogFolderFailed = "TCC0612: cannot make the log folder %s (%s)";
inline constexpr const char* kFiguresFailed = "TCC0613: cannot write the figures file %s (%s)";
inline constexpr const char* kLoadFailed = "TCC0614: the defense could not start (%s): requests pass";
inline constexpr const char* kRequestFailed = "TCC0615: a request could not be checked (%s): it passes";
inline constexpr const char* kLogDropped =
    "TCC0616: a record could not be written to %s (%s); further failures are counted in the figures only";
inline constexpr const char* kLogFull =
    "TCC0617: %s has reached %llu bytes: records are dropped until it is saved shorter or cleared";
inline constexpr const char* kDryRun =
    "TCC0618: dry run (CCLogOnlyFlag=1): refusals are logged, every request is served";
inline constexpr const char* kCrawlerVerified = "TCC0619: %s is a verified crawler (%s)";
inline constexpr const char* kCrawlerLookupsStuck =
    "TCC0620: all %d crawler lookup slots of this worker are held by lookups the system resolver has not "
    "answered within %d ms; further claimants are counted like any client until it answers";

// Directive errors (nginx adds the file and line).
inline constexpr const char* kTableSizeSyntax =
    "TCC0630: tesvo_cc_table_size takes a whole number from %d to %d";
inline constexpr const char* kStoreSyntax =
    "TCC0631: tesvo_cc_store takes \"table\" (the shared zone of this server) or redis://HOST:PORT[/DB] "
    "(the farm's Redis): %s";
inline constexpr const char* kBadPath = "TCC0633: not a usable path: ";

}  // namespace defense::nginx::texts

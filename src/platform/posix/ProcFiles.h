#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Readers of the kernel's process and processor tables under /proc.
namespace platform::posix {

/// What the first lines of /proc/stat say about the processors.
struct ProcessorTimes {
    std::uint64_t idleTicks = 0;  ///< idle and I/O wait of all processors together, in clock ticks
    int processorCount = 0;       ///< number of "cpuN" lines
};

/// Parses the text of /proc/stat; empty when its "cpu" line is missing or malformed.
std::optional<ProcessorTimes> ParseProcStat(std::string_view text);

/// What one /proc/[pid]/stat says about its process.
struct ProcessStat {
    std::string name;              ///< the command name (comm), at most 15 bytes
    std::uint64_t ownTicks = 0;    ///< user + system time of the process itself
    std::uint64_t childTicks = 0;  ///< user + system time of its children that have ended
};

/// Parses one /proc/[pid]/stat line. The name may hold blanks and parentheses: it runs from the
/// first "(" to the last ")".
std::optional<ProcessStat> ParseProcessStat(std::string_view text);

/// Clock ticks to 100-ns units.
std::int64_t TicksTo100ns(std::uint64_t ticks);

/// The whole of a small file (a /proc file, say), or empty when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path);

/// A file another process publishes for us (the component's figures, its list of locked clients).
struct PublishedFile {
    std::optional<std::string> text;  ///< the whole file; nothing when it cannot be used
    int error = 0;                    ///< why it could not be opened; 0 when it was no such file
};

/// Opens `path` without following a link and without blocking on a FIFO, and reads it only when it
/// is a regular file of at most `maxBytes`.
PublishedFile ReadPublishedFile(const std::string& path, std::size_t maxBytes);

}  // namespace platform::posix

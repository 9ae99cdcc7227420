#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "formats/PublishedFigures.h"

// The figures file the defense component publishes ("tesvo_cc.figures" in the program folder), as
// the console's monitor reads it.
namespace platform::posix {

/// The figures at `path` when they are fresh: written within formats::kPublishedFreshSeconds of
/// `now` by a server process that is still alive. The file is opened without following a link and
/// without blocking, and read only when it is a regular file of at most 4 KB.
std::optional<formats::Figures> ReadFreshComponentFigures(const std::string& path, std::time_t now);

}  // namespace platform::posix

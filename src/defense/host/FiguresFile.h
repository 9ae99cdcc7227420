#pragma once

#include <cstdint>
#include <string>

#include "common/Failure.h"

// How the web server's parent publishes its files for the console (the figures once a second, the
// clients locked now), which the console reads without asking the (possibly flooded) server.
namespace defense::host {

/// Replaces the file at `path` with `text`: written to a new temporary file beside it (created
/// exclusively, never through a link), then renamed over it, so a reader sees the old or the new
/// file whole and a link planted at either name is never followed.
common::Status PublishFiguresFile(const std::string& path, const std::string& text);

/// Makes the file at `path` anew as PublishFiguresFile does and opens it for writing (never through
/// a link), for a process that may rewrite it but not make files in its folder; -1 and `failure`
/// set when it could not.
int OpenPublishedFile(const std::string& path, const std::string& text, std::string& failure);

/// Rewrites the file open as `fd` in place: one write from the start, then the length, so a reader
/// sees the old or the new text but for the instant a shorter text leaves the old one's tail.
common::Status RewritePublishedFile(int fd, const std::string& path, const std::string& text);

}  // namespace defense::host

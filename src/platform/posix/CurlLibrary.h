#pragma once

namespace platform::posix {

/// The loaded libcurl (loaded at the first call, once, from any thread); null when it cannot be
/// loaded, in which case every libcurl function of the program fails as libcurl reports failures.
void* CurlLibrary();

/// Loads libcurl on a thread of its own, so that the first request does not wait for it.
void PreloadCurlLibrary();

}  // namespace platform::posix

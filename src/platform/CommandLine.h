#pragma once

#include <string>
#include <vector>

namespace platform {

/// Splits a command line into arguments by the Windows rules: blanks and tabs separate
/// arguments; double quotes group; 2n backslashes before a quote give n backslashes and the quote
/// acts; 2n+1 give n backslashes and a literal quote; other backslashes are literal. Nothing else
/// (no $, `, ;, |, globbing) means anything: no shell ever sees the text.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

/// `argument` in double quotes so that SplitCommandLine gives it back whole, whatever it holds:
/// backslashes before a quote are doubled and inner quotes escaped. For a Windows path (which can
/// hold no quote and does not end in a backslash) this is just the path between two quotes.
std::string QuoteArgument(const std::string& argument);

/// The argument vector that the POSIX process layer runs for a Windows command line: a trailing
/// ".exe" of the program is dropped, and "cmd /c X ..." runs X directly.
std::vector<std::string> ToPosixArguments(const std::string& commandLine);

}  // namespace platform

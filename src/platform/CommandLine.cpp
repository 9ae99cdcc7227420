/*
 * Converts between Windows-style command lines and argument vectors. SplitCommandLine scans the
 * text once, tracking whether it is inside quotes and inside an argument. QuoteArgument produces a
 * token that this scan gives back whole. ToPosixArguments splits a line and adapts the program
 * name for a POSIX process start.
 */
#include "platform/CommandLine.h"

#include "common/Text.h"

namespace platform {
namespace {

std::string DropExe(std::string program) {
    // The check ignores case, so "PING.EXE" becomes "PING".
    if (common::LowerAscii(program).ends_with(".exe")) {
        program.resize(program.size() - 4);
    }
    return program;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool inQuotes = false;
    std::size_t i = 0;
    while (i < commandLine.size()) {
        const char c = commandLine[i];
        if (c == '\\') {
            std::size_t slashes = 0;
            while (i < commandLine.size() && commandLine[i] == '\\') {
                ++slashes;
                ++i;
            }
            inArgument = true;
            if (i < commandLine.size() && commandLine[i] == '"') {
                // Four backslashes and then a quote give two backslashes plus an opening or
                // closing quote; three give one backslash plus a literal quote.
                current.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(slashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            // Marking the argument here makes "" produce an empty argument instead of nothing.
            inArgument = true;
            // Inside quotes, a doubled quote stands for one literal quote.
            if (inQuotes && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        if ((c == ' ' || c == '\t') && !inQuotes) {
            // A run of blanks ends at most one argument, so it produces no empty arguments.
            if (inArgument) {
                args.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        current += c;
        inArgument = true;
        ++i;
    }
    if (inArgument) {
        args.push_back(std::move(current));
    }
    return args;
}

std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    std::size_t slashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            // n backslashes before a quote become 2n+1, so the parser gives back n backslashes and
            // a literal quote: a\"b becomes a\\\"b inside the quotes.
            quoted.append(slashes * 2 + 1, '\\');
        } else {
            quoted.append(slashes, '\\');
        }
        slashes = 0;
        quoted += c;
    }
    quoted.append(slashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::vector<std::string> ToPosixArguments(const std::string& commandLine) {
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty()) {
        return args;
    }
    args[0] = DropExe(args[0]);
    // A third argument is required. "cmd.exe /C netstat.exe -an" gives {"netstat", "-an"}, while
    // "cmd /c" alone stays as it is.
    if (common::LowerAscii(args[0]) == "cmd" && args.size() >= 3 && common::LowerAscii(args[1]) == "/c") {
        args.erase(args.begin(), args.begin() + 2);
        args[0] = DropExe(args[0]);
    }
    return args;
}

}  // namespace platform

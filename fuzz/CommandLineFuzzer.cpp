// Feeds arbitrary text to the command-line splitting (the metabase's reload commands, the restart
// command) and to the argument vector a child is started with. Whatever is split must come back
// whole through quoting, and the argument vector must hold every argument uncut or refuse it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/posix/Spawn.h"

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void CheckArgumentVector(const std::vector<std::string>& args) {
    bool anyNul = false;
    for (const auto& argument : args) {
        anyNul = anyNul || argument.find('\0') != std::string::npos;
    }
    const auto argv = platform::posix::ArgumentVector(args);
    Check(argv.ok() != anyNul);
    if (!argv.ok()) {
        return;
    }
    Check(argv->size() == args.size() + 1 && argv->back() == nullptr);
    for (std::size_t i = 0; i < args.size(); ++i) {
        Check(std::strlen((*argv)[i]) == args[i].size() && (*argv)[i] == args[i].c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Any text quoted is one argument, given back unchanged.
    Check(platform::SplitCommandLine(platform::QuoteArgument(text)) == std::vector<std::string>{text});

    // What a command line splits into survives quoting and splitting again.
    const std::vector<std::string> args = platform::SplitCommandLine(text);
    std::string rejoined;
    for (const auto& argument : args) {
        rejoined += (rejoined.empty() ? "" : " ") + platform::QuoteArgument(argument);
    }
    Check(platform::SplitCommandLine(rejoined) == args);
    for (const auto& argument : args) {
        Check(!argument.empty() || text.find('"') != std::string::npos);  // only quotes make an empty one
    }

    // The vector the process layer runs: at most the split, and only ever its tail.
    const std::vector<std::string> posix = platform::ToPosixArguments(text);
    Check(posix.size() <= args.size() && posix.empty() == args.empty());
    for (std::size_t i = 1; i < posix.size(); ++i) {
        Check(posix[posix.size() - i] == args[args.size() - i]);
    }
    CheckArgumentVector(posix);
    return 0;
}

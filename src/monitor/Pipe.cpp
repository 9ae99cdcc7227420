/*
 * Runs console commands through the injected runner and either returns their output converted to
 * UTF-8 or counts three TCP state words in it. CountTcpConnections captures into the member buffer
 * listing_, folds it in place and stores the counts that the accessors read, so that each census
 * reuses the same memory. A run that fails empties its output, which the census turns into -1
 * counts, and is reported in a dialog whose repeats shownFailure_ suppresses.
 */
#include "monitor/Pipe.h"
#include "common/Yield.h"

#include "common/Text.h"
#include "monitor/MonitorTexts.h"
#include "platform/Dialogs.h"

namespace monitor {
namespace {

bool IsLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

bool IsTrailByte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
}

// ASCII letters to lower case and both bytes of every double-byte character blanked out, so that
// only the listing's own ASCII words can match.
void FoldListing(std::string& listing) {
    const std::size_t size = listing.size();
    char* bytes = listing.data();
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            bytes[i] = common::LowerAscii(bytes[i]);
        } else if (IsLeadByte(c) && i + 1 < size && IsTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
            // A lead byte counts only when a trail byte follows it; a lead byte at the end, or
            // before any other byte, is left as it is. Both bytes become NUL, which none of the
            // searched words contains. Without this, a trail byte in 0x40–0x7E would be lowercased
            // as a letter and could complete a match.
            bytes[i] = '\0';
            bytes[++i] = '\0';
        }
    }
}

std::int32_t CountWord(std::string_view text, std::string_view word) {
    std::int32_t count = 0;
    // Each search resumes after the end of the previous match, so "tcptcp" counts 2 and matches
    // never overlap.
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + word.size())) {
        ++count;
    }
    return count;
}

}  // namespace

TcpCounts CountTcpWords(std::string_view listing) {
    std::string copy(listing);
    return CountTcpWordsInPlace(copy);
}

TcpCounts CountTcpWordsInPlace(std::string& listing) {
    // Capture empties the output of a failed run, so such a run lands here as -1 for all three
    // counts.
    if (listing.empty()) {
        return {-1, -1, -1};
    }
    FoldListing(listing);
    const std::string_view folded = listing;
    TcpCounts counts;
    counts.idle = CountWord(folded, "time_wait");
    counts.halfOpen = CountWord(folded, "syn_received");
    counts.current = CountWord(folded, "tcp");
    return counts;
}

Pipe::Pipe(platform::CommandRunner& runner, platform::Dialogs& dialogs, common::Yield yield)
    : runner_(runner), dialogs_(dialogs), yield_(std::move(yield)) {}

std::string Pipe::GetCmdData(const std::string& command) {
    std::string output;
    Capture(command, output);
    return common::Cp936ToUtf8(output);
}

bool Pipe::CountTcpConnections(const std::string& command) {
    if (command.empty()) {
        return false;
    }
    Capture(command, listing_);
    yield_();
    counts_ = CountTcpWordsInPlace(listing_);
    // After a flood of connections has passed, the memory of its listing is given back.
    if (listing_.capacity() > 4 * listing_.size() + (std::size_t{16} << 20)) {
        // The threshold is four times the current size plus 16 MiB. After a 64 MiB listing, a 1
        // MiB one gives 64 MiB > 20 MiB, so the buffer shrinks, while ordinary swings in size keep
        // their memory.
        listing_.shrink_to_fit();
    }
    return true;
}

void Pipe::Capture(const std::string& command, std::string& output) {
    output.clear();
    if (command.empty()) {
        return;
    }
    yield_();
    const platform::CommandResult result = runner_.Run(command, yield_, output);
    if (result.status != platform::CommandStatus::Ok) {
        output.clear();
        ReportFailure(result);
        return;
    }
    shownFailure_.reset();
}

void Pipe::ReportFailure(const platform::CommandResult& result) {
    if (shownFailure_ == result.status) {
        return;
    }
    shownFailure_ = result.status;
    switch (result.status) {
        case platform::CommandStatus::PipeFailed:
            dialogs_.Show(std::string(texts::PipeFailedPrefix) + result.description,
                          platform::MessageIcon::Warning, platform::MessageButtons::Ok,
                          std::string(texts::ErrorTitle));
            break;
        case platform::CommandStatus::StartFailed:
            dialogs_.Show(std::string(texts::StartFailed), platform::MessageIcon::Warning,
                          platform::MessageButtons::Ok, std::string(texts::ErrorTitle));
            break;
        case platform::CommandStatus::RunFailed:
            dialogs_.Show(std::string(texts::RunFailedPrefix) + result.description,
                          platform::MessageIcon::Warning, platform::MessageButtons::Ok);
            break;
        case platform::CommandStatus::Ok:
            break;
    }
}

}  // namespace monitor

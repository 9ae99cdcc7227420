/*
 * Converts between box text with one entry per line and stored lists joined by commas, and counts
 * entries by splitting at CR LF.
 */
#include "config/ListText.h"

#include "common/Text.h"

namespace config {
namespace {

void SkipLeading(std::string_view& text, std::string_view unit) {
    while (text.starts_with(unit)) {
        text.remove_prefix(unit.size());
    }
}

void SkipTrailing(std::string_view& text, std::string_view unit) {
    while (text.ends_with(unit)) {
        text.remove_suffix(unit.size());
    }
}

}  // namespace

// Each step runs once, in this order. So "\t\r\nx" loses only its tab and becomes "\r\nx", because
// the CR LF step has already passed.
std::string_view TrimListText(std::string_view text) {
    text = common::TrimBlanks(text);
    SkipLeading(text, "\r\n");
    SkipLeading(text, "\r");
    SkipLeading(text, "\n");
    SkipLeading(text, "\t");
    SkipTrailing(text, "\r\n");
    SkipTrailing(text, "\r");
    SkipTrailing(text, "\n");
    SkipTrailing(text, "\t");
    return text;
}

bool IsListEntry(std::string_view line) {
    return !common::TrimBlanks(line).empty();
}

std::size_t CountListEntries(std::string_view text) {
    text = TrimListText(text);
    if (text.empty()) {
        return 0;
    }
    std::size_t count = 0;
    while (true) {
        const auto end = text.find("\r\n");
        if (IsListEntry(text.substr(0, end))) {
            ++count;
        }
        if (end == std::string_view::npos) {
            return count;
        }
        // The +2 skips the CR LF. The final piece, found with npos, is still counted before the
        // return.
        text.remove_prefix(end + 2);
    }
}

std::string StoredToListText(std::string_view stored) {
    return common::ReplaceAll(stored, ",", "\r\n");
}

std::string ListTextToStored(std::string_view text) {
    // Trimmed first, so outer blank lines do not turn into leading or trailing commas.
    return common::ReplaceAll(TrimListText(text), "\r\n", ",");
}

}  // namespace config

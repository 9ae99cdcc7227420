#include "defense/LogWriter.h"

#include <chrono>

#include "common/Constants.h"
#include "common/Cp936.h"
#include "common/Text.h"
#include "defense/DefenseTexts.h"
#include "platform/RecordAppend.h"

namespace defense {
namespace {

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// A request text as a log field: code page 936, no control characters (so no line can be
// forged), bytes that start no character shown as "?", at most `limit` bytes cut between
// characters.
std::string Field(std::string_view text, std::size_t limit) {
    // Bounds the work (the cut below decides), never inside a UTF-8 character: a split one would
    // leave the whole text unconverted.
    if (text.size() > limit * 4) {
        std::size_t cut = limit * 4;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text = text.substr(0, cut);
    }
    std::string clean(text);
    for (char& c : clean) {
        if (common::IsAsciiControl(c)) {
            c = '?';
        }
    }
    bool ascii = true;
    for (char c : clean) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (!ascii && IsValidUtf8(clean)) {
        clean = common::Utf8ToCp936(clean);  // decoded paths and most agents are UTF-8
    }
    std::string out;
    out.reserve(std::min(clean.size(), limit));
    std::size_t pos = 0;
    while (pos < clean.size()) {
        const common::Cp936Char ch = common::DecodeCp936Char(clean, pos);
        if (out.size() + ch.length > limit) {
            break;
        }
        if (ch.code == u'\uFFFD') {
            out += '?';
        } else {
            out.append(clean, pos, ch.length);
        }
        pos += ch.length;
    }
    return out;
}

std::string Reason(const LogRecord& record) {
    std::string_view pattern = texts::kReasonOther;
    switch (record.rule) {
        case Rule::PageRate:
            pattern = texts::kReasonPageRate;
            break;
        case Rule::InProgress:
            pattern = texts::kReasonInProgress;
            break;
        case Rule::BlackIp:
            pattern = texts::kReasonBlackIp;
            break;
        case Rule::Referer:
            pattern = texts::kReasonReferer;
            break;
        case Rule::Proxy:
            pattern = texts::kReasonProxy;
            break;
        case Rule::Unlocked:
            pattern = texts::kReasonUnlocked;
            break;
        default:
            break;
    }
    std::string text = common::ReplaceAll(pattern, "{limit}", std::to_string(record.limit));
    text = common::ReplaceAll(text, "{seconds}", std::to_string(record.lockSeconds));
    if (record.dryRun) {
        text += texts::kReasonDryRun;
    }
    return text;
}

}  // namespace

std::string FormatLogRecord(const LogRecord& record, const std::tm& t) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // The fixed words of a record are converted once, not for every record of a flood.
    static const std::string address = common::Utf8ToCp936(texts::kLogAddress);
    static const std::string page = common::Utf8ToCp936(texts::kLogPage);
    static const std::string reason = common::Utf8ToCp936(texts::kLogReason);
    static const std::string referer = common::Utf8ToCp936(texts::kLogReferer);
    static const std::string agent = common::Utf8ToCp936(texts::kLogAgent);
    std::string line = stamp;
    line += address;
    line += Field(record.address, 64);
    line += page;
    line += Field(record.host, 128);
    line += Field(record.path, kLogFieldLimit);
    line += reason;
    line += common::Utf8ToCp936(Reason(record));
    if (record.rule == Rule::Referer) {
        line += referer;
        line += Field(record.referer, kLogFieldLimit);
    }
    line += agent;
    line += Field(record.userAgent, kLogFieldLimit);
    line += "\r\n";
    return line;
}

LogWriter::LogWriter(std::string logFolder, std::uint64_t maxBytes, DropObserver* observer,
                     std::optional<platform::RecordOwner> owner)
    : path_(std::move(logFolder) + "/" + std::string(common::LogFileName)),
      maxBytes_(maxBytes),
      observer_(observer),
      owner_(owner) {}

void LogWriter::Write(const LogRecord& record) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    const common::Status written =
        platform::AppendRecord(path_, FormatLogRecord(record, local), maxBytes_, owner_ ? &*owner_ : nullptr);
    if (!written.ok()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        if (observer_ != nullptr) {
            const std::string& reason = written.failure().description;
            observer_->RecordDropped(path_, reason == platform::kRecordFileFull, reason);
        }
    }
}

}  // namespace defense

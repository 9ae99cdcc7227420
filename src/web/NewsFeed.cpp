#include "web/NewsFeed.h"

#include <charconv>

#include "common/Constants.h"
#include "common/Text.h"
#include "common/VendorSite.h"
#include "platform/LocalTime.h"
#include "web/BytesToText.h"
#include "web/HttpGet.h"
#include "web/WebTexts.h"

namespace web {
namespace {

constexpr int kLastPieceExamined = 5;
constexpr std::size_t kMostSeparators = 255;
constexpr std::size_t kLongestCaption = 20;
constexpr int kRecentDays = 7;

bool IsRecord(std::string_view piece) {
    return piece.find(texts::UrlKey) != std::string_view::npos &&
           piece.find(texts::TitleKey) != std::string_view::npos &&
           piece.find(texts::TimeKey) != std::string_view::npos;
}

// Reads a whole number at the front of `text` and moves past it.
std::optional<int> TakeNumber(std::string_view& text, std::size_t maxDigits) {
    int value = 0;
    const auto* first = text.data();
    const auto* last = text.data() + std::min(text.size(), maxDigits);
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - first));
    return value;
}

bool TakeChar(std::string_view& text, std::string_view accepted) {
    if (text.empty() || accepted.find(text.front()) == std::string_view::npos) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// The part of a time before its first blank: the date. Fails on an empty time.
common::Result<std::string> DatePart(std::string_view time) {
    if (time.empty()) {
        return common::Failure{std::string(texts::EmptyTime)};
    }
    return std::string(time.substr(0, time.find(' ')));
}

}  // namespace

std::string_view KeyValue(std::string_view piece, std::string_view key) {
    const auto at = piece.find(key);
    if (at == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = piece.substr(at + key.size());
    return rest.substr(0, std::min(rest.find(texts::ValueEnd), rest.find(key)));
}

common::Result<std::vector<NewsItem>> ParseNews(std::string_view reply) {
    const std::string_view separator = texts::RecordSeparator;
    std::size_t separators = 0;
    for (auto at = reply.find(separator); at != std::string_view::npos; at = reply.find(separator, at + 2)) {
        if (++separators > kMostSeparators) {
            return common::Failure{std::string(texts::NoSuchItem)};
        }
    }
    std::vector<NewsItem> items(1);
    std::string_view rest = reply;
    for (int p = 0;; ++p) {
        const auto end = rest.find(separator);
        const std::string_view piece = rest.substr(0, end);
        if (IsRecord(piece)) {
            if (!items.front().url.empty()) {
                items.emplace_back();
            }
            NewsItem& item = items.back();
            item.url = KeyValue(piece, texts::UrlKey);
            item.title = std::string(texts::TitleBullet) + std::string(KeyValue(piece, texts::TitleKey));
            item.time = KeyValue(piece, texts::TimeKey);
        }
        if (p == kLastPieceExamined || end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + separator.size());
    }
    return items;
}

std::optional<std::time_t> ReadNewsTime(std::string_view time) {
    std::string_view text = common::TrimBlanks(time);
    std::tm parts{};
    const auto year = TakeNumber(text, 4);
    if (!year || !TakeChar(text, "-/")) {
        return std::nullopt;
    }
    const auto month = TakeNumber(text, 2);
    if (!month || !TakeChar(text, "-/")) {
        return std::nullopt;
    }
    const auto day = TakeNumber(text, 2);
    if (!day) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!text.empty()) {
        const auto h = TakeChar(text, " ") ? TakeNumber(text, 2) : std::nullopt;
        const auto m = h && TakeChar(text, ":") ? TakeNumber(text, 2) : std::nullopt;
        if (!m) {
            return std::nullopt;
        }
        hour = *h;
        minute = *m;
        if (TakeChar(text, ":")) {
            const auto s = TakeNumber(text, 2);
            if (!s) {
                return std::nullopt;
            }
            second = *s;
        }
        if (!text.empty()) {
            return std::nullopt;
        }
    }
    if (*year < 1900 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    const std::tm asked = parts;
    const auto moment = platform::FromLocalTime(parts);
    // A day past the month's end (31 April) carries into the next month: not a date.
    if (!moment || parts.tm_mday != asked.tm_mday || parts.tm_mon != asked.tm_mon) {
        return std::nullopt;
    }
    return moment;
}

bool IsRecent(std::string_view time, std::time_t now) {
    const auto moment = ReadNewsTime(time);
    if (!moment) {
        return false;
    }
    std::tm weekAgo = platform::ToLocalTime(now);
    weekAgo.tm_mday -= kRecentDays;
    weekAgo.tm_isdst = -1;
    const auto weekAgoMoment = platform::FromLocalTime(weekAgo);
    return *moment > (weekAgoMoment ? *weekAgoMoment : static_cast<std::time_t>(-1));
}

std::string NewsCaption(std::string_view title) {
    if (common::CountCharacters(title) <= kLongestCaption) {
        return std::string(title);
    }
    return std::string(common::FirstCharacters(title, kLongestCaption)) + std::string(texts::Ellipsis);
}

std::vector<NewsLabelUpdate> PlanNewsDisplay(const std::vector<NewsItem>& items, std::time_t now) {
    std::vector<NewsLabelUpdate> updates;
    for (int i = 0; i < kNewsLabelCount; ++i) {
        NewsLabelUpdate update;
        update.index = i;
        if (static_cast<std::size_t>(i) >= items.size()) {
            updates.push_back(update);
            continue;
        }
        const NewsItem& item = items[static_cast<std::size_t>(i)];
        update.caption = NewsCaption(item.title);
        const auto date = DatePart(item.time);
        if (!date) {
            update.kind = NewsLabelUpdate::Kind::CaptionOnly;
            updates.push_back(update);
            break;
        }
        update.kind = NewsLabelUpdate::Kind::Full;
        update.tooltip = common::ReplaceAll(item.title, texts::TitleBullet, " ") +
                         std::string(texts::DateOpen) + *date + std::string(texts::DateClose);
        update.red = i == 0 && IsRecent(item.time, now);
        updates.push_back(update);
    }
    return updates;
}

HoverColours PlanHoverColours(const std::optional<std::vector<NewsItem>>& items, int hovered,
                              std::time_t now) {
    HoverColours colours;
    for (int j = 0; j < kNewsLabelCount; ++j) {
        if (j == hovered) {
            colours.red[static_cast<std::size_t>(j)] = true;
        } else if (!items || static_cast<std::size_t>(j) >= items->size()) {
            // The item cannot be looked at: the test counts as passed, and the failure is told.
            colours.red[static_cast<std::size_t>(j)] = true;
            colours.failure = common::Failure{std::string(texts::NoSuchItem)};
        } else {
            colours.red[static_cast<std::size_t>(j)] =
                j == 0 && IsRecent((*items)[static_cast<std::size_t>(j)].time, now);
        }
    }
    return colours;
}

bool IsOpenableAddress(std::string_view address) {
    const auto startsWith = [address](std::string_view scheme) {
        if (address.size() <= scheme.size()) {
            return false;
        }
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            if (common::LowerAscii(address[i]) != scheme[i]) {
                return false;
            }
        }
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://")) {
        return false;
    }
    for (const char c : address) {
        if (common::IsAsciiControl(c)) {
            return false;
        }
    }
    return true;
}

std::string NewsRequestAddress(std::string_view host, int rnum) {
    return "http://" + std::string(host) + std::string(texts::NewsPath) + std::to_string(rnum);
}

platform::HttpHeaders NewsRequestHeaders(std::string_view host) {
    const std::string userAgent =
        std::string(texts::NewsUserAgentPrefix) + std::string(common::ProgramTitle) +
        std::string(texts::NewsUserAgentVersion) + std::string(common::ProgramVersion) +
        std::string(texts::NewsUserAgentSuffix);
    return {
        {"Referer", "http://" + std::string(host) + "/"},
        {"User-Agent", common::Utf8ToCp936(userAgent)},
        {"Cache-Control", std::string(texts::NoCache)},
    };
}

void NewsFeed::Request() {
    const std::string host = common::VendorHost();
    auto started =
        client_.StartGet(NewsRequestAddress(host, DrawCacheBuster(0, 999)), NewsRequestHeaders(host));
    requestSent_ = started.ok();
    if (started) {
        request_ = std::move(started).value();
    }
}

int NewsFeed::ReadyState() {
    return request_ == nullptr ? 0 : request_->ReadyState();
}

std::string NewsFeed::ReplyText() const {
    return request_ == nullptr ? std::string() : BytesToTextLenient(request_->ResponseBody());
}

common::Status NewsFeed::Parse(std::string_view reply) {
    auto parsed = ParseNews(reply);
    if (!parsed) {
        return parsed.failure();
    }
    items_ = std::move(parsed).value();
    return {};
}

const NewsItem* NewsFeed::Item(int index) const {
    if (!items_ || index < 0 || static_cast<std::size_t>(index) >= items_->size()) {
        return nullptr;
    }
    return &(*items_)[static_cast<std::size_t>(index)];
}

}  // namespace web

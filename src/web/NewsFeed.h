#pragma once

#include <array>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Failure.h"
#include "platform/HttpClient.h"

// The news of the maker's web service: the request, the reply's parser and what the five news
// labels show. Plain logic; the panel widget (NewsPanel) only applies it.
namespace web {

inline constexpr int kNewsLabelCount = 5;

struct NewsItem {
    std::string url;
    std::string title;  // with the bullet "¤ " in front
    std::string time;
};

/// The reply cut at every "##" into pieces, of which pieces 0 to 5 are examined; a piece holding
/// all three keys "news_url=", "news_title=" and "news_addtime=" (case-sensitive, any order) is a
/// record. Each record fills an item, except that a first item with an empty URL is overwritten by
/// the next record. At least one item (all empty when no record was found). Fails when the reply
/// has more than 255 separators.
common::Result<std::vector<NewsItem>> ParseNews(std::string_view reply);

/// The value of `key` in `piece`: from just after the key's first occurrence up to the first "|",
/// the key's next occurrence or the end of the piece, whichever comes first.
std::string_view KeyValue(std::string_view piece, std::string_view key);

/// A news time ("2010-5-13 10:00:00", "2010/5/13", with or without the time of day) as a moment
/// of the local clock; nothing when it cannot be read.
std::optional<std::time_t> ReadNewsTime(std::string_view time);

/// True when `time` is later than `now` minus seven calendar days (same time of day). A time that
/// cannot be read is not recent.
bool IsRecent(std::string_view time, std::time_t now);

/// The caption of a title: whole up to 20 characters, else its first 20 characters and "...".
std::string NewsCaption(std::string_view title);

/// What one news label is given by the display, in the order the display goes.
struct NewsLabelUpdate {
    enum class Kind {
        Hide,         // no item for this label
        CaptionOnly,  // the caption was set, then the item's empty time ended the display here
        Full,         // caption, tooltip, shown underlined at 10 pt
    };
    int index = 0;
    Kind kind = Kind::Hide;
    std::string caption;
    std::string tooltip;
    bool red = false;  // the first item, when recent
};

/// The display of `items` on the five labels; it ends early at an item whose time is empty.
std::vector<NewsLabelUpdate> PlanNewsDisplay(const std::vector<NewsItem>& items, std::time_t now);

/// The label colours after the pointer moved over label `hovered`: red for the hovered label and
/// for a recent first item, green otherwise. A label whose item is missing (or all of them, before
/// any list exists) cannot be tested: it counts as red and the failure is returned with them.
struct HoverColours {
    std::array<bool, kNewsLabelCount> red{};
    std::optional<common::Failure> failure;
};
HoverColours PlanHoverColours(const std::optional<std::vector<NewsItem>>& items, int hovered,
                              std::time_t now);

/// True for an address the system's opener may be given: "http://" or "https://" (any case) and no
/// control characters. Anything else from the network (a path, another scheme) is never opened.
bool IsOpenableAddress(std::string_view address);

/// "http://" host "/ad/news.asp?rnum=" rnum.
std::string NewsRequestAddress(std::string_view host, int rnum);

/// Referer (the site's root), User-Agent (in code page 936, the service's own) and Cache-Control.
platform::HttpHeaders NewsRequestHeaders(std::string_view host);

/// The one news request of a program run and the items parsed from its reply.
class NewsFeed {
public:
    explicit NewsFeed(platform::HttpClient& client) : client_(client) {}

    /// Sends the request to the maker's host; RequestSent tells whether that went without failure.
    void Request();
    bool RequestSent() const { return requestSent_; }

    /// The request's ready state, moved on without blocking (0 when none was sent).
    int ReadyState();

    /// The reply as text; the empty text while none has arrived or when the request failed.
    std::string ReplyText() const;

    /// Replaces the items with the parse of `reply`; a failed parse leaves them as they were.
    common::Status Parse(std::string_view reply);

    /// The items, or nothing before the first successful parse.
    const std::optional<std::vector<NewsItem>>& Items() const { return items_; }
    const NewsItem* Item(int index) const;

private:
    platform::HttpClient& client_;
    std::unique_ptr<platform::AsyncHttpRequest> request_;
    bool requestSent_ = false;
    std::optional<std::vector<NewsItem>> items_;
};

}  // namespace web

// Feeds arbitrary reply bytes to the news panel's logic: the conversion, the parser, the display
// and the hover colours must take any reply without harm, and keep their promises.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/Text.h"
#include "web/BytesToText.h"
#include "web/NewsFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = web::BytesToTextLenient(bytes);
    const auto items = web::ParseNews(text);
    if (!items) {
        return 0;
    }
    if (items->empty() || items->size() > 6) {
        std::abort();
    }
    const std::time_t now = 1273716000;  // a fixed clock keeps runs reproducible
    for (const auto& update : web::PlanNewsDisplay(*items, now)) {
        if (common::CountCharacters(update.caption) > 23) {
            std::abort();
        }
    }
    for (int hovered = 0; hovered < web::kNewsLabelCount; ++hovered) {
        if (!web::PlanHoverColours(*items, hovered, now).red[static_cast<std::size_t>(hovered)]) {
            std::abort();
        }
    }
    for (const auto& item : *items) {
        (void)web::IsRecent(item.time, now);
        (void)web::IsOpenableAddress(item.url);
    }
    return 0;
}

/*
 * Builds a web server's farm store and turns its counters into the figures file's farm lines.
 * OpenFarm fills FarmOptions with the address, the password and a random server id, and writes the
 * loaded note at once. It also gives the store a callback that reports each lost-or-back event
 * against the address. The store works over the counting table with the farm's shared counters and
 * hints, and FarmFiguresOf reads those counters at a given time.
 */
#include "defense/host/Farm.h"

#include <cstdio>
#include <random>
#include <utility>

#include "defense/host/FarmTexts.h"

namespace defense::host {
namespace {

// Fills the format's two %s with a and b; snprintf cuts text longer than 511 characters rather
// than overflowing.
std::string Format(const char* format, const std::string& a, const std::string& b) {
    char text[512];
    std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
    return text;
}

}  // namespace

std::unique_ptr<FarmStore> OpenFarm(const FarmAddress& address, std::string password, CounterStore& table,
                                    FarmShared& shared, NoteWriter note) {
    FarmOptions options;
    options.address = address;
    options.password = std::move(password);
    std::random_device random;
    // Two random draws joined as decimal text, e.g. 123 and 45 give "12345".
    options.serverId = std::to_string(random()) + std::to_string(random());
    const std::string where = options.address.Text();
    char loaded[512];
    std::snprintf(loaded, sizeof loaded, texts::kFarmLoaded, where.c_str(),
                  options.password.empty() ? texts::kFarmNoPassword : texts::kFarmPasswordGiven,
                  static_cast<int>(options.batchPeriod));
    note(NoteLevel::Notice, loaded);
    // The lambda captures `note` and `where` by value, so it stays usable after OpenFarm returns;
    // any kind but Lost is reported as back.
    options.notes = [note, where](FarmNote kind, const std::string& detail) {
        if (kind == FarmNote::Lost) {
            note(NoteLevel::Warning, Format(texts::kFarmLost, where, detail));
        } else {
            note(NoteLevel::Notice, Format(texts::kFarmBack, where, detail));
        }
    };
    return std::make_unique<FarmStore>(table, std::move(options), shared.counters, shared.hints);
}

formats::Figures::Farm FarmFiguresOf(const FarmCounters& counters, Millis now) {
    const FarmFigures farm = ReadFarmFigures(counters, now);
    const auto figure = [](std::uint64_t count) { return static_cast<std::int64_t>(count); };
    return formats::Figures::Farm{farm.connected, figure(farm.failOpenSeconds), figure(farm.droppedCalls),
                                  figure(farm.sentCalls), figure(farm.batchMicros)};
}

}  // namespace defense::host

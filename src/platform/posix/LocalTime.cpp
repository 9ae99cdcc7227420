#include "platform/LocalTime.h"

#include <time.h>

namespace platform {

std::tm ToLocalTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

std::optional<std::time_t> FromLocalTime(std::tm& fields) {
    const std::time_t moment = std::mktime(&fields);
    if (moment == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return moment;
}

}  // namespace platform

#include "monitor/Rounding.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace monitor {

double RoundHalfEven(double value) {
    // Rounds in the default floating-point mode, which is to nearest with ties to even.
    return std::nearbyint(value);
}

double RoundHalfEven(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::nearbyint(value * scale) / scale;
}

std::optional<std::int32_t> ToInt32HalfEven(double value) {
    const double rounded = RoundHalfEven(value);
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
          rounded <= std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;  // also NaN
    }
    return static_cast<std::int32_t>(rounded);
}

std::string FormatOneDecimal(double value) {
    if (!std::isfinite(value)) {
        return "0.0";
    }
    // The 15 significant digits that the value stands for, then the half-away rounding on them,
    // so that 0.15 (stored as 0.1499...) shows "0.2" as a person reading "0.15" expects.
    char digits[40];
    std::snprintf(digits, sizeof digits, "%.14e", std::fabs(value));
    // digits: "d.dddddddddddddde±XX"
    std::string mantissa;
    mantissa += digits[0];
    mantissa.append(digits + 2, 14);
    const int exponent = std::atoi(digits + 17);
    // value = mantissa × 10^(exponent - 14); tenths = mantissa × 10^(exponent - 13).
    const int shift = exponent - 13;
    std::string tenths;
    if (shift >= 0) {
        tenths = mantissa + std::string(static_cast<std::size_t>(shift), '0');
    } else if (-shift > 15) {
        tenths = "0";
    } else {
        const std::size_t keep = static_cast<std::size_t>(15 + shift);
        tenths = keep == 0 ? std::string("0") : mantissa.substr(0, keep);
        if (mantissa[keep] >= '5') {
            // Add one to the decimal text.
            std::size_t i = tenths.size();
            while (i > 0 && tenths[i - 1] == '9') {
                tenths[--i] = '0';
            }
            if (i == 0) {
                tenths.insert(tenths.begin(), '1');
            } else {
                ++tenths[i - 1];
            }
        }
    }
    const std::size_t first = tenths.find_first_not_of('0');
    tenths = first == std::string::npos ? std::string("0") : tenths.substr(first);
    if (tenths.size() < 2) {
        tenths.insert(tenths.begin(), '0');
    }
    std::string text = tenths.substr(0, tenths.size() - 1) + "." + tenths.back();
    const bool zero = tenths.find_first_not_of('0') == std::string::npos;
    return value < 0 && !zero ? "-" + text : text;
}

std::string Decimal(std::int32_t value) {
    return std::to_string(value);
}

std::string Percent(std::int32_t value) {
    return Decimal(value) + " %";
}

}  // namespace monitor

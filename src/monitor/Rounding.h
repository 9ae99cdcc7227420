#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The monitor's number conversions: to integers with ties to even, and the one-decimal display
// that rounds half away from zero.
namespace monitor {

/// `value` rounded to the nearest integer, ties to even (2.5 gives 2, 3.5 gives 4).
double RoundHalfEven(double value);

/// `value` rounded to `decimals` places, ties to even on the scaled value.
double RoundHalfEven(double value, int decimals);

/// RoundHalfEven as a 32-bit integer; empty when the value does not fit (the conversion overflows).
std::optional<std::int32_t> ToInt32HalfEven(double value);

/// `value` with exactly one decimal and at least one integer digit, rounded half away from zero
/// on its 15 significant decimal digits ("6.25" gives "6.3"); never "-0.0".
std::string FormatOneDecimal(double value);

/// A 32-bit integer in plain decimal digits ("0", "17", "-1").
std::string Decimal(std::int32_t value);

/// Decimal followed by " %".
std::string Percent(std::int32_t value);

}  // namespace monitor

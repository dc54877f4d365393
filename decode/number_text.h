#pragma once

#include <string_view>

namespace Kovtel::NumberText {

/// A number read from the text, or the news that it lies beyond the range of a double.
struct Parsed
{
    double value = 0.0;
    bool outOfRange = false;
};

/// Reads the whole of a decimal number as the "C" locale writes it ("-12.5e-3"), rounded to
/// the nearest double. Out of range when it overflows, or underflows to zero.
Parsed ReadDecimal(std::string_view text);

/// Reads hexadecimal digits, without "0x", as a number rounded to the nearest double. Out
/// of range when it overflows.
Parsed ReadHexadecimal(std::string_view digits);

/// Writes a non-negative finite number in scientific form with `precision` digits after
/// the point and an exponent of at least two digits ("1.250e+03"), as the "C" locale does;
/// returns the end of what was written. The buffer holds precision + 10 characters.
char *WriteScientific(char *begin, char *end, double value, int precision);

} // namespace Kovtel::NumberText

// FormatNumber of any double: never a fault, "Overflow" for an infinity, and for a
// finite value a number that reads back as the value rounded to 15 significant digits,
// halves away from zero.

#include "decoding.h"
#include "fuzz_input.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Kovtel;

namespace {

std::string narrowed(std::u16string_view text)
{
    std::string out;
    for (const char16_t c : text) {
        if (c > 0x7F)
            Fuzz::fail("FormatNumber wrote a non-ASCII character: " + Fuzz::printable(text));
        out.push_back(char(c));
    }
    return out;
}

/// The digits of the exact decimal value of a double, from the first significant one.
std::string exactDigits(double magnitude)
{
    // 2^-1074 has 751 significant digits, the most any double needs.
    char buffer[800];
    std::snprintf(buffer, sizeof buffer, "%.780e", magnitude);
    std::string digits;
    for (const char *p = buffer; *p != 'e'; ++p) {
        if (*p != '.')
            digits.push_back(*p);
    }
    return digits;
}

/// The value rounded to 15 significant digits, halves away from zero. The C library rounds
/// on the exact value too but breaks ties to even, so an exact tie is rounded upwards
/// (the magnitude is positive) by switching the rounding mode, which printf honours.
double roundedTo15Digits(double value)
{
    const double magnitude = std::fabs(value);
    const std::string digits = exactDigits(magnitude);
    const bool tie
        = digits[15] == '5'
          && std::all_of(digits.begin() + 16, digits.end(), [](char c) { return c == '0'; });
    char rounded[40];
    if (tie)
        std::fesetround(FE_UPWARD);
    std::snprintf(rounded, sizeof rounded, "%.14e", magnitude);
    if (tie)
        std::fesetround(FE_TONEAREST);
    return std::copysign(std::strtod(rounded, nullptr), value);
}

int significantDigits(const std::string &number)
{
    std::string digits;
    for (const char c : number) {
        if (c == 'E')
            break;
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    }
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return 0;
    return int(digits.find_last_not_of('0') - first + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    double value = 0.0;
    std::memcpy(&value, data, std::min(size, sizeof value));

    const std::u16string withPoint = FormatNumber(value, u".");
    std::u16string withComma = FormatNumber(value, u",");
    std::replace(withComma.begin(), withComma.end(), u',', u'.');
    if (withComma != withPoint) {
        Fuzz::fail("the separators disagree: " + Fuzz::printable(withPoint) + " and "
                   + Fuzz::printable(FormatNumber(value, u",")));
    }

    if (std::isnan(value))
        return 0;
    if (std::isinf(value)) {
        if (withPoint != OverflowText)
            Fuzz::fail("an infinity shows as " + Fuzz::printable(withPoint));
        return 0;
    }

    char exact[40];
    std::snprintf(exact, sizeof exact, "%.17g", value);
    const std::string shown = narrowed(withPoint);
    if (significantDigits(shown) > 15)
        Fuzz::fail(std::string(exact) + " shows with more than 15 digits: " + shown);
    char *end = nullptr;
    const double readBack = std::strtod(shown.c_str(), &end);
    if (*end != '\0' || shown.empty())
        Fuzz::fail(std::string(exact) + " shows as " + shown + ", which is no number");
    const double expected = roundedTo15Digits(value);
    if (!(readBack == expected)) {
        char wanted[40];
        std::snprintf(wanted, sizeof wanted, "%.17g", expected);
        Fuzz::fail(std::string(exact) + " shows as " + shown + ", expected " + wanted);
    }
    return 0;
}

// Decimal numbers read with strtod and written with snprintf, both in the "C" locale
// whatever the program's own, for standard libraries whose <charconv> lacks double (libc++
// before LLVM 20 reads none; macOS before 13.3 writes none). The C library rounds
// correctly both ways, as <charconv> does. Hexadecimal digits are rounded here: not every
// C library reads them (Microsoft's older one does not). The only code of the core that
// calls the system directly.
#include "number_text.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <locale.h>
#elif defined(__APPLE__)
#include <xlocale.h>
#else
#include <locale.h>
#endif

namespace Kovtel::NumberText {

namespace {

#if defined(_WIN32)

_locale_t cLocale()
{
    static const _locale_t locale = _create_locale(LC_ALL, "C");
    return locale;
}

double cStrtod(const char *text)
{
    return _strtod_l(text, nullptr, cLocale());
}

int cScientific(char *buffer, std::size_t size, double value, int precision)
{
    return _snprintf_l(buffer, size, "%.*e", cLocale(), precision, value);
}

#else

/// Switches the calling thread, and only it, to the "C" locale while it lives.
class InCLocale
{
public:
    InCLocale()
        : m_previous(uselocale(cLocale()))
    {}
    ~InCLocale() { uselocale(m_previous); }
    InCLocale(const InCLocale &) = delete;
    InCLocale &operator=(const InCLocale &) = delete;

private:
    static locale_t cLocale()
    {
        static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        return locale;
    }

    locale_t m_previous;
};

double cStrtod(const char *text)
{
    const InCLocale c;
    return std::strtod(text, nullptr);
}

int cScientific(char *buffer, std::size_t size, double value, int precision)
{
    const InCLocale c;
    return std::snprintf(buffer, size, "%.*e", precision, value);
}

#endif

constexpr int hexValue(char digit)
{
    return digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
}

Parsed read(const std::string &text)
{
    Parsed parsed;
    errno = 0;
    const double value = cStrtod(text.c_str());
    // strtod also says ERANGE for a subnormal result, which is in range.
    if (errno == ERANGE && (std::isinf(value) || value == 0.0))
        parsed.outOfRange = true;
    else
        parsed.value = value;
    return parsed;
}

} // namespace

Parsed ReadDecimal(std::string_view text)
{
    return read(std::string(text));
}

Parsed ReadHexadecimal(std::string_view digits)
{
    digits.remove_prefix(std::min(digits.size(), digits.find_first_not_of('0')));
    // The first sixteen digits, and whether any digit after them is not zero.
    const std::size_t kept = std::min<std::size_t>(digits.size(), 16);
    std::uint64_t mantissa = 0;
    for (const char c : digits.substr(0, kept))
        mantissa = mantissa << 4 | std::uint64_t(hexValue(c));
    const bool sticky = digits.find_first_not_of('0', kept) != std::string_view::npos;
    long long exponent = 4 * (long long)(digits.size() - kept);

    // Rounded to the 53 bits of a double, half to even.
    int bits = 0;
    for (std::uint64_t m = mantissa; m != 0; m >>= 1)
        ++bits;
    if (bits > 53) {
        const int dropped = bits - 53;
        const std::uint64_t rest = mantissa & ((std::uint64_t(1) << dropped) - 1);
        const std::uint64_t half = std::uint64_t(1) << (dropped - 1);
        mantissa >>= dropped;
        exponent += dropped;
        if (rest > half || (rest == half && (sticky || (mantissa & 1) != 0)))
            ++mantissa;
    }
    constexpr long long BeyondAnyDouble = 2000;
    const double value = std::ldexp(double(mantissa), int(std::min(exponent, BeyondAnyDouble)));
    if (std::isinf(value))
        return {0.0, true};
    return {value, false};
}

char *WriteScientific(char *begin, char *end, double value, int precision)
{
    const int written = cScientific(begin, std::size_t(end - begin), value, precision);
    return written < 0 || written >= end - begin ? begin : begin + written;
}

} // namespace Kovtel::NumberText

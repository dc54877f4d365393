// Numbers read and written with <charconv>, which never looks at a locale.
#include "number_text.h"

#include <charconv>
#include <string>

namespace Kovtel::NumberText {

namespace {

// from_chars reads only a leading number and ignores any text after it. Unreadable text leaves 0
// with outOfRange false.
Parsed read(std::string_view text, std::chars_format format)
{
    Parsed parsed;
    const auto [end, error]
        = std::from_chars(text.data(), text.data() + text.size(), parsed.value, format);
    parsed.outOfRange = error == std::errc::result_out_of_range;
    return parsed;
}

} // namespace

Parsed ReadDecimal(std::string_view text)
{
    return read(text, std::chars_format::general);
}

Parsed ReadHexadecimal(std::string_view digits)
{
    // The hex format takes the digits with no "0x" before them.
    return read(digits, std::chars_format::hex);
}

char *WriteScientific(char *begin, char *end, double value, int precision)
{
    // When the buffer is too small, to_chars gives back `end`.
    return std::to_chars(begin, end, value, std::chars_format::scientific, precision).ptr;
}

} // namespace Kovtel::NumberText

#include "report_text.h"

#include <algorithm>
#include <array>

namespace Kovtel {

namespace {

/// Unicode of the Windows-1252 bytes 0x80 to 0x9F; 0 where the code page has a hole.
constexpr std::array<char16_t, 32> HighControlBlock{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

constexpr bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

/// The byte of one character, or '?' when the code page has none for it.
char windows1252Byte(char16_t c)
{
    // A line break inside a text would split the report's fixed lines.
    if (c == u'\r' || c == u'\n')
        return '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    const auto it = std::find(HighControlBlock.begin(), HighControlBlock.end(), c);
    if (it != HighControlBlock.end())
        return char(0x80 + (it - HighControlBlock.begin()));
    return '?';
}

constexpr std::string_view LineEnd = "\r\n";

/// Readings of four channels from `first` on, in pieces the way the summary rows hold them.
void appendSummaryRow(std::string &out, const PanelState &state, int first)
{
    for (int i = first; i < first + 4; ++i) {
        out += EncodeWindows1252(ChannelTable[std::size_t(i)].mnemonic);
        out += "  ";
        out += EncodeWindows1252(state.channels[std::size_t(i)].raw);
        if (i < first + 3)
            out += "    ";
    }
    out += LineEnd;
}

/// The description, the value on show and, for measured channels, the unit.
void appendValueLine(std::string &out, const PanelState &state, int i)
{
    const TelemetryChannel &channel = ChannelTable[std::size_t(i)];
    out += EncodeWindows1252(channel.description);
    out += "  ";
    out += EncodeWindows1252(state.channels[std::size_t(i)].display);
    if (channel.isNumeric()) {
        out += " ";
        out += EncodeWindows1252(channel.unit);
    }
    out += LineEnd;
}

} // namespace

std::string EncodeWindows1252(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A surrogate pair is one character, so it becomes one '?'.
        if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]))
            ++i;
        out.push_back(windows1252Byte(text[i]));
    }
    return out;
}

std::string ReportText(const PanelState &state)
{
    std::string out;
    out.append(80, '-');
    out += LineEnd;
    out += "Date: " + EncodeWindows1252(state.date) + "  Time: " + EncodeWindows1252(state.time);
    out += LineEnd;
    out += LineEnd;
    for (int first = 0; first < ChannelCount; first += 4)
        appendSummaryRow(out, state, first);
    out += LineEnd;
    out += LineEnd;
    for (int i = 0; i < ChannelCount; ++i) {
        if (i == 8)
            out += LineEnd;
        appendValueLine(out, state, i);
    }
    return out;
}

} // namespace Kovtel

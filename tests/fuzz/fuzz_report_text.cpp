// The report of a panel holding any texts, line breaks and surrogates included, in any code
// page: still 26 lines ending CR LF, and one byte for every character of every text but
// the direction marks the code page has no byte for.

#include "code_page_tables.h"
#include "fuzz_input.h"
#include "report_text.h"

#include <algorithm>
#include <array>
#include <string>

using namespace Kovtel;

namespace {

constexpr std::size_t Channels = std::size_t(ChannelCount);
constexpr int ReportLines = 26;

/// The upper halves, in the order of CodePages.
constexpr std::array<const std::array<char16_t, 128> *, CodePages.size()> UpperHalves{
    &CodePageTables::Windows874,  &CodePageTables::Windows1250, &CodePageTables::Windows1251,
    &CodePageTables::Windows1252, &CodePageTables::Windows1253, &CodePageTables::Windows1254,
    &CodePageTables::Windows1255, &CodePageTables::Windows1256, &CodePageTables::Windows1257,
    &CodePageTables::Windows1258,
};

/// What a character the code page lacks may become in a number, date or time.
constexpr std::string_view AsciiForms = "?0123456789.,- ";

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

bool isDirectionMark(char16_t c)
{
    return c == u'\u200E' || c == u'\u200F' || c == u'\u061C';
}

/// Checks the encoding of one text character by character: a pair of surrogates is a
/// single character, ASCII keeps its code, a line break becomes '?', a byte from 0x80 on
/// stands for that very character in the code page, a character the page holds gets its
/// byte and one it lacks gets '?' or an ASCII form, or nothing for a direction mark.
void checkEncoding(std::u16string_view text, std::size_t pageIndex)
{
    const std::array<char16_t, 128> &upper = *UpperHalves[pageIndex];
    const std::string bytes = EncodeForCodePage(text, CodePages[pageIndex]);
    const auto failure = [&](std::size_t i, const std::string &what) {
        Fuzz::fail("character " + std::to_string(i) + " of \"" + Fuzz::printable(text)
                   + "\" in code page " + std::to_string(unsigned(CodePages[pageIndex])) + ": "
                   + what);
    };
    std::size_t b = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool pair = isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1]);
        const bool held
            = !pair && c >= 0x80 && std::find(upper.begin(), upper.end(), c) != upper.end();
        if (!held && isDirectionMark(c))
            continue;
        if (pair)
            ++i;
        if (b >= bytes.size())
            failure(i, "too few bytes");
        const auto byte = static_cast<unsigned char>(bytes[b++]);
        const bool lineBreak = c == u'\r' || c == u'\n';
        if (lineBreak) {
            if (byte != '?')
                failure(i, "a line break became byte " + std::to_string(byte));
        } else if (c < 0x80 && !pair) {
            if (byte != c)
                failure(i, "ASCII became byte " + std::to_string(byte));
        } else if (byte >= 0x80) {
            if (pair || upper[byte - 0x80] != c)
                failure(i, "became byte " + std::to_string(byte) + ", another character");
        } else if (held || AsciiForms.find(char(byte)) == std::string_view::npos) {
            failure(i, "became byte " + std::to_string(byte));
        }
    }
    if (b != bytes.size())
        Fuzz::fail("too many bytes for \"" + Fuzz::printable(text) + "\"");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the code page; the rest are the raw readings, then the values
    // on show, then date and time.
    const std::size_t pageIndex = data[0] % CodePages.size();
    const CodePage page = CodePages[pageIndex];
    const std::vector<std::u16string> fields
        = Fuzz::fieldsOfInput(data + 1, size - 1, 2 * Channels + 2);
    PanelState state;
    for (std::size_t i = 0; i < Channels; ++i) {
        state.channels[i].raw = fields[i];
        state.channels[i].display = fields[Channels + i];
    }
    state.date = fields[2 * Channels];
    state.time = fields[2 * Channels + 1];
    for (const std::u16string &field : fields)
        checkEncoding(field, pageIndex);

    const std::string report = ReportText(state, page);
    int lines = 0;
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (report[i] == '\n')
            Fuzz::fail("LF without CR at byte " + std::to_string(i));
        if (report[i] != '\r')
            continue;
        if (i + 1 == report.size() || report[i + 1] != '\n')
            Fuzz::fail("CR without LF at byte " + std::to_string(i));
        ++lines;
        ++i;
    }
    if (lines != ReportLines || report.size() < 2 || report.substr(report.size() - 2) != "\r\n")
        Fuzz::fail(std::to_string(lines) + " line ends, or text after the last");

    const std::string dateLine = "\r\nDate: " + EncodeForCodePage(state.date, page)
                                 + "  Time: " + EncodeForCodePage(state.time, page) + "\r\n";
    if (report.compare(80, dateLine.size(), dateLine) != 0)
        Fuzz::fail("the second line is not the date and time");
    return 0;
}

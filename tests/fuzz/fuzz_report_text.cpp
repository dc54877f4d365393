// The report of a panel holding any texts, line breaks and surrogates included: still 26
// lines ending CR LF, and one byte for every character of every text.

#include "fuzz_input.h"
#include "report_text.h"

#include <string>

using namespace Kovtel;

namespace {

constexpr std::size_t Channels = std::size_t(ChannelCount);
constexpr int ReportLines = 26;

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

/// Checks the encoding of one text character by character: a pair of surrogates is a
/// single character, ASCII and Latin-1 keep their code, a line break becomes '?'.
void checkEncoding(std::u16string_view text)
{
    const std::string bytes = EncodeWindows1252(text);
    std::size_t b = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++b) {
        if (b >= bytes.size())
            Fuzz::fail("too few bytes for \"" + Fuzz::printable(text) + "\"");
        const char16_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1]))
            ++i;
        const bool lineBreak = c == u'\r' || c == u'\n';
        const bool kept = !lineBreak && (c < 0x80 || (c >= 0xA0 && c <= 0xFF));
        const auto byte = char16_t(static_cast<unsigned char>(bytes[b]));
        if ((kept && byte != c) || (lineBreak && byte != u'?'))
            Fuzz::fail("character " + std::to_string(i) + " of \"" + Fuzz::printable(text)
                       + "\" became byte " + std::to_string(unsigned(byte)));
    }
    if (b != bytes.size())
        Fuzz::fail("too many bytes for \"" + Fuzz::printable(text) + "\"");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Raw readings, then values on show, then date and time.
    const std::vector<std::u16string> fields = Fuzz::fieldsOfInput(data, size, 2 * Channels + 2);
    PanelState state;
    for (std::size_t i = 0; i < Channels; ++i) {
        state.channels[i].raw = fields[i];
        state.channels[i].display = fields[Channels + i];
    }
    state.date = fields[2 * Channels];
    state.time = fields[2 * Channels + 1];
    for (const std::u16string &field : fields)
        checkEncoding(field);

    const std::string report = ReportText(state);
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

    const std::string dateLine = "\r\nDate: " + EncodeWindows1252(state.date)
                                 + "  Time: " + EncodeWindows1252(state.time) + "\r\n";
    if (report.compare(80, dateLine.size(), dateLine) != 0)
        Fuzz::fail("the second line is not the date and time");
    return 0;
}

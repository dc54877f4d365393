#include "report_text.h"

#include "code_page_tables.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace Kovtel {

namespace {

using UpperHalf = std::array<char16_t, 128>;

/// Scripts whose letters have a code page of their own, whatever the language.
constexpr std::array<std::pair<std::string_view, CodePage>, 5> ScriptPages{{
    {"Arab", CodePage::Windows1256},
    {"Cyrl", CodePage::Windows1251},
    {"Grek", CodePage::Windows1253},
    {"Hebr", CodePage::Windows1255},
    {"Thai", CodePage::Windows874},
}};

/// Languages usually written in one of those scripts, for a locale that names no script.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> UsualScripts{{
    {"ar", "Arab"},  {"ba", "Cyrl"},  {"be", "Cyrl"}, {"bg", "Cyrl"},  {"ce", "Cyrl"},
    {"ckb", "Arab"}, {"cv", "Cyrl"},  {"el", "Grek"}, {"fa", "Arab"},  {"he", "Hebr"},
    {"kk", "Cyrl"},  {"ks", "Arab"},  {"ky", "Cyrl"}, {"lrc", "Arab"}, {"mk", "Cyrl"},
    {"mn", "Cyrl"},  {"mzn", "Arab"}, {"os", "Cyrl"}, {"ps", "Arab"},  {"ru", "Cyrl"},
    {"sah", "Cyrl"}, {"sd", "Arab"},  {"sr", "Cyrl"}, {"tg", "Cyrl"},  {"th", "Thai"},
    {"tt", "Cyrl"},  {"ug", "Arab"},  {"uk", "Cyrl"}, {"ur", "Arab"},
}};

/// Languages written in Latin letters that Windows-1252 lacks.
constexpr std::array<std::pair<std::string_view, CodePage>, 18> LatinPages{{
    {"az", CodePage::Windows1254},
    {"bs", CodePage::Windows1250},
    {"cs", CodePage::Windows1250},
    {"et", CodePage::Windows1257},
    {"hr", CodePage::Windows1250},
    {"hu", CodePage::Windows1250},
    {"lt", CodePage::Windows1257},
    {"lv", CodePage::Windows1257},
    {"pl", CodePage::Windows1250},
    {"ro", CodePage::Windows1250},
    {"sk", CodePage::Windows1250},
    {"sl", CodePage::Windows1250},
    {"sq", CodePage::Windows1250},
    {"sr", CodePage::Windows1250},
    {"tk", CodePage::Windows1250},
    {"tr", CodePage::Windows1254},
    {"uz", CodePage::Windows1254},
    {"vi", CodePage::Windows1258},
}};

template<typename Value, std::size_t Size>
std::optional<Value> lookUp(const std::array<std::pair<std::string_view, Value>, Size> &table,
                            std::string_view key)
{
    for (const auto &[name, value] : table) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

constexpr bool isHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

constexpr bool isLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

/// The value of a decimal digit of any script, or -1 for anything else.
int decimalDigitValue(char32_t c)
{
    const auto &zeros = CodePageTables::DecimalDigitZeros;
    const auto next = std::upper_bound(zeros.begin(), zeros.end(), c);
    if (next == zeros.begin())
        return -1;
    const char32_t offset = c - *std::prev(next);
    return offset < 10 ? int(offset) : -1;
}

/// The ASCII a date, time or value keeps of a character its code page lacks, or 0.
char asciiForm(char32_t c)
{
    if (const int digit = decimalDigitValue(c); digit >= 0)
        return char('0' + digit);
    switch (c) {
    case U'\u066B': // Arabic decimal separator
        return '.';
    case U'\u066C': // Arabic thousands separator
    case U'\u060C': // Arabic comma
        return ',';
    case U'\u2212': // minus sign
        return '-';
    case U'\u00A0': // no-break space
    case U'\u2007': // figure space
    case U'\u2009': // thin space
    case U'\u202F': // narrow no-break space
        return ' ';
    default:
        return 0;
    }
}

/// Marks that only steer the direction of the text around them: nothing is lost without them.
constexpr bool isDirectionMark(char32_t c)
{
    return c == U'\u200E' || c == U'\u200F' || c == U'\u061C';
}

/// Appends the byte of one character: its own, an ASCII form, nothing or '?'.
void appendCharacter(std::string &out, char32_t c, const UpperHalf &upper)
{
    // A line break inside a text would split the report's fixed lines.
    if (c == U'\r' || c == U'\n') {
        out.push_back('?');
        return;
    }
    if (c < 0x80) {
        out.push_back(char(c));
        return;
    }
    // Undefined bytes are 0 in the table and so never match a character from 0x80 on.
    const auto it = std::find(upper.begin(), upper.end(), c);
    if (it != upper.end()) {
        out.push_back(char(0x80 + (it - upper.begin())));
        return;
    }
    if (const char ascii = asciiForm(c))
        out.push_back(ascii);
    else if (!isDirectionMark(c))
        out.push_back('?');
}

constexpr std::string_view LineEnd = "\r\n";

/// Readings of four channels from `first` on, in pieces the way the summary rows hold them.
void appendSummaryRow(std::string &out, const PanelState &state, int first, CodePage page)
{
    for (int i = first; i < first + 4; ++i) {
        out += EncodeForCodePage(ChannelTable[std::size_t(i)].mnemonic, page);
        out += "  ";
        out += EncodeForCodePage(state.channels[std::size_t(i)].raw, page);
        if (i < first + 3)
            out += "    ";
    }
    out += LineEnd;
}

/// The description, the value on show and, for measured channels, the unit.
void appendValueLine(std::string &out, const PanelState &state, int i, CodePage page)
{
    const TelemetryChannel &channel = ChannelTable[std::size_t(i)];
    out += EncodeForCodePage(channel.description, page);
    out += "  ";
    out += EncodeForCodePage(state.channels[std::size_t(i)].display, page);
    if (channel.isNumeric()) {
        out += " ";
        out += EncodeForCodePage(channel.unit, page);
    }
    out += LineEnd;
}

} // namespace

const std::array<char16_t, 128> &UpperHalfOf(CodePage page)
{
    switch (page) {
    case CodePage::Windows874:
        return CodePageTables::Windows874;
    case CodePage::Windows1250:
        return CodePageTables::Windows1250;
    case CodePage::Windows1251:
        return CodePageTables::Windows1251;
    case CodePage::Windows1252:
        return CodePageTables::Windows1252;
    case CodePage::Windows1253:
        return CodePageTables::Windows1253;
    case CodePage::Windows1254:
        return CodePageTables::Windows1254;
    case CodePage::Windows1255:
        return CodePageTables::Windows1255;
    case CodePage::Windows1256:
        return CodePageTables::Windows1256;
    case CodePage::Windows1257:
        return CodePageTables::Windows1257;
    case CodePage::Windows1258:
        return CodePageTables::Windows1258;
    }
    return CodePageTables::Windows1252;
}

std::optional<CodePage> CodePageNumbered(unsigned number)
{
    for (const CodePage page : CodePages) {
        if (unsigned(page) == number)
            return page;
    }
    return std::nullopt;
}

CodePage CodePageOfLanguage(std::string_view language, std::string_view script)
{
    if (script.empty())
        script = lookUp(UsualScripts, language).value_or("Latn");
    if (const std::optional<CodePage> page = lookUp(ScriptPages, script))
        return *page;
    // Han, Devanagari and the other scripts have no single-byte code page.
    if (script != "Latn")
        return CodePage::Windows1252;
    return lookUp(LatinPages, language).value_or(CodePage::Windows1252);
}

std::string EncodeForCodePage(std::u16string_view text, CodePage page)
{
    const UpperHalf &upper = UpperHalfOf(page);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A surrogate pair is one character, so it becomes one byte.
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendCharacter(out, c, upper);
    }
    return out;
}

std::string ReportText(const PanelState &state, CodePage page)
{
    std::string out;
    out.append(80, '-');
    out += LineEnd;
    out += "Date: " + EncodeForCodePage(state.date, page)
           + "  Time: " + EncodeForCodePage(state.time, page);
    out += LineEnd;
    out += LineEnd;
    for (int first = 0; first < ChannelCount; first += 4)
        appendSummaryRow(out, state, first, page);
    out += LineEnd;
    out += LineEnd;
    for (int i = 0; i < ChannelCount; ++i) {
        if (i == 8)
            out += LineEnd;
        appendValueLine(out, state, i, page);
    }
    return out;
}

} // namespace Kovtel

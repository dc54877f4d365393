#pragma once

#include "decoding.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace Kovtel {

/// The report's bare file name, so it lands in the working directory.
inline constexpr char ReportFileName[] = "kovtel_telem.txt";

/// The Windows single-byte (ANSI) code pages a report can be written in, by their numbers.
enum class CodePage : unsigned short {
    Windows874 = 874,   // Thai
    Windows1250 = 1250, // Central European
    Windows1251 = 1251, // Cyrillic
    Windows1252 = 1252, // Western
    Windows1253 = 1253, // Greek
    Windows1254 = 1254, // Turkish
    Windows1255 = 1255, // Hebrew
    Windows1256 = 1256, // Arabic
    Windows1257 = 1257, // Baltic
    Windows1258 = 1258, // Vietnamese
};

/// Every supported code page, for whatever must cover them all.
inline constexpr std::array<CodePage, 10> CodePages{
    CodePage::Windows874,  CodePage::Windows1250, CodePage::Windows1251, CodePage::Windows1252,
    CodePage::Windows1253, CodePage::Windows1254, CodePage::Windows1255, CodePage::Windows1256,
    CodePage::Windows1257, CodePage::Windows1258,
};

/// The code page of a Windows code page number, or none when it is not a supported one.
std::optional<CodePage> CodePageNumbered(unsigned number);

/// The ANSI code page Windows gives a locale, from its ISO 639 language code ("sr") and
/// ISO 15924 script code ("Latn", or empty for the language's usual script); Windows-1252
/// for a locale without a single-byte code page of its own.
CodePage CodePageOfLanguage(std::string_view language, std::string_view script);

/// The characters of a code page's bytes 0x80 to 0xFF; 0 for a byte the page leaves out.
const std::array<char16_t, 128> &UpperHalfOf(CodePage page);

/// A text in a code page, one byte a character and "?" for what the page cannot hold.
/// Digits, decimal and thousands separators, minus signs and spaces the page lacks are
/// written in ASCII and direction marks it lacks are left out, so numbers stay readable.
std::string EncodeForCodePage(std::u16string_view text, CodePage page);

/// The 26 lines of the snapshot report, encoded and ending in CR LF.
std::string ReportText(const PanelState &state, CodePage page);

} // namespace Kovtel

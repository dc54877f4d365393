/*
 * Checks the report text against committed golden files, then pins down the single-byte encoder
 * and the mapping from language, script or number to a Windows page. Panels are built as the
 * window builds them: raw text is set on a channel and DecodeAll runs after each change, so a
 * channel typed and then cleared tests how an emptied entry is decoded. Each golden case compares
 * the ReportText bytes for one panel and page with a fixture read by readFixture. Property tests
 * then check line endings and the degree sign in every page of CodePages, and table-driven suites
 * cover EncodeForCodePage, CodePageOfLanguage and CodePageNumbered.
 */
#include "fixture.h"
#include "report_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kovtel;

namespace {

/// A panel as the window has it at start-up, with a fixed date and time.
PanelState startupPanel()
{
    PanelState state;
    state.date = u"12.12.2026";
    state.time = u"22:28:54";
    return state;
}

/// Types a reading into one entry, the way the window decodes after every change.
void type(PanelState &state, int channel, std::u16string text,
          std::u16string_view decimalSeparator = u".")
{
    // The raw text is set first and DecodeAll then runs on the whole state, as the window does
    // after an edit; the separator given applies to that run.
    state.channels[std::size_t(channel)].raw = std::move(text);
    DecodeAll(state, decimalSeparator);
}

// Names each instance after the case's name field, so that field must be a valid gtest name of
// letters, digits and underscores.
template<typename Case>
std::string caseName(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

// One snapshot: a panel, the page to encode it in, and the fixture file whose bytes it must equal.
struct GoldenCase
{
    const char *name;
    PanelState state;
    CodePage page;
    const char *fixture;
};

// Lets gtest print a failing case by its name instead of dumping the struct's raw bytes.
void PrintTo(const GoldenCase &c, std::ostream *os)
{
    *os << c.name;
}

// A function because each panel takes several calls to build; ValuesIn evaluates it once, when the
// suite is registered.
std::vector<GoldenCase> goldenCases()
{
    std::vector<GoldenCase> cases;
    const CodePage western = CodePage::Windows1252;
    cases.push_back({"startup", startupPanel(), western, "startup.txt"});

    PanelState example = startupPanel();
    // Only the first four channels get readings; every other channel keeps what a new PanelState
    // holds.
    for (auto [channel, text] : {std::pair{0, u"135"}, {1, u"123"}, {2, u"100"}, {3, u"50"}})
        type(example, channel, text);
    cases.push_back({"example", example, western, "example.txt"});

    // Channels 0 and 12 are filled and emptied again, so the fixture records how an entry that
    // went back to empty is written; only channel 1 ends with a reading.
    PanelState emptied = startupPanel();
    type(emptied, 0, u"135");
    type(emptied, 0, u"");
    type(emptied, 12, u"OK");
    type(emptied, 12, u"");
    type(emptied, 1, u"7");
    cases.push_back({"emptied", emptied, western, "emptied.txt"});

    // Date and time are assigned directly, with no typing, because they are not channels and go
    // through no decoding.
    PanelState edited = startupPanel();
    edited.date = u"13.12.2026";
    edited.time = u"01:02:03";
    cases.push_back({"editedDateTime", edited, western, "edited-date-time.txt"});

    PanelState foreign = startupPanel();
    // A mix of characters that the western page has and lacks, including one beyond sixteen bits
    // that takes a surrogate pair, so the fixture shows how each is written.
    type(foreign, 13, u"\u0416\u20AC\u00B0 x\U0001F600");
    cases.push_back({"outsideCodePage", foreign, western, "outside-code-page.txt"});

    // A Russian system: comma decimals, Cyrillic housekeeping text.
    PanelState russian;
    russian.date = u"13.12.2026";
    russian.time = u"1:31:45";
    // Typed with a comma separator, so readings are decoded as on a comma-decimal system before
    // being encoded in page 1251.
    for (auto [channel, text] :
         {std::pair{0, u"135"}, {7, u"97"}, {12, u"Норма"}, {13, u"Сбой №3"}})
        type(russian, channel, text, u",");
    cases.push_back({"russian", russian, CodePage::Windows1251, "russian-1251.txt"});

    // A Persian system: Persian digits in the date and time, the Arabic decimal separator.
    PanelState persian;
    // Date and time hold Persian digits; the fixture shows what page 1256 makes of them.
    persian.date = u"۲۰۲۶/۱۲/۱۳";
    persian.time = u"۱:۳۱:۴۵";
    for (auto [channel, text] : {std::pair{0, u"135"}, {7, u"97"}, {12, u"خوب"}, {13, u"کد ۴۲"}})
        type(persian, channel, text, u"\u066B");
    cases.push_back({"persian", persian, CodePage::Windows1256, "persian-1256.txt"});

    // A Thai system: Thai digits are kept, the degree sign is not in the code page.
    PanelState thai;
    thai.date = u"13/12/26";
    thai.time = u"1:31:45";
    // No separator is passed here, so the default "." applies.
    type(thai, 0, u"135");
    type(thai, 12, u"ปกติ ๑๒");
    cases.push_back({"thai", thai, CodePage::Windows874, "thai-874.txt"});
    return cases;
}

class ReportTextTest : public testing::TestWithParam<GoldenCase>
{
};

TEST_P(ReportTextTest, MatchesTheGoldenFileByteForByte)
{
    // Whole strings are compared, so one changed byte anywhere fails the case.
    EXPECT_EQ(ReportText(GetParam().state, GetParam().page), readFixture(GetParam().fixture));
}

INSTANTIATE_TEST_SUITE_P(Snapshots, ReportTextTest, testing::ValuesIn(goldenCases()),
                         caseName<GoldenCase>);

TEST(ReportText, HasTwentySixLinesEachEndingInCrLfInEveryCodePage)
{
    // The CR LF in the date and the bare LF in channel 12 must not add lines: the text must still
    // hold exactly 26 LFs, each after a CR, and end in CR LF.
    PanelState state = startupPanel();
    state.date = u"a\r\nb";
    type(state, 12, u"x\ny");
    for (const CodePage page : CodePages) {
        SCOPED_TRACE(unsigned(page));
        const std::string text = ReportText(state, page);
        std::size_t lines = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                // Guards the read of text[i - 1] below: an LF at position 0 has nothing before it.
                ASSERT_GT(i, 0u);
                EXPECT_EQ(text[i - 1], '\r');
                ++lines;
            }
        }
        EXPECT_EQ(lines, 26u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
}

TEST(ReportText, DegreeSignIsTheSingleByteB0WhereTheCodePageHasOne)
{
    for (const CodePage page : CodePages) {
        SCOPED_TRACE(unsigned(page));
        const std::string text = ReportText(startupPanel(), page);
        // In Windows-874 the byte 0xB0 is a Thai letter, not a degree sign.
        const bool hasDegree = page != CodePage::Windows874;
        // The literal is split after \xB0 because C is a hex digit and would otherwise extend the
        // escape into a different value.
        EXPECT_NE(text.find(hasDegree ? "0 \xB0"
                                        "C\r\n"
                                      : "0 ?C\r\n"),
                  std::string::npos);
        // A two-byte UTF-8 degree sign in the output would mean that text reached the report
        // unencoded; in 874 no 0xB0 byte may appear at all.
        EXPECT_EQ(text.find(hasDegree ? "\xC2\xB0" : "\xB0"), std::string::npos);
    }
}

struct EncodingCase
{
    const char *name;
    CodePage page;
    std::u16string text;
    std::string bytes;
};

void PrintTo(const EncodingCase &c, std::ostream *os)
{
    *os << c.name;
}

class EncodeForCodePageTest : public testing::TestWithParam<EncodingCase>
{
};

// Each row gives one UTF-16 string and the exact bytes expected; a character the page lacks
// becomes a single "?", however many code units it has.
TEST_P(EncodeForCodePageTest, WritesTheBytesOfTheCodePage)
{
    EXPECT_EQ(EncodeForCodePage(GetParam().text, GetParam().page), GetParam().bytes);
}

// Short names for the pages keep the table readable; each enumerator's number is its Windows page
// number, as the CodePageNumbered test checks.
constexpr CodePage Thai = CodePage::Windows874;
constexpr CodePage CentralEuropean = CodePage::Windows1250;
constexpr CodePage Cyrillic = CodePage::Windows1251;
constexpr CodePage Western = CodePage::Windows1252;
constexpr CodePage Greek = CodePage::Windows1253;
constexpr CodePage Turkish = CodePage::Windows1254;
constexpr CodePage Hebrew = CodePage::Windows1255;
constexpr CodePage Arabic = CodePage::Windows1256;
constexpr CodePage Baltic = CodePage::Windows1257;
constexpr CodePage Vietnamese = CodePage::Windows1258;

// Rows cover plain ASCII and the letters of each page; holes that become "?"; digits of other
// scripts and the Arabic separators turned into ASCII; narrow spaces turned into ordinary ones;
// direction marks kept where the page has them and dropped where it does not; a surrogate pair as
// one character and a lone surrogate as one "?"; and line breaks not passed through.
INSTANTIATE_TEST_SUITE_P(
    Characters, EncodeForCodePageTest,
    testing::Values(
        EncodingCase{"ascii", Western, u"UBS 13.5", "UBS 13.5"},
        EncodingCase{"latin1", Western, u"\u00B0\u00E4\u00FF", "\xB0\xE4\xFF"},
        EncodingCase{"euroAndQuotes", Western, u"\u20AC\u201C\u201D\u0178", "\x80\x93\x94\x9F"},
        EncodingCase{"holeInWestern", Western, u"\u0081\u008D", "??"},
        EncodingCase{"cyrillicInWestern", Western, u"\u041A\u041E", "??"},
        EncodingCase{"cyrillic", Cyrillic, u"КОЖё°", "\xCA\xCE\xC6\xB8\xB0"},
        EncodingCase{"euroInCyrillic", Cyrillic, u"€", "\x88"},
        EncodingCase{"polish", CentralEuropean, u"ŁóźĘ", "\xA3\xF3\x9F\xCA"},
        EncodingCase{"greek", Greek, u"Ωαβ°", "\xD9\xE1\xE2\xB0"},
        EncodingCase{"latin1HoleInGreek", Greek, u"\u00AA", "?"},
        EncodingCase{"turkish", Turkish, u"ğİşı", "\xF0\xDD\xFE\xFD"},
        EncodingCase{"hebrew", Hebrew, u"שלום₪", "\xF9\xEC\xE5\xED\xA4"},
        EncodingCase{"arabicAndPersianLetters", Arabic, u"سلام،پگ", "\xD3\xE1\xC7\xE3\xA1\x81\x90"},
        EncodingCase{"arabicIndicDigits", Arabic, u"٠١٢٣٤٥٦٧٨٩", "0123456789"},
        EncodingCase{"persianNumber", Arabic, u"۱٬۲۳۴٫۵", "1,234.5"},
        EncodingCase{"directionMarksKept", Arabic, u"\u200F١٣\u200F/\u200E-",
                     "\xFE"
                     "13\xFE/\xFD-"},
        EncodingCase{"arabicLetterMarkDropped", Arabic, u"\u061C-\u0663", "-3"},
        EncodingCase{"directionMarksDropped", Western, u"\u200E\u2212\u200F3", "-3"},
        EncodingCase{"arabicCommaInWestern", Western, u"٣،٤", "3,4"},
        EncodingCase{"narrowSpaces", Cyrillic, u"1\u202F234\u2009\u2007\u00A0V", "1 234  \xA0V"},
        EncodingCase{"devanagariAndBengaliDigits", Western, u"२०२६ ১৩", "2026 13"},
        EncodingCase{"baltic", Baltic, u"ĀūŠļ", "\xC2\xFB\xD0\xEF"},
        EncodingCase{"latin1HoleInBaltic", Baltic, u"\u00A1", "?"},
        EncodingCase{"vietnamese", Vietnamese, u"ĂĐơư₫\u0300", "\xC3\xD0\xF5\xFD\xFE\xCC"},
        EncodingCase{"precomposedVietnamese", Vietnamese, u"ệ", "?"},
        EncodingCase{"thai", Thai, u"ก๐๙฿€", "\xA1\xF0\xF9\xDF\x80"},
        EncodingCase{"thaiDigitsInWestern", Western, u"๑๒:๓๔", "12:34"},
        EncodingCase{"noDegreeInThai", Thai, u"°C", "?C"},
        EncodingCase{"surrogatePairIsOneCharacter", Cyrillic, u"a\U0001F600b", "a?b"},
        EncodingCase{"digitBeyondSixteenBits", Western, u"\U0001D7CF\U0001D7D0", "12"},
        EncodingCase{"loneSurrogate", Western, std::u16string(1, char16_t(0xD800)) + u"z", "?z"},
        EncodingCase{"lineBreaks", Arabic, u"1\r\n2", "1??2"}),
    caseName<EncodingCase>);

// An empty script stands for a locale that names none, as a bare language tag does.
struct LanguageCase
{
    const char *name;
    std::string_view language;
    std::string_view script;
    CodePage page;
};

void PrintTo(const LanguageCase &c, std::ostream *os)
{
    *os << c.name;
}

class CodePageOfLanguageTest : public testing::TestWithParam<LanguageCase>
{
};

TEST_P(CodePageOfLanguageTest, IsTheWindowsAnsiCodePage)
{
    // Compared as numbers, so a failure prints the page number rather than the enum's bytes.
    EXPECT_EQ(unsigned(CodePageOfLanguage(GetParam().language, GetParam().script)),
              unsigned(GetParam().page));
}

// The script decides for languages written in more than one: Latin Serbian and Bosnian give
// Central European, Latin Azerbaijani and Uzbek give Turkish, and Serbian with no script gives
// Cyrillic. Languages with no single-byte page, unknown codes and "C" all give Western.
INSTANTIATE_TEST_SUITE_P(
    Locales, CodePageOfLanguageTest,
    testing::Values(LanguageCase{"russian", "ru", "Cyrl", Cyrillic},
                    LanguageCase{"russianNoScript", "ru", "", Cyrillic},
                    LanguageCase{"ukrainian", "uk", "Cyrl", Cyrillic},
                    LanguageCase{"kazakh", "kk", "", Cyrillic},
                    LanguageCase{"serbianLatin", "sr", "Latn", CentralEuropean},
                    LanguageCase{"serbianCyrillic", "sr", "Cyrl", Cyrillic},
                    LanguageCase{"serbianNoScript", "sr", "", Cyrillic},
                    LanguageCase{"bosnianLatin", "bs", "Latn", CentralEuropean},
                    LanguageCase{"bosnianCyrillic", "bs", "Cyrl", Cyrillic},
                    LanguageCase{"polish", "pl", "Latn", CentralEuropean},
                    LanguageCase{"croatianNoScript", "hr", "", CentralEuropean},
                    LanguageCase{"turkish", "tr", "Latn", Turkish},
                    LanguageCase{"azerbaijaniLatin", "az", "Latn", Turkish},
                    LanguageCase{"azerbaijaniCyrillic", "az", "Cyrl", Cyrillic},
                    LanguageCase{"uzbekLatin", "uz", "Latn", Turkish},
                    LanguageCase{"uzbekCyrillic", "uz", "Cyrl", Cyrillic},
                    LanguageCase{"uzbekArabic", "uz", "Arab", Arabic},
                    LanguageCase{"greek", "el", "Grek", Greek},
                    LanguageCase{"hebrewNoScript", "he", "", Hebrew},
                    LanguageCase{"persian", "fa", "Arab", Arabic},
                    LanguageCase{"urduNoScript", "ur", "", Arabic},
                    LanguageCase{"lithuanian", "lt", "Latn", Baltic},
                    LanguageCase{"latvianNoScript", "lv", "", Baltic},
                    LanguageCase{"vietnamese", "vi", "Latn", Vietnamese},
                    LanguageCase{"thai", "th", "Thai", Thai},
                    LanguageCase{"english", "en", "Latn", Western},
                    LanguageCase{"japanese", "ja", "Jpan", Western},
                    LanguageCase{"chineseNoScript", "zh", "", Western},
                    LanguageCase{"korean", "ko", "Kore", Western},
                    LanguageCase{"hindi", "hi", "Deva", Western},
                    LanguageCase{"mongolianScript", "mn", "Mong", Western},
                    LanguageCase{"unknownLanguage", "xx", "", Western},
                    LanguageCase{"cLocale", "C", "", Western}),
    caseName<LanguageCase>);

// The ten single-byte pages round-trip through their numbers; any other number gives no value
// rather than the nearest page.
TEST(CodePageNumbered, KnowsOnlyTheSingleByteAnsiPages)
{
    for (const unsigned number :
         {874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u}) {
        const std::optional<CodePage> page = CodePageNumbered(number);
        ASSERT_TRUE(page.has_value()) << number;
        EXPECT_EQ(unsigned(*page), number);
    }
    // UTF-8, Japanese, Chinese, none and a number just past the range.
    for (const unsigned number : {65001u, 932u, 936u, 0u, 1259u, 437u})
        EXPECT_FALSE(CodePageNumbered(number).has_value()) << number;
}

} // namespace

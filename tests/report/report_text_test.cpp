#include "report_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace Kovtel;

namespace {

std::string readFixture(const std::string &name)
{
    std::ifstream in(std::string(REPORT_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A panel as the window has it at start-up, with a fixed date and time.
PanelState startupPanel()
{
    PanelState state;
    state.date = u"12.12.2026";
    state.time = u"22:28:54";
    return state;
}

/// Types a reading into one entry, the way the window decodes after every change.
void type(PanelState &state, int channel, std::u16string text)
{
    state.channels[std::size_t(channel)].raw = std::move(text);
    DecodeAll(state);
}

struct GoldenCase
{
    const char *name;
    PanelState state;
    const char *fixture;
};

void PrintTo(const GoldenCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<GoldenCase> goldenCases()
{
    std::vector<GoldenCase> cases;
    cases.push_back({"startup", startupPanel(), "startup.txt"});

    PanelState example = startupPanel();
    for (auto [channel, text] : {std::pair{0, u"135"}, {1, u"123"}, {2, u"100"}, {3, u"50"}})
        type(example, channel, text);
    cases.push_back({"example", example, "example.txt"});

    PanelState emptied = startupPanel();
    type(emptied, 0, u"135");
    type(emptied, 0, u"");
    type(emptied, 12, u"OK");
    type(emptied, 12, u"");
    type(emptied, 1, u"7");
    cases.push_back({"emptied", emptied, "emptied.txt"});

    PanelState edited = startupPanel();
    edited.date = u"13.12.2026";
    edited.time = u"01:02:03";
    cases.push_back({"editedDateTime", edited, "edited-date-time.txt"});

    PanelState foreign = startupPanel();
    type(foreign, 13, u"\u0416\u20AC\u00B0 x\U0001F600");
    cases.push_back({"outsideCodePage", foreign, "outside-code-page.txt"});
    return cases;
}

class ReportTextTest : public testing::TestWithParam<GoldenCase>
{
};

TEST_P(ReportTextTest, MatchesTheGoldenFileByteForByte)
{
    EXPECT_EQ(ReportText(GetParam().state), readFixture(GetParam().fixture));
}

INSTANTIATE_TEST_SUITE_P(Snapshots, ReportTextTest, testing::ValuesIn(goldenCases()),
                         [](const testing::TestParamInfo<GoldenCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(ReportText, HasTwentySixLinesEachEndingInCrLf)
{
    PanelState state = startupPanel();
    state.date = u"a\r\nb";
    type(state, 12, u"x\ny");
    const std::string text = ReportText(state);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(text[i - 1], '\r');
            ++lines;
        }
    }
    EXPECT_EQ(lines, 26u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(ReportText, DegreeSignIsTheSingleByteB0)
{
    const std::string text = ReportText(startupPanel());
    EXPECT_NE(text.find("0 \xB0"
                        "C\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("\xC2\xB0"), std::string::npos);
}

struct EncodingCase
{
    const char *name;
    std::u16string text;
    std::string bytes;
};

void PrintTo(const EncodingCase &c, std::ostream *os)
{
    *os << c.name;
}

class EncodeWindows1252Test : public testing::TestWithParam<EncodingCase>
{
};

TEST_P(EncodeWindows1252Test, WritesOneByteACharacter)
{
    EXPECT_EQ(EncodeWindows1252(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, EncodeWindows1252Test,
    testing::Values(EncodingCase{"ascii", u"UBS 13.5", "UBS 13.5"},
                    EncodingCase{"latin1", u"\u00B0\u00E4\u00FF", "\xB0\xE4\xFF"},
                    EncodingCase{"euroAndQuotes", u"\u20AC\u201C\u201D\u0178", "\x80\x93\x94\x9F"},
                    EncodingCase{"holeInCodePage", u"\u0081\u008D", "??"},
                    EncodingCase{"cyrillic", u"\u041A\u041E", "??"},
                    EncodingCase{"surrogatePairIsOneCharacter", u"a\U0001F600b", "a?b"},
                    EncodingCase{"loneSurrogate", std::u16string(1, char16_t(0xD800)) + u"z", "?z"},
                    EncodingCase{"lineBreaks", u"1\r\n2", "1??2"}),
    [](const testing::TestParamInfo<EncodingCase> &info) { return std::string(info.param.name); });

} // namespace

/*
 * Checks the three steps that turn typed channel entries into shown values. ValueOfText reads the
 * leading number of UTF-16 text. It skips blanks, tabs and line feeds even inside the number, and
 * takes a sign, a point, an exponent, or an &H or &O prefix. It stops at the first character that
 * cannot continue the number and gives the nearest double, or infinity past the largest.
 * FormatNumber writes a double with fifteen significant digits and the given decimal separator, or
 * Overflow. DecodeAll runs over a PanelState: it reads, scales and range-judges each numeric
 * channel's raw text, and copies housekeeping channels unchanged.
 */
#include "decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Kovtel;

namespace {

struct ValueCase
{
    const char *name;
    // UTF-16, so cases can hold characters beyond ASCII, surrogate pairs and lone surrogates.
    std::u16string text;
    double value;
};

/// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueOfTextTest : public testing::TestWithParam<ValueCase>
{
};

TEST_P(ValueOfTextTest, ReadsTheLeadingNumber)
{
    const ValueCase &c = GetParam();
    const double value = ValueOfText(c.text);
    // An infinite expectation is compared with plain equality. A finite one allows
    // EXPECT_DOUBLE_EQ's few units in the last place.
    if (std::isinf(c.value))
        EXPECT_EQ(value, c.value);
    else
        EXPECT_DOUBLE_EQ(value, c.value);
}

const double Infinity = std::numeric_limits<double>::infinity();

// Worked stops: 13,5 reads 13 because a comma ends the number, and 1e+x reads 1 because an
// exponent without digits is dropped. --5 reads 0, and a carriage return ends the number, so 1
// then a carriage return then 5 reads 1, unlike a tab or line feed. &H1G and &O18 stop at the
// misfit and read 1.
INSTANTIATE_TEST_SUITE_P(
    Readings, ValueOfTextTest,
    testing::Values(
        ValueCase{"plain", u"135", 135}, ValueCase{"blankInside", u"1 35", 135},
        ValueCase{"decimalPoint", u"13.5", 13.5}, ValueCase{"commaStops", u"13,5", 13},
        ValueCase{"lettersStop", u"12abc", 12}, ValueCase{"noNumber", u"abc", 0},
        ValueCase{"empty", u"", 0}, ValueCase{"negative", u"-5", -5},
        ValueCase{"plusSign", u"+7", 7}, ValueCase{"exponent", u"1e2", 100},
        ValueCase{"upperExponent", u"25E-1", 2.5}, ValueCase{"exponentWithoutDigits", u"1e", 1},
        ValueCase{"exponentSignWithoutDigits", u"1e+x", 1},
        ValueCase{"secondPointStops", u"1.2.3", 1.2}, ValueCase{"leadingPoint", u".5", 0.5},
        ValueCase{"trailingPoint", u"5.", 5}, ValueCase{"signAlone", u"-", 0},
        ValueCase{"doubleSign", u"--5", 0}, ValueCase{"tabsAndLineFeeds", u"\t1\n3 5\t", 135},
        ValueCase{"carriageReturnStops", u"1\r5", 1},
        ValueCase{"blanksInExponent", u"1 e - 2", 0.01},
        ValueCase{"fullwidthDigitsAreNoDigits", u"\uFF11\uFF12", 0}, ValueCase{"hex", u"&HFF", 255},
        ValueCase{"hexLowerCase", u"&hff", 255}, ValueCase{"hexWithBlanks", u"&H F F", 255},
        ValueCase{"hexStopsAtMisfit", u"&H1G", 1}, ValueCase{"hexNoDigits", u"&H", 0},
        ValueCase{"octal", u"&O17", 15}, ValueCase{"octalStopsAtEight", u"&O18", 1},
        ValueCase{"ampersandAlone", u"&X1", 0},
        ValueCase{"hexBeyond53Bits", u"&H20000000000001", 9007199254740992.0},
        ValueCase{"octalLong", u"&O1777777777777777777777", 18446744073709551615.0},
        ValueCase{"manyDigits", u"123456789012345678901234567890", 1.2345678901234568e29},
        ValueCase{"longExponent", u"1e0000000000000000000002", 100},
        ValueCase{"overflow", u"1e400", Infinity},
        ValueCase{"negativeOverflow", u"-1e400", -Infinity},
        ValueCase{"hugeExponent", u"1e99999999999999999999", Infinity},
        ValueCase{"underflow", u"1e-400", 0},
        ValueCase{"hexOverflow", u"&H" + std::u16string(300, u'F'), Infinity},
        ValueCase{"octalOverflow", u"&O" + std::u16string(400, u'7'), Infinity}),
    [](const testing::TestParamInfo<ValueCase> &info) { return std::string(info.param.name); });

/// Readings between two doubles come out as the nearest one exactly, a tie as the even one.
class RoundingTest : public testing::TestWithParam<ValueCase>
{
};

// Exact equality here: a reading one unit off the nearest double fails.
TEST_P(RoundingTest, GivesTheNearestDouble)
{
    EXPECT_EQ(ValueOfText(GetParam().text), GetParam().value);
}

// Worked tie: &H20000000000003 is 2^53 + 3, midway between 2^53 + 2 and 2^53 + 4, where doubles
// lie two apart, and the even mantissa wins, giving 2^53 + 4. The decimal 9007199254740993 is 2^53
// + 1 and ties down to 2^53. Any nonzero digit after it, however far, tips it up to 2^53 + 2.
INSTANTIATE_TEST_SUITE_P(
    Readings, RoundingTest,
    testing::Values(
        ValueCase{"hexTieToEvenBelow", u"&H20000000000001", 0x1p53},
        ValueCase{"hexTieToEvenAbove", u"&H20000000000003", 0x1p53 + 4},
        // The tie is broken by the last digit, far past the first sixteen.
        ValueCase{"hexJustPastTie", u"&H200000000000010001", 0x1p69 + 0x1p17},
        ValueCase{"octalTieToEvenAbove", u"&O400000000000000003", 0x1p53 + 4},
        ValueCase{"decimalTieToEven", u"9007199254740993", 0x1p53},
        ValueCase{"decimalJustPastTie", u"9007199254740993.000000000000000001", 0x1p53 + 2},
        ValueCase{"smallestSubnormal", u"4.9406564584124654e-324", 0x1p-1074},
        ValueCase{"roundsUpToSmallestSubnormal", u"2.5e-324", 0x1p-1074},
        ValueCase{"roundsDownToZero", u"2.4e-324", 0},
        ValueCase{"largestDouble", u"1.7976931348623158e308", std::numeric_limits<double>::max()},
        ValueCase{"pastTheLargestDouble", u"1.7976931348623159e308", Infinity}),
    [](const testing::TestParamInfo<ValueCase> &info) { return std::string(info.param.name); });

// Minus zero must come back negative, not as plain zero.
TEST(ValueOfText, NegativeZeroKeepsItsSign)
{
    EXPECT_TRUE(std::signbit(ValueOfText(u"-0")));
}

TEST(ValueOfText, ReadsAMebibyteOfDigits)
{
    // A mebibyte of nines overflows to infinity. With 0. in front, the same digits fall just short
    // of one and round to 1.0, so long input is read to its end.
    std::u16string text(1 << 20, u'9');
    EXPECT_EQ(ValueOfText(text), Infinity);
    text[0] = u'0';
    text[1] = u'.';
    EXPECT_DOUBLE_EQ(ValueOfText(text), 1.0);
}

struct FormatCase
{
    const char *name;
    double value;
    std::u16string separator;
    std::u16string text;
};

/// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

class FormatNumberTest : public testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatNumberTest, WritesTheGeneralFormat)
{
    const FormatCase &c = GetParam();
    EXPECT_EQ(FormatNumber(c.value, c.separator), c.text);
}

// Fifteen significant digits are kept, and an exact half rounds away from zero rather than to
// even: 100000000000002.5 gives 100000000000003. Exponent form starts at 1E+15, and also wherever
// more than fifteen places after the point would be needed, so 1e-15 stays plain but 1.5e-15 does
// not. A carry can push a value into exponent form, as 999999999999999.5 becomes 1E+15. Minus zero
// is written as 0.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FormatNumberTest,
    testing::Values(
        FormatCase{"tenth", 135.0 / 10, u".", u"13.5"},
        FormatCase{"whole", 170.0 / 10, u".", u"17"},
        FormatCase{"belowOne", 7.0 / 100, u".", u"0.07"},
        FormatCase{"negative", 95.0 - 100, u".", u"-5"},
        FormatCase{"fifteenDigitsNotSeventeen", 100.3 - 100, u".", u"0.299999999999997"},
        FormatCase{"roundsToFifteenDigits", 12.345678901234567, u".", u"12.3456789012346"},
        FormatCase{"largestPlain", 999999999999999.0, u".", u"999999999999999"},
        FormatCase{"exponentFromE15", 1e15, u".", u"1E+15"},
        FormatCase{"exponentWithFraction", 1.2e15, u".", u"1.2E+15"},
        FormatCase{"smallPlain", 5.6789e-11, u".", u"0.000000000056789"},
        FormatCase{"smallExponent", 5.6789e-12, u".", u"5.6789E-12"},
        FormatCase{"fifteenPlacesPlain", 1e-15, u".", u"0.000000000000001"},
        FormatCase{"sixteenPlacesExponent", 1.5e-15, u".", u"1.5E-15"},
        FormatCase{"threeDigitExponent", 1.7976931348623157e308, u".", u"1.79769313486232E+308"},
        FormatCase{"denormal", 5e-324, u".", u"4.94065645841247E-324"},
        FormatCase{"negativeZero", -0.0, u".", u"0"},
        FormatCase{"negativeFraction", -0.25, u".", u"-0.25"},
        FormatCase{"exactHalfRoundsAway", 100000000000000.5, u".", u"100000000000001"},
        FormatCase{"exactHalfAfterEvenRoundsAway", 100000000000002.5, u".", u"100000000000003"},
        FormatCase{"carryIntoExponentForm", 999999999999999.5, u".", u"1E+15"},
        FormatCase{"negativeCarry", -9.9999999999999995, u".", u"-10"},
        FormatCase{"commaLocale", 13.5, u",", u"13,5"},
        FormatCase{"commaLocaleExponent", 1.2e15, u",", u"1,2E+15"},
        FormatCase{"overflow", std::numeric_limits<double>::infinity(), u".", u"Overflow"}),
    [](const testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

struct DecodeCase
{
    const char *name;
    int channel;
    std::u16string raw;
    std::u16string display;
    // The expected verdict. Untouched means DecodeAll leaves the range unjudged.
    RangeState range;
};

/// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecodeAllTest : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeAllTest, ShowsValueAndVerdict)
{
    const DecodeCase &c = GetParam();
    // A fresh state, so every other channel stays at its start.
    PanelState state;
    state.channels[c.channel].raw = c.raw;
    DecodeAll(state);
    EXPECT_EQ(state.channels[c.channel].display, c.display);
    EXPECT_EQ(state.channels[c.channel].range, c.range);
}

// Shorthands that keep the case table short.
constexpr RangeState In = RangeState::InRange;
constexpr RangeState Out = RangeState::OutOfRange;
constexpr RangeState Untouched = RangeState::Untouched;
// A degree sign, an emoji (a surrogate pair) and a lone low surrogate.
const std::u16string UnusualText = u"\u00B0\U0001F600" + std::u16string(1, char16_t(0xDC00)) + u"x";

// Scaling traced from the cases: channel 0 divides by 10, so 135 shows 13.5. Channels 1, 2, 3 and
// 5 divide by 100, and channels 6, 8, 9, 10 and 11 subtract 100, so 0 on channel 9 shows -100. The
// range is judged on the raw reading. So 13,5 reads 13, shows 1.3 and falls outside 100 to 170,
// and &HFF is 255 on channel 11 and also out.
INSTANTIATE_TEST_SUITE_P(
    Channels, DecodeAllTest,
    testing::Values(
        DecodeCase{"ubsInRange", 0, u"135", u"13.5", In},
        DecodeCase{"ubsBelow", 0, u"99", u"9.9", Out},
        DecodeCase{"ubsLowerBound", 0, u"100", u"10", In},
        DecodeCase{"ubsUpperBound", 0, u"170", u"17", In},
        DecodeCase{"ubsJustAbove", 0, u"170.5", u"17.05", Out},
        DecodeCase{"ubsNoNumber", 0, u"abc", u"0", Out},
        DecodeCase{"ubsBlankOnly", 0, u" ", u"0", Out},
        DecodeCase{"ubsCommaReading", 0, u"13,5", u"1.3", Out},
        DecodeCase{"ibsLowerBound", 1, u"10", u"0.1", In},
        DecodeCase{"ibsUpperBound", 1, u"250", u"2.5", In},
        DecodeCase{"ibsBelow", 1, u"9", u"0.09", Out},
        DecodeCase{"ibsAbove", 1, u"251", u"2.51", Out}, DecodeCase{"usunZero", 2, u"0", u"0", In},
        DecodeCase{"usunNoNumber", 2, u"abc", u"0", In},
        DecodeCase{"usunNegativeZero", 2, u"-0", u"0", In},
        DecodeCase{"isunUpperBound", 3, u"180", u"1.8", In},
        DecodeCase{"itxbBelow", 5, u"-1", u"-0.01", Out},
        DecodeCase{"ttxaUpperBound", 6, u"180", u"80", In},
        DecodeCase{"ttxaAbove", 6, u"181", u"81", Out},
        DecodeCase{"tnapWarm", 8, u"125", u"25", In}, DecodeCase{"tctrZero", 9, u"0", u"-100", In},
        DecodeCase{"tsbaBelowZero", 10, u"95", u"-5", In},
        DecodeCase{"tsbbFraction", 11, u"100.3", u"0.299999999999997", In},
        DecodeCase{"tsbbHex", 11, u"&HFF", u"155", Out},
        DecodeCase{"overflow", 0, u"1e400", u"Overflow", Out},
        DecodeCase{"hexOverflow", 3, u"&H" + std::u16string(400, u'F'), u"Overflow", Out},
        DecodeCase{"housekeepingCopied", 12, u" A-1, b.2 ", u" A-1, b.2 ", Untouched},
        DecodeCase{"housekeepingUnicode", 15, UnusualText, UnusualText, Untouched},
        DecodeCase{"housekeepingNumberNotScaled", 13, u"135", u"135", Untouched}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

// An emptied entry is skipped on a numeric channel: the last display and verdict stay.
TEST(DecodeAll, EmptiedNumericEntryKeepsValueAndColour)
{
    PanelState state;
    state.channels[0].raw = u"135";
    DecodeAll(state);
    state.channels[0].raw.clear();
    DecodeAll(state);
    EXPECT_EQ(state.channels[0].display, u"13.5");
    EXPECT_EQ(state.channels[0].range, In);
}

// A housekeeping channel instead follows its entry, so clearing the entry clears the display.
TEST(DecodeAll, EmptiedHousekeepingEntryEmptiesItsValue)
{
    PanelState state;
    state.channels[14].raw = u"OK";
    DecodeAll(state);
    state.channels[14].raw.clear();
    DecodeAll(state);
    EXPECT_EQ(state.channels[14].display, u"");
    EXPECT_EQ(state.channels[14].range, Untouched);
}

// Numeric channels that were never typed show 0 and stay Untouched after a decode.
TEST(DecodeAll, UntypedNumericChannelsKeepTheirStartValue)
{
    PanelState state;
    state.channels[7].raw = u"150";
    DecodeAll(state);
    for (int i = 0; i < 12; ++i) {
        if (i == 7)
            continue;
        EXPECT_EQ(state.channels[i].display, u"0") << i;
        EXPECT_EQ(state.channels[i].range, Untouched) << i;
    }
    // Housekeeping boxes follow their (empty) entries from the first decode on.
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(state.channels[i].display, u"") << i;
}

TEST(DecodeAll, UsesTheGivenDecimalSeparator)
{
    PanelState state;
    state.channels[0].raw = u"13,5";
    state.channels[1].raw = u"123";
    // The separator changes only the written display: 13,5 still reads 13 and shows 1,3.
    DecodeAll(state, u",");
    EXPECT_EQ(state.channels[0].display, u"1,3");
    EXPECT_EQ(state.channels[1].display, u"1,23");
}

} // namespace

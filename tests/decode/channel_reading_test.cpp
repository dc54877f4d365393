/*
 * Checks ReadingOfWord, which turns one keyed word into a channel's reading and a fault, and
 * ChannelMnemonic. Channels 0 to 11 expect digits: a letter there is LettersInNumber, while a
 * value such as 999 is still a reading, since range is not judged here. With cut numbers on, T, A,
 * U, E and N in those channels read as 0, 1, 2, 5 and 9 in either case, so TAUEN gives 01259; O
 * and other letters stay faults. Channels 12 to 15 keep letters and digits as keyed. In any
 * channel an empty word is Empty, and any other character is NotLetterOrDigit.
 */
#include "channel_reading.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kovtel;

namespace {

struct WordCase
{
    const char *name;
    int channel;
    const char *word;
    // Sets the one rule of the ReadingRules built in the test: whether cut numbers are read as
    // digits.
    bool cutNumbers;
    std::string text;
    ReadingFault fault;
};

void PrintTo(const WordCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReadingOfWordTest : public testing::TestWithParam<WordCase>
{
};

TEST_P(ReadingOfWordTest, NumericChannelsTakeDigitsHousekeepingAnyWord)
{
    const WordCase &c = GetParam();
    const ChannelReading reading = ReadingOfWord(c.channel, c.word, ReadingRules{c.cutNumbers});
    EXPECT_EQ(reading.text, c.text);
    EXPECT_EQ(reading.fault, c.fault);
    // possible() must hold exactly when the fault is None, so the two can never disagree.
    EXPECT_EQ(reading.possible(), c.fault == ReadingFault::None);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ReadingOfWordTest,
    testing::Values(
        WordCase{"Digits", 0, "135", false, "135", ReadingFault::None},
        WordCase{"OutOfRangeIsStillAReading", 0, "999", false, "999", ReadingFault::None},
        WordCase{"LetterInNumber", 2, "1T0", false, "1T0", ReadingFault::LettersInNumber},
        WordCase{"LettersOnlyInNumber", 6, "TMO", false, "TMO", ReadingFault::LettersInNumber},
        WordCase{"LastNumericChannel", 11, "9A", false, "9A", ReadingFault::LettersInNumber},
        WordCase{"CutNumbersRead", 2, "1T0", true, "100", ReadingFault::None},
        WordCase{"EveryCutNumber", 1, "TAUEN", true, "01259", ReadingFault::None},
        WordCase{"LowerCaseCutNumbers", 1, "taue", true, "0125", ReadingFault::None},
        WordCase{"OtherLettersStayWrong", 6, "TMO", true, "TMO", ReadingFault::LettersInNumber},
        WordCase{"OIsNotACutNumber", 0, "1O0", true, "1O0", ReadingFault::LettersInNumber},
        WordCase{"HousekeepingLetters", 12, "1A", false, "1A", ReadingFault::None},
        WordCase{"HousekeepingKeepsCutLetters", 15, "TE", true, "TE", ReadingFault::None},
        WordCase{"Empty", 0, "", false, "", ReadingFault::Empty},
        WordCase{"EmptyHousekeeping", 13, "", false, "", ReadingFault::Empty},
        WordCase{"Punctuation", 14, "O?", false, "O?", ReadingFault::NotLetterOrDigit},
        WordCase{"SignInNumber", 0, "-5", false, "-5", ReadingFault::NotLetterOrDigit}),
    [](const auto &info) { return std::string(info.param.name); });

// Channels 0 and 15 are the ends of the table. An index outside it, on either side, gives an empty
// name rather than failing.
TEST(ChannelMnemonic, IsTheTablesInAscii)
{
    EXPECT_EQ(ChannelMnemonic(0), "UBS");
    EXPECT_EQ(ChannelMnemonic(15), "MRX");
    EXPECT_EQ(ChannelMnemonic(16), "");
    EXPECT_EQ(ChannelMnemonic(-1), "");
}

} // namespace

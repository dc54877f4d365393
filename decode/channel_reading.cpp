/*
 * Turns a heard word into a channel reading in three checks, in order: empty, then any character
 * other than an ASCII letter or digit, then, only for a numeric channel of ChannelTable, letters.
 * With cutNumbers on, those letters may be read as digits. Each fault returns at once and keeps
 * the word as heard. The file also gives the fault's text and a channel's mnemonic.
 */
#include "channel_reading.h"

#include "channel_table.h"

namespace Kovtel {

namespace {

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

char CutNumberDigit(char c)
{
    switch (c) {
    case 'T':
    case 't':
        return '0';
    case 'A':
    case 'a':
        return '1';
    case 'U':
    case 'u':
        return '2';
    case 'E':
    case 'e':
        return '5';
    case 'N':
    case 'n':
        return '9';
    default:
        // The char 0 tells ReadingOfWord that the letter stands for no digit.
        return 0;
    }
}

ChannelReading ReadingOfWord(int channel, std::string_view word, const ReadingRules &rules)
{
    ChannelReading reading;
    reading.text = std::string(word);
    if (word.empty()) {
        reading.fault = ReadingFault::Empty;
        return reading;
    }
    for (const char c : word) {
        if (!isDigit(c) && !isLetter(c)) {
            reading.fault = ReadingFault::NotLetterOrDigit;
            return reading;
        }
    }
    // A channel outside 0 to 15 counts as housekeeping, so any letters and digits pass.
    const bool numeric
        = channel >= 0 && channel < ChannelCount && ChannelTable[std::size_t(channel)].isNumeric();
    if (!numeric)
        return reading;
    for (char &c : reading.text) {
        if (isDigit(c))
            continue;
        // With cutNumbers off, the first letter fails the word.
        const char digit = rules.cutNumbers ? CutNumberDigit(c) : char(0);
        if (digit == 0) {
            // Earlier letters may already be replaced, so the heard text comes back: with cut
            // numbers, "TA5X" is "015X" when X fails and is reset to "TA5X".
            reading.text = std::string(word);
            reading.fault = ReadingFault::LettersInNumber;
            return reading;
        }
        c = digit;
    }
    return reading;
}

std::string_view ReadingFaultText(ReadingFault fault)
{
    switch (fault) {
    case ReadingFault::None:
        break;
    case ReadingFault::Empty:
        return "nothing heard";
    case ReadingFault::LettersInNumber:
        return "letters in a numeric reading";
    case ReadingFault::NotLetterOrDigit:
        return "not letters and digits";
    }
    // ReadingFault::None has no text and gives an empty view.
    return {};
}

std::string ChannelMnemonic(int channel)
{
    if (channel < 0 || channel >= ChannelCount)
        return {};
    const std::u16string_view mnemonic = ChannelTable[std::size_t(channel)].mnemonic;
    // Each char16_t is narrowed to a char, which keeps the ASCII mnemonics of the table as they
    // are.
    return std::string(mnemonic.begin(), mnemonic.end());
}

} // namespace Kovtel

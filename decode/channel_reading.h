#pragma once

#include <string>
#include <string_view>

namespace Kovtel {

/// How heard words are read as channel readings.
struct ReadingRules
{
    /// Read the cut numbers some beacons send in numeric readings: T for 0, A for 1, U for
    /// 2, E for 5 and N for 9. Off unless the operator turns it on.
    bool cutNumbers = false;

    friend bool operator==(const ReadingRules &, const ReadingRules &) = default;
};

/// Why a word cannot be a reading of its channel.
enum class ReadingFault {
    None,
    Empty,           ///< nothing was heard
    LettersInNumber, ///< a numeric channel's word holds letters (that are not read as cut numbers)
    NotLetterOrDigit ///< the word holds something other than Latin letters and digits
};

/// A heard word taken as the reading of one channel.
struct ChannelReading
{
    std::string text; ///< what the channel's entry takes: cut numbers read as digits
    ReadingFault fault = ReadingFault::None;

    bool possible() const { return fault == ReadingFault::None; }

    friend bool operator==(const ChannelReading &, const ChannelReading &) = default;
};

/// The one rule for whether a word can be a reading of the channel (0 to 15): the numeric
/// channels take digits only, the housekeeping channels any letters and digits. Range is not
/// judged here: a number out of range is still a reading, shown red.
ChannelReading ReadingOfWord(int channel, std::string_view word, const ReadingRules &rules = {});

/// The digit a cut number stands for, or 0 for a character that is none.
char CutNumberDigit(char c);

/// The fault in words: "letters in a numeric reading".
std::string_view ReadingFaultText(ReadingFault fault);

/// The channel's mnemonic in ASCII ("UBS").
std::string ChannelMnemonic(int channel);

} // namespace Kovtel

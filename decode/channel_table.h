#pragma once

#include <array>
#include <string_view>

namespace Kovtel {

/// How a raw reading becomes the value shown for a channel.
enum class ScaleRule { DivideBy10, DivideBy100, Minus100, CopyText };

/// One telemetry channel of the beacon.
struct TelemetryChannel
{
    int index;
    std::u16string_view mnemonic;
    std::u16string_view description;
    std::u16string_view unit; // empty for the housekeeping channels
    ScaleRule rule;
    double lower; // inclusive bounds of the raw reading; unused for CopyText
    double upper;

    /// True for the channels whose reading is a number with a range.
    constexpr bool isNumeric() const { return rule != ScaleRule::CopyText; }
};

inline constexpr int ChannelCount = 16;

// The texts go into the report exactly as written here, including the trailing space
// of channel 3 and the spelling "Batterie" of channel 2, so they must not be tidied up.
inline constexpr std::array<TelemetryChannel, ChannelCount> ChannelTable{{
    {0, u"UBS", u"OnBoard Voltage:", u"V", ScaleRule::DivideBy10, 100, 170},
    {1, u"IBS", u"OnBoard Current:", u"mA", ScaleRule::DivideBy100, 10, 250},
    {2, u"USUN", u"Charge Voltage from Solar Batterie:", u"V", ScaleRule::DivideBy10, 0, 180},
    {3, u"ISUN", u"Charge current from solar battery ", u"mA", ScaleRule::DivideBy100, 0, 180},
    {4, u"ITXA", u"D.C. current of the 435 MHz TX:", u"mA", ScaleRule::DivideBy100, 0, 180},
    {5, u"ITXB", u"D.C. current of the 145 MHz TX:", u"mA", ScaleRule::DivideBy100, 0, 180},
    {6, u"TTXA", u"Temperature of the 435 MHz TX:", u"\u00B0C", ScaleRule::Minus100, 0, 180},
    {7, u"TTXB", u"Temperature of the 145 MHz TX:", u"\u00B0C", ScaleRule::Minus100, 0, 180},
    {8, u"TNAP", u"Temperature of the Navigation Unit:", u"\u00B0C", ScaleRule::Minus100, 0, 180},
    {9, u"TCTR", u"Temperature of the Controller:", u"\u00B0C", ScaleRule::Minus100, 0, 180},
    {10, u"TSBA", u"Temperature of the inner case:", u"\u00B0C", ScaleRule::Minus100, 0, 180},
    {11, u"TSBB", u"Temperature of the outer case:", u"\u00B0C", ScaleRule::Minus100, 0, 180},
    {12, u"MODB", u"Housekeeping info:", u"", ScaleRule::CopyText, 0, 0},
    {13, u"MODC", u"Housekeeping info:", u"", ScaleRule::CopyText, 0, 0},
    {14, u"MTX", u"Housekeeping info:", u"", ScaleRule::CopyText, 0, 0},
    {15, u"MRX", u"Housekeeping info:", u"", ScaleRule::CopyText, 0, 0},
}};

} // namespace Kovtel

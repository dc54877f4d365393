#pragma once

#include "channel_table.h"

#include <array>
#include <string>
#include <string_view>

namespace Kovtel {

/// The verdict painted behind a value box.
enum class RangeState { Untouched, InRange, OutOfRange };

/// What a value box shows for a reading beyond the range of a double.
inline constexpr std::u16string_view OverflowText = u"Overflow";

/// The texts of one channel's entry box and value box.
struct ChannelState
{
    std::u16string raw;
    std::u16string display = u"0";
    RangeState range = RangeState::Untouched;

    friend bool operator==(const ChannelState &, const ChannelState &) = default;
};

/// Everything the main window shows, as plain data.
struct PanelState
{
    std::array<ChannelState, ChannelCount> channels;
    std::u16string date;
    std::u16string time;

    friend bool operator==(const PanelState &, const PanelState &) = default;
};

/// The leading number of a typed reading; infinite when it is beyond a double's range.
double ValueOfText(std::u16string_view text);

/// A double in the general number format: at most 15 significant digits.
std::u16string FormatNumber(double value, std::u16string_view decimalSeparator = u".");

/// Recomputes every value box and verdict of the panel from the entry texts.
void DecodeAll(PanelState &state, std::u16string_view decimalSeparator = u".");

/// The channel's rule applied to a raw reading: its value in the channel's unit.
double Scaled(ScaleRule rule, double raw);

} // namespace Kovtel

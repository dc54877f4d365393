// DecodeAll over a panel typed twice: sixteen earlier readings, then sixteen new ones,
// all split from the input at NUL bytes, and an optional decimal separator after them.

#include "decoding.h"
#include "fuzz_input.h"

#include <cmath>
#include <string>

using namespace Kovtel;

namespace {

constexpr std::size_t Channels = std::size_t(ChannelCount);

std::string describe(int channel, const ChannelState &state)
{
    static const char *const ranges[] = {"untouched", "in range", "out of range"};
    return "channel " + std::to_string(channel) + " raw \"" + Fuzz::printable(state.raw)
           + "\" shows \"" + Fuzz::printable(state.display) + "\" " + ranges[int(state.range)];
}

/// What the channel shows when its reading is the only one ever typed.
ChannelState decodedAlone(int channel, const std::u16string &raw, std::u16string_view separator)
{
    PanelState fresh;
    fresh.channels[std::size_t(channel)].raw = raw;
    DecodeAll(fresh, separator);
    return fresh.channels[std::size_t(channel)];
}

void checkChannel(const TelemetryChannel &channel, const ChannelState &earlier,
                  const ChannelState &now, std::u16string_view separator)
{
    const int i = channel.index;
    if (!channel.isNumeric()) {
        if (now.display != now.raw || now.range != RangeState::Untouched)
            Fuzz::fail("housekeeping " + describe(i, now));
        return;
    }
    if (now.raw.empty()) {
        // An emptied entry keeps what was on show.
        if (now.display != earlier.display || now.range != earlier.range)
            Fuzz::fail(describe(i, now) + " after " + describe(i, earlier));
        return;
    }
    if (now.range == RangeState::Untouched || now.display.empty())
        Fuzz::fail("no verdict: " + describe(i, now));
    const double raw = ValueOfText(now.raw);
    const bool inRange = std::isfinite(raw) && channel.lower <= raw && raw <= channel.upper;
    if ((now.range == RangeState::InRange) != inRange)
        Fuzz::fail("wrong verdict: " + describe(i, now));
    if (!std::isfinite(raw) && now.display != OverflowText)
        Fuzz::fail("an overflow shows otherwise: " + describe(i, now));
    // Neither the other channels nor the earlier readings may leak into the value.
    const ChannelState alone = decodedAlone(i, now.raw, separator);
    if (alone != now)
        Fuzz::fail(describe(i, now) + ", but alone " + describe(i, alone));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::u16string> fields = Fuzz::fieldsOfInput(data, size, 2 * Channels + 1);
    const std::u16string separator = fields.back().empty() ? u"." : fields.back();

    PanelState state;
    for (std::size_t i = 0; i < Channels; ++i)
        state.channels[i].raw = fields[i];
    DecodeAll(state, separator);
    const PanelState earlier = state;

    for (std::size_t i = 0; i < Channels; ++i)
        state.channels[i].raw = fields[Channels + i];
    DecodeAll(state, separator);
    for (const TelemetryChannel &channel : ChannelTable) {
        const auto i = std::size_t(channel.index);
        checkChannel(channel, earlier.channels[i], state.channels[i], separator);
    }

    const PanelState decoded = state;
    DecodeAll(state, separator);
    if (state != decoded)
        Fuzz::fail("decoding the same readings again changed the panel");
    return 0;
}

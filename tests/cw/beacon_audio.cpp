// Placeholder until the generator lands.
#include "beacon_audio.h"

namespace Kovtel::TestAudio {

// Yields no samples, whatever the text and conditions.
std::vector<float> RenderMorse(std::string_view, const Conditions &)
{
    return {};
}
std::array<std::string, 16> RandomReadings(std::uint32_t)
{
    return {};
}
std::string BeaconText(const std::array<std::string, 16> &, bool)
{
    return {};
}
// Returns false for every path and set of samples, so callers see the file as not written.
bool WriteWav16(const std::string &, const std::vector<float> &, double)
{
    return false;
}

} // namespace Kovtel::TestAudio

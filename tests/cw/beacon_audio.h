#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kovtel::TestAudio {

/// How a generated recording sounds.
struct Conditions
{
    double sampleRate = 8000;
    double wpm = 20;
    double pitchHz = 700;
    /// Signal power while keyed over noise power in a 2500 Hz passband (300–2800 Hz); at a
    /// fade's peak when there is fading. Above 90 there is no noise at all.
    double snrDb = 20;
    double handTiming = 0;            ///< spread of each element's and gap's length (0.15 = ±15 %)
    double fadeDb = 0;                ///< depth of slow fading (0 = none)
    double fadePeriodS = 10;          ///< one fade's period
    double driftHz = 0;               ///< the pitch moves this far over the recording
    double speedDriftWpm = 0;         ///< the speed moves this far over the recording
    double secondStationOffsetHz = 0; ///< another CW station this far from ours (0 = none)
    double secondStationDb = 0;       ///< its level over ours
    double humDb = -200;              ///< 50 Hz mains hum and its harmonics, over our signal
    double leadSeconds = 1;           ///< silence (noise only) before the text
    double tailSeconds = 1;           ///< and after it
    std::uint32_t seed = 1;           ///< noise, timing and the other station's text
};

/// Renders upper-case letters, digits and spaces (a word gap) as Morse audio.
std::vector<float> RenderMorse(std::string_view text, const Conditions &conditions);

/// Sixteen plausible readings (numbers for the numeric channels, codes for the rest).
std::array<std::string, 16> RandomReadings(std::uint32_t seed);

/// The identity (KOVTEL, or KOWTEL as Russian Morse reads) and the readings, one frame.
std::string BeaconText(const std::array<std::string, 16> &readings, bool russianIdentity = false);

/// A 16-bit PCM mono WAV file; false when it cannot be written.
bool WriteWav16(const std::string &path, const std::vector<float> &samples, double sampleRate);

} // namespace Kovtel::TestAudio

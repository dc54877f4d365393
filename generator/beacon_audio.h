#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kovtel::TestAudio {

/// The keyed tone's amplitude in the recordings made here.
inline constexpr double ToneAmplitude = 0.25;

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

    // What a pass adds. Each is off at its default, and a recording that uses none of them
    // is the same, sample for sample, as before they existed.

    /// The keyer's timing: character gaps and word gaps this many times their three and
    /// seven dots (Farnsworth timing, a slow hand), and the chance that the sender pauses
    /// for another two to six dots after a character.
    double characterGapStretch = 1;
    double wordGapStretch = 1;
    double pauseChance = 0;
    double speedStepWpm = 0; ///< the speed jumps by this halfway through the text
    enum class Keying {
        RaisedCosine, ///< 5 ms raised-cosine edges, a sine tone
        Hard,         ///< no shaping at all: key clicks
        Sawtooth      ///< 5 ms edges, a sawtooth tone (a cheap keyer's oscillator)
    };
    Keying keying = Keying::RaisedCosine;

    /// Doppler: the pitch slides at this rate for `slideSeconds` from `slideStartS` after
    /// the text begins (0 seconds: to the end).
    double slideHzPerS = 0;
    double slideStartS = 0;
    double slideSeconds = 0;
    /// The operator retunes: the pitch jumps by this much, alternately up and down, every
    /// `pitchJumpEveryS` seconds of the text.
    double pitchJumpHz = 0;
    double pitchJumpEveryS = 10;
    /// Spin flutter: fast fading this deep, this many times a second (0 = none).
    double flutterDb = 0;
    double flutterHz = 0;
    double crashesPerS = 0; ///< static crashes, short and loud, on average this often
    /// A run of wild samples (±`burstLevel`, 1 being full scale) from `burstAtS` seconds
    /// into the recording, for `burstSeconds` (none when `burstAtS` is negative).
    double burstAtS = -1;
    double burstSeconds = 1;
    double burstLevel = 1e6;

    /// The receiver in front of the decoder: a CW filter this wide (0 = none), centred on
    /// `filterCentreHz` (0 = the starting pitch), then its AGC.
    double filterWidthHz = 0;
    double filterCentreHz = 0;
    enum class Agc { Off, Fast, Medium, Slow };
    Agc agc = Agc::Off;
};

/// Renders upper-case letters, digits and spaces (a word gap) as Morse audio.
std::vector<float> RenderMorse(std::string_view text, const Conditions &conditions);

/// What a pass does to audio already keyed, in the order it happens on the way to the
/// decoder: fading and flutter, noise (the SNR over 2500 Hz against a tone of `amplitude`),
/// static crashes, the receiver's filter and AGC, then a burst of wild samples. Used for
/// recordings keyed elsewhere; RenderMorse applies the same itself.
void ApplyPath(std::vector<float> &audio, double amplitude, const Conditions &conditions);

/// Sixteen plausible readings (numbers for the numeric channels, codes for the rest).
std::array<std::string, 16> RandomReadings(std::uint32_t seed);

/// The identity (KOVTEL, or KOWTEL as Russian Morse reads) and the readings, one frame.
std::string BeaconText(const std::array<std::string, 16> &readings, bool russianIdentity = false);

/// One pass of the pass copy: four frames of the same readings at +3 dB under 15 dB slow
/// fading; the speed, the pitch and the fading's period drawn from `seed`.
struct PassAudio
{
    Conditions conditions;
    std::array<std::string, 16> readings;
    std::vector<float> audio;
};
PassAudio RenderPass(std::uint32_t seed);

/// A 16-bit PCM mono WAV file; false when it cannot be written.
bool WriteWav16(const std::string &path, const std::vector<float> &samples, double sampleRate);

} // namespace Kovtel::TestAudio

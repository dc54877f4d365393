// The impulse limiter holds static crashes down to a few times the audio's usual level and
// leaves keyed tones and plain noise as they are, however the keying goes, even a strong
// tone's first marks after silence. It hands each sample back a second later.
#include "impulse_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using Kovtel::Cw::ImpulseLimiter;

namespace {

constexpr double Rate = 4000;
constexpr std::size_t Delay = 4000;

struct Audio
{
    std::vector<float> samples;
    std::vector<bool> crash; ///< the samples a crash was added to
};

/// Noise at `noiseRms` with a 700 Hz tone of `amplitude` keyed on for `onS` and off for
/// `offS` in turn, and a crash `crashTimesTone` times the tone's amplitude, `crashS` long and
/// dying away, every `crashEveryS` (none when 0).
Audio Make(double seconds, double noiseRms, double amplitude, double onS, double offS,
           double crashTimesTone, double crashS, double crashEveryS, std::uint32_t seed = 3)
{
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Audio audio;
    const auto count = static_cast<std::size_t>(seconds * Rate);
    audio.samples.resize(count);
    audio.crash.assign(count, false);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / Rate;
        const bool keyed = std::fmod(t, onS + offS) < onS;
        double x = noiseRms * normal(engine);
        if (keyed)
            x += amplitude * std::sin(2 * std::numbers::pi * 700 * t);
        if (crashEveryS > 0 && t > 1.0) {
            const double age = std::fmod(t, crashEveryS);
            if (age < crashS) {
                x += crashTimesTone * amplitude * std::exp(-3 * age / crashS) * normal(engine);
                audio.crash[n] = true;
            }
        }
        audio.samples[n] = static_cast<float>(x);
    }
    return audio;
}

struct Row
{
    const char *name;
    double noiseRms;
    double onS, offS; ///< the keying
    double crashTimesTone, crashS, crashEveryS;
    double mostCrashEnergyLeft; ///< of the crashes' energy (their noise's too), at most this
};

class ImpulseLimiterTest : public testing::TestWithParam<Row>
{
};

TEST_P(ImpulseLimiterTest, HoldsCrashesDownAndPassesTheRest)
{
    const Row &row = GetParam();
    const Audio audio = Make(20, row.noiseRms, 1.0, row.onS, row.offS, row.crashTimesTone,
                             row.crashS, row.crashEveryS);
    ImpulseLimiter limiter(Rate, Delay);
    double energyOutside = 0; // of the audio outside the crashes
    double changeOutside = 0; // of what the limiter took from it
    double loudestCrashOut = 0;
    double crashIn = 0;
    double crashOut = 0;
    for (std::size_t at = 0; at < audio.samples.size() + Delay; ++at) {
        const float out = limiter.process(at < audio.samples.size() ? audio.samples[at] : 0.0f);
        if (at < Delay)
            continue;
        const std::size_t n = at - Delay;
        const float in = audio.samples[n];
        ASSERT_LE(std::fabs(out), std::fabs(in)) << n;
        if (audio.crash[n]) {
            loudestCrashOut = std::max(loudestCrashOut, static_cast<double>(std::fabs(out)));
            crashIn += static_cast<double>(in) * in;
            crashOut += static_cast<double>(out) * out;
        } else {
            energyOutside += static_cast<double>(in) * in;
            changeOutside += static_cast<double>(in - out) * (in - out);
        }
    }
    // What keys and what hisses passes all but a trace of its energy.
    EXPECT_LE(changeOutside, 0.001 * energyOutside) << changeOutside << " of " << energyOutside;
    // A crash comes out no louder than a few times the audio's own RMS (its level without
    // the crashes, over the keying's on and off), however loud it came in; dense ones
    // raise the level a little. Most of a loud crash's energy is gone.
    const double onShare = row.onS / (row.onS + row.offS);
    const double usualRms = std::sqrt(row.noiseRms * row.noiseRms + 0.5 * onShare);
    EXPECT_LE(loudestCrashOut, 7 * usualRms);
    EXPECT_LE(crashOut, row.mostCrashEnergyLeft * crashIn) << crashOut << " of " << crashIn;
}

INSTANTIATE_TEST_SUITE_P(
    Audio, ImpulseLimiterTest,
    testing::Values(
        // A strong tone keyed as dots, and as dashes with slow word gaps between.
        Row{"strongDots", 0.1, 0.06, 0.06, 0, 0, 0, 1},
        Row{"strongSparseDashes", 0.1, 0.18, 0.6, 0, 0, 0, 1},
        // Noise with a weak tone in it.
        Row{"noiseAndAWeakTone", 1.0, 0.06, 0.18, 0, 0, 0, 1},
        // Crashes of 20 and 5 times the tone, twice a second, over a strong
        // tone and in noise as loud as the tone: most of their energy goes.
        Row{"loudCrashes", 0.2, 0.06, 0.12, 20, 0.03, 0.5, 0.1},
        Row{"crashesOverNoise", 1.0, 0.06, 0.12, 20, 0.01, 0.5, 0.2},
        Row{"softerCrashes", 0.2, 0.18, 0.18, 5, 0.02, 0.4, 0.6}),
    [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

TEST(ImpulseLimiter, AStrongToneAfterQuietIsPassedFromItsFirstMark)
{
    // Faint noise for ten seconds, then a tone 40 dB over it keyed at 20 WPM's dots: the
    // limit already stands at the tone's level when its first mark leaves the delay.
    const Audio quiet = Make(10, 0.01, 0.0, 0.06, 0.06, 0, 0, 0);
    const Audio strong = Make(10, 0.01, 1.0, 0.06, 0.06, 0, 0, 0, 9);
    std::vector<float> audio = quiet.samples;
    audio.insert(audio.end(), strong.samples.begin(), strong.samples.end());
    ImpulseLimiter limiter(Rate, Delay);
    double energy = 0;
    double change = 0;
    for (std::size_t at = 0; at < audio.size() + Delay; ++at) {
        const float out = limiter.process(at < audio.size() ? audio[at] : 0.0f);
        if (at < Delay)
            continue;
        const float in = audio[at - Delay];
        energy += static_cast<double>(in) * in;
        change += static_cast<double>(in - out) * (in - out);
    }
    EXPECT_LE(change, 1e-6 * energy) << change << " of " << energy;
}

} // namespace

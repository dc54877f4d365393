// The blanker takes out wild samples and passes what real audio does, however loud.
#include "blanker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

using namespace Kovtel::Cw;

namespace {

constexpr double Rate = 8000;

/// Noise at `rms` for `seconds`, the same every run.
std::vector<float> Noise(double rms, double seconds, std::uint32_t seed = 5)
{
    std::mt19937 engine(seed);
    std::normal_distribution<float> normal(0.0f, static_cast<float>(rms));
    std::vector<float> out(static_cast<std::size_t>(seconds * Rate));
    for (float &x : out)
        x = normal(engine);
    return out;
}

void AddTone(std::vector<float> &audio, double amplitude, double fromS, double toS)
{
    for (std::size_t n = static_cast<std::size_t>(fromS * Rate);
         n < audio.size() && n < static_cast<std::size_t>(toS * Rate); ++n)
        audio[n] += static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 700 * n / Rate));
}

/// Indexes of the samples blanked.
std::vector<std::size_t> Blanked(const std::vector<float> &audio)
{
    Blanker blanker(Rate);
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n < audio.size(); ++n) {
        const float y = blanker.process(audio[n]);
        if (y == 0.0f && audio[n] != 0.0f)
            out.push_back(n);
    }
    return out;
}

struct Row
{
    const char *name;
    double noiseRms;
    double toneAmplitude; ///< from 2 s to 4 s
    double burstLevel;    ///< uniform ±level from 2 s for 1 s (0 = none)
    bool blanksTheBurst;
};

class Blanking : public testing::TestWithParam<Row>
{
};

TEST_P(Blanking, TakesOutBurstsOnly)
{
    const Row &row = GetParam();
    std::vector<float> audio = Noise(row.noiseRms, 6);
    AddTone(audio, row.toneAmplitude, 2, 4);
    std::mt19937 engine(9);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    if (row.burstLevel > 0)
        for (std::size_t n = 2 * Rate; n < 3 * Rate; ++n)
            audio[n] = static_cast<float>(row.burstLevel) * uniform(engine);
    const std::vector<std::size_t> blanked = Blanked(audio);
    if (row.blanksTheBurst) {
        // Every sample of the burst goes, however small this one happens to be, and the
        // audio after it is passed again within a few milliseconds.
        ASSERT_GE(blanked.size(), static_cast<std::size_t>(Rate));
        EXPECT_LE(blanked.front(), static_cast<std::size_t>(2 * Rate) + 2);
        EXPECT_LE(blanked.back(), static_cast<std::size_t>(3.02 * Rate));
        EXPECT_LE(blanked.size(), static_cast<std::size_t>(1.02 * Rate));
    } else {
        EXPECT_TRUE(blanked.empty()) << blanked.size() << " blanked, the first at "
                                     << (blanked.empty() ? 0 : blanked.front());
    }
}

INSTANTIATE_TEST_SUITE_P(Audio, Blanking,
                         testing::Values(Row{"hugeBurstInNoise", 0.01, 0, 1e6, true},
                                         Row{"hugeBurstInQuietNoise", 1e-4, 0, 1e6, true},
                                         Row{"fullScaleBurst", 0.01, 0, 1.0, false},
                                         Row{"toneSixtyDbOverTheNoise", 1e-4, 0.1, 0, false},
                                         Row{"fullScaleToneAfterSilence", 0.0, 1.0, 0, false}),
                         [](const testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.name);
                         });

TEST(Blanker, TakesALastingRiseAsTheNewLevel)
{
    // The audio's level jumps by 90 dB and stays: after three seconds it is the level.
    std::vector<float> audio = Noise(1e-5, 2);
    const std::vector<float> loud = Noise(0.3, 5, 7);
    audio.insert(audio.end(), loud.begin(), loud.end());
    const std::vector<std::size_t> blanked = Blanked(audio);
    ASSERT_FALSE(blanked.empty());
    EXPECT_LE(blanked.back(), static_cast<std::size_t>(5.1 * Rate));
}

} // namespace

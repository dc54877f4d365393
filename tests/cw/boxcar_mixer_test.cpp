// The mixer and boxcar that make the decoder's envelope: a tone at the pitch reads its
// power, one away from it reads the boxcar's sidelobe, and nothing mixed before a clear
// is left in the sum.
#include "boxcar_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using Kovtel::Cw::BoxcarMixer;

namespace {

constexpr double Rate = 4000;

void Feed(BoxcarMixer &mixer, double hz, double amplitude, int samples, int &n)
{
    for (int end = n + samples; n < end; ++n)
        mixer.push(static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * n / Rate)));
}

struct Row
{
    const char *name;
    double toneHz;
    int length;
    double expectedPower; ///< for a tone of amplitude 1
    double tolerance;
};

class BoxcarMixerTone : public testing::TestWithParam<Row>
{
};

TEST_P(BoxcarMixerTone, ReadsTheToneAtItsPitchOnly)
{
    const Row &row = GetParam();
    BoxcarMixer mixer(Rate, 600);
    mixer.setPitch(700);
    mixer.setLength(row.length);
    int n = 0;
    Feed(mixer, row.toneHz, 1.0, 3000, n);
    EXPECT_NEAR(mixer.power(), row.expectedPower, row.tolerance) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Tones, BoxcarMixerTone,
    testing::Values(
        // A sine of amplitude 1 is two phasors of 1/2: the one mixed to zero reads 1/4.
        Row{"atPitch", 700, 200, 0.25, 0.005}, Row{"atPitchShortBox", 700, 40, 0.25, 0.01},
        // 20 Hz off over 50 ms: sinc²(1) of the boxcar, nothing.
        Row{"firstNull", 720, 200, 0.0, 0.002},
        // 100 Hz off, a retune's distance, is far down the sidelobes.
        Row{"retuneAway", 800, 200, 0.0, 0.002},
        // A length beyond the capacity is held to it, and still reads the tone.
        Row{"lengthClamped", 700, 5000, 0.25, 0.005}),
    [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

TEST(BoxcarMixer, ForgetsWhatWasMixedBeforeAClear)
{
    BoxcarMixer mixer(Rate, 600);
    mixer.setPitch(700);
    mixer.setLength(200);
    int n = 0;
    Feed(mixer, 700, 1.0, 1000, n);
    mixer.clear();
    EXPECT_EQ(mixer.power(), 0.0);
    // Half a boxcar of tone after the clear reads a quarter of its power.
    Feed(mixer, 700, 1.0, 100, n);
    EXPECT_NEAR(mixer.power(), 0.25 / 4, 0.003);
}

TEST(BoxcarMixer, StaysExactOverAnHourOfAudio)
{
    // The running sum must not drift: after an hour of loud noise and then silence, a
    // boxcar full of silence reads nothing.
    BoxcarMixer mixer(Rate, 600);
    mixer.setLength(200);
    unsigned state = 1;
    for (long long i = 0; i < static_cast<long long>(3600 * Rate); ++i) {
        state = state * 1664525u + 1013904223u;
        mixer.push(static_cast<float>(1000.0 * (static_cast<double>(state) / 4294967296.0 - 0.5)));
    }
    for (int i = 0; i < 200; ++i)
        mixer.push(0.0f);
    EXPECT_LT(mixer.power(), 1e-12);
}

} // namespace

// The tone tracker at 4000 samples per second: finds a keyed tone and not a steady one,
// measures the noise, and changes station only for a clearly stronger one.
#include "tone_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using Kovtel::Cw::ToneTracker;

namespace {

constexpr double Rate = 4000;

/// One tone in a stretch of audio: keyed in dots and dashes at 20 WPM, or steady.
struct Tone
{
    double hz = 0; ///< 0: none
    double amplitude = 0;
    bool keyed = true;
};

/// Keying at 20 WPM: a fixed run of dots, dashes and gaps over and over.
bool KeyDown(double t)
{
    static constexpr int units[] = {1, 1, 3, 1, 1, 3, 3, 1, 1, 1, 3, 3, 1, 7};
    const double unit = 0.06;
    double total = 0;
    for (const int u : units)
        total += u * unit;
    double at = std::fmod(t, total);
    bool down = true;
    for (const int u : units) {
        if (at < u * unit)
            return down;
        at -= u * unit;
        down = !down;
    }
    return false;
}

struct Segment
{
    double seconds;
    Tone a;
    Tone b;
};

struct Outcome
{
    bool hasTone = false;
    double pitchHz = 0;
    int switches = 0;
    double noiseVariance = 0; ///< noise density read back as a sample variance
    int retunes = 0;
    double movedAtS = -1; ///< where the last retune says the station moved
};

Outcome Track(const std::vector<Segment> &segments, double noiseSigma, unsigned seed = 5)
{
    ToneTracker tracker(Rate);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, noiseSigma);
    Outcome outcome;
    long long n = 0;
    for (const Segment &segment : segments) {
        const auto samples = static_cast<long long>(segment.seconds * Rate);
        for (long long i = 0; i < samples; ++i, ++n) {
            const double t = n / Rate;
            double x = noise(random);
            for (const Tone &tone : {segment.a, segment.b}) {
                if (tone.hz > 0 && (!tone.keyed || KeyDown(t)))
                    x += tone.amplitude * std::sin(2 * std::numbers::pi * tone.hz * t);
            }
            if (!tracker.push(static_cast<float>(x)))
                continue;
            if (tracker.takeSwitched())
                ++outcome.switches;
            if (tracker.takeRetuned()) {
                ++outcome.retunes;
                outcome.movedAtS = (static_cast<double>(n + 1 - tracker.fftSize() / 2)
                                    - tracker.retuneAgeSamples())
                                   / Rate;
            }
        }
    }
    outcome.hasTone = tracker.hasTone();
    outcome.pitchHz = tracker.pitchHz();
    outcome.noiseVariance = tracker.noiseBinPower() / tracker.windowPower();
    return outcome;
}

struct Row
{
    const char *name;
    std::vector<Segment> segments;
    bool hasTone;
    double pitchHz; ///< when it has one
    int switches;
};

class Tracking : public testing::TestWithParam<Row>
{
};

TEST_P(Tracking, FollowsTheKeyedTone)
{
    const Row &row = GetParam();
    const Outcome outcome = Track(row.segments, 0.05);
    EXPECT_EQ(outcome.hasTone, row.hasTone);
    if (row.hasTone) {
        EXPECT_NEAR(outcome.pitchHz, row.pitchHz, 3.0);
    }
    EXPECT_EQ(outcome.switches, row.switches);
}

const Tone Keyed700{700, 0.3, true};

INSTANTIATE_TEST_SUITE_P(
    Signals, Tracking,
    testing::Values(
        Row{"keyed700", {{4, Keyed700, {}}}, true, 700, 1},
        Row{"keyed330", {{4, {330, 0.3, true}, {}}}, true, 330, 1},
        Row{"keyed1470", {{4, {1470, 0.3, true}, {}}}, true, 1470, 1},
        Row{"betweenBins", {{4, {812.3, 0.3, true}, {}}}, true, 812.3, 1},
        Row{"noiseOnly", {{6, {}, {}}}, false, 0, 0},
        Row{"steadyCarrier", {{6, {1000, 0.5, false}, {}}}, false, 0, 0},
        Row{"belowTheBand", {{6, {200, 0.3, true}, {}}}, false, 0, 0},
        // A weaker keyed tone beside a strong carrier is the one followed.
        Row{"keyedBesideCarrier", {{6, {600, 0.1, true}, {1000, 0.5, false}}}, true, 600, 1},
        // A clearly stronger station replaces ours; a weaker one does not.
        Row{"strongerArrives",
            {{4, Keyed700, {}}, {6, Keyed700, {1100, 0.9, true}}},
            true,
            1100,
            2},
        Row{"weakerArrives", {{4, Keyed700, {}}, {6, Keyed700, {1100, 0.2, true}}}, true, 700, 1}),
    [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

struct RetuneRow
{
    const char *name;
    double toHz;
    double amplitude;
    double noiseSigma;
};

class Retuning : public testing::TestWithParam<RetuneRow>
{
};

// The operator retunes after the Doppler at 4.0 s, late in a dot (3.96 to 4.02 s) that a
// gap follows until a dash at 4.20 s: the same station is followed at its new pitch, and it
// is said to have moved after that dot began and before the dash, so that the copy, which
// runs behind, switches where no mark is lost.
TEST_P(Retuning, FollowsTheStationAndSaysWhereItMoved)
{
    const RetuneRow &row = GetParam();
    const Tone before{700, row.amplitude, true};
    const Tone after{row.toHz, row.amplitude, true};
    const Outcome outcome = Track({{4, before, {}}, {3, after, {}}}, row.noiseSigma);
    EXPECT_EQ(outcome.switches, 1) << "a retune is not another station";
    EXPECT_EQ(outcome.retunes, 1);
    EXPECT_NEAR(outcome.pitchHz, row.toHz, 3.0);
    EXPECT_GT(outcome.movedAtS, 3.96);
    EXPECT_LT(outcome.movedAtS, 4.20);
}

INSTANTIATE_TEST_SUITE_P(Jumps, Retuning,
                         testing::Values(RetuneRow{"up150", 850, 0.3, 0.05},
                                         RetuneRow{"down80", 620, 0.3, 0.05},
                                         RetuneRow{"up300", 1000, 0.3, 0.05},
                                         // About 0 dB in 2500 Hz.
                                         RetuneRow{"weak", 850, 0.1, 0.07}),
                         [](const testing::TestParamInfo<RetuneRow> &info) {
                             return std::string(info.param.name);
                         });

class NoiseDensity : public testing::TestWithParam<double>
{
};

TEST_P(NoiseDensity, ReadsTheVarianceOfWhiteNoise)
{
    const double sigma = GetParam();
    // A tone keyed 10 dB over the noise in the 2500 Hz band takes a few bins only.
    const Tone tone{700, sigma * std::sqrt(2 * 10.0), true};
    const Outcome outcome = Track({{8, tone, {}}}, sigma);
    EXPECT_TRUE(outcome.hasTone);
    // The median of the averaged bins sits a little under their mean.
    EXPECT_NEAR(10 * std::log10(outcome.noiseVariance / (sigma * sigma)), 0.0, 1.0) << sigma;
}

INSTANTIATE_TEST_SUITE_P(Levels, NoiseDensity, testing::Values(0.01, 0.1, 1.0));

} // namespace

// The decimator: the rate it gives, a flat passband, what would fold into the band cut, and
// the delay it reports.
#include "decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using Kovtel::Cw::Decimator;

namespace {

/// Gain in dB of a sine at `hz` through the decimator, from its settled output.
double GainDb(double rate, double hz)
{
    Decimator decimator(rate);
    const auto samples = static_cast<std::size_t>(rate); // one second
    double power = 0;
    std::size_t counted = 0;
    std::size_t outputs = 0;
    for (std::size_t n = 0; n < samples; ++n) {
        float y = 0;
        const auto x = static_cast<float>(std::sin(2 * std::numbers::pi * hz * n / rate));
        if (!decimator.push(x, y))
            continue;
        if (++outputs > 200) { // past the filter's start
            power += double(y) * y;
            ++counted;
        }
    }
    return 10 * std::log10(power / counted / 0.5);
}

struct RateRow
{
    double inputRate;
    int factor;
    double outputRate;
};

class DecimatorRate : public testing::TestWithParam<RateRow>
{
};

TEST_P(DecimatorRate, DividesToAboutFourKilohertz)
{
    const Decimator decimator(GetParam().inputRate);
    EXPECT_EQ(decimator.factor(), GetParam().factor);
    EXPECT_DOUBLE_EQ(decimator.outputRate(), GetParam().outputRate);
}

INSTANTIATE_TEST_SUITE_P(Rates, DecimatorRate,
                         testing::Values(RateRow{4000, 1, 4000}, RateRow{7999, 1, 7999},
                                         RateRow{8000, 2, 4000}, RateRow{11025, 2, 5512.5},
                                         RateRow{16000, 4, 4000}, RateRow{22050, 5, 4410},
                                         RateRow{44100, 11, 4009.090909090909},
                                         RateRow{48000, 12, 4000}));

struct GainRow
{
    double inputRate;
    double hz;
    double lowestDb;
    double highestDb;
};

class DecimatorGain : public testing::TestWithParam<GainRow>
{
};

TEST_P(DecimatorGain, KeepsTheBandAndCutsWhatWouldFoldIntoIt)
{
    const GainRow &row = GetParam();
    const double gain = GainDb(row.inputRate, row.hz);
    EXPECT_GE(gain, row.lowestDb) << row.hz << " Hz at " << row.inputRate;
    EXPECT_LE(gain, row.highestDb) << row.hz << " Hz at " << row.inputRate;
}

INSTANTIATE_TEST_SUITE_P(Tones, DecimatorGain,
                         testing::Values(
                             // The band searched for the tone comes through flat.
                             GainRow{8000, 300, -0.1, 0.1}, GainRow{8000, 1000, -0.1, 0.1},
                             GainRow{8000, 1500, -0.2, 0.1}, GainRow{48000, 700, -0.1, 0.1},
                             GainRow{48000, 1500, -0.2, 0.1}, GainRow{44100, 1200, -0.1, 0.1},
                             // What would fold onto 1000 Hz or onto 700 Hz is cut far down.
                             GainRow{8000, 3000, -200, -60}, GainRow{48000, 3300, -200, -60},
                             GainRow{48000, 7000, -200, -60}, GainRow{44100, 5000, -200, -60},
                             // No decimation: everything passes.
                             GainRow{4000, 1900, -0.01, 0.01}));

class DecimatorDelay : public testing::TestWithParam<double>
{
};

TEST_P(DecimatorDelay, ReportsWhereAnImpulseComesOut)
{
    const double rate = GetParam();
    Decimator decimator(rate);
    // An impulse at input sample `at` comes out strongest `delaySamples` later.
    const int at = 3 * decimator.factor();
    double strongest = 0;
    double strongestAt = -1;
    long long inputIndex = 0;
    for (; inputIndex < 4000; ++inputIndex) {
        float y = 0;
        if (decimator.push(inputIndex == at ? 1.0f : 0.0f, y) && std::fabs(y) > strongest) {
            strongest = std::fabs(y);
            strongestAt = static_cast<double>(inputIndex);
        }
    }
    // Output samples fall every `factor` inputs: the peak is within one of them.
    EXPECT_NEAR(strongestAt - at, decimator.delaySamples(), decimator.factor());
}

INSTANTIATE_TEST_SUITE_P(Rates, DecimatorDelay, testing::Values(4000.0, 8000.0, 11025.0, 48000.0));

} // namespace

// One high-pass biquad section: its response against the analogue prototype, and the
// decoder's two sections together as a fourth-order Butterworth hum cut.
#include "high_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using Kovtel::Cw::HighPass;

namespace {

/// Gain in dB of a sine through the sections, from the second half of two seconds.
double GainDb(std::vector<HighPass> sections, double rate, double hz)
{
    const auto samples = static_cast<std::size_t>(2 * rate);
    double power = 0;
    for (std::size_t n = 0; n < samples; ++n) {
        double y = std::sin(2 * std::numbers::pi * hz * n / rate);
        for (HighPass &section : sections)
            y = section.process(y);
        if (n >= samples / 2)
            power += y * y;
    }
    return 10 * std::log10(power / (samples / 2) / 0.5);
}

struct Row
{
    double q;
    double hz;
    double expectedDb;
    double toleranceDb;
};

class HighPassResponse : public testing::TestWithParam<Row>
{
};

TEST_P(HighPassResponse, CutsBelowTheCornerAndPassesAbove)
{
    const double rate = 4000;
    const Row &row = GetParam();
    EXPECT_NEAR(GainDb({HighPass(250, row.q, rate)}, rate, row.hz), row.expectedDb, row.toleranceDb)
        << "q " << row.q << " at " << row.hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Tones, HighPassResponse,
                         testing::Values(
                             // Butterworth: 3 dB down at the corner, 12 dB an octave below it.
                             Row{std::sqrt(0.5), 250, -3.01, 0.05},
                             Row{std::sqrt(0.5), 125, -12.3, 0.5},
                             Row{std::sqrt(0.5), 50, -28.0, 0.5},
                             Row{std::sqrt(0.5), 700, -0.07, 0.05},
                             Row{std::sqrt(0.5), 1500, 0.0, 0.05},
                             // A peaked section rises above unity at its corner: 20 log10(q).
                             Row{1.3066, 250, 2.32, 0.05}, Row{0.5412, 250, -5.33, 0.05}));

TEST(HighPass, TheDecodersTwoSectionsCutHumAndKeepTheBand)
{
    const double rate = 4000;
    const auto humCut = [rate] {
        return std::vector<HighPass>{HighPass(250, 0.5412, rate), HighPass(250, 1.3066, rate)};
    };
    EXPECT_NEAR(GainDb(humCut(), rate, 250), -3.01, 0.05); // fourth-order Butterworth corner
    EXPECT_LT(GainDb(humCut(), rate, 50), -50);
    EXPECT_LT(GainDb(humCut(), rate, 150), -17);
    EXPECT_NEAR(GainDb(humCut(), rate, 300), -1.1, 0.3);
    EXPECT_NEAR(GainDb(humCut(), rate, 700), 0.0, 0.05);
}

} // namespace

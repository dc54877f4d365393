/*
 * Checks that Waterfall turns audio, fed in blocks, into rows of per-bin levels in decibels
 * relative to full scale. The helpers synthesise a sine, feed it block by block while collecting
 * every row, and pick the loudest bin. The tests check that a tone peaks in the bin nearest its
 * pitch at about its level, that rows do not depend on how the audio is split, that silence and
 * non-finite samples stay at a finite floor, and that a custom range, bin count and row length are
 * kept.
 */
#include "waterfall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using Kovtel::Waterfall;

namespace {

std::vector<float> Tone(double hz, double sampleRate, double seconds, double amplitude)
{
    // The sample count is seconds times rate, truncated: 0.73 s at 12000 Hz gives 8760 samples.
    std::vector<float> samples(std::size_t(seconds * sampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / sampleRate));
    return samples;
}

std::vector<std::vector<float>> RowsOf(Waterfall &waterfall, const std::vector<float> &samples,
                                       std::size_t blockSize)
{
    std::vector<std::vector<float>> rows;
    // Feeds consecutive blocks, the last one shorter when blockSize does not divide the length;
    // every feed call appends to the same rows vector.
    for (std::size_t at = 0; at < samples.size(); at += blockSize) {
        const std::size_t size = std::min(blockSize, samples.size() - at);
        waterfall.feed(std::span(samples).subspan(at, size), rows);
    }
    return rows;
}

int Loudest(const std::vector<float> &row)
{
    // Takes the first bin holding the maximum, so a tie goes to the lower bin.
    return int(std::max_element(row.begin(), row.end()) - row.begin());
}

struct ToneCase
{
    double sampleRate;
    double hz;
};

class WaterfallTone : public testing::TestWithParam<ToneCase>
{
};

} // namespace

TEST_P(WaterfallTone, PeaksInTheBinOfItsPitchAtItsLevel)
{
    const auto [sampleRate, hz] = GetParam();
    Waterfall waterfall(sampleRate);
    const auto rows = RowsOf(waterfall, Tone(hz, sampleRate, 1.0, 0.5), 4096);
    // At the default settings one second gives 20 rows of 300 bins; the first five rows are left
    // out of the checks.
    ASSERT_EQ(rows.size(), 20u);
    // The bin nearest the pitch: hz divided by the bin width, rounded.
    const int expectedBin = int(std::lround(hz / waterfall.hzPerBin()));
    for (std::size_t r = 5; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 300u);
        EXPECT_EQ(Loudest(rows[r]), expectedBin) << "row " << r;
        // Half of full scale is 6 dB down; the window's scalloping costs at most 1.5 dB.
        EXPECT_NEAR(rows[r][std::size_t(expectedBin)], -6.0, 1.6) << "row " << r;
        // Far from the tone only the window's sidelobes remain.
        EXPECT_LT(rows[r][std::size_t(expectedBin + 30)], -60.0f) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndPitches, WaterfallTone,
                         testing::Values(ToneCase{8000, 700}, ToneCase{11025, 700},
                                         ToneCase{44100, 700}, ToneCase{48000, 700},
                                         ToneCase{8000, 400}, ToneCase{48000, 2330},
                                         ToneCase{16000, 1490}, ToneCase{22050, 1010}),
                         [](const testing::TestParamInfo<ToneCase> &info) {
                             // Names each case by pitch and rate, such as 700HzAt8000.
                             return std::to_string(int(info.param.hz)) + "HzAt"
                                    + std::to_string(int(info.param.sampleRate));
                         });

TEST(Waterfall, GivesTheSameRowsWhateverTheBlockSize)
{
    const double sampleRate = 12000;
    const auto samples = Tone(850, sampleRate, 0.73, 0.3);
    Waterfall whole(sampleRate);
    const auto expected = RowsOf(whole, samples, samples.size());
    ASSERT_EQ(expected.size(), 14u); // 0.73 s of 50 ms rows
    // A 50 ms row at 12000 Hz is 600 samples, so 599, 600 and 601 put the row edges just before,
    // on and just after block edges; all must match the single feed.
    for (const std::size_t blockSize : {1u, 7u, 599u, 600u, 601u, 5000u}) {
        Waterfall blocks(sampleRate);
        EXPECT_EQ(RowsOf(blocks, samples, blockSize), expected) << "blocks of " << blockSize;
    }
}

TEST(Waterfall, SilenceAndNonFiniteSamplesGiveAFiniteFloor)
{
    const double sampleRate = 8000;
    std::vector<float> samples(8000, 0.0f);
    // From sample 4000 on, every three samples are NaN, plus infinity and minus infinity, so the
    // second half second holds no finite sample.
    for (std::size_t i = 4000; i + 2 < samples.size(); i += 3) {
        samples[i] = std::numeric_limits<float>::quiet_NaN();
        samples[i + 1] = std::numeric_limits<float>::infinity();
        samples[i + 2] = -std::numeric_limits<float>::infinity();
    }
    Waterfall waterfall(sampleRate);
    const auto rows = RowsOf(waterfall, samples, 800);
    ASSERT_EQ(rows.size(), 20u);
    for (const auto &row : rows) {
        for (const float power : row) {
            ASSERT_TRUE(std::isfinite(power));
            EXPECT_LE(power, -140.0f);
        }
    }

    // A tone after them is drawn as if they had been silence.
    std::vector<std::vector<float>> after;
    const auto tone = Tone(1000, sampleRate, 0.5, 1.0);
    waterfall.feed(tone, after);
    ASSERT_EQ(after.size(), 10u);
    // A full-scale 1000 Hz tone is expected in bin 100 near 0 dB, which means 10 Hz bins at 8000
    // Hz.
    EXPECT_EQ(Loudest(after.back()), 100);
    EXPECT_NEAR(after.back()[100], 0.0, 1.6);
}

TEST(Waterfall, HonoursItsRangeBinsAndRowLength)
{
    // 2000 Hz over 100 bins gives the 20 Hz bins checked below, and one second gives 10 rows of
    // 0.1 s; 1500 Hz then falls in bin 75.
    Waterfall waterfall(48000, 2000, 100, 0.1);
    EXPECT_EQ(waterfall.bins(), 100);
    EXPECT_DOUBLE_EQ(waterfall.hzPerBin(), 20.0);
    const auto rows = RowsOf(waterfall, Tone(1500, 48000, 1.0, 0.5), 1000);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.back().size(), 100u);
    EXPECT_EQ(Loudest(rows.back()), 75);
}

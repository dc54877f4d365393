// The timing decoder on clean settled steps: letters and word spaces at speeds it must
// measure by itself, where characters start, line ends, a closed squelch and a new station.
#include "beacon_parser.h"
#include "cw_constants.h"
#include "morse_alphabet.h"
#include "timing_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

using namespace Kovtel;
using namespace Kovtel::Cw;

namespace {

/// Settled steps keying `text` at `wpm` after `leadS` of silence, and `tailS` after it. A '|'
/// between characters is a hand's pause: a gap of six dots.
std::vector<Decision> Keying(const std::string &text, double wpm, double leadS = 0.5,
                             double tailS = 0.5, double characterGapStretch = 1,
                             double wordGapStretch = 1)
{
    std::vector<Decision> steps;
    double t = 0;
    const auto add = [&](bool mark, double seconds) {
        const double end = t + seconds;
        while (t < end - StepSeconds / 2) {
            Decision d;
            d.mark = mark;
            d.open = true;
            d.time = t;
            steps.push_back(d);
            t += StepSeconds;
        }
    };
    const double unit = 1.2 / wpm;
    add(false, leadS);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' || text[i] == '|')
            continue;
        const std::string_view pattern = PatternOf(text[i]);
        for (std::size_t e = 0; e < pattern.size(); ++e) {
            add(true, (pattern[e] == '-' ? 3 : 1) * unit);
            if (e + 1 < pattern.size())
                add(false, unit);
        }
        if (i + 1 < text.size())
            add(false, (text[i + 1] == ' '   ? 7 * wordGapStretch
                        : text[i + 1] == '|' ? 6.0
                                             : 3 * characterGapStretch)
                           * unit);
    }
    add(false, tailS);
    return steps;
}

std::vector<HeardSymbol> Decode(const std::vector<Decision> &steps, TimingDecoder &decoder)
{
    std::vector<HeardSymbol> out;
    for (const Decision &step : steps)
        decoder.push(step, 20, out);
    decoder.finish(steps.empty() ? 0 : steps.back().time + StepSeconds, out);
    return out;
}

std::vector<HeardSymbol> Decode(const std::vector<Decision> &steps)
{
    TimingDecoder decoder;
    return Decode(steps, decoder);
}

struct Row
{
    const char *text;
    double wpm;
};

class AtSpeed : public testing::TestWithParam<Row>
{
};

TEST_P(AtSpeed, ReadsTheTextAndMeasuresTheSpeed)
{
    const Row &row = GetParam();
    TimingDecoder decoder;
    EXPECT_EQ(HeardText(Decode(Keying(row.text, row.wpm), decoder)), row.text);
    EXPECT_NEAR(1.2 / decoder.unitS(), row.wpm, 0.05 * row.wpm);
}

INSTANTIATE_TEST_SUITE_P(Texts, AtSpeed,
                         testing::Values(Row{"KOVTEL 123 456 789", 20}, Row{"PARIS PARIS", 20},
                                         Row{"KOVTEL 123 456 789", 12},
                                         Row{"KOVTEL 123 456 789", 30},
                                         Row{"KOVTEL 123 456 789", 40},
                                         Row{"KOVTEL 0 5 E T OK", 25}));

struct GapRow
{
    const char *name;
    double wpm;
    double characterGapStretch;
    double wordGapStretch;
};

class StretchedGaps : public testing::TestWithParam<GapRow>
{
};

// A slow hand or Farnsworth timing leaves gaps between characters far longer than three
// dots; read as fixed multiples of the dot, every number fell apart into digits.
TEST_P(StretchedGaps, KeepsNumbersWhole)
{
    const GapRow &row = GetParam();
    const std::string text = "KOVTEL 161 243 150 99 107 62 12 135 KOVTEL 148 2 171 60";
    EXPECT_EQ(HeardText(Decode(
                  Keying(text, row.wpm, 0.5, 0.5, row.characterGapStretch, row.wordGapStretch))),
              text);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, StretchedGaps,
    testing::Values(GapRow{"textbook", 20, 1, 1}, GapRow{"farnsworth25over10", 25, 3.4, 3.4},
                    GapRow{"slowHand", 18, 2, 2.2}, GapRow{"longWordsOnly", 20, 1, 1.8},
                    GapRow{"fastFarnsworth", 30, 1.6, 1.5}),
    [](const testing::TestParamInfo<GapRow> &info) { return std::string(info.param.name); });

struct SplitRow
{
    const char *name;
    std::vector<double> gaps;
    double character;
    double word; ///< 0: one kind only
};

class LongGaps : public testing::TestWithParam<SplitRow>
{
};

TEST_P(LongGaps, SplitIntoCharacterAndWordGaps)
{
    const SplitRow &row = GetParam();
    const std::deque<double> gaps(row.gaps.begin(), row.gaps.end());
    const GapClusters clusters = SplitLongGaps(gaps);
    EXPECT_NEAR(clusters.character, row.character, 0.1 * row.character);
    if (row.word == 0)
        EXPECT_EQ(clusters.word, 0.0);
    else
        EXPECT_NEAR(clusters.word, row.word, 0.1 * row.word);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, LongGaps,
    testing::Values(
        SplitRow{"textbook", {0.18, 0.18, 0.42, 0.18, 0.19, 0.42, 0.17, 0.43}, 0.18, 0.42},
        SplitRow{"stretched", {0.6, 0.65, 1.4, 0.62, 1.5, 0.58, 1.45}, 0.61, 1.45},
        SplitRow{"oneKind", {0.18, 0.2, 0.19, 0.21, 0.18}, 0.19, 0},
        SplitRow{"tooClose", {0.3, 0.36, 0.33, 0.39, 0.31}, 0.34, 0},
        SplitRow{"single", {0.5}, 0.5, 0}),
    [](const testing::TestParamInfo<SplitRow> &info) { return std::string(info.param.name); });

TEST(TimingDecoder, SaysHowSurelyEachWordSpaceIsOne)
{
    // A word gap is sure; a hand's pause inside a number is heard as a word space too, as
    // it is nearly as long, but not as surely; a silence far longer than a word gap is the
    // surest.
    const std::string frame = "KOVTEL 135 1|23 100 50 30 45 125 118 110 112 105";
    std::vector<Decision> steps = Keying(frame + ' ' + frame, 20, 0.5, 1.0);
    const std::vector<Decision> after = Keying("EE", 20, 0, 0.5);
    const double shift = steps.back().time + StepSeconds;
    for (Decision step : after) {
        step.time += shift;
        steps.push_back(step);
    }
    const std::vector<HeardSymbol> symbols = Decode(steps);
    std::vector<std::pair<std::string, float>> spaces; // the word before each, and its sureness
    std::string word;
    for (const HeardSymbol &symbol : symbols) {
        if (symbol.kind == HeardSymbol::Kind::Character) {
            word += symbol.text;
        } else if (symbol.kind == HeardSymbol::Kind::WordSpace) {
            spaces.emplace_back(word, symbol.confidence);
            word.clear();
        }
    }
    EXPECT_EQ(HeardText(symbols), "KOVTEL 135 1 23 100 50 30 45 125 118 110 112 105 KOVTEL 135 1 "
                                  "23 100 50 30 45 125 118 110 112 105 EE");
    // The second frame's, once the sender's gaps are learned; and the silence before EE.
    ASSERT_EQ(spaces.size(), 27u);
    for (std::size_t i = 13; i < 26; ++i) {
        SCOPED_TRACE(spaces[i].first);
        if (spaces[i].first == "1")
            EXPECT_LT(spaces[i].second, 0.8f);
        else if (i == 25)
            EXPECT_FLOAT_EQ(spaces[i].second, 2.0f);
        else
            EXPECT_GE(spaces[i].second, 0.9f);
    }
}

TEST(TimingDecoder, TimesEachCharacterFromItsFirstElement)
{
    // At 20 WPM: "E" at 1.0 s, "T" after a dot and a word gap, "A" after a dash and a letter gap.
    const std::vector<HeardSymbol> symbols = Decode(Keying("E TA", 20, 1.0));
    ASSERT_EQ(HeardText(symbols), "E TA");
    std::vector<double> times;
    for (const HeardSymbol &symbol : symbols) {
        if (symbol.kind == HeardSymbol::Kind::Character)
            times.push_back(symbol.time);
    }
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 1.0, StepSeconds);
    EXPECT_NEAR(times[1], 1.0 + 8 * 0.06, StepSeconds);
    EXPECT_NEAR(times[2], 1.0 + 14 * 0.06, StepSeconds);
}

TEST(TimingDecoder, EndsTheLineAfterTwoSecondsOfSilenceOnly)
{
    const std::vector<HeardSymbol> longPause = Decode(Keying("KOVTEL", 20, 0.5, 2.5));
    ASSERT_FALSE(longPause.empty());
    EXPECT_EQ(longPause.back().kind, HeardSymbol::Kind::LineEnd);
    const std::vector<HeardSymbol> shortPause = Decode(Keying("KOVTEL", 20, 0.5, 1.8));
    for (const HeardSymbol &symbol : shortPause)
        EXPECT_NE(symbol.kind, HeardSymbol::Kind::LineEnd);
}

TEST(TimingDecoder, AClosedSquelchHearsNothing)
{
    std::vector<Decision> steps = Keying("KOVTEL 123", 20);
    for (Decision &step : steps)
        step.open = false;
    EXPECT_TRUE(Decode(steps).empty());
}

TEST(TimingDecoder, ANewStationEndsTheWordAndIsTimedAfresh)
{
    // Ours at 15 WPM, then from a restart another at 30: the first word is ours alone.
    std::vector<Decision> steps = Keying("KOVTEL 123", 15, 0.5, 0.1);
    const double offset = steps.back().time + StepSeconds;
    std::vector<Decision> other = Keying("TEST 456 789", 30, 0.0);
    other.front().restart = true;
    for (Decision &step : other) {
        step.time += offset;
        steps.push_back(step);
    }
    TimingDecoder decoder;
    EXPECT_EQ(HeardText(Decode(steps, decoder)), "KOVTEL 123 TEST 456 789");
    EXPECT_NEAR(1.2 / decoder.unitS(), 30, 1.5);
}

struct ClusterRow
{
    const char *name;
    std::vector<double> durationsInUnits;
    std::vector<double> ratios;
    std::vector<double> centresInUnits;
};

class Clustering : public testing::TestWithParam<ClusterRow>
{
};

TEST_P(Clustering, FindsTheCentres)
{
    const ClusterRow &row = GetParam();
    const double unit = 0.05;
    std::deque<double> durations;
    for (const double d : row.durationsInUnits)
        durations.push_back(d * unit);
    // Seeded at a speed 30 % off, as after a change of speed.
    const std::vector<double> centres = Clusters(durations, unit * 1.3, row.ratios);
    ASSERT_EQ(centres.size(), row.centresInUnits.size());
    for (std::size_t i = 0; i < centres.size(); ++i)
        EXPECT_NEAR(std::exp(centres[i]) / unit, row.centresInUnits[i], 0.02) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Durations, Clustering,
    testing::Values(ClusterRow{"dotsAndDashes", {1, 1, 3, 1, 3, 3, 1}, {1, 3}, {1, 3}},
                    ClusterRow{"gaps", {1, 3, 1, 7, 1, 3, 1, 1, 7}, {1, 3, 7}, {1, 3, 7}},
                    // No dashes yet: the dash cluster sits three dots up.
                    ClusterRow{"onlyDots", {1, 1, 1, 1}, {1, 3}, {1, 3}},
                    // No word gaps: seven times the measured dot.
                    ClusterRow{"noWordGap", {1, 3, 1, 3}, {1, 3, 7}, {1, 3, 7}},
                    // All in the lower cluster: the dash cluster sits three of its centre up.
                    ClusterRow{"oneCluster", {1, 1, 1.5, 1.5}, {1, 3}, {1.2247, 3.6742}},
                    // Centres closer than 1.7 times are pushed apart.
                    ClusterRow{"crowded", {1, 1, 1.5, 1.5}, {1, 1.2}, {1, 1.7}}),
    [](const testing::TestParamInfo<ClusterRow> &info) { return std::string(info.param.name); });

} // namespace

// Laying more words than channels on the channels: which words run together, which are left
// out after the last reading, and which channels another laying reads nearly as likely.
#include "word_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kovtel;
using namespace Kovtel::Cw;

namespace {

struct LayoutCase
{
    const char *name;
    int channels; ///< the first channels: UBS (100-170), IBS (10-250), USUN (0-180), ...
    std::vector<SpacedWord> words;
    std::vector<std::string> readings; ///< each channel's words run together; empty: none
    std::vector<bool> unsure = {};
};

void PrintTo(const LayoutCase &c, std::ostream *out)
{
    *out << c.name;
}

/// The sixteen readings of a frame, each after a word gap.
std::vector<SpacedWord> Frame()
{
    std::vector<SpacedWord> words;
    for (const char *text : {"135", "123", "100", "50", "30", "45", "125", "118", "110", "112",
                             "105", "92", "1A", "3F", "ON", "OK"})
        words.push_back({text, 1.0});
    return words;
}

std::vector<SpacedWord> FrameAnd(std::vector<SpacedWord> more)
{
    std::vector<SpacedWord> words = Frame();
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

const std::vector<std::string> FrameReadings{"135", "123", "100", "50", "30", "45", "125", "118",
                                             "110", "112", "105", "92", "1A", "3F", "ON",  "OK"};

class LayWords : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(LayWords, RunsWordsTogetherAcrossTheLeastSureSpaces)
{
    const LayoutCase &c = GetParam();
    const std::optional<WordLayout> layout = LayWordsOnChannels(c.words, c.channels);
    if (c.readings.empty()) {
        EXPECT_FALSE(layout.has_value());
        return;
    }
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->first.size(), std::size_t(c.channels));
    std::vector<std::string> readings;
    for (std::size_t k = 0; k < layout->first.size(); ++k) {
        const std::size_t end = k + 1 < layout->first.size() ? layout->first[k + 1] : layout->laid;
        std::string text;
        for (std::size_t w = layout->first[k]; w < end; ++w)
            text += c.words[w].text;
        readings.push_back(text);
    }
    EXPECT_EQ(readings, c.readings);
    const std::vector<bool> unsure
        = c.unsure.empty() ? std::vector<bool>(std::size_t(c.channels), false) : c.unsure;
    EXPECT_EQ(layout->unsure, unsure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayWords,
    testing::Values(
        // A pause inside 135 keyed less surely than the word gaps around it.
        LayoutCase{"APauseInsideANumber",
                   3,
                   {{"1", 2.0}, {"35", 0.3}, {"123", 1.0}, {"100", 1.0}},
                   {"135", "123", "100"}},
        // As sure as a word gap, but no other laying gives three possible readings in range.
        LayoutCase{"APauseAsLongAsAWordGap",
                   3,
                   {{"150", 2.0}, {"1", 1.0}, {"20", 1.0}, {"7", 1.0}},
                   {"150", "120", "7"}},
        // 123 then 4, or 12 then 34: the spaces are nearly as sure, so both channels are
        // unsure; the first is read the same either way.
        LayoutCase{"TwoLayingsNearlyAsLikely",
                   3,
                   {{"150", 2.0}, {"12", 1.0}, {"3", 0.5}, {"4", 0.6}},
                   {"150", "123", "4"},
                   {false, true, true}},
        // Numeric channels take three digits at most: the split cannot go elsewhere.
        LayoutCase{"FourDigitsAreNoReading",
                   3,
                   {{"150", 2.0}, {"12", 0.4}, {"3", 0.5}, {"4", 1.2}},
                   {"150", "123", "4"}},
        // A dot keyed by the noise after a long silence is left out, not run into OK.
        LayoutCase{"NoiseAfterTheFrameIsLeftOut", 16, FrameAnd({{"E", 2.0}}), FrameReadings},
        // Whole words after the frame are left out rather than running word gaps together.
        LayoutCase{"WordsAfterTheFrameAreLeftOut", 16, FrameAnd({{"73", 1.0}, {"DE", 1.0}}),
                   FrameReadings},
        // A letter where only digits can go: no laying makes every reading possible.
        LayoutCase{"NoPossibleLaying", 3, {{"150", 2.0}, {"12", 1.0}, {"A", 0.2}, {"3", 1.0}}, {}},
        LayoutCase{"NoMoreWordsThanChannels", 3, {{"150", 2.0}, {"12", 1.0}, {"3", 1.0}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

// The mark/space segmenter: settles each step a fixed lag back, keeps clean keying as it is,
// and smooths away what no Morse timing explains.
#include "cw_constants.h"
#include "segmenter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Kovtel::Cw;

namespace {

constexpr double UnitSteps = 12; // 20 WPM at 5 ms a step

/// Marks and spaces in dots, starting with a space.
std::vector<bool> Steps(const std::vector<int> &runs)
{
    std::vector<bool> steps;
    bool mark = false;
    for (const int units : runs) {
        steps.insert(steps.end(), static_cast<std::size_t>(units * UnitSteps), mark);
        mark = !mark;
    }
    return steps;
}

/// The settled marks for steps with log-odds of ±`odds`, the steps in `flipped` inverted.
std::vector<bool> Segment(const std::vector<bool> &steps, double odds,
                          const std::set<std::size_t> &flipped, double unitSteps = UnitSteps,
                          double characterGap = 3, double wordGap = 7)
{
    Segmenter segmenter;
    segmenter.setGaps(characterGap, wordGap);
    std::vector<Decision> settled;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool mark = steps[i] != (flipped.count(i) > 0);
        Decision step;
        step.time = static_cast<double>(i) * StepSeconds;
        Decision out;
        if (segmenter.push(mark ? odds : -odds, unitSteps, step, out))
            settled.push_back(out);
    }
    segmenter.flush(settled);
    std::vector<bool> marks;
    for (std::size_t i = 0; i < settled.size(); ++i) {
        EXPECT_DOUBLE_EQ(settled[i].time, static_cast<double>(i) * StepSeconds) << i;
        marks.push_back(settled[i].mark);
    }
    return marks;
}

// "K", a word gap, "E": space 3, dash, dot, dash, space 7, dot, space 3.
const std::vector<int> KE{3, 3, 1, 1, 1, 3, 7, 1, 3};

struct Row
{
    const char *name;
    std::vector<int> runs;
    double odds;
    std::set<std::size_t> flipped; ///< steps whose evidence says the opposite
};

// Farnsworth timing, 25 WPM letters 10 WPM apart: a word gap of 17 dots in which the noise
// looks like half a dot for 30 ms. Spaces that long are the sender's word gaps once they are
// known, and the blip in one is no mark; taken for a gap of 7 dots, it would be.
TEST(Segmenter, TakesTheSendersOwnGapsForSpaces)
{
    const std::vector<bool> steps = Steps({3, 3, 1, 1, 17, 3, 8});
    std::set<std::size_t> blip;
    const auto gapMiddle = static_cast<std::size_t>((3 + 3 + 1 + 1 + 8) * UnitSteps);
    for (std::size_t i = gapMiddle; i < gapMiddle + 6; ++i)
        blip.insert(i);
    EXPECT_EQ(Segment(steps, 1.5, blip, UnitSteps, 7.5, 17.5), steps);
    EXPECT_NE(Segment(steps, 1.5, blip, UnitSteps, 3, 7), steps);
}

class Segmentation : public testing::TestWithParam<Row>
{
};

TEST_P(Segmentation, SettlesTheKeyingAsKeyed)
{
    const Row &row = GetParam();
    const std::vector<bool> steps = Steps(row.runs);
    EXPECT_EQ(Segment(steps, row.odds, row.flipped), steps);
}

INSTANTIATE_TEST_SUITE_P(
    Keying, Segmentation,
    testing::Values(Row{"clean", KE, 3.0, {}}, Row{"weakEvidence", KE, 0.6, {}},
                    Row{"letterGaps", {3, 1, 3, 1, 3, 3, 1, 1, 1, 3, 3}, 2.0, {}},
                    // One wrong step inside the first dash, and two inside the word gap.
                    Row{"stepInADash", KE, 2.0, {36 + 17}},
                    Row{"blipInAGap", KE, 2.0, {12 * 12 + 40, 12 * 12 + 41}}),
    [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

TEST(Segmenter, SettlesEachStepTheLagBackAndTheRestOnFlush)
{
    Segmenter segmenter;
    Decision out;
    const int total = Segmenter::DecisionLagSteps + 30;
    int settled = 0;
    for (int i = 1; i <= total; ++i) {
        Decision step;
        step.time = i;
        step.open = i % 2 == 0;
        step.restart = i == 5;
        if (segmenter.push(-1.0, UnitSteps, step, out)) {
            ++settled;
            // What was pushed with the step comes back with it.
            const int settledStep = i - Segmenter::DecisionLagSteps;
            EXPECT_EQ(out.time, settledStep);
            EXPECT_EQ(out.open, settledStep % 2 == 0);
            EXPECT_EQ(out.restart, settledStep == 5);
            EXPECT_FALSE(out.mark);
        } else {
            EXPECT_LE(i, Segmenter::DecisionLagSteps);
        }
    }
    std::vector<Decision> rest;
    segmenter.flush(rest);
    EXPECT_EQ(settled + static_cast<int>(rest.size()), total);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front().time, settled + 1);
    EXPECT_EQ(rest.back().time, total);
}

} // namespace

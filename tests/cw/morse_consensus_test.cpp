// The word the hearings of one word bear out best, element by element.
#include "morse_consensus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kovtel;

namespace {

constexpr char Digits[] = "0123456789";

struct Heard
{
    std::string text;
    float confidence;
};

struct ConsensusCase
{
    const char *name;
    std::vector<Heard> hearings;
    std::string expected;
    std::string sure; ///< per character of `expected`: 's' sure (at least 0.5), '?' doubtful
};

void PrintTo(const ConsensusCase &c, std::ostream *out)
{
    *out << c.name;
}

class MorseConsensusTest : public testing::TestWithParam<ConsensusCase>
{
};

TEST_P(MorseConsensusTest, ReadsTheWordFromTheKeyingTheHearingsShare)
{
    const ConsensusCase &c = GetParam();
    std::vector<std::vector<float>> confidences;
    for (const Heard &heard : c.hearings)
        confidences.emplace_back(heard.text.size(), heard.confidence);
    std::vector<Cw::HeardWord> hearings;
    for (std::size_t h = 0; h < c.hearings.size(); ++h)
        hearings.push_back({c.hearings[h].text, confidences[h]});

    const Cw::MorseConsensus consensus = Cw::FindMorseConsensus(hearings, Digits, 4);
    EXPECT_EQ(consensus.text, c.expected);
    ASSERT_EQ(consensus.confidence.size(), consensus.text.size());
    std::string sure;
    for (const float confidence : consensus.confidence) {
        EXPECT_GE(confidence, 0.0f);
        EXPECT_LE(confidence, 1.0f);
        sure += confidence >= 0.5f ? 's' : '?';
    }
    EXPECT_EQ(sure, c.sure);
}

INSTANTIATE_TEST_SUITE_P(
    Hearings, MorseConsensusTest,
    testing::Values(
        ConsensusCase{"OneHearingIsItself", {{"135", 0.9f}}, "135", "sss"},
        ConsensusCase{"AnUnsureHearingAloneStaysUnsure", {{"135", 0.3f}}, "135", "???"},
        // 13IM is 133 with a dot lost and a gap heard inside the last 3.
        ConsensusCase{
            "AGarbleAgreesWithASureHearing", {{"133", 0.95f}, {"13IM", 0.6f}}, "133", "sss"},
        // Fading loses elements: the word with all of them is the one keyed.
        ConsensusCase{"FadesLoseElementsTheyDoNotAddThem",
                      {{"NIEEI", 0.7f}, {"DE", 0.7f}, {"5", 0.7f}, {"65", 0.8f}},
                      "65",
                      "?s"},
        // Read from garbles alone, the word is shown, but not as a fact.
        ConsensusCase{
            "GarblesAloneGiveADoubtfulWord", {{"1EEM", 0.6f}, {"13IM", 0.6f}}, "133", "???"},
        // Two sure rivals: one of them, heard, with the character they dispute in doubt.
        ConsensusCase{"SureRivalsLeaveTheirDifferenceInDoubt",
                      {{"135", 0.95f}, {"185", 0.95f}},
                      "185",
                      "s?s"},
        ConsensusCase{
            "ALetterWhereADigitMustBeIsNoRival", {{"125", 0.95f}, {"TMO", 0.95f}}, "125", "sss"},
        ConsensusCase{
            "TheSameGarbleEverywhereIsKeptAndDoubted", {{"5T", 0.95f}, {"5T", 0.95f}}, "5T", "??"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MorseDistanceBetween, IsTheSameEitherWayAndSmallForAGarbledIdentity)
{
    for (const char *word : {"KOVTE", "UEATEL", "MTATET", "135", "E"}) {
        SCOPED_TRACE(word);
        EXPECT_DOUBLE_EQ(Cw::MorseDistanceBetween(word, "KOVTEL"),
                         Cw::MorseDistanceBetween("KOVTEL", word));
    }
    EXPECT_EQ(Cw::MorseDistanceBetween("KOVTEL", "KOVTEL"), 0.0);
    EXPECT_LT(Cw::MorseDistanceBetween("KOITTEL", "KOVTEL"),
              Cw::MorseDistanceBetween("UEATEL", "KOVTEL"));
    EXPECT_LT(Cw::MorseDistanceBetween("UEATEL", "KOVTEL"),
              Cw::MorseDistanceBetween("TEMAN", "KOVTEL"));
}

} // namespace

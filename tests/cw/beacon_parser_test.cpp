/*
 * Tests the beacon parser and its helpers. symbolsOf turns a short script into timed HeardSymbols
 * with confidences, BeaconParser::feed() and finish() turn those symbols into BeaconFrames, and
 * expectFrames checks each frame's spaced readings, completeness and start time. Parameterised
 * suites cover where frames start and end, feeding one symbol at a time, verdicts for heard and
 * typed frames (FramesInText), exact and garbled identity words, and digits cut into letters.
 * Standalone tests cover the AtNextIdentity frame end, per-character doubt marks and the
 * confidence threshold.
 */
#include "beacon_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Kovtel;

namespace {

// Sixteen words, one per channel: 40 characters and 15 spaces, so 55 in all. Tests cut it by
// position: substr(4) drops "135 ", substr(8) drops "135 123 ", and rfind(' ') finds the space
// before the last word "OK".
constexpr char Readings[] = "135 123 100 50 30 45 125 118 110 112 105 92 1A 3F ON OK";

/// What a test expects of a frame: its readings as one spaced text, and completeness.
struct ExpectedFrame
{
    std::string readings;
    // expectFrames also requires this to agree with verdict == FrameVerdict::Complete.
    bool complete;
    double time = -1; ///< checked when not negative
};

/// Symbols written as text: a letter or digit is a character, ' ' a word space, '_' an
/// unsure one (a hand's pause as long as a word gap), '\n' a line end, and '?' makes the next
/// character doubtful. Each takes 0.1 s.
std::vector<HeardSymbol> symbolsOf(std::string_view script)
{
    // Time counts symbols, not script characters, because a '?' makes no symbol. In "KOVTEL 1" the
    // K is at 0.0 s, the space at 0.6 s and the 1 at 0.7 s.
    std::vector<HeardSymbol> symbols;
    // Set by '?' and cleared only by the next character, so a '?' before a space or line end still
    // carries over to the character that follows them.
    bool doubtful = false;
    double time = 0;
    for (const char c : script) {
        if (c == '?') {
            doubtful = true;
            continue;
        }
        HeardSymbol symbol;
        symbol.time = time;
        time += 0.1;
        // A ' ' space is heard at full confidence 1.0 and a '_' at 0.3. The parser can use that
        // difference to decide which spaces really split readings.
        if (c == ' ' || c == '_') {
            symbol.kind = HeardSymbol::Kind::WordSpace;
            symbol.confidence = c == ' ' ? 1.0f : 0.3f;
        } else if (c == '\n') {
            // A line end gets no text and keeps HeardSymbol's default confidence.
            symbol.kind = HeardSymbol::Kind::LineEnd;
        } else {
            symbol.text = std::string(1, c);
            symbol.confidence = doubtful ? 0.2f : 0.9f;
            doubtful = false;
        }
        symbols.push_back(symbol);
    }
    return symbols;
}

// Joins only the first readingCount readings, each separated by one space. A frame with no
// readings gives "", and expected cases use "" for an identity heard alone.
std::string spaced(const BeaconFrame &frame)
{
    std::string text;
    for (int i = 0; i < frame.readingCount; ++i)
        text += (i > 0 ? " " : "") + frame.readings[std::size_t(i)].text;
    return text;
}

// Fails at the first mismatch in count and then checks each frame under a trace naming its index.
// The ASSERT returns from this helper only, so the calling test goes on after it.
void expectFrames(const std::vector<BeaconFrame> &frames,
                  const std::vector<ExpectedFrame> &expected)
{
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(spaced(frames[i]), expected[i].readings);
        EXPECT_EQ(frames[i].complete, expected[i].complete);
        // Ties the boolean to the verdict, so a frame can never be complete unless its verdict is
        // Complete.
        EXPECT_EQ(frames[i].complete, frames[i].verdict == FrameVerdict::Complete);
        if (expected[i].time >= 0) {
            EXPECT_NEAR(frames[i].time, expected[i].time, 1e-9);
        }
        // Channels past readingCount must be left with empty text, not with words from an earlier
        // frame.
        for (int k = frames[i].readingCount; k < BeaconChannelCount; ++k)
            EXPECT_TRUE(frames[i].readings[std::size_t(k)].text.empty());
    }
}

// One stream script, with the frames feed() must give on its own and the frames that finish() must
// then add.
struct ParserCase
{
    const char *name;
    std::string script;
    std::vector<ExpectedFrame> beforeFinish; ///< frames out of feed() alone
    std::vector<ExpectedFrame> afterFinish;  ///< and those finish() adds
};

// The identity, a space and the sixteen readings, 62 characters in all. A symbol placed right
// after it is at 6.2 s, and the next word at 6.3 s.
const std::string full = std::string("KOVTEL ") + Readings;

std::vector<ParserCase> parserCases()
{
    // The times below follow from symbolsOf's 0.1 s per symbol. The second KOVTEL in
    // "SixteenthWordEndsAtNextIdentity" starts at index 63 (62 for full plus a space), which gives
    // 6.3. In "WordsBeforeAnIdentityAreIgnored" the nine characters of "VVV DE 5 " put the frame
    // at 0.9. In "IdentityHeardAsTwoWords" the KO starts at index 15, which gives 1.5. A frame
    // ended only by a trailing space or by the end of input is expected from finish(), not from
    // feed().
    return {
        // A word space heard inside a reading would push the last one past the sixteenth:
        // a frame ends where its transmission does.
        {"AFrameWaitsForItsEndPastItsSixteenthWord", full + " ", {}, {{Readings, true, 0.0}}},
        {"RussianIdentity", std::string("KOWTEL ") + Readings + "\n", {{Readings, true}}, {}},
        {"SixteenthWordEndsAtLineEnd", full + "\n", {{Readings, true}}, {}},
        {"SixteenthWordEndsAtFinish", full, {}, {{Readings, true}}},
        {"SixteenthWordEndsAtNextIdentity",
         full + " KOVTEL 1 2",
         {{Readings, true}},
         {{"1 2", false, 6.3}}},
        {"LineEndCutsAFrameShort",
         "KOVTEL 135 123 100\nKOVTEL",
         {{"135 123 100", false}},
         {{"", false}}},
        {"NextIdentityCutsAFrameShort",
         "KOVTEL 135 123 KOWTEL 9",
         {{"135 123", false}},
         {{"9", false}}},
        {"WordsAfterTheSixteenthAreLeftOut", full + " EXTRA 73 DE\nMORE ", {{Readings, true}}, {}},
        {"NoiseAfterTheSixteenthIsLeftOut", full + " E T\n", {{Readings, true}}, {}},
        // A hand's pauses split readings: the words run together across the least sure
        // spaces into sixteen possible readings.
        {"AHandsPausesSplitNoReading",
         "KOVTEL 1_35 12_3 100 50 30 45 125 118 110 112 105 92 1A 3_F ON O_K\n",
         {{Readings, true}},
         {}},
        {"AnIdentityKeyedAsThreeWords",
         "K_OV_TEL " + std::string(Readings) + "\n",
         {{Readings, true, 0.0}},
         {}},
        // The O's dashes split by a gap: TM VTEL passes for the identity, and the K before
        // brings it far nearer, so the frame starts there.
        {"ALetterBeforeAGarbledIdentityIsItsOwn",
         full + " K TM VTEL " + Readings + "\n",
         {{Readings, true}, {Readings, true, 0.1 * double(full.size() + 1)}},
         {}},
        {"TheIdentitysFirstLetterIsNoReadingOfTheFrameBefore",
         full + " K_OVTEL " + Readings + "\n",
         {{Readings, true}, {Readings, true}},
         {}},
        // Where the identity is due, a word keyed near it starts a frame; among the numeric
        // readings the same word is a garbled reading.
        {"AGarbledIdentityAfterTheSixteenthStartsAFrame",
         full + " UEATEL " + Readings + "\n",
         {{Readings, true}, {Readings, true}},
         {}},
        {"AnIdentityWithALetterHeardAsADigit",
         full + " KO5TEL " + Readings + "\n",
         {{Readings, true}, {Readings, true}},
         {}},
        {"AGarbledIdentityAmongNumbersIsAReading",
         "KOVTEL 135 UEATEL " + std::string(Readings).substr(8) + "\n",
         {{"135 UEATEL " + std::string(Readings).substr(8), false}},
         {}},
        {"TheIdentitysLastLetterHeardApart",
         "KOVTE D " + std::string(Readings) + "\n",
         {{Readings, true}},
         {}},
        {"WordsBeforeAnIdentityAreIgnored", "VVV DE 5 " + full + "\n", {{Readings, true, 0.9}}, {}},
        {"RepeatedSpacesMakeNoEmptyWords",
         "   KOVTEL  135   123  " + std::string(Readings).substr(8) + "  \n\n",
         {{Readings, true}},
         {}},
        {"GarbledIdentityStartsAFrame",
         "KOEIEL " + std::string(Readings) + "\n",
         {{Readings, true}},
         {}},
        {"IdentityHeardAsTwoWords",
         "KOVTEL 135 123 KO UTEL " + std::string(Readings) + "\n",
         {{"135 123", false}, {Readings, true, 1.5}},
         {}},
        {"IdentityHeardAsTwoWordsAfterALineEnd", "KO\nUTEL " + std::string(Readings) + " ", {}, {}},
        {"AGarbledIdentityIsNotJoinedToTheNextWord",
         "KVTEL E " + std::string(Readings) + "\n",
         {{"E " + std::string(Readings).substr(0, std::string(Readings).rfind(' ')), false}},
         {}},
        {"NoIdentityNoFrame", std::string(Readings) + " " + Readings + "\n", {}, {}},
        {"NothingHeard", "", {}, {}},
    };
}

// gtest finds this overload by argument-dependent lookup, so failures show the case's name instead
// of a byte dump of the struct.
void PrintTo(const ParserCase &c, std::ostream *out)
{
    *out << c.name;
}

class BeaconParserTest : public testing::TestWithParam<ParserCase>
{
};

// Feeds the whole stream at once. Frames that need finish() must not come out early, and finish()
// must append to the same vector without changing the frames already in it.
TEST_P(BeaconParserTest, FramesEndWhenTheirLastWordIsDecided)
{
    const ParserCase &c = GetParam();
    const std::vector<HeardSymbol> symbols = symbolsOf(c.script);
    BeaconParser parser;
    std::vector<BeaconFrame> frames;
    parser.feed(symbols, frames);
    expectFrames(frames, c.beforeFinish);
    parser.finish(frames);
    // The frames finish() adds are expected to follow those from feed() in order, so the whole
    // vector is checked against both lists joined.
    std::vector<ExpectedFrame> all = c.beforeFinish;
    all.insert(all.end(), c.afterFinish.begin(), c.afterFinish.end());
    expectFrames(frames, all);
}

// The parser must hold its state between feed() calls. Cutting the stream into one-symbol spans
// must give frames equal, field by field through BeaconFrame's operator==, to those from a single
// call.
TEST_P(BeaconParserTest, SymbolsOneAtATimeGiveTheSameFrames)
{
    const std::vector<HeardSymbol> symbols = symbolsOf(GetParam().script);
    BeaconParser whole;
    std::vector<BeaconFrame> expected;
    whole.feed(symbols, expected);
    whole.finish(expected);

    BeaconParser piecewise;
    std::vector<BeaconFrame> frames;
    // The loop runs one step past the last symbol, and that last call passes an empty span
    // (subspan(size, 0) is valid). Feeding nothing must change neither the frames nor the parser's
    // state.
    for (std::size_t i = 0; i <= symbols.size(); ++i)
        piecewise.feed(std::span(symbols).subspan(i, i < symbols.size() ? 1 : 0), frames);
    piecewise.finish(frames);
    EXPECT_EQ(frames, expected);
}

// Each test takes its case's name, so the names must stay unique and be valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Streams, BeaconParserTest, testing::ValuesIn(parserCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// "1 35" makes seventeen words after the identity, so the sixteenth channel would fall on "ON" and
// "OK" would be left over.
TEST(BeaconParser, AParserThatWaitsForTheNextIdentityKeepsTheWordsBeyond)
{
    // A word space heard inside a reading pushes the last reading past the sixteenth word.
    const std::string split = "KOVTEL 1 35 " + std::string(Readings).substr(4);
    // Default reading rules, but a frame is closed only by the next identity, and the words after
    // its sixteenth are kept in beyond.
    BeaconParser parser({}, BeaconParser::FrameEnd::AtNextIdentity);
    std::vector<BeaconFrame> frames;
    // The second KOVTEL closes the first frame during feed(). Its own frame, with only "135", is
    // left open until finish().
    parser.feed(symbolsOf(split + " 73 KOVTEL 135"), frames);
    ASSERT_EQ(frames.size(), 1u);
    const std::string readings(Readings);
    // The split reading stays as two channels, so the frame holds "1 35" and the readings up to
    // "ON".
    EXPECT_EQ(spaced(frames[0]), "1 35 " + readings.substr(4, readings.rfind(' ') - 4));
    ASSERT_EQ(frames[0].beyond.size(), 2u);
    EXPECT_EQ(frames[0].beyond[0].text, "OK");
    EXPECT_EQ(frames[0].beyond[1].text, "73");
    // beyond keeps the words in the order they were heard, which the test checks by comparing
    // their times.
    EXPECT_GT(frames[0].beyond[1].time, frames[0].beyond[0].time);
    parser.finish(frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(spaced(frames[1]), "135");

    // The parser that lays a frame's words on the channels runs the split reading together,
    // leaves out the word after the last, and keeps nothing beyond.
    BeaconParser laying;
    std::vector<BeaconFrame> laid;
    laying.feed(symbolsOf(split + " 73 KOVTEL 135"), laid);
    ASSERT_EQ(laid.size(), 1u);
    EXPECT_EQ(spaced(laid[0]), Readings);
    EXPECT_TRUE(laid[0].beyond.empty());
}

TEST(BeaconParser, AFrameThatRunsOnIntoTheNextEndsAtItsIdentity)
{
    // KVTL is too short to be taken for the identity where one is due, but twelve words
    // beyond a frame's sixteenth are the next transmission, and it is its identity.
    BeaconParser parser({}, BeaconParser::FrameEnd::AtNextIdentity);
    std::vector<BeaconFrame> frames;
    parser.feed(symbolsOf(full + " KVTL " + Readings + "\n"), frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(spaced(frames[0]), Readings);
    EXPECT_TRUE(frames[0].beyond.empty());
    EXPECT_EQ(spaced(frames[1]), Readings);
    // The second frame starts at KVTL, which lies between the first frame's last reading and its
    // own first reading.
    EXPECT_GT(frames[1].time, frames[0].readings[15].time);
    EXPECT_LT(frames[1].time, frames[1].readings[0].time);

    // Words beyond that hold nothing like the identity stay with their frame.
    frames.clear();
    BeaconParser other({}, BeaconParser::FrameEnd::AtNextIdentity);
    // "73" matches no identity, so no second frame starts and the following readings stay in the
    // first frame's beyond.
    other.feed(symbolsOf(full + " 73 " + Readings + "\n"), frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].beyond.size(), 16u);
}

TEST(BeaconParser, DoubtfulCharactersAreMarkedByPosition)
{
    BeaconParser parser;
    std::vector<BeaconFrame> frames;
    // The '?' before V falls on the identity and marks no reading. "?13?5" marks positions 0 and
    // 2, and "O?K" marks position 1.
    parser.feed(symbolsOf("KOV?TEL ?13?5 123 100 50 30 45 125 118 110 112 105 92 1A 3F ON O?K\n"),
                frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].readingCount, BeaconChannelCount);
    const auto expect
        = [&](std::size_t channel, const char *text, const std::vector<std::size_t> &doubtful,
              const std::vector<float> &confidence) {
              SCOPED_TRACE("channel " + std::to_string(channel));
              EXPECT_EQ(frames[0].readings[channel].text, text);
              EXPECT_EQ(frames[0].readings[channel].doubtful, doubtful);
              EXPECT_EQ(frames[0].readings[channel].confidence, confidence);
          };
    // Confidence is kept per character, 0.2 for doubtful and 0.9 for sure. doubtful lists the
    // character indexes, not the confidences.
    expect(0, "135", {0, 2}, {0.2f, 0.9f, 0.2f});
    expect(1, "123", {}, {0.9f, 0.9f, 0.9f});
    expect(15, "OK", {1}, {0.9f, 0.2f});
    // Heard whole, but not surely: it does not fill the window on its own.
    EXPECT_FALSE(frames[0].complete);
    EXPECT_EQ(frames[0].verdict, FrameVerdict::Doubtful);
    ASSERT_EQ(frames[0].doubts.size(), 2u);
    // DescribeDoubt counts channels from one, so readings[0] appears as "channel 1". Likewise the
    // doubt on channel 15 is the sixteenth reading.
    EXPECT_EQ(DescribeDoubt(frames[0].doubts[0]),
              "channel 1 (UBS) \"135\": a character heard without confidence");
    EXPECT_EQ(frames[0].doubts[1].channel, 15);
}

TEST(BeaconParser, ReadingsThatCouldRunTogetherEitherWayAreDoubtful)
{
    // 3 0 4 5 as 30 45 or as 3 045: the spaces between them are alike.
    BeaconParser parser;
    std::vector<BeaconFrame> frames;
    // Every space in "3_0_4_5" is heard at 0.3. Joining at different spaces gives equally good
    // readings, so the parser cannot tell which grouping was keyed.
    parser.feed(symbolsOf("KOVTEL 135 123 100 50 3_0_4_5 125 118 110 112 105 92 1A 3F ON OK\n"),
                frames);
    ASSERT_EQ(frames.size(), 1u);
    const BeaconFrame &frame = frames[0];
    const std::string both = frame.readings[4].text + ' ' + frame.readings[5].text;
    // Either grouping is accepted. The test pins only that the choice is reported as doubtful.
    EXPECT_TRUE(both == "30 45" || both == "3 045") << both;
    EXPECT_EQ(frame.verdict, FrameVerdict::Doubtful);
    ASSERT_EQ(frame.doubts.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const FrameDoubt &doubt = frame.doubts[i];
        EXPECT_EQ(doubt.channel, 4 + int(i));
        EXPECT_EQ(doubt.reason, FrameDoubt::Reason::UnsureSpacing);
        // Every character of them is marked, as the window marks doubtful characters.
        const FrameReading &reading = frame.readings[std::size_t(doubt.channel)];
        // With UnsureSpacing, each character of the reading is marked doubtful, so the doubtful
        // indexes match the text's length.
        EXPECT_EQ(reading.doubtful.size(), reading.text.size());
    }
    EXPECT_EQ(DescribeDoubt(frame.doubts[1]),
              "channel 6 (ITXB) \"" + frame.readings[5].text
                  + "\": its word spaces too unsure to tell where it begins and ends");
    // The neighbouring reading "50" is heard with sure spaces and must get no marks from the
    // unsure ones after it.
    EXPECT_TRUE(frame.readings[3].doubtful.empty());
}

TEST(BeaconParser, AFrameAtTheConfidenceThresholdIsNotDoubtful)
{
    std::vector<HeardSymbol> symbols = symbolsOf(full + "\n");
    for (HeardSymbol &symbol : symbols)
        symbol.confidence = LowConfidence;
    BeaconParser parser;
    std::vector<BeaconFrame> frames;
    parser.feed(symbols, frames);
    ASSERT_EQ(frames.size(), 1u);
    for (const FrameReading &reading : frames[0].readings)
        EXPECT_TRUE(reading.doubtful.empty()) << reading.text;
}

struct VerdictCase
{
    const char *name;
    std::string script; ///< heard symbols, as symbolsOf() reads them
    // Passed as the first member of ReadingRules. When set, a few letters in the numeric channels
    // are read as digits, for example "1T0" as 100 and "N2" as 92. "1O0" and "9D" are not
    // converted, and the housekeeping readings keep their letters.
    bool cutNumbers;
    FrameVerdict verdict;
    std::vector<std::string> doubts; ///< DescribeDoubt() of each, in order
    std::string readings = {};       ///< the readings as the channels take them, when given
};

void PrintTo(const VerdictCase &c, std::ostream *out)
{
    *out << c.name;
}

class FrameVerdictTest : public testing::TestWithParam<VerdictCase>
{
};

TEST_P(FrameVerdictTest, HeardAndTypedFramesAreJudgedAlike)
{
    const VerdictCase &c = GetParam();
    // The same rules drive both the heard stream and the typed text, so the two paths can be
    // compared.
    const ReadingRules rules{c.cutNumbers};
    BeaconParser parser(rules);
    std::vector<BeaconFrame> heard;
    parser.feed(symbolsOf(c.script), heard);
    parser.finish(heard);
    std::string typed = c.script;
    // A typed text has no way to mark a doubtful character, so the '?' marks are removed before it
    // is parsed.
    std::erase(typed, '?');
    const std::vector<BeaconFrame> frames = FramesInText(typed, rules);
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_EQ(frames.size(), 1u);

    const bool anyDoubtfulCharacter = c.script.find('?') != std::string::npos;
    // Runs the same checks on the heard frame and on the typed one. std::as_const makes both
    // pointers const so that they fit one initializer list.
    for (const BeaconFrame *frame : {&std::as_const(heard)[0], &frames[0]}) {
        const bool fromText = frame == &frames[0];
        SCOPED_TRACE(fromText ? "typed" : "heard");
        // A typed text has no doubtful characters: its verdict rests on its words alone.
        const bool judgedOnWords = !fromText || !anyDoubtfulCharacter;
        if (judgedOnWords) {
            std::vector<std::string> doubts;
            for (const FrameDoubt &doubt : frame->doubts)
                doubts.push_back(DescribeDoubt(doubt));
            EXPECT_EQ(frame->verdict, c.verdict);
            EXPECT_EQ(doubts, c.doubts);
        }
        EXPECT_EQ(frame->complete, frame->verdict == FrameVerdict::Complete);
        // An empty readings string means "not checked". When it is given, the heard and typed
        // frames must both read as shown.
        if (!c.readings.empty()) {
            EXPECT_EQ(spaced(*frame), c.readings);
        }
    }
}

// In "DoubtfulAndLetters", the doubt about letters comes before the doubt about confidence on the
// same channel. "ShortFrameIsIncompleteWhateverItsWords" shows that a frame with fewer than
// sixteen readings is Incomplete with no doubts listed, even with letters in a numeric reading.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameVerdictTest,
    testing::Values(VerdictCase{"Complete", full, false, FrameVerdict::Complete, {}, Readings},
                    VerdictCase{"HousekeepingTakesLettersAndDigits",
                                "KOVTEL 135 123 100 50 30 45 125 118 110 112 105 92 ZZ 00 TT A9",
                                false,
                                FrameVerdict::Complete,
                                {}},
                    VerdictCase{"LettersInNumericReadings",
                                "KOVTEL 135 123 1T0 50 30 45 TMO 118 110 112 105 92 1A 3F ON OK",
                                false,
                                FrameVerdict::Doubtful,
                                {"channel 3 (USUN) \"1T0\": letters in a numeric reading",
                                 "channel 7 (TTXA) \"TMO\": letters in a numeric reading"}},
                    VerdictCase{"CutNumbersRead",
                                "KOVTEL 135 123 1T0 ET 30 45 AUE 118 110 112 1T5 N2 1A 3F ON OK",
                                true,
                                FrameVerdict::Complete,
                                {},
                                "135 123 100 50 30 45 125 118 110 112 105 92 1A 3F ON OK"},
                    VerdictCase{"CutNumbersLeaveHousekeepingAsHeard",
                                "KOVTEL 135 123 100 50 30 45 125 118 110 112 105 92 TA NE ON OK",
                                true,
                                FrameVerdict::Complete,
                                {},
                                "135 123 100 50 30 45 125 118 110 112 105 92 TA NE ON OK"},
                    VerdictCase{"OnlyTheFiveCutNumbers",
                                "KOVTEL 135 123 1O0 50 30 45 125 118 110 112 105 9D 1A 3F ON OK",
                                true,
                                FrameVerdict::Doubtful,
                                {"channel 3 (USUN) \"1O0\": letters in a numeric reading",
                                 "channel 12 (TSBB) \"9D\": letters in a numeric reading"}},
                    VerdictCase{"DoubtfulCharacter",
                                "KOVTEL 135 123 100 50 30 45 1?25 118 110 112 105 92 1A 3F ON OK",
                                false,
                                FrameVerdict::Doubtful,
                                {"channel 7 (TTXA) \"125\": a character heard without confidence"}},
                    VerdictCase{"DoubtfulAndLetters",
                                "KOVTEL 135 123 100 50 30 45 1?E5 118 110 112 105 92 1A 3F ON OK",
                                false,
                                FrameVerdict::Doubtful,
                                {"channel 7 (TTXA) \"1E5\": letters in a numeric reading",
                                 "channel 7 (TTXA) \"1E5\": a character heard without confidence"}},
                    VerdictCase{"ShortFrameIsIncompleteWhateverItsWords",
                                "KOVTEL 135 1T0 100",
                                false,
                                FrameVerdict::Incomplete,
                                {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct IdentityCase
{
    const char *word;
    bool identity;
};

class BeaconIdentityTest : public testing::TestWithParam<IdentityCase>
{
};

// Matches the whole word without regard to case, in the V or W spelling only. A shorter, longer or
// otherwise changed word is rejected.
TEST_P(BeaconIdentityTest, LatinAndRussianMorseSpellingsOnly)
{
    EXPECT_EQ(IsBeaconIdentity(GetParam().word), GetParam().identity);
}

// The empty word is also expected to be rejected.
INSTANTIATE_TEST_SUITE_P(Words, BeaconIdentityTest,
                         testing::Values(IdentityCase{"KOVTEL", true}, IdentityCase{"KOWTEL", true},
                                         IdentityCase{"kovtel", true}, IdentityCase{"KOVTE", false},
                                         IdentityCase{"KOVTELL", false},
                                         IdentityCase{"KOBTEL", false}, IdentityCase{"", false}));

class GarbledIdentityTest : public testing::TestWithParam<IdentityCase>
{
};

// A looser test than IsBeaconIdentity: it also accepts words of five to eight letters within two
// edits of the identity. A digit in place of a letter, as in "K0VTEL", is rejected.
TEST_P(GarbledIdentityTest, FiveToEightLettersWithinTwoEdits)
{
    EXPECT_EQ(IsGarbledBeaconIdentity(GetParam().word), GetParam().identity);
}

INSTANTIATE_TEST_SUITE_P(Words, GarbledIdentityTest,
                         testing::Values(IdentityCase{"KOVTEL", true}, IdentityCase{"KOEIEL", true},
                                         IdentityCase{"kvtel", true}, IdentityCase{"NTOVTEL", true},
                                         IdentityCase{"KOEATEL", true},
                                         IdentityCase{"BMWTEL", true},
                                         IdentityCase{"EATAVTEL", false},
                                         IdentityCase{"KOVT", false}, IdentityCase{"K0VTEL", false},
                                         IdentityCase{"KOVTELXYZ", false},
                                         IdentityCase{"TTTTEEMEU", false},
                                         IdentityCase{"MOTET", false}, IdentityCase{"", false}));

struct TextCase
{
    const char *name;
    std::string text;
    std::vector<ExpectedFrame> frames;
};

void PrintTo(const TextCase &c, std::ostream *out)
{
    *out << c.name;
}

class FramesInTextTest : public testing::TestWithParam<TextCase>
{
};

// FramesInText has no timing or confidence to give, so every frame it returns has time 0 and no
// doubtful marks.
TEST_P(FramesInTextTest, FindsTheFramesOfATypedBeacon)
{
    const std::vector<BeaconFrame> frames = FramesInText(GetParam().text);
    expectFrames(frames, GetParam().frames);
    for (const BeaconFrame &frame : frames) {
        EXPECT_EQ(frame.time, 0);
        for (const FrameReading &reading : frame.readings)
            EXPECT_TRUE(reading.doubtful.empty());
    }
}

// Text frames take any case and split words at punctuation, whitespace and other bytes. Without an
// identity, the first sixteen words make a frame, but fewer than sixteen make none. Words before
// an identity are dropped, and an identity alone gives an empty, incomplete frame.
INSTANTIATE_TEST_SUITE_P(
    Texts, FramesInTextTest,
    testing::Values(
        TextCase{"WithIdentity", full, {{Readings, true}}},
        TextCase{"AnyCaseAndSeparators",
                 "kowtel,135;123\t100\r\n50/30-45.125 118 110 112 105 92 1a 3f on Ok!",
                 {{Readings, true}}},
        TextCase{"OtherCharactersSeparate",
                 "KOVTEL 135\xC2\xB0"
                 "123 100 50 30 45 125 118 110 112 "
                 "105 92 1A 3F ON OK",
                 {{Readings, true}}},
        TextCase{"SixteenWordsWithoutIdentity", Readings, {{Readings, true}}},
        TextCase{"FirstSixteenWithoutIdentity", std::string(Readings) + " 7 8", {{Readings, true}}},
        TextCase{"FewerThanSixteenWithoutIdentity", "135 123 100", {}},
        TextCase{"Repeats",
                 "KOVTEL 1 2 3 " + full + " " + full + " 99",
                 {{"1 2 3", false}, {Readings, true}, {Readings, true}}},
        TextCase{"WordsBeforeTheIdentityAreIgnored", "CQ CQ " + full, {{Readings, true}}},
        TextCase{"IdentityAlone", "KOVTEL", {{"", false}}}, TextCase{"Empty", " ,;\n", {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct RegroupCase
{
    const char *name;
    const char *word; ///< heard as the reading of `channel`, as symbolsOf() reads it
    int channel;      ///< 0 to 15
    std::string read; ///< the reading the frame holds for it
    FrameVerdict verdict;
    std::vector<float> confidence = {};     ///< checked when given
    std::vector<std::size_t> doubtful = {}; ///< checked with `confidence`
};

void PrintTo(const RegroupCase &c, std::ostream *out)
{
    *out << c.name;
}

class RegroupTest : public testing::TestWithParam<RegroupCase>
{
};

// A gap inside a digit heard as long as a gap between letters cuts the digit into letters:
// the five dots of 5 into S and I. Put back together, they are the digit that was keyed.
TEST_P(RegroupTest, DigitsCutIntoLettersAreReadWhole)
{
    // The reference readings, with one channel replaced by the case's word, make a frame that
    // should differ from a clean one only on that channel.
    const RegroupCase &c = GetParam();
    std::vector<std::string> words = {"135", "123", "100", "50", "30", "45", "125", "118",
                                      "110", "112", "105", "92", "1A", "3F", "ON",  "OK"};
    words[std::size_t(c.channel)] = c.word;
    std::string script = "KOVTEL";
    for (const std::string &word : words)
        script += " " + word;
    BeaconParser parser;
    std::vector<BeaconFrame> heard;
    parser.feed(symbolsOf(script + "\n"), heard);
    ASSERT_EQ(heard.size(), 1u);
    const FrameReading &reading = heard[0].readings[std::size_t(c.channel)];
    // Letters that together make the keyed digit's elements are read back as that digit. Leftover
    // elements, or elements across a digit, stay as letters.
    EXPECT_EQ(reading.text, c.read);
    EXPECT_EQ(heard[0].verdict, c.verdict);
    // Confidences are checked only when a case gives them. A regrouped digit does not simply take
    // its parts' 0.9.
    if (!c.confidence.empty()) {
        EXPECT_EQ(reading.confidence, c.confidence);
        EXPECT_EQ(reading.doubtful, c.doubtful);
    }

    // A typed word holds what was typed: its letters are not regrouped.
    std::erase(script, '?');
    const std::vector<BeaconFrame> typed = FramesInText(script);
    ASSERT_EQ(typed.size(), 1u);
    std::string word = c.word;
    std::erase(word, '?');
    EXPECT_EQ(typed[0].readings[std::size_t(c.channel)].text, word);
}

// "10S?I" shows that a doubtful part makes the whole digit doubtful: the 5 at index 2 gets 0.2 and
// is marked. "SE" on channel 12, a housekeeping channel, keeps its letters and the frame stays
// Complete.
INSTANTIATE_TEST_SUITE_P(
    Words, RegroupTest,
    testing::Values(
        RegroupCase{
            "FiveCutIntoSAndI", "10SI", 0, "105", FrameVerdict::Complete, {0.9f, 0.9f, 0.75f}, {}},
        RegroupCase{"EightAndTwoCutAcrossTheirDashes",
                    "8IO",
                    3,
                    "82",
                    FrameVerdict::Complete,
                    {0.9f, 0.75f},
                    {}},
        RegroupCase{"OneCutIntoJAndT", "1JT9", 1, "119", FrameVerdict::Complete},
        RegroupCase{"SixCutIntoTAndH", "TH2", 6, "62", FrameVerdict::Complete},
        RegroupCase{"ADoubtfulPartMakesTheDigitDoubtful",
                    "10S?I",
                    0,
                    "105",
                    FrameVerdict::Doubtful,
                    {0.9f, 0.9f, 0.2f},
                    {2}},
        RegroupCase{"ElementsLeftOverStayLetters", "14MI", 0, "14MI", FrameVerdict::Doubtful},
        RegroupCase{"ElementsAcrossADigitStayLetters", "1T0", 2, "1T0", FrameVerdict::Doubtful},
        RegroupCase{"HousekeepingKeepsItsLetters", "SE", 12, "SE", FrameVerdict::Complete}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

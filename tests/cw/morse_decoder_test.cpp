// The Morse decoder copies generated beacon audio under the conditions it must handle.
#include "beacon_audio.h"
#include "beacon_parser.h"
#include "ebook2cw_audio.h"
#include "morse_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Kovtel;
using Kovtel::TestAudio::Conditions;

namespace {

/// Under the sanitizers the recordings are shorter, so the run stays short.
#ifdef KOVTEL_SHORT_RECORDINGS
constexpr bool ShortRecordings = true;
#else
constexpr bool ShortRecordings = false;
#endif

/// A text of beacon readings long enough to measure the speed from.
std::string SampleText(bool russian = false)
{
    const std::string frame = TestAudio::BeaconText(TestAudio::RandomReadings(7), russian);
    if (ShortRecordings)
        return frame.substr(0, frame.find(' ', 40));
    return frame;
}

std::vector<HeardSymbol> Decode(const std::vector<float> &audio, double rate, std::size_t block = 0)
{
    MorseDecoder decoder(rate);
    std::vector<HeardSymbol> symbols;
    if (block == 0) {
        decoder.feed(audio, symbols);
    } else {
        for (std::size_t i = 0; i < audio.size(); i += block)
            decoder.feed(
                std::span<const float>(audio).subspan(i, std::min(block, audio.size() - i)),
                symbols);
    }
    decoder.finish(symbols);
    return symbols;
}

int CharacterCount(const std::vector<HeardSymbol> &symbols)
{
    int count = 0;
    for (const HeardSymbol &symbol : symbols)
        count += symbol.kind == HeardSymbol::Kind::Character ? 1 : 0;
    return count;
}

struct Row
{
    const char *name;
    Conditions conditions;
    bool russian = false;
};

Conditions With(void (*change)(Conditions &))
{
    Conditions c;
    c.snrDb = 10;
    c.seed = 11;
    change(c);
    return c;
}

const std::vector<Row> &Rows()
{
    static const std::vector<Row> rows{
        {"20wpm", With([](Conditions &) {})},
        {"10wpm", With([](Conditions &c) { c.wpm = 10; })},
        {"35wpm", With([](Conditions &c) { c.wpm = 35; })},
        {"pitch300", With([](Conditions &c) { c.pitchHz = 300; })},
        {"pitch1500", With([](Conditions &c) { c.pitchHz = 1500; })},
        {"rate11025", With([](Conditions &c) { c.sampleRate = 11025; })},
        {"rate44100", With([](Conditions &c) { c.sampleRate = 44100; })},
        {"rate48000", With([](Conditions &c) { c.sampleRate = 48000; })},
        {"handTiming", With([](Conditions &c) { c.handTiming = 0.15; })},
        {"fading15dB", With([](Conditions &c) {
             c.fadeDb = 15;
             c.snrDb = 20;
         })},
        {"drift50Hz", With([](Conditions &c) { c.driftHz = 50; })},
        {"speedChange", With([](Conditions &c) {
             c.wpm = 16;
             c.speedDriftWpm = 10;
         })},
        // Ours starts with the recording, so the other station is never heard alone.
        {"secondStation", With([](Conditions &c) {
             c.secondStationOffsetHz = 150;
             c.secondStationDb = -6;
             c.leadSeconds = 0.2;
         })},
        {"hum", With([](Conditions &c) { c.humDb = 0; })},
        {"russianIdentity", With([](Conditions &) {}), true},
        // What a pass and a receiver add.
        {"farnsworthGaps", With([](Conditions &c) {
             c.wpm = 25;
             c.characterGapStretch = 2.8;
             c.wordGapStretch = 2.8;
         })},
        {"hardKeyingClicks", With([](Conditions &c) { c.keying = Conditions::Keying::Hard; })},
        {"sawtoothTone", With([](Conditions &c) { c.keying = Conditions::Keying::Sawtooth; })},
        {"speedStepsMidFrame", With([](Conditions &c) { c.speedStepWpm = -6; })},

        // The operator retunes after the Doppler: the pitch jumps, mid-mark as often as not.
        {"pitchJumps", With([](Conditions &c) {
             c.pitchHz = 650;
             c.pitchJumpHz = 170;
             c.pitchJumpEveryS = 3.1;
         })},
        {"doppler60HzPerS", With([](Conditions &c) {
             c.pitchHz = 500;
             c.slideHzPerS = 60;
             c.slideStartS = 3;
             c.slideSeconds = 12;
         })},
        // 435 MHz near the top of a pass.
        {"doppler150HzPerS", With([](Conditions &c) {
             c.pitchHz = 1300;
             c.slideHzPerS = -150;
             c.slideStartS = 2;
             c.slideSeconds = 6;
         })},
        {"filter500SlowAgc", With([](Conditions &c) {
             c.filterWidthHz = 500;
             c.agc = Conditions::Agc::Slow;
             c.leadSeconds = 3;
         })},
        {"filter250MediumAgc", With([](Conditions &c) {
             c.filterWidthHz = 250;
             c.agc = Conditions::Agc::Medium;
             c.leadSeconds = 3;
         })},
        {"filter2400SlowAgc", With([](Conditions &c) {
             c.filterWidthHz = 2400;
             c.filterCentreHz = 1500;
             c.agc = Conditions::Agc::Slow;
         })},
    };
    return rows;
}

class CopiesExactly : public testing::TestWithParam<Row>
{
};

TEST_P(CopiesExactly, HearsTheKeyedText)
{
    const Row &row = GetParam();
    const std::string text = SampleText(row.russian);
    const std::vector<float> audio = TestAudio::RenderMorse(text, row.conditions);
    EXPECT_EQ(HeardText(Decode(audio, row.conditions.sampleRate)), text);
}

INSTANTIATE_TEST_SUITE_P(Conditions, CopiesExactly, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.name);
                         });

class BlockSize : public testing::TestWithParam<std::size_t>
{
};

TEST_P(BlockSize, GivesWhatOneBlockGives)
{
    Conditions c;
    c.snrDb = 6;
    c.handTiming = 0.1;
    const std::vector<float> audio = TestAudio::RenderMorse(SampleText(), c);
    EXPECT_EQ(Decode(audio, c.sampleRate, GetParam()), Decode(audio, c.sampleRate));
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockSize, testing::Values(1, 7, 4096));

TEST(MorseDecoder, PureNoiseGivesAtMostAHandfulOfCharacters)
{
    Conditions c;
    c.snrDb = 0;
    c.leadSeconds = ShortRecordings ? 20 : 60;
    c.tailSeconds = 0;
    for (const double rate : {8000.0, 48000.0}) {
        c.sampleRate = rate;
        const std::vector<float> audio = TestAudio::RenderMorse("", c);
        EXPECT_LE(CharacterCount(Decode(audio, rate)), 5) << rate;
    }
}

// A second of wild samples (a glitching sound card, a bad conversion) once spoiled the
// decoding for over a minute.
TEST(MorseDecoder, ABurstOfWildSamplesCostsTheWordsItCovers)
{
    for (const double level : {1e6, 1.0}) {
        Conditions c;
        c.snrDb = 10;
        c.seed = 21;
        const std::string text = SampleText();
        const std::string clean = HeardText(Decode(TestAudio::RenderMorse(text, c), c.sampleRate));
        c.burstAtS = 6;
        c.burstLevel = level;
        const std::string hit = HeardText(Decode(TestAudio::RenderMorse(text, c), c.sampleRate));
        // At 20 WPM a second holds about two characters: a word and a half is the most lost.
        EXPECT_LE(EditDistance(clean, hit), 6u) << level << "\n" << clean << "\n" << hit;
    }
}

// Through a narrow filter the noise itself sounds like a tone, and the AGC lifts it in every
// pause: no characters may come of it, and the AGC's recovery may not split the first one.
TEST(MorseDecoder, AReceiversFilterAndAgcMakeNoCharacters)
{
    for (const Conditions::Agc agc : {Conditions::Agc::Medium, Conditions::Agc::Slow}) {
        Conditions c;
        c.snrDb = 10;
        c.filterWidthHz = 500;
        c.agc = agc;
        c.leadSeconds = ShortRecordings ? 20 : 60;
        c.tailSeconds = 0;
        // The noise hour's own limit: five characters in a minute.
        EXPECT_LE(CharacterCount(Decode(TestAudio::RenderMorse("", c), c.sampleRate)), 5);
        c.leadSeconds = 5;
        c.tailSeconds = 1;
        const std::string text = SampleText();
        const std::string heard = HeardText(Decode(TestAudio::RenderMorse(text, c), c.sampleRate));
        // The transmission is heard whole, nothing before it and nothing split.
        EXPECT_TRUE(heard.starts_with(text)) << heard;
        // Known fault: once the transmission ends, the AGC lifts the noise faster than the
        // noise is measured, and in the last second of the recording a dot may come of it.
        // At most that one.
        EXPECT_LE(heard.size(), text.size() + 2) << heard;
    }
}

TEST(MorseDecoder, HostileInputGivesSaneOutput)
{
    const double rate = 8000;
    std::vector<std::vector<float>> inputs;
    inputs.emplace_back(static_cast<std::size_t>(rate * 5), 0.0f);
    inputs.emplace_back(static_cast<std::size_t>(rate * 5),
                        std::numeric_limits<float>::quiet_NaN());
    std::vector<float> infinities(static_cast<std::size_t>(rate * 5));
    for (std::size_t i = 0; i < infinities.size(); ++i)
        infinities[i] = (i % 3 == 0 ? -1.0f : 1.0f) * std::numeric_limits<float>::infinity();
    inputs.push_back(infinities);
    std::vector<float> square(static_cast<std::size_t>(rate * 5));
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 4) % 2 == 0 ? 1.0f : -1.0f; // 1000 Hz at full scale
    inputs.push_back(square);
    std::vector<float> huge(static_cast<std::size_t>(rate * 5));
    for (std::size_t i = 0; i < huge.size(); ++i)
        huge[i] = (i % 2 == 0 ? 3e38f : -3e38f);
    inputs.push_back(huge);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const std::vector<HeardSymbol> symbols = Decode(inputs[k], rate, 333);
        EXPECT_LE(CharacterCount(symbols), 3) << k;
        for (const HeardSymbol &symbol : symbols) {
            EXPECT_TRUE(std::isfinite(symbol.time)) << k;
            EXPECT_GE(symbol.confidence, 0.0f) << k;
            EXPECT_LE(symbol.confidence, 1.0f) << k;
        }
    }
    // A NaN in the middle of a signal costs at most the letters around it.
    Conditions c;
    std::vector<float> audio = TestAudio::RenderMorse(SampleText(), c);
    for (std::size_t i = audio.size() / 2; i < audio.size() / 2 + 10; ++i)
        audio[i] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_GE(CharacterCount(Decode(audio, c.sampleRate)), 20);
}

// The sender halves the speed in mid-frame, down to 8 WPM, where a dash lasts 450 ms: the
// word under way may be lost, but the speed is taken afresh within a few letters and the
// rest of the frame is copied.
TEST(MorseDecoder, FollowsTheSpeedWhenTheSenderHalvesIt)
{
    if (ShortRecordings)
        GTEST_SKIP() << "needs the whole frame";
    Conditions c;
    c.snrDb = 10;
    c.seed = 11;
    c.wpm = 16;
    c.speedStepWpm = -8;
    const std::string text = SampleText();
    const std::string heard = HeardText(Decode(TestAudio::RenderMorse(text, c), c.sampleRate));
    // The last eight words: from the seventh letter after the change on.
    std::size_t from = text.size();
    for (int words = 0; words < 8; ++words)
        from = text.rfind(' ', from - 1);
    const std::string tail = text.substr(from);
    EXPECT_TRUE(heard.ends_with(tail)) << heard;
    EXPECT_LE(EditDistance(heard, text), 12u) << heard;
}

TEST(MorseDecoder, EndsTheLineAfterTwoSecondsOfSilence)
{
    Conditions c;
    c.snrDb = 15;
    c.tailSeconds = 4;
    const std::vector<float> audio = TestAudio::RenderMorse("KOVTEL 123", c);
    const std::vector<HeardSymbol> symbols = Decode(audio, c.sampleRate);
    // The line ends right after the text, and the noise after it makes nothing up: the
    // level held from the transmission fades over seconds, but the squelch does not stay
    // open on it once nothing has keyed for longer than any gap inside a transmission.
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(symbols.back().kind, HeardSymbol::Kind::LineEnd);
    EXPECT_EQ(HeardText(symbols), "KOVTEL 123");
    EXPECT_LT(symbols.back().time, audio.size() / c.sampleRate - 2.0);

    // A shorter pause ends no line.
    c.tailSeconds = 1;
    const std::vector<HeardSymbol> shorter
        = Decode(TestAudio::RenderMorse("KOVTEL 123", c), c.sampleRate);
    for (const HeardSymbol &symbol : shorter)
        EXPECT_NE(symbol.kind, HeardSymbol::Kind::LineEnd);
}

TEST(MorseDecoder, TimesCharactersWhereTheyWereKeyed)
{
    // At 20 WPM a dot is 60 ms: "E" then a word gap then "T" and so on.
    Conditions c;
    c.snrDb = 20;
    c.leadSeconds = 2;
    const std::string text = "KOVTEL 135 96 0 1A OK FE";
    const std::vector<HeardSymbol> symbols = Decode(TestAudio::RenderMorse(text, c), c.sampleRate);
    ASSERT_EQ(HeardText(symbols), text);
    // The first character starts after the lead, and each word starts after the one before.
    const double unit = 1.2 / c.wpm;
    double expected = c.leadSeconds;
    std::size_t index = 0;
    for (const HeardSymbol &symbol : symbols) {
        if (symbol.kind != HeardSymbol::Kind::Character)
            continue;
        EXPECT_NEAR(symbol.time, expected, 0.03) << symbol.text << " at " << index;
        // Advance by this character's length plus the gap after it.
        static constexpr const char *patterns[]
            = {"-.-",   "---",   "...-",  "-",     ".",  ".-..", ".----", "...--", ".....",
               "----.", "-....", "-----", ".----", ".-", "---",  "-.-",   "..-.",  "."};
        const std::string pattern = patterns[index];
        double units = 0;
        for (const char element : pattern)
            units += (element == '-' ? 3 : 1) + 1;
        units -= 1;
        const bool wordEnds
            = index == 5 || index == 8 || index == 10 || index == 11 || index == 13 || index == 15;
        expected += (units + (wordEnds ? 7 : 3)) * unit;
        ++index;
    }
    EXPECT_EQ(index, 18u);
}

TEST(MorseDecoder, ReportsTheToneAndSpeedItFollows)
{
    Conditions c;
    c.pitchHz = 1100;
    c.wpm = 25;
    c.snrDb = 10;
    MorseDecoder decoder(c.sampleRate);
    std::vector<HeardSymbol> symbols;
    decoder.feed(TestAudio::RenderMorse(SampleText(), c), symbols);
    const DecoderLock lock = decoder.lock();
    EXPECT_NEAR(lock.pitchHz, 1100, 10);
    EXPECT_NEAR(lock.wpm, 25, 3);
    EXPECT_GT(lock.snrDb, 15);
}

struct SettingsRow
{
    const char *name;
    DecoderSettings settings;
    Conditions conditions;
    bool copies; ///< the text is copied exactly; otherwise at most a noise blip or two
                 ///< is heard, or with `garbled` characters that are not the text
    bool garbled = false;
};

Conditions Clear(void (*change)(Conditions &))
{
    Conditions c;
    c.snrDb = 10;
    c.seed = 21;
    change(c);
    return c;
}

DecoderSettings Set(void (*change)(DecoderSettings &))
{
    DecoderSettings s;
    change(s);
    return s;
}

class Settings : public testing::TestWithParam<SettingsRow>
{
};

TEST_P(Settings, SteerWhatIsCopied)
{
    const SettingsRow &row = GetParam();
    const std::string text = SampleText();
    MorseDecoder decoder(row.conditions.sampleRate);
    decoder.setSettings(row.settings);
    std::vector<HeardSymbol> symbols;
    decoder.feed(TestAudio::RenderMorse(text, row.conditions), symbols);
    const DecoderLock lock = decoder.lock();
    decoder.finish(symbols);
    if (row.copies) {
        EXPECT_EQ(HeardText(symbols), text);
    } else if (row.garbled) {
        EXPECT_NE(HeardText(symbols), text);
    } else {
        EXPECT_LE(CharacterCount(symbols), 2) << HeardText(symbols);
    }
    // What is locked is reported as it was set.
    if (row.settings.lockedPitchHz > 0) {
        EXPECT_DOUBLE_EQ(lock.pitchHz, row.settings.lockedPitchHz);
    }
    if (row.settings.lockedWpm > 0) {
        EXPECT_NEAR(lock.wpm, row.settings.lockedWpm, 1e-9);
    }
    const DecoderSettings kept = decoder.settings();
    EXPECT_EQ(kept.lockedPitchHz, row.settings.lockedPitchHz);
    EXPECT_EQ(kept.lockedWpm, row.settings.lockedWpm);
    EXPECT_EQ(kept.squelchDb, row.settings.squelchDb);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, Settings,
    testing::Values(
        SettingsRow{"defaults", {}, Clear([](Conditions &) {}), true},
        SettingsRow{"pitchOnTheTone", Set([](DecoderSettings &s) { s.lockedPitchHz = 700; }),
                    Clear([](Conditions &) {}), true},
        SettingsRow{"pitch300HzAway", Set([](DecoderSettings &s) { s.lockedPitchHz = 1000; }),
                    Clear([](Conditions &) {}), false},
        // A stronger station 300 Hz up would take over; locked, ours is kept.
        SettingsRow{"pitchHeldAgainstAStrongerStation",
                    Set([](DecoderSettings &s) { s.lockedPitchHz = 700; }),
                    Clear([](Conditions &c) {
                        c.secondStationOffsetHz = 300;
                        c.secondStationDb = 6;
                        c.snrDb = 15;
                        c.leadSeconds = 0.2;
                    }),
                    true},
        SettingsRow{"speedOfTheKeying", Set([](DecoderSettings &s) { s.lockedWpm = 25; }),
                    Clear([](Conditions &c) { c.wpm = 25; }), true},
        SettingsRow{"speedFarOff", Set([](DecoderSettings &s) { s.lockedWpm = 45; }),
                    Clear([](Conditions &c) { c.wpm = 15; }), false, true},
        SettingsRow{"squelchVeryHigh", Set([](DecoderSettings &s) { s.squelchDb = 80; }),
                    Clear([](Conditions &) {}), false},
        SettingsRow{"squelchAtTheDefault", Set([](DecoderSettings &s) { s.squelchDb = 9; }),
                    Clear([](Conditions &) {}), true}),
    [](const testing::TestParamInfo<SettingsRow> &info) { return std::string(info.param.name); });

TEST(MorseDecoder, AStationAfterASlowOneIsTimedAfresh)
{
    // A slow station, a pause, then another, fast, at another pitch: the second is copied
    // at its own speed. Timed from where the slow one left the speed, its keying runs
    // together into long marks that seem to bear the slow speed out.
    Conditions slow;
    slow.snrDb = 15;
    slow.wpm = 8;
    slow.pitchHz = 600;
    slow.tailSeconds = 6;
    slow.seed = 21;
    Conditions fast = slow;
    fast.wpm = 28;
    fast.pitchHz = 1000;
    fast.leadSeconds = 0;
    fast.tailSeconds = 1;
    fast.seed = 22;
    std::vector<float> audio = TestAudio::RenderMorse("PARIS PARIS PARIS PARIS", slow);
    const std::string text = "KOVTEL 123 45 67 89";
    const std::vector<float> second = TestAudio::RenderMorse(text + ' ' + text, fast);
    audio.insert(audio.end(), second.begin(), second.end());
    const std::string heard = HeardText(Decode(audio, slow.sampleRate));
    // Finding the new station may cost its first word or two, no more.
    EXPECT_TRUE(heard.ends_with(' ' + text)) << heard;
}

TEST(MorseDecoder, FarnsworthGapsMakeNoDots)
{
    // Characters at 25 WPM spaced as at 10 (word gaps of 1.7 s), keyed by Debian's
    // ebook2cw, at 0 dB: once the sender's long gaps are learned, the mark level is held
    // through them, so the noise in them keys nothing.
    const std::filesystem::path work
        = std::filesystem::temp_directory_path()
          / ("kovtel-farnsworth-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(work);
    const std::string text = "KOVTEL 131 163 15 19 140 148 116 145 62 132 102 160 CA FB 13 22 "
                             "KOVTEL 112 69 156 166 88 21 77 65 120 105 115 127 84 75 CD EA";
    const auto keyed = std::count_if(text.begin(), text.end(), [](char k) { return k != ' '; });
    int exact = 0;
    constexpr int Recordings = 6;
    for (int seed = 1; seed <= Recordings; ++seed) {
        Conditions c;
        c.snrDb = 0;
        c.sampleRate = 8000;
        c.seed = static_cast<std::uint32_t>(40 + seed);
        TestAudio::Ebook2cwKeying keying;
        keying.wpm = 25;
        keying.effectiveWpm = 10;
        keying.sampleRate = c.sampleRate;
        keying.riseSamples = 40;
        std::string error;
        std::vector<float> audio = TestAudio::KeyWithEbook2cw(
            text, keying, TestAudio::ToneAmplitude, 1.0, 1.5, work, error);
        ASSERT_FALSE(audio.empty()) << error;
        TestAudio::ApplyPath(audio, TestAudio::ToneAmplitude, c);
        const std::vector<HeardSymbol> symbols = Decode(audio, c.sampleRate);
        const std::string heard = HeardText(symbols);
        exact += heard == text ? 1 : 0;
        EXPECT_LE(CharacterCount(symbols), keyed) << heard;
    }
    std::filesystem::remove_all(work);
    EXPECT_GE(exact, Recordings - 1);
}

TEST(MorseDecoder, WithoutAPitchLockAStrongerStationTakesOver)
{
    // The counterpart of pitchHeldAgainstAStrongerStation: the lock is what keeps ours.
    Conditions c = Clear([](Conditions &c) {
        c.secondStationOffsetHz = 300;
        c.secondStationDb = 6;
        c.snrDb = 15;
        c.leadSeconds = 0.2;
    });
    const std::string text = SampleText();
    EXPECT_NE(HeardText(Decode(TestAudio::RenderMorse(text, c), c.sampleRate)), text);
}

class SnrIn2500Hz : public testing::TestWithParam<double>
{
};

TEST_P(SnrIn2500Hz, ReadsTheSnrTheRecordingWasMadeAt)
{
    Conditions c;
    c.snrDb = GetParam();
    c.seed = 23;
    c.tailSeconds = 0;
    MorseDecoder decoder(c.sampleRate);
    std::vector<HeardSymbol> symbols;
    decoder.feed(TestAudio::RenderMorse(SampleText(), c), symbols);
    const DecoderLock lock = decoder.lock();
    EXPECT_NEAR(lock.snr2500Db, c.snrDb, 3.0) << "detection " << lock.snrDb;
    std::cout << "recorded at " << c.snrDb << " dB, read " << lock.snr2500Db << " dB in 2500 Hz, "
              << lock.snrDb << " dB detected\n";
    // The detection bandwidth is far narrower than 2500 Hz.
    EXPECT_GT(lock.snrDb, lock.snr2500Db + 15);
}

INSTANTIATE_TEST_SUITE_P(Levels, SnrIn2500Hz, testing::Values(6.0, 10.0, 15.0));

} // namespace

/*
 * Builds sets of synthetic Morse beacon recordings from fixed seeds, renders them to samples and
 * scores what the decoder hears against what was keyed. MixedSet draws general conditions at every
 * SNR step, with and without fading. ConditionSet applies one named condition per recording over
 * chosen SNR steps. Render produces the samples, either directly or by ebook2cw keying followed by
 * the channel path. The scoring functions compare normalised text or parsed frames.
 * MeasurePassCopy renders whole passes on several threads, decodes, parses and combines each pass,
 * then sums the per-pass scores.
 */
#include "listen_sensitivity.h"

#include "beacon_audio.h"
#include "beacon_parser.h"
#include "morse_decoder.h"
#include "pass_combiner.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

namespace Kovtel::Sensitivity {

namespace {

/// Uniform in [low, high) from the engine, the same with every standard library.
double Between(std::mt19937 &engine, double low, double high)
{
    // engine() returns 0 to 2^32-1, so dividing by 2^32 gives [0, 1); for example 2147483648 gives
    // 0.5, which maps 12–28 to 20. The mt19937 sequence is fixed by the standard, while
    // distribution classes are not.
    return low + (high - low) * (static_cast<double>(engine()) / 4294967296.0);
}

bool Chance(std::mt19937 &engine, double probability)
{
    // Between(0, 1) is below 1, so probability 1 is always true and 0 never is.
    return Between(engine, 0, 1) < probability;
}

/// Upper-case words joined by single spaces.
std::vector<std::string> Words(std::string_view text)
{
    // Any non-alphanumeric character ends a word, and runs of them add no empty words: "k7 / ab"
    // gives {"K7", "AB"}.
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    // Keeps a last word that has no separator after it.
    if (!word.empty())
        words.push_back(word);
    return words;
}

// " rpt  ok!" becomes "RPT OK"; text with no letters or digits becomes an empty string.
std::string Normalised(std::string_view text)
{
    std::string joined;
    for (const std::string &word : Words(text)) {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }
    return joined;
}

} // namespace

namespace {

/// The frames of a recording: two or three, the identity in Latin or Russian Morse.
void AddFrames(Recording &recording, std::mt19937 &engine)
{
    // Two or three frames, chosen by the parity of one draw. The alphabet is chosen once, so every
    // frame of a recording shares it.
    const int frames = 2 + static_cast<int>(engine() % 2);
    const bool russian = Chance(engine, 0.3);
    for (int f = 0; f < frames; ++f) {
        recording.frames.push_back(TestAudio::RandomReadings(engine()));
        if (!recording.text.empty())
            recording.text += ' ';
        recording.text += TestAudio::BeaconText(recording.frames.back(), russian);
    }
}

/// Recordings of mixed conditions from `seed`; with `ebook2cwShare`, that share of them is
/// keyed by ebook2cw, decided by an engine of its own so the rest are drawn alike.
std::vector<Recording> MixedSet(int perStep, std::uint32_t seed, double ebook2cwShare)
{
    // Each of the SnrStepsDb steps gets perStep recordings without fading and perStep with it, in
    // that order.
    constexpr std::array<double, 5> rates{8000, 11025, 22050, 44100, 48000};
    std::vector<Recording> set;
    std::mt19937 engine(seed);
    // The keyer is only consulted when ebook2cwShare is positive, so the main engine draws the
    // same sequence either way.
    std::mt19937 keyer(seed ^ 0xeb00c2c3u);
    for (const double snr : SnrStepsDb) {
        for (const bool fading : {false, true}) {
            for (int i = 0; i < perStep; ++i) {
                Recording recording;
                recording.fading = fading;
                TestAudio::Conditions &c = recording.conditions;
                c.sampleRate = rates[engine() % rates.size()];
                c.wpm = Between(engine, 12, 28);
                c.pitchHz = Between(engine, 400, 1200);
                c.snrDb = snr;
                // Half the recordings get a hand-timing spread of 0.05–0.15, the rest 0.
                c.handTiming = Chance(engine, 0.5) ? Between(engine, 0.05, 0.15) : 0.0;
                if (fading) {
                    c.fadeDb = 15;
                    c.fadePeriodS = Between(engine, 6, 14);
                }
                if (Chance(engine, 0.3))
                    c.driftHz = (Chance(engine, 0.5) ? 1 : -1) * Between(engine, 20, 50);
                if (Chance(engine, 0.25)) {
                    // A quarter get a second station 150 Hz above or below, 3–10 dB weaker.
                    c.secondStationOffsetHz = Chance(engine, 0.5) ? 150 : -150;
                    c.secondStationDb = -Between(engine, 3, 10);
                }
                if (Chance(engine, 0.25))
                    c.humDb = -Between(engine, 0, 10);
                c.leadSeconds = Between(engine, 0.5, 2);
                c.tailSeconds = 1;
                // The noise seed is drawn before the frames, so the frame readings come from later
                // draws of the same engine.
                c.seed = engine();
                AddFrames(recording, engine);
                // The && short-circuits, so FixedSet (share 0) never touches the keyer.
                if (ebook2cwShare > 0 && Chance(keyer, ebook2cwShare)) {
                    recording.ebook2cw = true;
                    // ebook2cw takes whole numbers, so speed and pitch are rounded. The rise is
                    // 3–8 ms in samples, e.g. 0.005 × 8000 = 40.
                    recording.ebook2cwKeying.wpm = std::round(c.wpm);
                    recording.ebook2cwKeying.pitchHz = std::round(c.pitchHz);
                    recording.ebook2cwKeying.sampleRate = c.sampleRate;
                    recording.ebook2cwKeying.riseSamples
                        = static_cast<int>(Between(keyer, 0.003, 0.008) * c.sampleRate);
                }
                set.push_back(std::move(recording));
            }
        }
    }
    return set;
}

// The tuning and held-out sets differ in seed, and the held-out mixed set also keys a third of its
// recordings with ebook2cw.
constexpr std::uint32_t TuningSeed = 20240601u;
constexpr std::uint32_t HeldOutSeed = 31415926u;
constexpr std::uint32_t TuningConditionSeed = 1848u;
constexpr std::uint32_t HeldOutConditionSeed = 27182818u;

using Condition = void (*)(Recording &, std::mt19937 &);

/// One thing a pass does, and how it is made.
struct NamedCondition
{
    const char *name;
    Condition make;
    bool everyStep = false; ///< measured down to the lowest SNR, not only at 0 dB and up
};

// Flips the value's sign with probability one half.
void Sign(double &value, std::mt19937 &engine)
{
    if (Chance(engine, 0.5))
        value = -value;
}

/// The pitch at the start of a slide of `hz` in all, so that it stays within 400–1450 Hz.
double SlideStart(double hz, std::mt19937 &engine)
{
    // A rise starts in [400, 1450 − hz) so it ends by 1450 Hz; a fall starts in [400 − hz, 1450)
    // so it ends by 400 Hz. For 60 Hz/s over 15 s, hz is ±900 and the start lies in [400, 550) or
    // [1300, 1450). The 401 and 1449 guards keep the range at least 1 Hz wide.
    return hz > 0 ? Between(engine, 400, std::max(401.0, 1450 - hz))
                  : Between(engine, std::min(1449.0, 400 - hz), 1450);
}

// Each maker overwrites only its own fields on top of ConditionSet's base draw. Only the flutter
// entry sets everyStep.
const std::array<NamedCondition, 18> Conditions{{
    {"pitch jumps 80-200 Hz, twice a frame",
     [](Recording &r, std::mt19937 &e) {
         r.conditions.pitchJumpHz = Between(e, 80, 200);
         Sign(r.conditions.pitchJumpHz, e);
         // Clamping to 550–1050 Hz keeps a jump of up to 200 Hz either way between 350 and 1250
         // Hz.
         r.conditions.pitchHz = std::clamp(r.conditions.pitchHz, 550.0, 1050.0);
         r.conditions.pitchJumpEveryS = Between(e, 8, 18);
     }},
    {"Doppler 60 Hz/s for 15 s",
     [](Recording &r, std::mt19937 &e) {
         r.conditions.slideHzPerS = 60;
         Sign(r.conditions.slideHzPerS, e);
         r.conditions.slideSeconds = 15;
         r.conditions.slideStartS = Between(e, 0, 20);
         // The product is the signed total slide, ±900 Hz here.
         r.conditions.pitchHz = SlideStart(r.conditions.slideHzPerS * 15, e);
     }},
    {"Doppler 150 Hz/s for 6 s",
     [](Recording &r, std::mt19937 &e) {
         r.conditions.slideHzPerS = 150;
         Sign(r.conditions.slideHzPerS, e);
         r.conditions.slideSeconds = 6;
         r.conditions.slideStartS = Between(e, 0, 20);
         r.conditions.pitchHz = SlideStart(r.conditions.slideHzPerS * 6, e);
     }},
    {"flutter 0.3-5 Hz, 10-20 dB",
     [](Recording &r, std::mt19937 &e) {
         r.conditions.flutterDb = Between(e, 10, 20);
         // The rate is log-uniform, so each octave of 0.3–5 Hz is equally likely; the midpoint of
         // the logs gives about 1.22 Hz.
         r.conditions.flutterHz = std::exp(Between(e, std::log(0.3), std::log(5.0)));
     },
     true},
    {"gaps stretched 1.5-3x",
     [](Recording &r, std::mt19937 &e) {
         // Both stretched alike, as Farnsworth timing does, give or take a hand's habit.
         r.conditions.characterGapStretch = Between(e, 1.5, 3);
         r.conditions.wordGapStretch = r.conditions.characterGapStretch * Between(e, 0.9, 1.15);
     }},
    {"Farnsworth 25/10 WPM (ebook2cw)",
     [](Recording &r, std::mt19937 &) {
         r.ebook2cw = true;
         r.ebook2cwKeying.wpm = 25;
         // Because effectiveWpm is non-zero, ConditionSet leaves this 25 WPM speed in place.
         r.ebook2cwKeying.effectiveWpm = 10;
     }},
    {"a hand that pauses",
     [](Recording &r, std::mt19937 &e) {
         r.conditions.handTiming = Between(e, 0.08, 0.15);
         r.conditions.pauseChance = Between(e, 0.1, 0.25);
     }},
    {"speed change within a frame",
     [](Recording &r, std::mt19937 &e) {
         r.conditions.speedStepWpm = Between(e, 4, 8);
         Sign(r.conditions.speedStepWpm, e);
     }},
    {"hard keying with clicks",
     [](Recording &r, std::mt19937 &) {
         r.conditions.keying = TestAudio::Conditions::Keying::Hard;
     }},
    {"sawtooth tone",
     [](Recording &r, std::mt19937 &) {
         r.conditions.keying = TestAudio::Conditions::Keying::Sawtooth;
     }},
    {"AGC pumping (fast, no filter) and crashes",
     [](Recording &r, std::mt19937 &e) {
         r.conditions.agc = TestAudio::Conditions::Agc::Fast;
         r.conditions.crashesPerS = Between(e, 0.2, 1);
     }},
    {"static crashes",
     [](Recording &r, std::mt19937 &e) {
         r.conditions.crashesPerS = Between(e, 0.5, 2);
     }},
    {"a burst of huge samples (1 s)",
     [](Recording &r, std::mt19937 &e) {
         r.conditions.burstAtS = Between(e, 3, 25);
         // The burst level is either 1e6 or 1.0, with equal chance.
         r.conditions.burstLevel = Chance(e, 0.5) ? 1e6 : 1.0;
     }},
    {"receiver: 250 Hz filter, medium AGC",
     [](Recording &r, std::mt19937 &) {
         r.conditions.filterWidthHz = 250;
         r.conditions.agc = TestAudio::Conditions::Agc::Medium;
     }},
    {"receiver: 500 Hz filter, fast AGC",
     [](Recording &r, std::mt19937 &) {
         r.conditions.filterWidthHz = 500;
         r.conditions.agc = TestAudio::Conditions::Agc::Fast;
     }},
    {"receiver: 500 Hz filter, slow AGC",
     [](Recording &r, std::mt19937 &) {
         r.conditions.filterWidthHz = 500;
         r.conditions.agc = TestAudio::Conditions::Agc::Slow;
     }},
    {"receiver: 500 Hz filter off-centre, AGC off",
     [](Recording &r, std::mt19937 &e) {
         r.conditions.filterWidthHz = 500;
         // The filter sits up to 150 Hz off the tone, and the AGC keeps its default.
         r.conditions.filterCentreHz = r.conditions.pitchHz + Between(e, -150, 150);
     }},
    {"receiver: 2.4 kHz filter, medium AGC",
     [](Recording &r, std::mt19937 &) {
         r.conditions.filterWidthHz = 2400;
         // A 2.4 kHz filter centred at 1500 Hz spans 300–2700 Hz, which covers the 450–1100 Hz
         // base pitches.
         r.conditions.filterCentreHz = 1500;
         r.conditions.agc = TestAudio::Conditions::Agc::Medium;
     }},
}};

} // namespace

std::vector<Recording> FixedSet(int perStep)
{
    return MixedSet(perStep, TuningSeed, 0.0);
}

std::vector<Recording> HeldOutSet(int perStep)
{
    return MixedSet(perStep, HeldOutSeed, 1.0 / 3);
}

std::vector<Recording> ConditionSet(int perStep, bool heldOut)
{
    // Every recording has exactly two frames. Each condition is measured at the ConditionStepsDb
    // steps, or at every SNR step when everyStep is set.
    constexpr std::array<double, 5> rates{8000, 11025, 22050, 44100, 48000};
    std::mt19937 engine(heldOut ? HeldOutConditionSeed : TuningConditionSeed);
    std::vector<Recording> set;
    for (const NamedCondition &condition : Conditions) {
        for (const double snr : SnrStepsDb) {
            const bool measured
                = condition.everyStep
                  || std::find(ConditionStepsDb.begin(), ConditionStepsDb.end(), snr)
                         != ConditionStepsDb.end();
            if (!measured)
                continue;
            for (int i = 0; i < perStep; ++i) {
                Recording recording;
                recording.condition = condition.name;
                TestAudio::Conditions &c = recording.conditions;
                c.sampleRate = rates[engine() % rates.size()];
                c.wpm = Between(engine, 14, 26);
                c.pitchHz = Between(engine, 450, 1100);
                c.snrDb = snr;
                c.leadSeconds = Between(engine, 1, 3);
                c.tailSeconds = 1.5;
                c.seed = engine();
                recording.frames.push_back(TestAudio::RandomReadings(engine()));
                recording.frames.push_back(TestAudio::RandomReadings(engine()));
                recording.text = TestAudio::BeaconText(recording.frames[0]) + ' '
                                 + TestAudio::BeaconText(recording.frames[1]);
                // The maker runs after the base draw, so it can replace the pitch, timing or
                // keying drawn above.
                condition.make(recording, engine);
                // Part of the held-out set is keyed by a generator not written here.
                if (heldOut && !recording.ebook2cw && c.pitchJumpHz == 0 && c.slideHzPerS == 0
                    && c.keying == TestAudio::Conditions::Keying::RaisedCosine
                    && c.characterGapStretch == 1 && c.pauseChance == 0 && c.speedStepWpm == 0
                    && Chance(engine, 0.4))
                    recording.ebook2cw = true;
                if (recording.ebook2cw) {
                    TestAudio::Ebook2cwKeying &k = recording.ebook2cwKeying;
                    // A zero effectiveWpm means no Farnsworth condition set the speed, so the
                    // rounded drawn speed is used.
                    if (k.effectiveWpm == 0)
                        k.wpm = std::round(c.wpm);
                    k.pitchHz = std::round(c.pitchHz);
                    k.sampleRate = c.sampleRate;
                    // The rise is 5 ms truncated to samples, e.g. 0.005 × 44100 = 220.5, which
                    // becomes 220.
                    k.riseSamples = static_cast<int>(0.005 * c.sampleRate);
                }
                set.push_back(std::move(recording));
            }
        }
    }
    return set;
}

std::vector<float> Render(const Recording &recording, const std::filesystem::path &workDir,
                          std::string &error)
{
    // Recordings not keyed by ebook2cw are rendered in one step with their own conditions.
    if (!recording.ebook2cw)
        return TestAudio::RenderMorse(recording.text, recording.conditions);
    const TestAudio::Conditions &c = recording.conditions;
    // For ebook2cw, the keyed audio has the channel path applied afterwards. An empty result skips
    // the path and is returned, with error as the keyer left it.
    std::vector<float> audio = TestAudio::KeyWithEbook2cw(recording.text, recording.ebook2cwKeying,
                                                          TestAudio::ToneAmplitude, c.leadSeconds,
                                                          c.tailSeconds, workDir, error);
    if (!audio.empty())
        TestAudio::ApplyPath(audio, TestAudio::ToneAmplitude, c);
    return audio;
}

std::size_t CharacterCount(std::string_view text)
{
    // Only letters and digits count, matching what Words keeps.
    std::size_t count = 0;
    for (const char c : text)
        count += std::isalnum(static_cast<unsigned char>(c)) ? 1 : 0;
    return count;
}

double CharacterErrorRate(std::string_view keyed, std::string_view heard)
{
    const std::string a = Normalised(keyed);
    const std::string b = Normalised(heard);
    // With nothing keyed, the rate is 0 when nothing is heard and 1 otherwise, which avoids a
    // division by zero.
    if (a.empty())
        return b.empty() ? 0.0 : 1.0;
    // Spaces count as characters: "AB CD" heard as "AB CE" is one edit in five, 0.2.
    return static_cast<double>(EditDistance(a, b)) / static_cast<double>(a.size());
}

int ExactFrames(const std::vector<std::array<std::string, 16>> &keyed, std::string_view heard)
{
    return ExactFrames(keyed, FramesInText(heard));
}

int ExactFrames(const std::vector<std::array<std::string, 16>> &keyed,
                const std::vector<BeaconFrame> &frames)
{
    // Each heard frame can satisfy at most one keyed frame, matched greedily in order. Two
    // identical keyed frames therefore need two heard copies, and incomplete frames never count.
    std::vector<bool> used(frames.size(), false);
    int exact = 0;
    for (const std::array<std::string, 16> &readings : keyed) {
        for (std::size_t f = 0; f < frames.size(); ++f) {
            if (used[f] || !frames[f].complete)
                continue;
            bool same = true;
            for (std::size_t i = 0; i < readings.size() && same; ++i)
                same = frames[f].readings[i].text == readings[i];
            if (same) {
                used[f] = true;
                ++exact;
                break;
            }
        }
    }
    return exact;
}

int WrongCompleteFrames(const std::vector<std::array<std::string, 16>> &keyed,
                        const std::vector<BeaconFrame> &frames)
{
    int wrong = 0;
    // Unlike ExactFrames, nothing is marked used here, so repeated correct copies of one keyed
    // frame are each not wrong.
    for (const BeaconFrame &frame : frames) {
        if (!frame.complete)
            continue;
        const bool matches = std::any_of(keyed.begin(), keyed.end(), [&](const auto &readings) {
            for (std::size_t i = 0; i < readings.size(); ++i)
                if (frame.readings[i].text != readings[i])
                    return false;
            return true;
        });
        wrong += matches ? 0 : 1;
    }
    return wrong;
}

OurCopy CopyWithOurs(const std::vector<float> &samples, double sampleRate)
{
    // finish flushes symbols still held by the decoder before the parser sees them. The text and
    // the frames come from the same symbols.
    MorseDecoder decoder(sampleRate);
    std::vector<HeardSymbol> symbols;
    decoder.feed(samples, symbols);
    decoder.finish(symbols);
    OurCopy copy;
    copy.text = Normalised(HeardText(symbols));
    BeaconParser parser;
    parser.feed(symbols, copy.frames);
    parser.finish(copy.frames);
    return copy;
}

// Same decoding as CopyWithOurs, without parsing frames.
std::string DecodeWithOurs(const std::vector<float> &samples, double sampleRate)
{
    MorseDecoder decoder(sampleRate);
    std::vector<HeardSymbol> symbols;
    decoder.feed(samples, symbols);
    decoder.finish(symbols);
    return Normalised(HeardText(symbols));
}

namespace {

bool SameReadings(const BeaconFrame &frame, const std::array<std::string, 16> &readings)
{
    // A frame must hold all BeaconChannelCount readings, not merely be marked complete.
    if (frame.readingCount != BeaconChannelCount)
        return false;
    for (std::size_t i = 0; i < readings.size(); ++i)
        if (frame.readings[i].text != readings[i])
            return false;
    return true;
}

std::string ReadingsOf(const BeaconFrame &frame)
{
    // Readings are joined by spaces, with "?" after doubtful ones and the verdict in brackets,
    // e.g. "135 12? … [verdict]".
    std::string text;
    for (int i = 0; i < frame.readingCount; ++i) {
        const FrameReading &reading = frame.readings[std::size_t(i)];
        text += (i > 0 ? " " : "") + reading.text;
        if (!reading.doubtful.empty())
            text += '?';
    }
    return text + " [" + std::string(FrameVerdictText(frame.verdict)) + "]";
}

} // namespace

PassCopyScore MeasurePassCopy(int passes, std::uint32_t firstSeed, int threads, bool verbose)
{
    namespace Audio = Kovtel::TestAudio;
    // One slot per pass index lets workers write without a lock. A negative count gives an empty
    // vector, and the workers then do nothing.
    std::vector<PassCopyScore> each(static_cast<std::size_t>(std::max(0, passes)));
    // Workers take indices from the shared counter, so each pass is rendered by exactly one
    // thread.
    std::atomic<int> next{0};
    std::mutex printing;
    {
        // The jthreads join when this block ends, before the totals below read the slots.
        std::vector<std::jthread> workers;
        // At least one worker runs, even when threads is zero or negative.
        for (int t = 0; t < std::max(1, threads); ++t)
            workers.emplace_back([&] {
                for (int p = next++; p < passes; p = next++) {
                    // Each pass's seed depends only on its index, so results do not change with
                    // the thread count or scheduling.
                    const std::uint32_t seed = firstSeed + static_cast<std::uint32_t>(p);
                    const Audio::PassAudio pass = Audio::RenderPass(seed);
                    const Audio::Conditions &c = pass.conditions;
                    const std::array<std::string, 16> &readings = pass.readings;
                    const std::vector<float> &audio = pass.audio;
                    MorseDecoder decoder(c.sampleRate);
                    std::vector<HeardSymbol> symbols;
                    decoder.feed(audio, symbols);
                    decoder.finish(symbols);
                    // The pass is read from whole transmissions, up to each next identity.
                    BeaconParser parser({}, BeaconParser::FrameEnd::AtNextIdentity);
                    std::vector<BeaconFrame> frames;
                    parser.feed(symbols, frames);
                    parser.finish(frames);
                    PassCombiner combiner;
                    PassCopyScore &score = each[static_cast<std::size_t>(p)];
                    for (const BeaconFrame &frame : frames) {
                        combiner.add(frame);
                        ++score.frames;
                        // Every parsed frame counts toward frames, and a frame is exact only if
                        // all its readings match.
                        score.exactFrames += SameReadings(frame, readings) ? 1 : 0;
                    }
                    score.passes = 1;
                    const BeaconFrame &combined = combiner.combined().frame;
                    // The pass is exact when the combination of all its frames matches the keyed
                    // readings.
                    score.exactPasses = SameReadings(combined, readings) ? 1 : 0;
                    // Verbose output covers only the passes whose combined frame is wrong.
                    if (!verbose || score.exactPasses == 1)
                        continue;
                    // The lock keeps one pass's lines together when several workers print.
                    const std::lock_guard lock(printing);
                    std::string keyed;
                    for (const std::string &reading : readings)
                        keyed += (keyed.empty() ? "" : " ") + reading;
                    std::printf("seed %u, %.0f WPM, fading period %.0f s\n  keyed    %s\n", seed,
                                c.wpm, c.fadePeriodS, keyed.c_str());
                    for (const BeaconFrame &frame : frames)
                        std::printf("  frame    %s\n", ReadingsOf(frame).c_str());
                    std::printf("  combined %s\n  heard    %s\n", ReadingsOf(combined).c_str(),
                                HeardText(symbols).c_str());
                }
            });
    }
    // Summed in pass order after every worker has joined.
    PassCopyScore total;
    for (const PassCopyScore &score : each) {
        total.passes += score.passes;
        total.exactPasses += score.exactPasses;
        total.frames += score.frames;
        total.exactFrames += score.exactFrames;
    }
    std::printf("%d passes of four frames at +3 dB under 15 dB fading: %d combined frames exact; "
                "single frames %d of %d exact\n",
                total.passes, total.exactPasses, total.exactFrames, total.frames);
    return total;
}

} // namespace Kovtel::Sensitivity

#pragma once

#include "beacon_audio.h"
#include "beacon_parser.h"
#include "ebook2cw_audio.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Kovtel::Sensitivity {

/// The signal-to-noise steps measured, in dB over a 2500 Hz passband.
inline constexpr std::array<double, 9> SnrStepsDb{10, 9, 6, 3, 0, -3, -6, -9, -12};

/// One generated recording and what it holds.
struct Recording
{
    TestAudio::Conditions conditions;
    bool fading = false;   ///< rendered with 15 dB fading
    std::string condition; ///< what a pass does to it, in the table of conditions
    /// Keyed by Debian's ebook2cw instead of our generator; the path (fading, noise, the
    /// receiver) is the same.
    bool ebook2cw = false;
    TestAudio::Ebook2cwKeying ebook2cwKeying;
    std::string text;                                ///< everything keyed, words single-spaced
    std::vector<std::array<std::string, 16>> frames; ///< the readings of each frame keyed
};

/// The tuning set: `perStep` recordings at each step and fading, mixed conditions
/// (12–28 WPM, machine or hand keying, pitch, drift, another station, hum), same every run.
/// The decoder's constants were chosen on it; it is not the measure of the decoder.
std::vector<Recording> FixedSet(int perStep = 20);

/// The held-out set: the same mix drawn from another seed, a third of it keyed by ebook2cw.
/// No tuning tool reads it: it is what the benchmark reports.
std::vector<Recording> HeldOutSet(int perStep = 20);

/// The SNR steps of the table of conditions.
inline constexpr std::array<double, 4> ConditionStepsDb{10, 6, 3, 0};

/// What a pass and a receiver do, each alone, `perStep` recordings at each of
/// ConditionStepsDb (flutter at every step of SnrStepsDb too). `heldOut` draws from the
/// held-out seed and keys some with ebook2cw; otherwise the tuning seed.
std::vector<Recording> ConditionSet(int perStep, bool heldOut);

/// The recording's audio: our generator, or ebook2cw and the same path. Empty with `error`
/// set when ebook2cw or sox fails; `workDir` holds its files for a moment.
std::vector<float> Render(const Recording &recording, const std::filesystem::path &workDir,
                          std::string &error);

/// Edit distance between what was keyed and what was heard over the keyed text's length;
/// both are compared as upper-case words separated by single spaces.
double CharacterErrorRate(std::string_view keyed, std::string_view heard);

/// Letters and digits in a text.
std::size_t CharacterCount(std::string_view text);

/// How many of the keyed frames were heard complete with all sixteen readings right: among
/// the frames found in a heard text (another decoder's), or among those given.
int ExactFrames(const std::vector<std::array<std::string, 16>> &keyed, std::string_view heard);
int ExactFrames(const std::vector<std::array<std::string, 16>> &keyed,
                const std::vector<BeaconFrame> &frames);

/// Frames judged complete whose readings are those of no frame keyed: a guess shown as a fact.
int WrongCompleteFrames(const std::vector<std::array<std::string, 16>> &keyed,
                        const std::vector<BeaconFrame> &frames);

/// What our decoder made of a recording: the text heard, words single-spaced, and the frames
/// the program's parser found in what it heard (a frame that holds a doubtful character is
/// not complete, as it does not fill the window on its own).
struct OurCopy
{
    std::string text;
    std::vector<BeaconFrame> frames;
};
OurCopy CopyWithOurs(const std::vector<float> &samples, double sampleRate);

/// Our decoder over a recording: the text heard, words single-spaced.
std::string DecodeWithOurs(const std::vector<float> &samples, double sampleRate);

/// What a pass copy scored: passes whose combined frame came out exact, and single frames.
struct PassCopyScore
{
    int passes = 0;
    int exactPasses = 0;
    int frames = 0;
    int exactFrames = 0;
};

/// Seeds of the pass copy: the tuning tool's (those the combiner was tried on while it was
/// written) apart from those `make bench` reports and from those its test measures (70,000).
inline constexpr std::uint32_t PassTuningSeeds = 1'000;
inline constexpr std::uint32_t PassHeldOutSeeds = 90'000;

/// Passes of four frames of the same readings at +3 dB under 15 dB slow fading, each through
/// one decoder, its frames combined. `verbose` prints each pass that is not exact: the
/// keyed readings, each frame heard and the combined one.
PassCopyScore MeasurePassCopy(int passes, std::uint32_t firstSeed, int threads, bool verbose);

} // namespace Kovtel::Sensitivity

#pragma once

#include "beacon_audio.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace Kovtel::Sensitivity {

/// The signal-to-noise steps measured, in dB over a 2500 Hz passband.
inline constexpr std::array<double, 9> SnrStepsDb{10, 9, 6, 3, 0, -3, -6, -9, -12};

/// One generated recording of the fixed set and what it holds.
struct Recording
{
    TestAudio::Conditions conditions;
    bool fading = false;                             ///< rendered with 15 dB fading
    std::string text;                                ///< everything keyed, words single-spaced
    std::vector<std::array<std::string, 16>> frames; ///< the readings of each frame keyed
};

/// The fixed set: `perStep` recordings at each step and fading, mixed conditions
/// (12–28 WPM, machine or hand keying, pitch, drift, another station, hum), same every run.
std::vector<Recording> FixedSet(int perStep = 20);

/// Edit distance between what was keyed and what was heard over the keyed text's length;
/// both are compared as upper-case words separated by single spaces.
double CharacterErrorRate(std::string_view keyed, std::string_view heard);

/// How many of the keyed frames were heard complete with all sixteen readings right.
int ExactFrames(const std::vector<std::array<std::string, 16>> &keyed, std::string_view heard);

/// Our decoder over a recording: the text heard, words single-spaced.
std::string DecodeWithOurs(const std::vector<float> &samples, double sampleRate);

} // namespace Kovtel::Sensitivity

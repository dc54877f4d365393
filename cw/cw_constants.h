#pragma once

#include <numbers>

// Figures the Morse decoder's stages share.
namespace Kovtel::Cw {

inline constexpr double Pi = std::numbers::pi;
/// One soft mark/space decision is made per step.
inline constexpr double StepSeconds = 0.005;
/// The band searched for the tone.
inline constexpr double LowestPitchHz = 300;
inline constexpr double HighestPitchHz = 1500;
/// The slowest and the fastest dot followed: 8 and 45 words per minute.
inline constexpr double SlowestDotS = 1.2 / 8;
inline constexpr double FastestDotS = 1.2 / 45;
/// Detection SNR that starts copying by default, and how far below it copying stops.
inline constexpr double SquelchOpenDb = 9.0;
inline constexpr double SquelchHysteresisDb = 2.0;
/// The closing level of the default squelch: a character heard at it has the least confidence.
inline constexpr double SquelchCloseDb = SquelchOpenDb - SquelchHysteresisDb;

} // namespace Kovtel::Cw

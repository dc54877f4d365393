#pragma once

#include <span>
#include <string_view>

namespace Kovtel::Cw {

/// Dots and dashes of one letter or digit.
struct MorseCode
{
    char character;
    std::string_view pattern; ///< '.' and '-'
};

/// The letters A to Z and the digits the beacon uses.
std::span<const MorseCode> MorseAlphabet();

/// The pattern of an upper-case letter or a digit; empty for any other character.
std::string_view PatternOf(char character);

/// Edit distance between two short patterns; 99 when either has 16 elements or more.
int PatternDistance(std::string_view a, std::string_view b);

/// The character keyed as `pattern`; for an unknown pattern the nearest one, flagged.
struct PatternMatch
{
    char character = 0; ///< 0 when nothing is within one edit
    bool exact = false;
};

PatternMatch MatchPattern(std::string_view pattern);

} // namespace Kovtel::Cw

/*
 * Holds the 36 letters and digits with their dot-dash patterns, and looks them up by character and
 * by pattern. `MatchPattern` walks the table in order and returns at once on an exact pattern.
 * Otherwise it keeps the first character whose pattern lies one edit away, measured by
 * `PatternDistance`.
 */
#include "morse_alphabet.h"

#include <algorithm>
#include <array>

namespace Kovtel::Cw {

namespace {

constexpr std::array<MorseCode, 36> MorseTable{{
    {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
}};

} // namespace

std::span<const MorseCode> MorseAlphabet()
{
    return MorseTable;
}

std::string_view PatternOf(char character)
{
    for (const MorseCode &code : MorseTable) {
        if (code.character == character)
            return code.pattern;
    }
    // Lower-case letters and punctuation are not in the table, so they get an empty view.
    return {};
}

int PatternDistance(std::string_view a, std::string_view b)
{
    std::array<int, 16> previous{};
    std::array<int, 16> current{};
    // Each row has 16 entries, one more than the longest pattern taken, so index `b.size()` stays
    // in range. A longer pattern gets 99, far beyond any match.
    if (a.size() >= previous.size() || b.size() >= previous.size())
        return 99;
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Each cell takes the cheapest of a substitution, a deletion or an insertion. For
            // example, ".-" against ".." costs 1.
            const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        previous = current;
    }
    return previous[b.size()];
}

PatternMatch MatchPattern(std::string_view pattern)
{
    PatternMatch best;
    // Only a distance of 1 can win, since 0 returns above. Because the test is strict, a tie keeps
    // the earlier table entry.
    int bestDistance = 2;
    for (const MorseCode &code : MorseTable) {
        if (code.pattern == pattern)
            return {code.character, true};
        const int distance = PatternDistance(pattern, code.pattern);
        if (distance < bestDistance) {
            bestDistance = distance;
            best.character = code.character;
        }
    }
    return best;
}

} // namespace Kovtel::Cw

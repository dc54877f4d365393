// The alphabet: every letter and digit keys and reads back, and a pattern one element off
// reads as its nearest character, flagged.
#include "morse_alphabet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

using namespace Kovtel::Cw;

namespace {

// Each of the 36 letters and digits must have a pattern that is not empty, that no other character
// shares, and that `MatchPattern` reads back to that same character as an exact match.
TEST(MorseAlphabet, EveryCharacterReadsBackFromItsPattern)
{
    const std::string characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::set<std::string_view> patterns;
    for (const char c : characters) {
        const std::string_view pattern = PatternOf(c);
        ASSERT_FALSE(pattern.empty()) << c;
        // `insert` reports `false` in `second` when the pattern is already in the set, so a shared
        // pattern fails here and names the later character.
        EXPECT_TRUE(patterns.insert(pattern).second) << c << " shares " << pattern;
        const PatternMatch match = MatchPattern(pattern);
        EXPECT_EQ(match.character, c);
        EXPECT_TRUE(match.exact) << c;
    }
    // With 36 distinct characters found in it, a table of that size holds no other entries.
    EXPECT_EQ(MorseAlphabet().size(), characters.size());
}

struct PatternRow
{
    char character;
    std::string_view pattern;
};

class KnownPattern : public testing::TestWithParam<PatternRow>
{
};

TEST_P(KnownPattern, IsTheInternationalCode)
{
    EXPECT_EQ(PatternOf(GetParam().character), GetParam().pattern);
}

// The last four rows show that lowercase letters, punctuation, space and NUL all give an empty
// pattern rather than a nearby one.
INSTANTIATE_TEST_SUITE_P(Alphabet, KnownPattern,
                         testing::Values(PatternRow{'E', "."}, PatternRow{'T', "-"},
                                         PatternRow{'K', "-.-"}, PatternRow{'O', "---"},
                                         PatternRow{'V', "...-"}, PatternRow{'L', ".-.."},
                                         PatternRow{'Q', "--.-"}, PatternRow{'0', "-----"},
                                         PatternRow{'5', "....."}, PatternRow{'9', "----."},
                                         // Not in the beacon's alphabet.
                                         PatternRow{'a', ""}, PatternRow{'/', ""},
                                         PatternRow{' ', ""}, PatternRow{'\0', ""}));

struct MatchRow
{
    std::string_view pattern;
    char character; ///< 0: nothing near enough
    bool exact;
};

class Matching : public testing::TestWithParam<MatchRow>
{
};

// A `character` of 0 means no table entry was near enough. `exact` is true only when the pattern
// is exactly one character's own.
TEST_P(Matching, FindsTheNearestCharacter)
{
    const PatternMatch match = MatchPattern(GetParam().pattern);
    EXPECT_EQ(match.character, GetParam().character);
    EXPECT_EQ(match.exact, GetParam().exact);
}

// Ties go to the first character of the table within one edit.
INSTANTIATE_TEST_SUITE_P(Patterns, Matching,
                         testing::Values(MatchRow{".-", 'A', true}, MatchRow{"-----", '0', true},
                                         MatchRow{"......", '5', false}, // one dot too many
                                         MatchRow{"------", '0', false},
                                         MatchRow{"-.-.-.", 0, false}, // two edits from any
                                         MatchRow{"........", 0, false},
                                         MatchRow{"", 'E', false}, // nothing keyed: one edit
                                         MatchRow{"................", 0, false}));

struct DistanceRow
{
    std::string_view a;
    std::string_view b;
    int distance;
};

class Distance : public testing::TestWithParam<DistanceRow>
{
};

// Both argument orders are checked, so a distance that depends on which side is longer fails.
TEST_P(Distance, CountsEditsBothWays)
{
    EXPECT_EQ(PatternDistance(GetParam().a, GetParam().b), GetParam().distance);
    EXPECT_EQ(PatternDistance(GetParam().b, GetParam().a), GetParam().distance);
}

// For example, `".-"` against `"-."` costs two substitutions, and `"..--.."` against `"--..--"`
// costs four (positions 0, 1, 4 and 5). At 15 elements the plain count still holds: 14 deletions.
// At 16 the result is 99 instead of 15.
INSTANTIATE_TEST_SUITE_P(Patterns, Distance,
                         testing::Values(DistanceRow{"", "", 0}, DistanceRow{".-", ".-", 0},
                                         DistanceRow{".-", "-.", 2}, DistanceRow{"...", "....", 1},
                                         DistanceRow{"-...", "...", 1}, DistanceRow{"", "---", 3},
                                         DistanceRow{"..--..", "--..--", 4},
                                         // Longer than any character: not compared.
                                         DistanceRow{"...............", ".", 14},
                                         DistanceRow{"................", ".", 99}));

} // namespace

#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kovtel::Cw {

/// One hearing of a word: its characters and how sure the decoder was of each.
struct HeardWord
{
    std::string_view text;
    std::span<const float> confidence; ///< per character of `text`; empty when all are sure
};

/// The word that the hearings of one word bear out best.
struct MorseConsensus
{
    std::string text;
    /// The hearings' distances to `text`, added up, less a little for a word one of them heard.
    double cost = 0;
    /// Per character of `text`, how surely the hearings bear it out (0 to 1): high only where
    /// hearings heard that very character surely, and none heard something else there.
    std::vector<float> confidence;
};

/// The word of one to `maxLength` characters from `alphabet` whose dots, dashes and character
/// gaps lie nearest to all the hearings together.
///
/// Fading and noise change a word's keying, not its characters: a dot is lost or added, a
/// dash heard as a dot, a gap heard inside a character or lost between two. "13IM" is 133
/// with a dot lost and a gap heard in the last 3, and "1EEM" is as near, although the two
/// share one character. So the hearings are compared element by element; a hearing's unsure
/// characters cost less to change than its sure ones.
MorseConsensus FindMorseConsensus(std::span<const HeardWord> hearings, std::string_view alphabet,
                                  int maxLength);

/// How far a hearing lies from `word` by the consensus's measure, as a share of the word's
/// keying: 0 for the word itself, 1 or more for a hearing with nothing of it.
double MorseDistanceShare(const HeardWord &hearing, std::string_view word);

/// How far apart two words' keyings lie, the same either way round, as a share of the longer:
/// for telling one known word in what was heard, where a lost element is no likelier than
/// an added one.
double MorseDistanceBetween(std::string_view a, std::string_view b);

} // namespace Kovtel::Cw

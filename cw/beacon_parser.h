#pragma once

#include "channel_reading.h"
#include "morse_decoder.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kovtel {

inline constexpr int BeaconChannelCount = 16;

/// One reading of a frame as heard, with the positions of its doubtful characters.
struct FrameReading
{
    std::string text; ///< as the channel reads it: cut numbers, when read, are digits here
    std::vector<std::size_t> doubtful; ///< indexes into `text`
    /// How sure the decoder was of each byte of `text` (0 to 1); empty for a typed text,
    /// which is taken as sure.
    std::vector<float> confidence;
    /// When its first character began, seconds from the start of the audio; 0 when typed.
    double time = 0;
    /// How surely the gap before it was a word space (HeardSymbol::confidence); 1 when typed.
    double spaceBefore = 1;
    /// The frame's words were run together across unsure word spaces, and another way of
    /// running them together reads this one otherwise nearly as likely: every character is
    /// marked doubtful.
    bool spacingUnsure = false;

    friend bool operator==(const FrameReading &, const FrameReading &) = default;
};

/// What a frame is worth.
enum class FrameVerdict {
    Incomplete, ///< fewer than sixteen readings were heard
    Doubtful,   ///< sixteen words, but some cannot be a reading of its channel or is unsure
    Complete    ///< sixteen possible readings, every character heard surely
};

/// Why one word makes its frame doubtful.
struct FrameDoubt
{
    enum class Reason {
        NotAReading,       ///< the word cannot be a reading of its channel: see `fault`
        DoubtfulCharacter, ///< a character of it was heard without confidence
        UnsureSpacing,     ///< the word spaces around it were too unsure to tell the words
    };
    int channel = 0; ///< 0 to 15
    std::string word;
    Reason reason = Reason::NotAReading;
    ReadingFault fault = ReadingFault::None; ///< for NotAReading

    friend bool operator==(const FrameDoubt &, const FrameDoubt &) = default;
};

/// The doubt in words, channels counted from 1: `channel 3 (USUN) "1T0": letters in a
/// numeric reading`.
std::string DescribeDoubt(const FrameDoubt &doubt);

/// "complete", "doubtful" or "incomplete".
std::string_view FrameVerdictText(FrameVerdict verdict);

/// The identity and the sixteen readings that follow it, in channel order.
struct BeaconFrame
{
    /// Sixteen possible readings, none doubtful: the frame can fill the window on its own.
    /// False for a doubtful frame even though all sixteen words were heard.
    bool complete = false;
    int readingCount = 0; ///< how many words were heard (sixteen for a doubtful frame too)
    std::array<FrameReading, BeaconChannelCount> readings;
    double time = 0;    ///< when the identity began, seconds from the start of the audio
    double endTime = 0; ///< when the last character heard in it began
    /// Seconds without a word heard before its identity (from the start of the audio for
    /// the first); 0 for a typed text.
    double silenceBefore = 0;
    FrameVerdict verdict = FrameVerdict::Incomplete;
    std::vector<FrameDoubt> doubts; ///< for a doubtful frame, in channel order
    /// Words heard after the sixteenth before the next identity, when the parser waits for
    /// it (BeaconParser::FrameEnd::AtNextIdentity): a word space heard inside a reading
    /// pushes the frame's last readings here.
    std::vector<FrameReading> beyond;

    friend bool operator==(const BeaconFrame &, const BeaconFrame &) = default;
};

/// Reads each word as its channel's reading (cut numbers to digits when the rules say so)
/// and sets the frame's verdict, doubts and `complete` from its readings.
void JudgeFrame(BeaconFrame &frame, const ReadingRules &rules = {});

/// The number of characters to insert, delete or change to turn one text into the other.
std::size_t EditDistance(std::string_view a, std::string_view b);

/// True for the beacon's identity in Latin (KOVTEL) or in Russian Morse (KOWTEL).
bool IsBeaconIdentity(std::string_view word);

/// True for a heard word that is the identity with a character or two misheard, lost or
/// added ("KOEIEL", "KVTEL"): five to eight letters within two edits of either spelling.
/// Readings are shorter, so such a word marks a frame's start in heard audio.
bool IsGarbledBeaconIdentity(std::string_view word);

/// Turns the decoder's symbols into frames as the words arrive. A garbled identity
/// (IsGarbledBeaconIdentity) starts a frame as a clean one does.
class BeaconParser
{
public:
    /// Where a frame ends.
    enum class FrameEnd {
        /// At its end, the next identity or a line end, its words laid on the sixteen
        /// channels (relayWords): a word space heard inside a reading does not shift the
        /// rest, and no frame fills the readings before it is known where it ends.
        AtSixteenthWord,
        AtNextIdentity ///< with the words after it too, at the next identity or line end
    };

    explicit BeaconParser(const ReadingRules &rules = {},
                          FrameEnd frameEnd = FrameEnd::AtSixteenthWord)
        : m_rules(rules)
        , m_frameEnd(frameEnd)
    {}

    /// Appends every frame that ended with these symbols (complete or not).
    void feed(std::span<const HeardSymbol> symbols, std::vector<BeaconFrame> &out);

    /// The input has ended: a frame still open ends here.
    void finish(std::vector<BeaconFrame> &out);

private:
    void endWord(std::vector<BeaconFrame> &out);
    void endFrame(std::vector<BeaconFrame> &out);
    /// A frame that ran on into the next transmission ends where that one's identity lies.
    void splitRunOn(std::vector<BeaconFrame> &out);
    /// A frame heard with more words than readings, some spaces unsure: the words are run
    /// together across the least sure spaces (LayWordsOnChannels).
    void relayWords();

    /// The word before, should it prove to be the first half of an identity.
    struct Word
    {
        std::string text;
        double start = 0;
        double heardBefore = 0;  ///< when the word before it ended
        bool isReading = false;  ///< it is the last reading of the open frame
        bool isBeyond = false;   ///< it is the last word beyond the open frame's sixteenth
        bool endedFrame = false; ///< it was the sixteenth reading of the frame before
    };

    ReadingRules m_rules;
    FrameEnd m_frameEnd;
    std::vector<HeardSymbol> m_word;
    Word m_previous;
    std::array<Word, 2> m_earlier; ///< the two words before m_previous, the latest first
    double m_lastHeard = 0;        ///< when the last word's last character began
    BeaconFrame m_frame;
    std::string m_identity; ///< as heard, for the open frame
    bool m_inFrame = false;
    double m_spaceBefore = 2; ///< the sureness of the word space before the next word
    /// The frame's sixteenth word was heard: it waits for its end (the next identity or a
    /// line end), as the words beyond may belong to it.
    bool m_waitingForEnd = false;
};

/// The frames in a text typed, pasted or copied from another decoder (Latin letters and
/// digits, any case; anything else separates words). Each identity starts a frame of the
/// words after it; without any identity, the first sixteen words of a text of sixteen or
/// more make one frame, and a shorter text none.
std::vector<BeaconFrame> FramesInText(std::string_view text, const ReadingRules &rules = {});

/// Appends the characters heard to `text`, with one space for each gap between words or
/// lines.
void AppendHeardText(std::span<const HeardSymbol> symbols, std::string &text);

/// The characters heard, words single-spaced, no space at the end.
std::string HeardText(std::span<const HeardSymbol> symbols);

} // namespace Kovtel

#pragma once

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
    std::string text;
    std::vector<std::size_t> doubtful; ///< indexes into `text`

    friend bool operator==(const FrameReading &, const FrameReading &) = default;
};

/// The identity and the sixteen readings that follow it, in channel order.
struct BeaconFrame
{
    bool complete = false; ///< all sixteen readings were heard
    int readingCount = 0;  ///< how many were heard
    std::array<FrameReading, BeaconChannelCount> readings;
    double time = 0; ///< when the identity began, seconds from the start of the audio

    friend bool operator==(const BeaconFrame &, const BeaconFrame &) = default;
};

/// True for the beacon's identity in Latin (KOVTEL) or in Russian Morse (KOWTEL).
bool IsBeaconIdentity(std::string_view word);

/// Turns the decoder's symbols into frames as the words arrive.
class BeaconParser
{
public:
    /// Appends every frame that ended with these symbols (complete or not).
    void feed(std::span<const HeardSymbol> symbols, std::vector<BeaconFrame> &out);

    /// The input has ended: a frame still open ends here.
    void finish(std::vector<BeaconFrame> &out);

private:
    void endWord(std::vector<BeaconFrame> &out);
    void endFrame(std::vector<BeaconFrame> &out);

    std::vector<HeardSymbol> m_word;
    BeaconFrame m_frame;
    bool m_inFrame = false;
};

/// The frames in a text typed, pasted or copied from another decoder (Latin letters and
/// digits, any case; anything else separates words). Each identity starts a frame of the
/// words after it; without any identity, the first sixteen words of a text of sixteen or
/// more make one frame, and a shorter text none.
std::vector<BeaconFrame> FramesInText(std::string_view text);

/// Appends the characters heard to `text`, with one space for each gap between words or
/// lines.
void AppendHeardText(std::span<const HeardSymbol> symbols, std::string &text);

/// The characters heard, words single-spaced, no space at the end.
std::string HeardText(std::span<const HeardSymbol> symbols);

} // namespace Kovtel

#pragma once

#include "channel_reading.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Kovtel::Cw {

/// A word heard, and how surely the gap before it was one between words (a word space's
/// confidence: 0 at the edge between character and word gaps, 1 at a word gap, up to 2).
struct SpacedWord
{
    std::string text;
    double spaceBefore = 1;
};

/// The words of a frame laid on its channels: channel k reads the words from `first[k]` up
/// to `first[k + 1]` (the last one to the end), run together.
struct WordLayout
{
    std::vector<std::size_t> first;
    /// The words laid: those from here on are left out, after the frame's last reading.
    std::size_t laid = 0;
    /// Per channel: another laying, nearly as likely, reads the channel otherwise.
    std::vector<bool> unsure;
};

/// True when a word is a likely reading of the channel as heard: possible, and in a
/// numeric channel at most three digits within the channel's range; in a housekeeping one
/// at most three characters.
bool LikelyReading(int channel, const std::string &word, const ReadingRules &rules = {});

/// Lays more words than channels on `channels` channels by running words together across
/// the least sure word spaces (a hand that pauses inside a number keys a gap as long as a
/// word's), so that every channel reads a likely reading: digits, at most three of them and
/// within the channel's range, in a numeric channel; a short code in a housekeeping one.
/// Words at the end may be left out. None when there are no more words than channels, or
/// no laying makes every channel's reading possible.
std::optional<WordLayout> LayWordsOnChannels(std::span<const SpacedWord> words, int channels,
                                             const ReadingRules &rules = {});

} // namespace Kovtel::Cw

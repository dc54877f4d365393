#pragma once

#include "beacon_parser.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kovtel {

/// Silence longer than this before a frame's identity ends a pass.
inline constexpr double PassGapSeconds = 60;

/// A reading whose every character was heard at least this surely is well heard: two
/// different well-heard readings of a channel mean its value changed during the pass.
inline constexpr float WellHeardConfidence = 0.8f;

/// How the frames of a pass bear out one channel's combined reading.
struct ChannelAgreement
{
    int heard = 0;    ///< frames of the pass that hold a word for the channel
    int agreeing = 0; ///< of them, those whose reading is the combined one
    /// Frames hold two different well-heard readings: the value changed during the pass, and
    /// the combined reading is the latest well-heard one.
    bool changed = false;

    friend bool operator==(const ChannelAgreement &, const ChannelAgreement &) = default;
};

/// The frames of one pass read as one.
struct CombinedPass
{
    /// Each channel's combined reading, its characters' confidence that of the vote; judged
    /// as a heard frame is (complete, doubtful or incomplete). Times span the pass.
    BeaconFrame frame;
    std::array<ChannelAgreement, BeaconChannelCount> channels;
    int frameCount = 0;

    friend bool operator==(const CombinedPass &, const CombinedPass &) = default;
};

/// The frames of a pass, combined channel by channel as they come: a channel garbled in one
/// frame is read from the others.
class PassCombiner
{
public:
    explicit PassCombiner(const ReadingRules &rules = {}, double gapSeconds = PassGapSeconds);

    /// True when the frame cannot belong to the pass so far: nothing was heard for longer
    /// than the gap before it, or it began before the last frame (a new recording or
    /// session). Frames lost in between do not end a pass while their words were heard.
    bool startsNewPass(const BeaconFrame &frame) const;

    /// Takes the next frame heard; a frame that starts a new pass first drops the old one.
    /// Returns true when it started a new pass.
    bool add(const BeaconFrame &frame);

    /// The combination of the frames taken since the pass began.
    const CombinedPass &combined() const { return m_combined; }

    int frameCount() const { return int(m_frames.size()); }

    /// Forgets the pass: the next frame begins a new one.
    void reset();

private:
    /// A frame's words on the channels they are read as; a channel may have none.
    using Laid = std::array<std::optional<FrameReading>, BeaconChannelCount>;

    void combine();
    Laid laidByPosition(const BeaconFrame &frame) const;
    /// The frame's words laid where they best match the reference, and what that costs.
    std::pair<Laid, double>
    laidOn(const BeaconFrame &frame,
           const std::array<std::string, BeaconChannelCount> &reference) const;
    CombinedPass voted(const std::vector<Laid> &laid) const;

    ReadingRules m_rules;
    double m_gapSeconds;
    std::vector<BeaconFrame> m_frames;
    CombinedPass m_combined;
};

} // namespace Kovtel

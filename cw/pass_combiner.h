#pragma once

#include "beacon_parser.h"

#include <array>
#include <map>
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
    /// A frame of the pass again (the same start), heard to the next identity with the words
    /// beyond its sixteenth, replaces it. Returns true when it started a new pass.
    bool add(const BeaconFrame &frame);

    /// The combination of the frames taken since the pass began.
    const CombinedPass &combined() const { return m_combined; }

    int frameCount() const { return int(m_frames.size()); }

    /// Forgets the pass: the next frame begins a new one.
    void reset();

private:
    /// A frame's words on the channels they are read as; a channel may have none.
    using Laid = std::array<std::optional<FrameReading>, BeaconChannelCount>;

    /// What each channel of the pass is taken to be, to lay a frame's words on.
    struct ChannelReference
    {
        std::string text;
        std::optional<double> offset; ///< seconds after its frame's identity the word began
    };
    using Reference = std::array<ChannelReference, BeaconChannelCount>;
    /// How far a frame's words lie in time from the reference's.
    struct Timing
    {
        double shift = 0;   ///< seconds the frame's identity was heard late
        double spacing = 0; ///< the channels' usual spacing
    };
    struct Laying
    {
        Laid words;
        double cost = 0;
        double shift = 0; ///< seconds its identity was heard late, against the reference
    };

    /// The channels' starts, where the frames' word starts agree on them.
    struct TimedReference
    {
        Reference reference;        ///< times only
        std::vector<double> shifts; ///< per frame: seconds its identity was heard late
    };

    /// A reading of the pass from one first laying, and how well the frames then match it.
    struct Refined
    {
        CombinedPass pass;
        double cost = 0;
    };

    void combine();
    Refined refined(std::vector<Laid> laid, std::vector<double> shifts) const;
    std::vector<Laying> laidAll(const Reference &reference) const;
    double keyingDistance(const std::string &word, const std::string &reading) const;
    static double totalCost(const std::vector<Laying> &layings);
    std::optional<TimedReference> referenceFromTimes() const;
    Reference referenceOf(const BeaconFrame &frame) const;
    Laid laidByPosition(const BeaconFrame &frame) const;
    /// The frame's words laid where they best match the reference, and what that costs.
    Laying laidOn(const BeaconFrame &frame, const Reference &reference,
                  std::optional<double> knownShift = std::nullopt) const;
    Laying laidWithTiming(const BeaconFrame &frame, const Reference &reference,
                          std::optional<Timing> timing) const;
    CombinedPass voted(const std::vector<Laid> &laid) const;

    ReadingRules m_rules;
    double m_gapSeconds;
    std::vector<BeaconFrame> m_frames;
    CombinedPass m_combined;
    /// Each channel's reading from the words voted on, kept through the pass.
    mutable std::map<std::string, FrameReading> m_consensusCache;
    /// How far a word's keying is from a reading's (0 to 1), kept through the pass.
    mutable std::map<std::string, double> m_distanceCache;
};

} // namespace Kovtel

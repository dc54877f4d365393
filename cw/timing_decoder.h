#pragma once

#include "morse_decoder.h"
#include "segmenter.h"

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

namespace Kovtel::Cw {

/// Centres of duration clusters in log seconds, seeded at `unit` times each of `ratios`
/// (rising): a few rounds of k-means in which an empty cluster keeps its nominal ratio to the
/// nearest full one and neighbours stay at least 1.7 times apart.
std::vector<double> Clusters(const std::deque<double> &durations, double unit,
                             const std::vector<double> &ratios);

/// The sender's gaps between characters and between words, in seconds, from the long gaps
/// heard: the two clusters that leave them furthest apart. A slow hand or Farnsworth timing
/// stretches both well past three and seven dots, so neither is a fixed multiple of the dot.
struct GapClusters
{
    double character = 0;
    double word = 0; ///< 0 when every long gap heard is of one kind (then `character`)
};
GapClusters SplitLongGaps(const std::deque<double> &gaps);

/// Turns settled mark/space steps, one per `StepSeconds`, into characters and spaces, tracking
/// the speed.
class TimingDecoder
{
public:
    /// The dot's length in seconds, as measured or as locked.
    double unitS() const { return m_unit; }
    /// The sender's gaps between characters and between words, in dots: 3 and 7 unless the
    /// gaps heard are clearly longer (a slow hand, Farnsworth timing).
    double characterGapUnits() const { return m_characterGapUnits; }
    double wordGapUnits() const { return m_wordGapUnits; }

    /// True once enough gaps between characters and words were heard to know the sender's
    /// own (or the speed is locked): until then words are held whole.
    bool gapsLearned() const;

    /// A dot of `unitS` seconds from now on, whatever the keying measures, with letter and
    /// word gaps at their nominal lengths; 0 measures the speed again. Clamped to 8 to 45 WPM.
    void lockUnit(double unitS);
    double lockedUnitS() const { return m_lockedUnit; }

    /// One settled step, with the detection SNR at the time.
    void push(const Decision &step, double snrDb, std::vector<HeardSymbol> &out);

    /// Another station is followed from `time`: what came before is a word of its own, and
    /// the speed is measured afresh.
    void restart(double time, std::vector<HeardSymbol> &out);

    /// The input ended at `time`: decides what is still pending.
    void finish(double time, std::vector<HeardSymbol> &out);

private:
    struct Run
    {
        bool mark;
        double start;
        double duration;
    };

    void forgetSpeed();
    void endRun(double time);
    void duringSpace(double now, std::vector<HeardSymbol> &out);
    bool young() const;
    void endWordAndSpace(double time, std::vector<HeardSymbol> &out);
    /// How surely a gap of this length is one between words: 0 at the edge between the
    /// sender's character and word gaps, 1 at a word gap's own length, 2 well beyond.
    double WordGapSureness(double gapS) const;
    void emitSpace(double sureness, std::vector<HeardSymbol> &out);
    void endWord(std::vector<HeardSymbol> &out);
    void emitPending(std::vector<HeardSymbol> &out);
    static void remember(std::deque<double> &history, double value);
    void updateSpeed();
    void emitLetter(std::span<const Run> runs, std::vector<HeardSymbol> &out);

    static constexpr double DefaultUnitS = 1.2 / 20;
    double m_unit = DefaultUnitS;
    double m_lockedUnit = 0; ///< 0 while the speed is measured
    double m_dashEdge = 2 * 1.2 / 20;
    double m_letterEdge = 2 * 1.2 / 20;
    double m_wordEdge = 5 * 1.2 / 20;
    double m_characterGapUnits = 3;
    double m_wordGapUnits = 7;
    std::deque<double> m_marks;
    std::deque<double> m_spaces;
    std::deque<double> m_longGaps; ///< gaps between characters and words, newest last
    bool m_lastMarkKept = false;   ///< the run before this gap was a mark kept in the word
    std::vector<Run> m_word;       ///< marks and the gaps inside the word being keyed
    std::size_t m_letterStart = 0; ///< the first run of m_word not yet decided
    bool m_holding = false;        ///< letters of this word wait for its end
    int m_updates = 0;             ///< speed measurements since the station was found
    int m_otherSpeed = 0;          ///< measurements running that found another speed
    bool m_runMark = false;
    double m_runStart = 0;
    long long m_runLength = 0;
    int m_spaceActed = 0;          ///< 1 letter ended, 2 word ended, 3 line ended
    bool m_wordGapHeld = false;    ///< this gap is a word's long, held until the gaps are known
    bool m_spacePending = false;   ///< a word space was decided; its gap has not ended yet
    double m_pendingSpaceTime = 0; ///< where that gap began
    bool m_lastWasCharacter = false;
    bool m_heardSinceLineEnd = false;
    double m_snrDb = 0;
};

} // namespace Kovtel::Cw

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace Kovtel::Cw {

/// One settled step: mark or space, and when.
struct Decision
{
    bool mark = false;
    bool open = false;    ///< the squelch was open
    bool restart = false; ///< another station is followed from here on
    double time = 0;
};

/// Mark/space segmentation by a fixed-lag Viterbi search over explicit run durations: marks
/// near one or three dots, spaces near one, three or seven, anything else unlikely.
class Segmenter
{
public:
    /// How many steps back a step is settled.
    static constexpr int DecisionLagSteps = 80;

    Segmenter();

    /// One step's log-odds of a mark, with the dot's length in steps and what else is known
    /// of the step; returns true with the decision `DecisionLagSteps` steps back in `settled`
    /// (its `mark` decided, the rest as pushed).
    bool push(double logOdds, double unitSteps, const Decision &step, Decision &settled);

    /// The sender's gaps between characters and between words, in dots (3 and 7 at first):
    /// spaces near them are likely, as spaces near one dot are.
    void setGaps(double characterUnits, double wordUnits);

    /// Settles every step still pending, oldest first, and starts afresh.
    void flush(std::vector<Decision> &out);

private:
    static constexpr int MaxRun = 340;
    static constexpr std::size_t Ring = 512;
    static constexpr int Mark = 1;
    static constexpr int Space = 0;
    static constexpr double Impossible = -1e300;

    struct Best
    {
        double score = Impossible;
        int length = 1;
        int previous = Space;
    };

    static std::size_t slot(long long t) { return static_cast<std::size_t>(t) % Ring; }
    static void Durations(double unitSteps, std::initializer_list<double> units,
                          std::initializer_list<double> weights, double spread, int longest,
                          std::vector<double> &logPdf, std::vector<double> &logSurvival);
    void setUnit(double unitSteps);
    Best bestRun(int c, long long t, bool open) const;
    std::pair<double, double> deltaAt(long long t) const;
    Decision decisionAt(long long target) const;

    double m_unitSteps = 12;
    double m_characterGap = 3;
    double m_wordGap = 7;
    int m_longestMark = 84;
    int m_longestSpace = 132;
    std::vector<double> m_markPdf, m_markSurvival, m_spacePdf, m_spaceSurvival;
    double m_continueSpace = -8;
    long long m_t = 0;
    std::array<double, Ring> m_cumulative{};
    std::array<Decision, Ring> m_steps{};
    std::array<std::array<double, 2>, Ring> m_delta{};
    std::array<std::array<std::uint16_t, 2>, Ring> m_length{};
    std::array<std::array<std::uint8_t, 2>, Ring> m_previous{};
};

} // namespace Kovtel::Cw

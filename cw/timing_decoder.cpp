#include "timing_decoder.h"

#include "cw_constants.h"
#include "morse_alphabet.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Kovtel::Cw {

namespace {

constexpr double SilenceForLineEndS = 2.0;
/// A character heard with less confidence is most likely made up of noise: it is not shown.
constexpr double SilentBelowConfidence = 0.45;
constexpr std::size_t MaxWordRuns = 80;    ///< marks and gaps kept for one word at most
constexpr std::size_t HistoryLength = 32;  ///< recent marks and spaces for the speed
constexpr std::size_t LongGapHistory = 40; ///< recent gaps between characters and words
constexpr std::size_t GapsToLearn = 10;    ///< long gaps heard before they are trusted
constexpr std::size_t MaxHeldRuns = 600;   ///< runs held at most while the gaps are learned
/// The marks measure a speed this far from the one followed ...
constexpr double SpeedChangeRatio = 1.3;
/// ... this many times running: the sender changed speed. The speed is measured afresh from
/// the last few marks.
constexpr int SpeedChangeUpdates = 2;
constexpr std::size_t RecentMarks = 6;
/// A word space is sure (1) at the sender's word gap; a longer gap is surer still, up to
/// this, reached half as far again beyond a word gap as a word gap lies beyond the edge.
constexpr double SurestWordGap = 2.0;

/// Mean of the values of one cluster, in logs; `fallback` when it is empty.
double ClusterCentre(const std::vector<double> &logs, const std::vector<double> &edges,
                     std::size_t cluster, double fallback)
{
    double sum = 0;
    int count = 0;
    for (const double value : logs) {
        std::size_t c = 0;
        while (c < edges.size() && value > edges[c])
            ++c;
        if (c == cluster) {
            sum += value;
            ++count;
        }
    }
    return count > 0 ? sum / count : fallback;
}

} // namespace

GapClusters SplitLongGaps(const std::deque<double> &gaps)
{
    std::vector<double> logs;
    for (const double g : gaps)
        logs.push_back(std::log(std::max(g, 1e-3)));
    std::sort(logs.begin(), logs.end());
    GapClusters clusters;
    if (logs.empty())
        return clusters;
    const auto n = static_cast<double>(logs.size());
    double total = 0;
    for (const double v : logs)
        total += v;
    // Otsu's split: the one that leaves the two sides furthest apart for their sizes.
    double best = 0;
    double bestLowMean = 0;
    double bestHighMean = 0;
    double lowSum = 0;
    for (std::size_t i = 1; i < logs.size(); ++i) {
        lowSum += logs[i - 1];
        const auto low = static_cast<double>(i);
        const double lowMean = lowSum / low;
        const double highMean = (total - lowSum) / (n - low);
        const double between = low * (n - low) * (highMean - lowMean) * (highMean - lowMean);
        if (between > best) {
            best = between;
            bestLowMean = lowMean;
            bestHighMean = highMean;
        }
    }
    // Two kinds of gap only when clearly apart: nominally 7 to 3 dots.
    if (best > 0 && bestHighMean - bestLowMean >= std::log(1.6)) {
        clusters.character = std::exp(bestLowMean);
        clusters.word = std::exp(bestHighMean);
        return clusters;
    }
    clusters.character = std::exp(total / n);
    return clusters;
}

std::vector<double> Clusters(const std::deque<double> &durations, double unit,
                             const std::vector<double> &ratios)
{
    std::vector<double> logs;
    for (const double d : durations)
        logs.push_back(std::log(std::max(d, 1e-3)));
    std::vector<double> centres;
    for (const double r : ratios)
        centres.push_back(std::log(unit * r));
    for (int iteration = 0; iteration < 4; ++iteration) {
        std::vector<double> edges;
        for (std::size_t i = 0; i + 1 < centres.size(); ++i)
            edges.push_back((centres[i] + centres[i + 1]) / 2);
        std::vector<double> updated(centres.size());
        for (std::size_t i = 0; i < centres.size(); ++i)
            updated[i] = ClusterCentre(logs, edges, i, std::nan(""));
        // An empty cluster sits at its nominal ratio to the nearest full one.
        for (std::size_t i = 0; i < centres.size(); ++i) {
            if (!std::isnan(updated[i]))
                continue;
            double replacement = std::log(unit * ratios[i]);
            for (std::size_t distance = 1; distance < centres.size(); ++distance) {
                if (i >= distance && !std::isnan(updated[i - distance])) {
                    replacement
                        = updated[i - distance] + std::log(ratios[i] / ratios[i - distance]);
                    break;
                }
                if (i + distance < centres.size() && !std::isnan(updated[i + distance])) {
                    replacement
                        = updated[i + distance] - std::log(ratios[i + distance] / ratios[i]);
                    break;
                }
            }
            updated[i] = replacement;
        }
        // Neighbouring clusters stay at least 1.7 times apart.
        for (std::size_t i = 1; i < updated.size(); ++i)
            updated[i] = std::max(updated[i], updated[i - 1] + std::log(1.7));
        centres = updated;
    }
    return centres;
}

void TimingDecoder::lockUnit(double unitS)
{
    if (!(unitS > 0) || !std::isfinite(unitS)) {
        if (m_lockedUnit > 0) {
            // Measured afresh from here, quickly at first.
            m_lockedUnit = 0;
            m_updates = 0;
        }
        return;
    }
    m_lockedUnit = std::clamp(unitS, FastestDotS, SlowestDotS);
    m_unit = m_lockedUnit;
    m_dashEdge = 2 * m_unit;
    m_letterEdge = 2 * m_unit;
    m_wordEdge = 5 * m_unit;
}

void TimingDecoder::restart(double time, std::vector<HeardSymbol> &out)
{
    if (m_runLength > 0 && m_runMark)
        endRun(time);
    endWordAndSpace(time, out);
    m_runLength = 0;
    m_spaceActed = 2;
    forgetSpeed();
}

void TimingDecoder::forgetSpeed()
{
    // Another station starts from the middle of the speeds, not from where the last one
    // (or the noise before it) left the speed: from the slowest, fast keying runs together
    // into long marks that seem to bear the slow speed out.
    if (m_lockedUnit == 0) {
        m_unit = DefaultUnitS;
        m_dashEdge = m_letterEdge = 2 * m_unit;
        m_wordEdge = 5 * m_unit;
        m_characterGapUnits = 3;
        m_wordGapUnits = 7;
    }
    m_marks.clear();
    m_spaces.clear();
    m_longGaps.clear();
    m_updates = 0;
}

void TimingDecoder::push(const Decision &step, double snrDb, std::vector<HeardSymbol> &out)
{
    if (step.restart)
        restart(step.time, out);
    // Endless keying without a word gap is no Morse: what was kept goes out now. While the
    // gaps are learned, whole words are held, so the limit is higher.
    if (m_word.size() > (m_holding ? MaxHeldRuns : MaxWordRuns))
        endWord(out);
    const bool mark = step.mark && step.open;
    if (m_runLength == 0) {
        m_runMark = mark;
        m_runStart = step.time;
    }
    if (mark != m_runMark) {
        // The gap a word space was decided in has ended: its length says how surely.
        if (m_spacePending)
            emitSpace(WordGapSureness(step.time - m_runStart), out);
        endRun(step.time);
        m_runMark = mark;
        m_runStart = step.time;
        m_runLength = 0;
        m_spaceActed = 0;
        m_wordGapHeld = false;
    }
    ++m_runLength;
    m_snrDb = snrDb;
    if (!m_runMark) {
        duringSpace(step.time + StepSeconds, out);
    } else if (step.time - m_runStart > 12 * m_unit) {
        // A carrier, not Morse.
        m_word.clear();
        m_letterStart = 0;
    }
}

void TimingDecoder::finish(double time, std::vector<HeardSymbol> &out)
{
    if (m_runLength > 0 && m_runMark)
        endRun(time);
    endWord(out);
    if (m_spacePending)
        emitSpace(SurestWordGap, out);
}

void TimingDecoder::endRun(double time)
{
    const double duration = time - m_runStart;
    // Every gap after a mark longer than a letter's inner gaps, words' included, is what the
    // sender's gaps between characters and between words are learned from.
    if (!m_runMark && m_lastMarkKept && duration >= 2 * m_unit
        && duration < std::min(SilenceForLineEndS, 40 * m_unit)) {
        m_longGaps.push_back(duration);
        if (m_longGaps.size() > LongGapHistory)
            m_longGaps.pop_front();
    }
    if (m_runMark) {
        m_lastMarkKept = false;
        // A blip far shorter than a dot is noise: it neither keys nor measures the speed.
        if (duration <= 12 * m_unit && duration >= 0.3 * m_unit) {
            m_word.push_back({true, m_runStart, duration});
            remember(m_marks, duration);
            m_lastMarkKept = true;
        }
    } else if (!m_word.empty() && m_word.back().mark) {
        if (m_spaceActed < 2)
            remember(m_spaces, duration);
        if (m_spaceActed < 2)
            m_word.push_back({false, m_runStart, duration});
    }
}

void TimingDecoder::duringSpace(double now, std::vector<HeardSymbol> &out)
{
    const double length = now - m_runStart;
    const bool letterOpen = m_letterStart < m_word.size();
    if (m_spaceActed == 0 && letterOpen && length >= m_letterEdge) {
        // Re-measure with what this letter adds before deciding it.
        updateSpeed();
        if (length >= m_letterEdge) {
            // Until the speed is known, the word waits and is read whole at its end.
            if (!young() && gapsLearned() && !m_holding) {
                emitPending(out);
            } else {
                m_holding = true;
            }
            m_spaceActed = 1;
        }
    }
    if (m_spaceActed == 1 && !m_wordGapHeld && length >= m_wordEdge) {
        updateSpeed();
        // Until the sender's gaps are known, a long gap may be one between characters: the
        // words wait, and are split when the gaps have been learned.
        if (length >= m_wordEdge && gapsLearned()) {
            endWord(out);
            // The space goes out once the gap is as long as the sender's word gaps, or
            // when it ends sooner, with how surely it was one.
            m_spacePending = m_lastWasCharacter;
            m_pendingSpaceTime = m_runStart;
            m_spaceActed = 2;
        } else if (length >= m_wordEdge) {
            m_holding = true;
            m_wordGapHeld = true;
        }
    }
    if (m_spacePending && WordGapSureness(length) >= SurestWordGap)
        emitSpace(SurestWordGap, out);
    if (m_spaceActed >= 1 && m_spaceActed < 3 && length >= SilenceForLineEndS) {
        endWord(out);
        if (m_spacePending)
            emitSpace(SurestWordGap, out);
        if (m_heardSinceLineEnd) {
            HeardSymbol end;
            end.kind = HeardSymbol::Kind::LineEnd;
            end.time = m_runStart;
            out.push_back(end);
            m_heardSinceLineEnd = false;
            m_lastWasCharacter = false;
        }
        m_spaceActed = 3;
    }
}

/// Until the speed is known, words are read whole at their end.
bool TimingDecoder::young() const
{
    return m_lockedUnit == 0 && m_marks.size() < 10;
}

/// Until enough gaps between characters and words are heard, words are held.
bool TimingDecoder::gapsLearned() const
{
    return m_lockedUnit > 0 || m_longGaps.size() >= GapsToLearn;
}

/// Ends the word being heard and, after a character, the space that follows it.
void TimingDecoder::endWordAndSpace(double time, std::vector<HeardSymbol> &out)
{
    endWord(out);
    if (m_spacePending)
        emitSpace(SurestWordGap, out);
    if (!m_lastWasCharacter)
        return;
    m_pendingSpaceTime = time;
    emitSpace(SurestWordGap, out);
}

double TimingDecoder::WordGapSureness(double gapS) const
{
    const double character = m_characterGapUnits * m_unit;
    const double word = m_wordGapUnits * m_unit;
    if (!(gapS > 0) || word <= character)
        return 1;
    // Where the gap lies from the character gaps (0) to the word gaps (1), in logs: half
    // way is the edge between them, a word gap's own length and longer are sure.
    const double place = std::log(gapS / character) / std::log(word / character);
    return std::clamp((place - 0.5) / 0.5, 0.0, SurestWordGap);
}

void TimingDecoder::emitSpace(double sureness, std::vector<HeardSymbol> &out)
{
    m_spacePending = false;
    HeardSymbol space;
    space.kind = HeardSymbol::Kind::WordSpace;
    space.time = m_pendingSpaceTime;
    space.confidence = static_cast<float>(sureness);
    out.push_back(space);
    m_lastWasCharacter = false;
}

/// Decides what is left of the word: held letters are split with the speed known now.
void TimingDecoder::endWord(std::vector<HeardSymbol> &out)
{
    emitPending(out);
    m_word.clear();
    m_letterStart = 0;
    m_holding = false;
}

/// The letters not yet decided, split at the gaps that are letter gaps at this speed, and
/// the words held while the gaps were learned split at the word gaps.
void TimingDecoder::emitPending(std::vector<HeardSymbol> &out)
{
    std::span<const Run> rest
        = std::span<const Run>(m_word).subspan(std::min(m_letterStart, m_word.size()));
    std::size_t first = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (!rest[i].mark && rest[i].duration >= m_letterEdge) {
            emitLetter(rest.subspan(first, i - first), out);
            first = i + 1;
            if (rest[i].duration >= m_wordEdge && m_lastWasCharacter) {
                m_pendingSpaceTime = rest[i].start;
                emitSpace(WordGapSureness(rest[i].duration), out);
            }
        }
    }
    emitLetter(rest.subspan(first), out);
    m_letterStart = m_word.size();
}

void TimingDecoder::remember(std::deque<double> &history, double value)
{
    history.push_back(value);
    if (history.size() > HistoryLength)
        history.pop_front();
}

void TimingDecoder::updateSpeed()
{
    if (m_marks.size() < 3 || m_lockedUnit > 0)
        return;
    std::vector<double> markCentres = Clusters(m_marks, m_unit, {1.0, 3.0});
    // Dashes measure the speed best: noise shortens and splits dots far more.
    const auto unitOf = [](const std::vector<double> &centres) {
        return std::exp(0.2 * centres[0] + 0.8 * (centres[1] - std::log(3.0)));
    };
    double unit = unitOf(markCentres);
    // Settled speeds change only gradually, so noise cannot run away with them; but when
    // the marks have kept to another speed letter after letter, the sender changed speed:
    // the marks of the old one are forgotten and the new one is taken at once.
    if (m_marks.size() > RecentMarks) {
        const std::deque<double> recent(m_marks.end() - RecentMarks, m_marks.end());
        const double recentUnit = unitOf(Clusters(recent, m_unit, {1.0, 3.0}));
        m_otherSpeed
            = recentUnit > SpeedChangeRatio * m_unit || recentUnit < m_unit / SpeedChangeRatio
                  ? m_otherSpeed + 1
                  : 0;
    }
    if (m_otherSpeed >= SpeedChangeUpdates) {
        m_marks.erase(m_marks.begin(), m_marks.end() - RecentMarks);
        m_spaces.clear();
        markCentres = Clusters(m_marks, unit, {1.0, 3.0});
        unit = unitOf(markCentres);
        m_updates = 0;
        m_otherSpeed = 0;
    }
    const double limit = m_updates++ < 6 ? 3.0 : 1.15;
    m_unit = std::clamp(std::clamp(unit, m_unit / limit, m_unit * limit), FastestDotS, SlowestDotS);
    m_dashEdge = std::exp((markCentres[0] + markCentres[1]) / 2);
    if (m_spaces.size() >= 3) {
        const std::vector<double> spaceCentres = Clusters(m_spaces, m_unit, {1.0, 3.0, 7.0});
        m_letterEdge = std::clamp(std::exp((spaceCentres[0] + spaceCentres[1]) / 2), 1.6 * m_unit,
                                  2.6 * m_unit);
        m_wordEdge = std::clamp(std::exp((spaceCentres[1] + spaceCentres[2]) / 2), 4.2 * m_unit,
                                6.0 * m_unit);
        // A sender whose gaps between characters are clearly longer than three dots (a slow
        // hand, Farnsworth timing) has them measured as they are.
        const GapClusters gaps = SplitLongGaps(m_longGaps);
        m_characterGapUnits = 3;
        m_wordGapUnits = 7;
        if (gapsLearned() && gaps.character > 4.2 * m_unit) {
            const double word = gaps.word > 0 ? gaps.word : gaps.character * 7 / 3;
            m_characterGapUnits = gaps.character / m_unit;
            m_wordGapUnits = std::max(word, 1.3 * gaps.character) / m_unit;
            m_letterEdge
                = std::clamp(std::sqrt(m_unit * gaps.character), 1.6 * m_unit, 3.0 * m_unit);
            m_wordEdge
                = std::clamp(std::sqrt(gaps.character * word), 1.3 * gaps.character, 40 * m_unit);
        }
    } else {
        m_letterEdge = 2 * m_unit;
        m_wordEdge = 5 * m_unit;
    }
}

void TimingDecoder::emitLetter(std::span<const Run> runs, std::vector<HeardSymbol> &out)
{
    std::string pattern;
    double margin = 1.0;
    double start = -1;
    for (const Run &run : runs) {
        if (!run.mark)
            continue;
        if (start < 0)
            start = run.start;
        const bool dash = run.duration > m_dashEdge;
        pattern += dash ? '-' : '.';
        const double distance = std::fabs(std::log(run.duration / m_dashEdge)) / std::log(1.7);
        margin = std::min(margin, distance);
    }
    if (pattern.empty())
        return;
    const PatternMatch match = MatchPattern(pattern);
    if (match.character == 0)
        return;
    HeardSymbol symbol;
    symbol.kind = HeardSymbol::Kind::Character;
    symbol.text = std::string(1, match.character);
    symbol.time = std::max(0.0, start);
    const double snrFactor = std::clamp((m_snrDb - SquelchCloseDb) / 10.0, 0.0, 1.0);
    double confidence = (0.3 + 0.7 * std::clamp(margin, 0.0, 1.0)) * (0.6 + 0.4 * snrFactor);
    if (!match.exact)
        confidence = std::min(confidence, 0.25);
    if (confidence < SilentBelowConfidence)
        return;
    symbol.confidence = static_cast<float>(std::clamp(confidence, 0.0, 1.0));
    out.push_back(symbol);
    m_lastWasCharacter = true;
    m_heardSinceLineEnd = true;
}

} // namespace Kovtel::Cw

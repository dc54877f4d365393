/*
 * Splits per-step mark log-odds into mark and space runs with a fixed-lag Viterbi search over run
 * lengths. push adds half of each log-odds to a ring of running sums, then for each class stores
 * the best score, length and predecessor of a run ending at that step, scored with the log tables
 * that setUnit builds through Durations. Once DecisionLagSteps steps have passed, decisionAt
 * traces back from the best run still open now to settle the step that far back. The 512-slot ring
 * holds a run of up to 340 steps plus the 80-step lag. flush settles the steps still pending and
 * starts the count again.
 */
#include "segmenter.h"

#include "cw_constants.h"

#include <algorithm>
#include <cmath>

namespace Kovtel::Cw {

Segmenter::Segmenter()
{
    // A 20 words-per-minute dot (1.2 / 20 = 0.06 s), in steps.
    setUnit(1.2 / 20 / StepSeconds);
}

bool Segmenter::push(double logOdds, double unitSteps, const Decision &step, Decision &settled)
{
    // Every duration table is rebuilt on a change, so dot lengths within 3% of the current one are
    // ignored.
    if (std::fabs(unitSteps / m_unitSteps - 1) > 0.03)
        setUnit(unitSteps);
    ++m_t;
    const std::size_t now = slot(m_t);
    // Half the log-odds, so a mark run scores +sum and a space run -sum: between the classes that
    // is the full log-odds.
    m_cumulative[now] = m_cumulative[slot(m_t - 1)] + logOdds / 2;
    m_steps[now] = step;
    for (int c = 0; c < 2; ++c) {
        const Best best = bestRun(c, m_t, false);
        m_delta[now][static_cast<std::size_t>(c)] = best.score;
        m_length[now][static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(best.length);
        m_previous[now][static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(best.previous);
    }
    if (m_t <= DecisionLagSteps)
        return false;
    settled = decisionAt(m_t - DecisionLagSteps);
    return true;
}

void Segmenter::flush(std::vector<Decision> &out)
{
    // Push has already returned steps up to m_t - 80, so this covers the rest. For example, with
    // m_t = 100 it settles steps 21 to 100; with fewer than 80 steps it starts at step 1.
    for (long long t = std::max(1LL, m_t - DecisionLagSteps + 1); t <= m_t; ++t)
        out.push_back(decisionAt(t));
    m_t = 0;
}

/// Log probabilities of run lengths: a mixture of log-normals at `units` dots.
void Segmenter::Durations(double unitSteps, std::initializer_list<double> units,
                          std::initializer_list<double> weights, double spread, int longest,
                          std::vector<double> &logPdf, std::vector<double> &logSurvival)
{
    std::vector<double> pdf(static_cast<std::size_t>(longest) + 1, 0.0);
    double sum = 0;
    for (int d = 1; d <= longest; ++d) {
        double p = 0;
        auto w = weights.begin();
        for (const double k : units) {
            // A log-normal in d around k dots, divided by d to make it a density over lengths. At
            // 12 steps a dot, marks peak near 12 and 36 steps.
            const double z = (std::log(d) - std::log(k * unitSteps)) / spread;
            p += *w++ * std::exp(-0.5 * z * z) / d;
        }
        pdf[static_cast<std::size_t>(d)] = p;
        sum += p;
    }
    logPdf.assign(pdf.size(), Impossible);
    logSurvival.assign(pdf.size() + 1, Impossible);
    double tail = 0;
    for (int d = longest; d >= 1; --d) {
        const auto i = static_cast<std::size_t>(d);
        // A little probability everywhere, so no length is ruled out.
        const double p = 0.99 * pdf[i] / sum + 0.01 / longest;
        logPdf[i] = std::log(p);
        tail += p;
        // logSurvival[d] is the log chance of a run lasting at least d steps; bestRun scores runs
        // still open with it. The min guards against rounding above 1.
        logSurvival[i] = std::log(std::min(1.0, tail));
    }
}

void Segmenter::setGaps(double characterUnits, double wordUnits)
{
    characterUnits = std::clamp(characterUnits, 2.0, 20.0);
    // The word gap stays at least 1.3 character gaps, keeping the two space peaks apart.
    wordUnits = std::clamp(wordUnits, characterUnits * 1.3, 40.0);
    if (std::fabs(characterUnits / m_characterGap - 1) <= 0.03
        && std::fabs(wordUnits / m_wordGap - 1) <= 0.03)
        return;
    m_characterGap = characterUnits;
    m_wordGap = wordUnits;
    setUnit(m_unitSteps);
}

void Segmenter::setUnit(double unitSteps)
{
    m_unitSteps = std::max(1.0, unitSteps);
    m_longestMark = std::clamp(static_cast<int>(7 * m_unitSteps), 4, MaxRun);
    // At 12 steps a dot with a 7-dot word gap, marks reach 84 steps and spaces 134. Both are
    // capped at MaxRun so a run fits in the ring.
    m_longestSpace
        = std::clamp(static_cast<int>(std::max(11.0, 1.6 * m_wordGap) * m_unitSteps), 4, MaxRun);
    Durations(m_unitSteps, {1.0, 3.0}, {0.55, 0.45}, 0.3, m_longestMark, m_markPdf, m_markSurvival);
    Durations(m_unitSteps, {1.0, m_characterGap, m_wordGap}, {0.5, 0.33, 0.17}, 0.33,
              m_longestSpace, m_spacePdf, m_spaceSurvival);
    // Chaining a space onto a space pays this, so silences longer than the table remain possible.
    m_continueSpace = std::log(0.3 / m_longestSpace);
}

/// The best run of class `c` ending at `t` (or still going on at `t` when `open`).
Segmenter::Best Segmenter::bestRun(int c, long long t, bool open) const
{
    Best best;
    const int longest = c == Mark ? m_longestMark : m_longestSpace;
    const std::vector<double> &table
        = c == Mark ? (open ? m_markSurvival : m_markPdf) : (open ? m_spaceSurvival : m_spacePdf);
    const double end = m_cumulative[slot(t)];
    // d <= t keeps a run from starting before step 0.
    for (int d = 1; d <= longest && d <= t; ++d) {
        const long long s = t - d;
        const double sum = end - m_cumulative[slot(s)];
        const double emission = c == Mark ? sum : -sum;
        const auto [fromSpace, fromMark] = deltaAt(s);
        const double other = c == Mark ? fromSpace : fromMark;
        double score = other + table[static_cast<std::size_t>(d)] + emission;
        int previous = 1 - c;
        if (c == Space && fromSpace + m_continueSpace + emission > score) {
            score = fromSpace + m_continueSpace + emission;
            previous = Space;
        }
        if (score > best.score) {
            best.score = score;
            best.length = d;
            best.previous = previous;
        }
    }
    return best;
}

/// Best scores of segmentations ending with a space and with a mark at `t`.
std::pair<double, double> Segmenter::deltaAt(long long t) const
{
    // Step 0 counts as the end of a space, so the first mark needs no earlier run.
    if (t == 0)
        return {0.0, Impossible};
    const auto &d = m_delta[slot(t)];
    return {d[Space], d[Mark]};
}

/// Traces the best segmentation back from now to step `target`.
Decision Segmenter::decisionAt(long long target) const
{
    Best best;
    int c = Space;
    // The last run may not have ended, so both classes are scored as open runs with the survival
    // tables.
    for (int k = 0; k < 2; ++k) {
        const Best open = bestRun(k, m_t, true);
        if (open.score > best.score) {
            best = open;
            c = k;
        }
    }
    long long end = m_t;
    int length = best.length;
    int previous = best.previous;
    while (end - length >= target && end - length > 0) {
        end -= length;
        c = previous;
        const std::size_t i = slot(end);
        // At least 1, so a slot with no stored length cannot stop the walk back.
        length = std::max<int>(1, m_length[i][static_cast<std::size_t>(c)]);
        previous = m_previous[i][static_cast<std::size_t>(c)];
    }
    Decision d = m_steps[slot(target)];
    d.mark = c == Mark;
    return d;
}

} // namespace Kovtel::Cw

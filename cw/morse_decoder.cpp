#include "morse_decoder.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <numbers>
#include <span>
#include <string_view>
#include <utility>

namespace Kovtel {

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double StepSeconds = 0.005;   ///< one soft decision
constexpr double LowestPitchHz = 300;   ///< the band searched for the tone
constexpr double HighestPitchHz = 1500; ///<
constexpr double PassbandEdgeHz = 1550; ///< kept flat by the decimation filter
constexpr double SlowestDotS = 1.2 / 8;
constexpr double FastestDotS = 1.2 / 45;
constexpr double SilenceForLineEndS = 2.0;
constexpr int DecisionLagSteps = 80;   ///< how far back the segmenter settles a step
constexpr double SquelchOpenDb = 9.0;  ///< detection SNR that starts copying
constexpr double SquelchCloseDb = 7.0; ///< and that stops it
/// A character heard with less confidence is most likely made up of noise: it is not shown.
constexpr double SilentBelowConfidence = 0.45;
constexpr std::size_t MaxWordRuns = 80;   ///< marks and gaps kept for one word at most
constexpr std::size_t HistoryLength = 32; ///< recent marks and spaces for the speed
constexpr std::size_t LongGapHistory = 40; ///< recent gaps between characters and words
constexpr std::size_t GapsToLearn = 10;    ///< long gaps heard before they are trusted
constexpr std::size_t MaxHeldRuns = 600;   ///< runs held at most while the gaps are learned
constexpr double EvidencePerBoxcar = 3.5; ///< independent looks per boxcar length
constexpr double AcquireDelayS = 0.6;     ///< how long finding a tone may take
constexpr int LevelWindowSteps = 45;      ///< steps either side that set the mark level
/// The mark level remembered through a gap falls by half in about 0.3 s.
const double LevelDecayPerStep = std::exp(-StepSeconds / 0.4);
constexpr double AcquireRatio = 4.0; ///< keyed power over noise in a bin that makes a tone

/// FFTW plans are created and destroyed under one lock: the planner is not thread-safe.
std::mutex &PlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

/// Natural log of the modified Bessel function I0 (Abramowitz and Stegun 9.8.1, 9.8.2).
double LogBesselI0(double x)
{
    x = std::fabs(x);
    if (x < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return std::log(
            1.0
            + t
                  * (3.5156229
                     + t
                           * (3.0899424
                              + t
                                    * (1.2067492
                                       + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
    }
    const double t = 3.75 / x;
    const double p
        = 0.39894228
          + t
                * (0.01328592
                   + t
                         * (0.00225319
                            + t
                                  * (-0.00157565
                                     + t
                                           * (0.00916281
                                              + t
                                                    * (-0.02057706
                                                       + t
                                                             * (0.02635537
                                                                + t
                                                                      * (-0.01647633
                                                                         + t * 0.00392377)))))));
    return x - 0.5 * std::log(x) + std::log(p);
}

/// Dots and dashes of the letters and digits the beacon uses.
struct MorseCode
{
    char character;
    std::string_view pattern;
};

constexpr std::array<MorseCode, 36> MorseTable{{
    {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
}};

/// Edit distance between two short patterns.
int PatternDistance(std::string_view a, std::string_view b)
{
    std::array<int, 16> previous{};
    std::array<int, 16> current{};
    if (a.size() >= previous.size() || b.size() >= previous.size())
        return 99;
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        previous = current;
    }
    return previous[b.size()];
}

/// The character keyed as `pattern`; for an unknown pattern the nearest one, flagged.
struct PatternMatch
{
    char character = 0;
    bool exact = false;
};

PatternMatch MatchPattern(std::string_view pattern)
{
    PatternMatch best;
    int bestDistance = 2;
    for (const MorseCode &code : MorseTable) {
        if (code.pattern == pattern)
            return {code.character, true};
        const int distance = PatternDistance(pattern, code.pattern);
        if (distance < bestDistance) {
            bestDistance = distance;
            best.character = code.character;
        }
    }
    return best;
}

/// Integer decimation to about 4 kHz behind a windowed-sinc low-pass, flat to 1550 Hz.
class Decimator
{
public:
    explicit Decimator(double inputRate)
        : m_factor(std::max(1, static_cast<int>(std::floor(inputRate / 4000.0))))
        , m_outputRate(inputRate / m_factor)
    {
        if (m_factor == 1)
            return;
        const double transition = std::max(300.0, m_outputRate - 2 * PassbandEdgeHz);
        const int taps = static_cast<int>(std::ceil(5.5 * inputRate / transition)) | 1;
        const double cutoff = m_outputRate / 2 / inputRate;
        m_taps.resize(static_cast<std::size_t>(taps));
        double sum = 0;
        for (int i = 0; i < taps; ++i) {
            const double n = i - (taps - 1) / 2.0;
            const double sinc = n == 0 ? 2 * cutoff : std::sin(2 * Pi * cutoff * n) / (Pi * n);
            const double x = 2 * Pi * i / (taps - 1);
            const double window = 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
            m_taps[static_cast<std::size_t>(i)] = static_cast<float>(sinc * window);
            sum += sinc * window;
        }
        for (float &tap : m_taps)
            tap = static_cast<float>(tap / sum);
        m_history.assign(2 * m_taps.size(), 0.0f);
    }

    double outputRate() const { return m_outputRate; }
    int factor() const { return m_factor; }
    /// Input samples by which the output lags.
    double delaySamples() const
    {
        return m_taps.empty() ? 0.0 : (static_cast<double>(m_taps.size()) - 1) / 2;
    }

    /// True when `x` completes an output sample, written to `out`.
    bool push(float x, float &out)
    {
        if (m_factor == 1) {
            out = x;
            return true;
        }
        const std::size_t size = m_taps.size();
        m_history[m_position] = x;
        m_history[m_position + size] = x;
        m_position = m_position + 1 == size ? 0 : m_position + 1;
        if (++m_phase < m_factor)
            return false;
        m_phase = 0;
        const float *window = m_history.data() + m_position;
        float sum = 0;
        for (std::size_t k = 0; k < size; ++k)
            sum += window[k] * m_taps[k];
        out = sum;
        return true;
    }

private:
    int m_factor;
    double m_outputRate;
    std::vector<float> m_taps;
    std::vector<float> m_history;
    std::size_t m_position = 0;
    int m_phase = 0;
};

/// One second-order high-pass section (a biquad from the audio-EQ cookbook).
class HighPass
{
public:
    HighPass(double cornerHz, double q, double rate)
    {
        const double w = 2 * Pi * cornerHz / rate;
        const double alpha = std::sin(w) / (2 * q);
        const double a0 = 1 + alpha;
        m_b0 = (1 + std::cos(w)) / 2 / a0;
        m_b1 = -(1 + std::cos(w)) / a0;
        m_b2 = m_b0;
        m_a1 = -2 * std::cos(w) / a0;
        m_a2 = (1 - alpha) / a0;
    }

    double process(double x)
    {
        const double y = m_b0 * x + m_b1 * m_x1 + m_b2 * m_x2 - m_a1 * m_y1 - m_a2 * m_y2;
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = y;
        return y;
    }

private:
    double m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
};

/// Finds the keyed tone in an averaged spectrum and follows it; measures the noise density.
class ToneTracker
{
public:
    explicit ToneTracker(double rate)
        : m_rate(rate)
    {
        m_size = 256;
        while (m_size < rate / 7.0)
            m_size *= 2;
        m_hop = m_size / 4;
        m_binHz = rate / m_size;
        m_lowBin = std::max(1, static_cast<int>(std::floor(LowestPitchHz / m_binHz)) - 1);
        m_highBin
            = std::min(m_size / 2 - 1, static_cast<int>(std::ceil(HighestPitchHz / m_binHz)) + 1);
        m_window.resize(static_cast<std::size_t>(m_size));
        m_windowPower = 0;
        for (int i = 0; i < m_size; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * Pi * i / m_size);
            m_window[static_cast<std::size_t>(i)] = static_cast<float>(w);
            m_windowPower += w * w;
        }
        m_samples.assign(2 * static_cast<std::size_t>(m_size), 0.0f);
        const auto bins = static_cast<std::size_t>(m_size / 2 + 1);
        m_average.assign(bins, 0.0);
        m_short.assign(bins, 0.0);
        m_floor.assign(bins, 0.0);
        m_hold.assign(bins, 0.0);
        const std::lock_guard guard(PlannerMutex());
        m_in = fftwf_alloc_real(static_cast<std::size_t>(m_size));
        m_out = fftwf_alloc_complex(bins);
        m_plan = fftwf_plan_dft_r2c_1d(m_size, m_in, m_out, FFTW_ESTIMATE);
    }
    ~ToneTracker()
    {
        const std::lock_guard guard(PlannerMutex());
        fftwf_destroy_plan(m_plan);
        fftwf_free(m_in);
        fftwf_free(m_out);
    }
    ToneTracker(const ToneTracker &) = delete;
    ToneTracker &operator=(const ToneTracker &) = delete;

    /// True when a new spectrum was taken.
    bool push(float x)
    {
        const auto size = static_cast<std::size_t>(m_size);
        m_samples[m_position] = x;
        m_samples[m_position + size] = x;
        m_position = m_position + 1 == size ? 0 : m_position + 1;
        if (++m_sinceFrame < m_hop)
            return false;
        m_sinceFrame = 0;
        analyse();
        return true;
    }

    bool hasTone() const { return m_hasTone; }
    double pitchHz() const { return m_pitch; }
    /// Two-sided noise density near the tone, as periodogram power per bin.
    double noiseBinPower() const { return m_noise; }
    double windowPower() const { return m_windowPower; }
    /// True once when a tone is first found, and when it is replaced by another.
    bool takeSwitched()
    {
        const bool switched = m_switched;
        m_switched = false;
        return switched;
    }

private:
    void analyse()
    {
        const auto size = static_cast<std::size_t>(m_size);
        const float *ordered = m_samples.data() + m_position;
        for (std::size_t i = 0; i < size; ++i)
            m_in[i] = ordered[i] * m_window[i];
        fftwf_execute(m_plan);
        const double frameS = m_hop / m_rate;
        if (++m_filled * m_hop < m_size)
            return; // the window is not full yet
        ++m_frames;
        // A plain mean until the averages have seen enough frames.
        const double averageAlpha = std::max(1.0 / static_cast<double>(m_frames), frameS / 1.0);
        const double shortAlpha = std::min(1.0, frameS / 0.12);
        const double floorGrowth = 1.0 + std::log(2.0) * frameS / 3.0;
        const double holdDecay = std::exp(-frameS / 15.0);
        for (int k = m_lowBin; k <= m_highBin; ++k) {
            const auto i = static_cast<std::size_t>(k);
            const double re = m_out[i][0];
            const double im = m_out[i][1];
            const double power = re * re + im * im;
            if (m_frames == 1) {
                m_average[i] = m_short[i] = m_floor[i] = power;
            } else {
                m_average[i] += averageAlpha * (power - m_average[i]);
                m_short[i] += shortAlpha * (power - m_short[i]);
                m_floor[i] = std::min(m_short[i], m_floor[i] * floorGrowth);
            }
            if (m_frames > 8)
                m_hold[i] = std::max(keyedPower(k), m_hold[i] * holdDecay);
        }
        m_scratch.assign(m_average.begin() + m_lowBin, m_average.begin() + m_highBin + 1);
        const auto middle = m_scratch.begin() + static_cast<std::ptrdiff_t>(m_scratch.size() / 2);
        std::nth_element(m_scratch.begin(), middle, m_scratch.end());
        m_noise = *middle;
        if (m_frames < 8)
            return;
        follow();
    }

    /// Power of the bin while its tone keys, over its quiet floor.
    double keyedPower(int k) const
    {
        // A steady tone (hum, a carrier) never goes quiet: its floor stays near its mean.
        const auto i = static_cast<std::size_t>(k);
        return m_average[i] > 3 * m_floor[i] ? m_average[i] - m_floor[i] : 0.0;
    }

    /// Keyed well above the noise and above whatever never leaves the bin (a steady tone
    /// next to it, hum, its own floor).
    bool clearlyKeyed(int k, double noise) const
    {
        return keyedPower(k) > AcquireRatio * std::max(noise, m_floor[static_cast<std::size_t>(k)]);
    }

    /// Strongest keyed bin within [from, to], in the search band.
    int strongestKeyed(int from, int to, const std::vector<double> *by = nullptr) const
    {
        const int firstBin = std::max(from, static_cast<int>(std::ceil(LowestPitchHz / m_binHz)));
        const int lastBin = std::min(to, static_cast<int>(std::floor(HighestPitchHz / m_binHz)));
        int best = -1;
        double bestValue = -1;
        for (int k = firstBin; k <= lastBin; ++k) {
            const double value = by ? (*by)[static_cast<std::size_t>(k)] : keyedPower(k);
            if (value > bestValue) {
                bestValue = value;
                best = k;
            }
        }
        return best;
    }

    /// The peak's frequency between bins, from a parabola through three log powers.
    double interpolatedHz(int k) const
    {
        const double a = std::log(keyedPower(k - 1) + 1e-30);
        const double b = std::log(keyedPower(k) + 1e-30);
        const double c = std::log(keyedPower(k + 1) + 1e-30);
        const double denominator = a - 2 * b + c;
        double offset = denominator < 0 ? 0.5 * (a - c) / denominator : 0.0;
        offset = std::clamp(offset, -0.5, 0.5);
        return (k + offset) * m_binHz;
    }

    void follow()
    {
        const int globalBest = strongestKeyed(m_lowBin, m_highBin);
        if (globalBest < 0)
            return;
        const double noise = std::max(m_noise, 1e-30);
        if (!m_hasTone) {
            if (clearlyKeyed(globalBest, noise)) {
                m_hasTone = true;
                m_switched = true;
                m_pitch = interpolatedHz(globalBest);
            }
            return;
        }
        const int current = static_cast<int>(std::lround(m_pitch / m_binHz));
        const int reach = std::max(2, static_cast<int>(std::ceil(25.0 / m_binHz)));
        const int local = strongestKeyed(current - reach, current + reach);
        // Only a clear peak moves the pitch, and only a little at a time.
        if (local >= 0 && keyedPower(local) > 4 * noise)
            m_pitch += std::clamp(0.2 * (interpolatedHz(local) - m_pitch), -1.0, 1.0);
        // Another station takes over only when clearly and lastingly stronger.
        const int heldHere = strongestKeyed(current - reach, current + reach, &m_hold);
        const int heldBest = strongestKeyed(m_lowBin, m_highBin, &m_hold);
        if (heldHere >= 0 && heldBest >= 0 && std::abs(heldBest - current) > reach
            && m_hold[static_cast<std::size_t>(heldBest)]
                   > 1.6 * m_hold[static_cast<std::size_t>(heldHere)]
            && clearlyKeyed(heldBest, noise)) {
            m_pitch = interpolatedHz(heldBest);
            m_switched = true;
        }
    }

    double m_rate;
    int m_size = 512;
    int m_hop = 128;
    double m_binHz = 8;
    int m_lowBin = 1;
    int m_highBin = 2;
    std::vector<float> m_window;
    double m_windowPower = 1;
    std::vector<float> m_samples;
    std::size_t m_position = 0;
    int m_sinceFrame = 0;
    long long m_frames = 0;
    long long m_filled = 0;
    std::vector<double> m_average;
    std::vector<double> m_short;
    std::vector<double> m_floor;
    std::vector<double> m_hold;
    std::vector<double> m_scratch;
    double m_noise = 0;
    bool m_hasTone = false;
    bool m_switched = false;
    double m_pitch = 700;
    float *m_in = nullptr;
    fftwf_complex *m_out = nullptr;
    fftwf_plan m_plan = nullptr;
};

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
    Segmenter() { setUnit(1.2 / 20 / StepSeconds); }

    /// One step's log-odds of a mark; returns true with the decision `DecisionLagSteps` back.
    bool push(double logOdds, double unitSteps, const Decision &step, Decision &settled)
    {
        if (std::fabs(unitSteps / m_unitSteps - 1) > 0.03)
            setUnit(unitSteps);
        ++m_t;
        const std::size_t now = slot(m_t);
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

    /// Settles every step still pending, oldest first.
    void flush(std::vector<Decision> &out)
    {
        for (long long t = std::max(1LL, m_t - DecisionLagSteps + 1); t <= m_t; ++t)
            out.push_back(decisionAt(t));
        m_t = 0;
    }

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

    /// Log probabilities of run lengths: a mixture of log-normals at `units` dots.
    static void Durations(double unitSteps, std::initializer_list<double> units,
                          std::initializer_list<double> weights, double spread, int longest,
                          std::vector<double> &logPdf, std::vector<double> &logSurvival)
    {
        std::vector<double> pdf(static_cast<std::size_t>(longest) + 1, 0.0);
        double sum = 0;
        for (int d = 1; d <= longest; ++d) {
            double p = 0;
            auto w = weights.begin();
            for (const double k : units) {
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
            logSurvival[i] = std::log(std::min(1.0, tail));
        }
    }

    void setUnit(double unitSteps)
    {
        m_unitSteps = std::max(1.0, unitSteps);
        m_longestMark = std::clamp(static_cast<int>(7 * m_unitSteps), 4, MaxRun);
        m_longestSpace = std::clamp(static_cast<int>(11 * m_unitSteps), 4, MaxRun);
        Durations(m_unitSteps, {1.0, 3.0}, {0.55, 0.45}, 0.3, m_longestMark, m_markPdf,
                  m_markSurvival);
        Durations(m_unitSteps, {1.0, 3.0, 7.0}, {0.5, 0.33, 0.17}, 0.33, m_longestSpace, m_spacePdf,
                  m_spaceSurvival);
        m_continueSpace = std::log(0.3 / m_longestSpace);
    }

    /// The best run of class `c` ending at `t` (or still going on at `t` when `open`).
    Best bestRun(int c, long long t, bool open) const
    {
        Best best;
        const int longest = c == Mark ? m_longestMark : m_longestSpace;
        const std::vector<double> &table = c == Mark ? (open ? m_markSurvival : m_markPdf)
                                                     : (open ? m_spaceSurvival : m_spacePdf);
        const double end = m_cumulative[slot(t)];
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
    std::pair<double, double> deltaAt(long long t) const
    {
        if (t == 0)
            return {0.0, Impossible};
        const auto &d = m_delta[slot(t)];
        return {d[Space], d[Mark]};
    }

    /// Traces the best segmentation back from now to step `target`.
    Decision decisionAt(long long target) const
    {
        Best best;
        int c = Space;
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
            length = std::max<int>(1, m_length[i][static_cast<std::size_t>(c)]);
            previous = m_previous[i][static_cast<std::size_t>(c)];
        }
        Decision d = m_steps[slot(target)];
        d.mark = c == Mark;
        return d;
    }

    double m_unitSteps = 12;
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

/// Centres of `count` duration clusters in log seconds, seeded at the ratios given.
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

/// The sender's gaps between characters and between words, from the long gaps heard: the
/// two clusters (in log seconds) that leave them furthest apart (Otsu's split). A slow hand
/// or Farnsworth timing stretches the first well past three dots, so neither is taken as a
/// fixed multiple of the dot.
struct GapClusters
{
    double character = 0; ///< seconds
    double word = 0;      ///< seconds; 0 when every long gap heard is of one kind
};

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
    double best = 0;
    std::size_t split = 0;
    double lowSum = 0;
    for (std::size_t i = 1; i < logs.size(); ++i) {
        lowSum += logs[i - 1];
        const auto low = static_cast<double>(i);
        const double lowMean = lowSum / low;
        const double highMean = (total - lowSum) / (n - low);
        const double between = low * (n - low) * (highMean - lowMean) * (highMean - lowMean);
        if (between > best) {
            best = between;
            split = i;
        }
    }
    if (split > 0) {
        const auto low = static_cast<double>(split);
        double lowSumAt = 0;
        for (std::size_t i = 0; i < split; ++i)
            lowSumAt += logs[i];
        const double lowMean = lowSumAt / low;
        const double highMean = (total - lowSumAt) / (n - low);
        // Two kinds of gap only when clearly apart: nominally 7 to 3 dots.
        if (highMean - lowMean >= std::log(1.6)) {
            clusters.character = std::exp(lowMean);
            clusters.word = std::exp(highMean);
            return clusters;
        }
    }
    clusters.character = std::exp(total / n);
    return clusters;
}

/// Turns settled mark/space steps into characters and spaces, tracking the speed.
class TimingDecoder
{
public:
    double unitS() const { return m_unit; }

    /// Another station is followed from `time`: what came before is a word of its own, and
    /// the speed is measured afresh.
    void restart(double time, std::vector<HeardSymbol> &out)
    {
        if (m_runLength > 0 && m_runMark)
            endRun(time);
        endWordAndSpace(time, out);
        m_runLength = 0;
        m_spaceActed = 2;
        forgetSpeed();
    }

    void forgetSpeed()
    {
        m_marks.clear();
        m_spaces.clear();
        m_longGaps.clear();
        m_updates = 0;
    }

    void push(const Decision &step, double snrDb, std::vector<HeardSymbol> &out)
    {
        if (step.restart)
            restart(step.time, out);
        // Endless keying without a word gap is no Morse: what was kept goes out now. Until
        // the gaps are learned, whole words are held too, so the limit is higher.
        if (m_word.size() > (m_holding ? MaxHeldRuns : MaxWordRuns))
            endWord(out);
        const bool mark = step.mark && step.open;
        if (m_runLength == 0) {
            m_runMark = mark;
            m_runStart = step.time;
        }
        if (mark != m_runMark) {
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

    void finish(double time, std::vector<HeardSymbol> &out)
    {
        if (m_runLength > 0 && m_runMark)
            endRun(time);
        endWord(out);
    }

private:
    struct Run
    {
        bool mark;
        double start;
        double duration;
    };

    void endRun(double time)
    {
        const double duration = time - m_runStart;
        // Every gap after a mark longer than a letter's inner gaps, words' included, is
        // what the character and word gaps are learned from.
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

    void duringSpace(double now, std::vector<HeardSymbol> &out)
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
            // Until the sender's gaps are known, a long gap may be one between characters:
            // the words wait and are split when the gaps have been learned.
            if (length >= m_wordEdge && gapsLearned()) {
                endWordAndSpace(m_runStart, out);
                m_spaceActed = 2;
            } else if (length >= m_wordEdge) {
                m_holding = true;
                m_wordGapHeld = true;
            }
        }
        if (m_spaceActed >= 1 && m_spaceActed < 3 && length >= SilenceForLineEndS) {
            endWord(out);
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

    bool young() const { return m_marks.size() < 10; }
    bool gapsLearned() const { return m_longGaps.size() >= GapsToLearn; }

    /// Decides what is left of the word: held letters are split with the speed known now.
    /// Ends the word being heard and, after a character, the space that follows it.
    void endWordAndSpace(double time, std::vector<HeardSymbol> &out)
    {
        endWord(out);
        if (!m_lastWasCharacter)
            return;
        HeardSymbol space;
        space.kind = HeardSymbol::Kind::WordSpace;
        space.time = time;
        out.push_back(space);
        m_lastWasCharacter = false;
    }

    void endWord(std::vector<HeardSymbol> &out)
    {
        emitPending(out);
        m_word.clear();
        m_letterStart = 0;
        m_holding = false;
    }

    /// The letters not yet decided, split at the gaps that are letter gaps at this speed,
    /// and the words held while the gaps were being learned at the word gaps.
    void emitPending(std::vector<HeardSymbol> &out)
    {
        std::span<const Run> rest
            = std::span<const Run>(m_word).subspan(std::min(m_letterStart, m_word.size()));
        std::size_t first = 0;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (!rest[i].mark && rest[i].duration >= m_letterEdge) {
                emitLetter(rest.subspan(first, i - first), out);
                first = i + 1;
                if (rest[i].duration >= m_wordEdge && m_lastWasCharacter) {
                    HeardSymbol space;
                    space.kind = HeardSymbol::Kind::WordSpace;
                    space.time = rest[i].start;
                    out.push_back(space);
                    m_lastWasCharacter = false;
                }
            }
        }
        emitLetter(rest.subspan(first), out);
        m_letterStart = m_word.size();
    }

    static void remember(std::deque<double> &history, double value)
    {
        history.push_back(value);
        if (history.size() > HistoryLength)
            history.pop_front();
    }

    void updateSpeed()
    {
        if (m_marks.size() < 3)
            return;
        const std::vector<double> markCentres = Clusters(m_marks, m_unit, {1.0, 3.0});
        // Dashes measure the speed best: noise shortens and splits dots far more.
        const double unit = std::exp(0.2 * markCentres[0] + 0.8 * (markCentres[1] - std::log(3.0)));
        // Settled speeds change only gradually, so noise cannot run away with them.
        const double limit = m_updates++ < 6 ? 3.0 : 1.15;
        m_unit = std::clamp(std::clamp(unit, m_unit / limit, m_unit * limit), FastestDotS,
                            SlowestDotS);
        m_dashEdge = std::exp((markCentres[0] + markCentres[1]) / 2);
        if (m_spaces.size() >= 3) {
            const std::vector<double> spaceCentres = Clusters(m_spaces, m_unit, {1.0, 3.0, 7.0});
            m_letterEdge = std::clamp(std::exp((spaceCentres[0] + spaceCentres[1]) / 2),
                                      1.6 * m_unit, 2.6 * m_unit);
            m_wordEdge = std::clamp(std::exp((spaceCentres[1] + spaceCentres[2]) / 2), 4.2 * m_unit,
                                    6.0 * m_unit);
            // A sender whose gaps between characters are clearly longer than three dots (a
            // slow hand, Farnsworth timing) has them measured as they are.
            const GapClusters gaps = SplitLongGaps(m_longGaps);
            if (gapsLearned() && gaps.character > 4.2 * m_unit) {
                const double word = gaps.word > 0 ? gaps.word : gaps.character * 7 / 3;
                m_letterEdge = std::clamp(std::sqrt(m_unit * gaps.character), 1.6 * m_unit,
                                          3.0 * m_unit);
                m_wordEdge = std::clamp(std::sqrt(gaps.character * word), 1.3 * gaps.character,
                                        40 * m_unit);
            }
        } else {
            m_letterEdge = 2 * m_unit;
            m_wordEdge = 5 * m_unit;
        }
    }

    void emitLetter(std::span<const Run> runs, std::vector<HeardSymbol> &out)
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

    double m_unit = 1.2 / 20;
    double m_dashEdge = 2 * 1.2 / 20;
    double m_letterEdge = 2 * 1.2 / 20;
    double m_wordEdge = 5 * 1.2 / 20;
    std::deque<double> m_marks;
    std::deque<double> m_spaces;
    std::deque<double> m_longGaps; ///< gaps between characters and words, newest last
    bool m_lastMarkKept = false;   ///< the run before this gap was a mark kept in the word
    std::vector<Run> m_word;       ///< marks and the gaps inside the word being keyed
    std::size_t m_letterStart = 0; ///< the first run of m_word not yet decided
    bool m_holding = false;        ///< letters of this word wait for its end
    int m_updates = 0;             ///< speed measurements since the station was found
    bool m_runMark = false;
    double m_runStart = 0;
    long long m_runLength = 0;
    int m_spaceActed = 0; ///< 1 letter ended, 2 word ended, 3 line ended
    bool m_wordGapHeld = false; ///< this gap is as long as a word's, held until gaps are known
    bool m_lastWasCharacter = false;
    bool m_heardSinceLineEnd = false;
    double m_snrDb = 0;
};

} // namespace

struct MorseDecoder::State
{
    explicit State(double rate)
        : inputRate(std::clamp(std::isfinite(rate) ? rate : 8000.0, 4000.0, 192000.0))
        , decimator(inputRate)
        , humCut{HighPass(250, 0.5412, decimator.outputRate()),
                 HighPass(250, 1.3066, decimator.outputRate())}
        , tracker(decimator.outputRate())
    {
        rate_ = decimator.outputRate();
        stepSamples = std::max(1, static_cast<int>(std::lround(StepSeconds * rate_)));
        boxcar.assign(static_cast<std::size_t>(std::ceil(SlowestDotS * rate_)) + 2, {});
        delayLine.assign(static_cast<std::size_t>(std::lround(AcquireDelayS * rate_)), 0.0f);
        setBoxcarLength(timing.unitS());
    }

    void setBoxcarLength(double unitS)
    {
        const int length = std::clamp(static_cast<int>(std::lround(0.8 * unitS * rate_)), 4,
                                      static_cast<int>(boxcar.size()) - 1);
        if (length == boxLength)
            return;
        boxLength = length;
        recomputeSum();
    }

    void recomputeSum()
    {
        boxSum = {};
        const std::size_t size = boxcar.size();
        for (int i = 1; i <= boxLength; ++i)
            boxSum += boxcar[(boxPosition + size - static_cast<std::size_t>(i)) % size];
    }

    void push(float input, std::vector<HeardSymbol> &out)
    {
        float x = std::isfinite(input) ? std::clamp(input, -1e6f, 1e6f) : 0.0f;
        ++inputCount;
        float decimated = 0;
        if (!decimator.push(x, decimated))
            return;
        ++decimatedCount;
        // Mains hum lies below the band searched; what the boxcar's sidelobes would let
        // through of it is taken out first (fourth-order Butterworth at 250 Hz).
        decimated = static_cast<float>(humCut[1].process(humCut[0].process(decimated)));
        if (tracker.push(decimated)) {
            if (tracker.takeSwitched()) {
                // Nothing mixed at the old pitch may be taken for the new station's keying.
                std::fill(boxcar.begin(), boxcar.end(), std::complex<double>{});
                boxSum = {};
                heldLevel = 0;
                switched = true;
            }
        }
        // The tone is found a little after it starts: the copy runs that much behind.
        std::swap(delayLine[delayPosition], decimated);
        delayPosition = delayPosition + 1 == delayLine.size() ? 0 : delayPosition + 1;
        // Mix the tone to zero and average over about one dot.
        phase += 2 * Pi * tracker.pitchHz() / rate_;
        if (phase > 2 * Pi)
            phase -= 2 * Pi;
        const std::complex<double> z(decimated * std::cos(phase), -decimated * std::sin(phase));
        const std::size_t size = boxcar.size();
        boxSum += z;
        boxSum -= boxcar[(boxPosition + size - static_cast<std::size_t>(boxLength)) % size];
        boxcar[boxPosition] = z;
        boxPosition = (boxPosition + 1) % size;
        if (++sinceStep < stepSamples)
            return;
        sinceStep = 0;
        if (++stepsSinceExact > 2000) {
            recomputeSum();
            stepsSinceExact = 0;
        }
        step(out);
    }

    void step(std::vector<HeardSymbol> &out)
    {
        Pending now;
        now.envelope = std::norm(boxSum) / (double(boxLength) * boxLength);
        now.noise = tracker.noiseBinPower() / (tracker.windowPower() * boxLength);
        // Centre of the boxcar, in seconds of input.
        now.time = ((static_cast<double>(decimatedCount - static_cast<long long>(delayLine.size()))
                     - (boxLength - 1) / 2.0)
                        * decimator.factor()
                    - decimator.delaySamples())
                   / inputRate;
        now.usable = tracker.hasTone() && now.noise > 1e-18;
        now.restart = std::exchange(switched, false);
        // Neighbouring steps share most of their boxcar, so each counts for only part of a
        // step's evidence; measured on the sensitivity set, about 3.5 looks per boxcar.
        now.correlation = std::min(1.0, EvidencePerBoxcar * stepSamples / boxLength);
        now.index = stepCount++;
        window.push_back(now.envelope);
        if (static_cast<int>(window.size()) > 2 * LevelWindowSteps + 1)
            window.pop_front();
        pending.push_back(now);
        if (static_cast<int>(pending.size()) > LevelWindowSteps)
            settle(out);
    }

    /// The mean envelope of the steps around that are near the strongest: a noise spike on
    /// one step barely moves it, unlike the peak alone.
    double MarkLevel() const
    {
        double peak = 0;
        for (const double e : window)
            peak = std::max(peak, e);
        double sum = 0;
        int count = 0;
        for (const double e : window) {
            if (e >= 0.5 * peak) {
                sum += e;
                ++count;
            }
        }
        return count > 0 ? sum / count : 0.0;
    }

    /// True when the envelope around never drops well below the mark level: a steady tone
    /// (a carrier, hum near the pitch) and no keying.
    bool Steady(double level) const
    {
        std::size_t quiet = 0;
        for (const double e : window)
            quiet += e < 0.25 * level ? 1 : 0;
        return static_cast<double>(quiet) < 0.1 * static_cast<double>(window.size());
    }

    /// Decides the oldest pending step, its mark level taken around it on both sides.
    void settle(std::vector<HeardSymbol> &out)
    {
        const Pending p = pending.front();
        pending.pop_front();
        // Inside a long gap the window holds no mark: the level is remembered for a while.
        heldLevel = std::max(MarkLevel(), heldLevel * LevelDecayPerStep);
        const double level = heldLevel;
        double logOdds = -1;
        if (p.usable && !Steady(level)) {
            const double signal = std::max(0.25 * p.noise, level - p.noise);
            const double s2 = signal / p.noise;
            const double r2 = p.envelope / p.noise;
            logOdds = std::clamp((-s2 + LogBesselI0(2 * std::sqrt(r2 * s2))) * p.correlation, -30.0,
                                 30.0);
            snrDb = 10 * std::log10(std::max(1e-9, s2));
            if (!open && snrDb >= SquelchOpenDb)
                open = true;
            else if (open && snrDb < SquelchCloseDb)
                open = false;
        } else {
            open = false;
        }
        const double unitSteps = timing.unitS() / StepSeconds;
        Decision decision;
        decision.restart = p.restart;
        decision.open = open;
        decision.time = p.time;
        Decision settled;
        if (segmenter.push(logOdds, unitSteps, decision, settled)) {
            timing.push(settled, snrDb, out);
            setBoxcarLength(timing.unitS());
        }
    }

    void finish(std::vector<HeardSymbol> &out)
    {
        while (!pending.empty())
            settle(out);
        std::vector<Decision> rest;
        segmenter.flush(rest);
        double last = 0;
        for (const Decision &d : rest) {
            timing.push(d, snrDb, out);
            last = d.time;
        }
        timing.finish(last + StepSeconds, out);
    }

    /// A step waiting for the mark level around it.
    struct Pending
    {
        double envelope = 0;
        double noise = 0;
        double time = 0;
        double correlation = 1;
        long long index = 0;
        bool usable = false;
        bool restart = false;
    };

    double inputRate;
    Decimator decimator;
    std::array<HighPass, 2> humCut;
    ToneTracker tracker;
    Segmenter segmenter;
    TimingDecoder timing;
    double rate_ = 4000;
    int stepSamples = 20;
    std::vector<float> delayLine;
    std::size_t delayPosition = 0;
    std::vector<std::complex<double>> boxcar;
    std::size_t boxPosition = 0;
    int boxLength = 0;
    std::complex<double> boxSum;
    int sinceStep = 0;
    int stepsSinceExact = 0;
    double phase = 0;
    long long inputCount = 0;
    long long decimatedCount = 0;
    long long stepCount = 0;
    std::deque<Pending> pending;
    std::deque<double> window; ///< envelopes around the step being settled
    bool open = false;
    bool switched = false;
    double heldLevel = 0;
    double snrDb = -99;
};

MorseDecoder::MorseDecoder(double sampleRate)
    : m_state(std::make_unique<State>(sampleRate))
{}
MorseDecoder::~MorseDecoder() = default;
MorseDecoder::MorseDecoder(MorseDecoder &&) noexcept = default;
MorseDecoder &MorseDecoder::operator=(MorseDecoder &&) noexcept = default;

void MorseDecoder::feed(std::span<const float> samples, std::vector<HeardSymbol> &out)
{
    for (const float sample : samples)
        m_state->push(sample, out);
}

void MorseDecoder::finish(std::vector<HeardSymbol> &out)
{
    m_state->finish(out);
}

DecoderLock MorseDecoder::lock() const
{
    DecoderLock lock;
    lock.locked = m_state->open;
    lock.pitchHz = m_state->tracker.pitchHz();
    lock.wpm = 1.2 / m_state->timing.unitS();
    lock.snrDb = m_state->snrDb;
    return lock;
}

} // namespace Kovtel

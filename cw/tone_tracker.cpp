#include "tone_tracker.h"

#include "cw_constants.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Kovtel::Cw {

namespace {

/// Keyed power over noise in a bin that makes a tone.
constexpr double AcquireRatio = 4.0;
/// The fastest Doppler followed: 150 Hz/s at 435 MHz near the top of a pass, and some.
constexpr double FastestSlideHzPerS = 200;
/// A station quieter than this share of its keyed level has stopped where it was.
constexpr double GoneRatio = 0.06;
/// And one this strong elsewhere, near, is the same station retuned.
constexpr double BackRatio = 0.8;
/// How quickly the slide's rate is learned, per spectrum; and how long the pitch goes on
/// sliding without a mark to follow.
constexpr double SlideRateWeight = 0.15;
constexpr double LongestCoastS = 1.0;
/// A peak this far below the keyed level still moves the pitch.
constexpr double FollowRatio = 0.05;
/// A keyed tone's quiet floor is well under its marks.
constexpr double KeyedFloorShare = 0.25;
/// A tone just arrived has its recent peaks this far over its average of the last second.
constexpr double FreshRatio = 2.5;
/// A tone keyed this strong near it, the station quiet where it was, is the station retuned:
/// a dot's short peak, not only a dash's.
constexpr double RetunedRatio = 0.25;
/// The station came back retuned only this soon after it went quiet.
constexpr double RetuneWithinS = 1.5;
/// How long the followed station's keyed level is remembered: long enough for a fade, short
/// enough that a loud while does not make what follows it look like the station's level.
constexpr double StationMemoryS = 3.0;
/// How far an operator retunes at once.
constexpr double RetuneReachHz = 400;
/// The noise under the tone is measured this far from it on either side.
constexpr double NoiseRingInnerHz = 40;
constexpr double NoiseRingOuterHz = 110;
/// How far back the unsmoothed spectra are kept: further than the copy runs behind.
constexpr double RawMemoryS = 1.5;
/// A bin keys in one spectrum at this share of the station's keyed level.
constexpr double RawKeyedShare = 0.25;
/// How far from the pitch followed a spectrum's own peak is looked for.
constexpr double FramePeakReachHz = 40;
/// A band whose median noise is at least this share of the noise beside the tone is flat.
constexpr double FlatBandShare = 0.3;

/// Spectra of at least 1/7 s, a quarter of one apart.
int FftSizeFor(double rate)
{
    int size = 256;
    while (size < rate / 7.0)
        size *= 2;
    return size;
}

} // namespace

ToneTracker::ToneTracker(double rate)
    : m_rate(rate)
    , m_size(FftSizeFor(rate))
    , m_fft(m_size)
{
    m_hop = m_size / 4;
    m_binHz = rate / m_size;
    m_lowBin = std::max(1, static_cast<int>(std::floor(LowestPitchHz / m_binHz)) - 1);
    m_highBin = std::min(m_size / 2 - 1, static_cast<int>(std::ceil(HighestPitchHz / m_binHz)) + 1);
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
    m_recent.assign(bins, 0.0);
    const auto rawFrames = static_cast<std::size_t>(std::ceil(RawMemoryS * rate / m_hop)) + 1;
    m_raw.assign(rawFrames, std::vector<float>(bins, 0.0f));
}

double ToneTracker::noiseBinPower() const
{
    if (!m_hasTone)
        return m_noise;
    return noiseAround(static_cast<int>(std::lround(m_pitch / m_binHz)));
}

double ToneTracker::noiseAround(int centre) const
{
    // The bins a little away from the tone on both sides, clear of most of its keying's
    // sidebands and inside the skirts of a filter as narrow as 250 Hz around it.
    const int inner = static_cast<int>(std::ceil(NoiseRingInnerHz / m_binHz));
    const int outer = std::max(inner + 2, static_cast<int>(std::floor(NoiseRingOuterHz / m_binHz)));
    m_scratch.clear();
    for (int k = centre - outer; k <= centre + outer; ++k)
        if (std::abs(k - centre) >= inner && k >= m_lowBin && k <= m_highBin)
            m_scratch.push_back(m_average[static_cast<std::size_t>(k)]);
    if (m_scratch.size() < 4)
        return m_noise;
    // The lower quartile: a strong tone's keying spreads sidebands into the nearer bins.
    const auto quartile = m_scratch.begin() + static_cast<std::ptrdiff_t>(m_scratch.size() / 4);
    std::nth_element(m_scratch.begin(), quartile, m_scratch.end());
    const double local = *quartile;
    // Where the band is about as noisy as the tone's surroundings, no filter shaped it, and
    // its median is the surer measure.
    return m_noise > FlatBandShare * local ? m_noise : local;
}

void ToneTracker::lockPitch(double hz)
{
    if (!(hz > 0) || !std::isfinite(hz)) {
        m_lockedPitch = 0;
        return;
    }
    hz = std::clamp(hz, LowestPitchHz, HighestPitchHz);
    if (hz == m_lockedPitch)
        return;
    m_lockedPitch = hz;
    // Whatever was mixed at the old pitch is not this station's keying.
    m_switched = m_switched || !m_hasTone || hz != m_pitch;
    m_hasTone = true;
    m_pitch = hz;
}

void ToneTracker::analyse()
{
    const auto size = static_cast<std::size_t>(m_size);
    const float *ordered = m_samples.data() + m_position;
    float *in = m_fft.input();
    for (std::size_t i = 0; i < size; ++i)
        in[i] = ordered[i] * m_window[i];
    m_fft.execute();
    const fftwf_complex *out = m_fft.output();
    const double frameS = m_hop / m_rate;
    if (++m_filled * m_hop < m_size)
        return; // the window is not full yet
    ++m_frames;
    // A plain mean until the averages have seen enough frames.
    const double averageAlpha = std::max(1.0 / static_cast<double>(m_frames), frameS / 1.0);
    const double shortAlpha = std::min(1.0, frameS / 0.12);
    const double floorGrowth = 1.0 + std::log(2.0) * frameS / 3.0;
    const double holdDecay = std::exp(-frameS / 15.0);
    const double recentDecay = std::exp(-frameS / 0.12);
    m_rawNewest = m_rawNewest + 1 == m_raw.size() ? 0 : m_rawNewest + 1;
    std::vector<float> &raw = m_raw[m_rawNewest];
    for (int k = m_lowBin; k <= m_highBin; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double re = out[i][0];
        const double im = out[i][1];
        const double power = re * re + im * im;
        raw[i] = static_cast<float>(power);
        if (m_frames == 1) {
            m_average[i] = m_short[i] = m_floor[i] = power;
        } else {
            m_average[i] += averageAlpha * (power - m_average[i]);
            m_short[i] += shortAlpha * (power - m_short[i]);
            m_floor[i] = std::min(m_short[i], m_floor[i] * floorGrowth);
        }
        m_recent[i] = std::max(m_short[i], m_recent[i] * recentDecay);
        if (m_frames > 8)
            m_hold[i] = std::max(keyedPower(k), m_hold[i] * holdDecay);
    }
    m_scratch.assign(m_average.begin() + m_lowBin, m_average.begin() + m_highBin + 1);
    const auto middle = m_scratch.begin() + static_cast<std::ptrdiff_t>(m_scratch.size() / 2);
    std::nth_element(m_scratch.begin(), middle, m_scratch.end());
    m_noise = *middle;
    m_framePeakWeight = 0;
    if (m_frames < 8 || m_lockedPitch > 0)
        return;
    follow();
    readFramePeak();
}

void ToneTracker::readFramePeak()
{
    if (!m_hasTone)
        return;
    const std::vector<float> &raw = m_raw[m_rawNewest];
    const int current = static_cast<int>(std::lround(m_pitch / m_binHz));
    const int reach = static_cast<int>(std::ceil(FramePeakReachHz / m_binHz));
    int best = -1;
    double bestPower = 0;
    for (int k = std::max(m_lowBin + 1, current - reach);
         k <= std::min(m_highBin - 1, current + reach); ++k) {
        if (raw[static_cast<std::size_t>(k)] > bestPower) {
            bestPower = raw[static_cast<std::size_t>(k)];
            best = k;
        }
    }
    const double threshold
        = std::max(RawKeyedShare * m_stationLevel, 4 * AcquireRatio * std::max(m_noise, 1e-30));
    if (best < 0 || bestPower < threshold)
        return;
    const auto i = static_cast<std::size_t>(best);
    const double a = std::log(raw[i - 1] + 1e-30);
    const double b = std::log(raw[i] + 1e-30);
    const double c = std::log(raw[i + 1] + 1e-30);
    const double denominator = a - 2 * b + c;
    const double offset
        = std::clamp(denominator < 0 ? 0.5 * (a - c) / denominator : 0.0, -0.5, 0.5);
    m_framePeakHz = (best + offset) * m_binHz;
    m_framePeakWeight = 1;
}

/// Power of the bin while its tone keys, over its quiet floor.
double ToneTracker::keyedPower(int k) const
{
    // A steady tone (hum, a carrier) never goes quiet: its floor stays near its mean.
    const auto i = static_cast<std::size_t>(k);
    return m_average[i] > 3 * m_floor[i] ? m_average[i] - m_floor[i] : 0.0;
}

/// Keyed well above the noise and above whatever never leaves the bin (a steady tone
/// next to it, hum, its own floor).
bool ToneTracker::clearlyKeyed(int k, double noise) const
{
    return keyedPower(k) > AcquireRatio * std::max(noise, m_floor[static_cast<std::size_t>(k)]);
}

/// Strongest keyed bin within [from, to], in the search band.
int ToneTracker::strongestKeyed(int from, int to, const std::vector<double> *by) const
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
double ToneTracker::interpolatedHz(int k) const
{
    const double a = std::log(keyedPower(k - 1) + 1e-30);
    const double b = std::log(keyedPower(k) + 1e-30);
    const double c = std::log(keyedPower(k + 1) + 1e-30);
    const double denominator = a - 2 * b + c;
    double offset = denominator < 0 ? 0.5 * (a - c) / denominator : 0.0;
    offset = std::clamp(offset, -0.5, 0.5);
    return (k + offset) * m_binHz;
}

/// The peak's frequency between bins, from the last fraction of a second's spectrum.
double ToneTracker::shortPeakHz(int k) const
{
    const auto i = static_cast<std::size_t>(k);
    const double a = std::log(m_short[i - 1] + 1e-30);
    const double b = std::log(m_short[i] + 1e-30);
    const double c = std::log(m_short[i + 1] + 1e-30);
    const double denominator = a - 2 * b + c;
    double offset = denominator < 0 ? 0.5 * (a - c) / denominator : 0.0;
    offset = std::clamp(offset, -0.5, 0.5);
    return (k + offset) * m_binHz;
}

/// The station followed has gone quiet where it was and a tone as strong keys near: the
/// operator retuned. True when the pitch moved there.
bool ToneTracker::followRetune(int current, int reach, double noise)
{
    double here = 0;
    for (int k = std::max(m_lowBin, current - reach); k <= std::min(m_highBin, current + reach);
         ++k)
        here = std::max(here, m_recent[static_cast<std::size_t>(k)]);
    const double frameS = m_hop / m_rate;
    m_stationLevel = std::max(here, m_stationLevel * std::exp(-frameS / StationMemoryS));
    if (here > GoneRatio * m_stationLevel) {
        m_quietS = 0;
        return false;
    }
    // An operator retunes while the station sends: after a long silence the transmission
    // has ended, and whatever keys next is found afresh.
    m_quietS += frameS;
    if (m_quietS > RetuneWithinS)
        return false;
    const int far = static_cast<int>(std::ceil(RetuneReachHz / m_binHz));
    int best = -1;
    double bestValue = 0;
    for (int k = std::max(m_lowBin + 1, current - far); k <= std::min(m_highBin - 1, current + far);
         ++k) {
        if (std::abs(k - current) <= reach)
            continue;
        const double value = m_recent[static_cast<std::size_t>(k)];
        if (value > bestValue) {
            bestValue = value;
            best = k;
        }
    }
    const double pitch = best >= 0 ? shortPeakHz(best) * 1.0 : 0.0;
    if (best < 0 || pitch < LowestPitchHz || pitch > HighestPitchHz
        || bestValue < RetunedRatio * m_stationLevel || bestValue < 4 * AcquireRatio * noise)
        return false;
    // A carrier never goes quiet: only a keyed tone is the station come back. And it is new
    // there: a tone that keyed there all along (hum's harmonics, another station) has a
    // long average near its recent peaks.
    const auto b = static_cast<std::size_t>(best);
    if (m_floor[b] > KeyedFloorShare * bestValue || m_average[b] * FreshRatio > bestValue)
        return false;
    m_retuneAge = retuneAge(current, best, reach, 4 * AcquireRatio * noise);
    m_pitch = pitch;
    m_retuned = true;
    m_slideHzPerS = 0;
    for (int k = std::max(m_lowBin, best - reach); k <= std::min(m_highBin, best + reach); ++k)
        m_recent[static_cast<std::size_t>(k)]
            = std::max(m_recent[static_cast<std::size_t>(k)], m_stationLevel);
    return true;
}

/// The highest unsmoothed power within `reach` bins of `centre`, `age` spectra ago.
double ToneTracker::rawPeak(std::size_t age, int centre, int reach) const
{
    const std::vector<float> &raw = m_raw[(m_rawNewest + m_raw.size() - age) % m_raw.size()];
    double peak = 0;
    for (int k = std::max(m_lowBin, centre - reach); k <= std::min(m_highBin, centre + reach); ++k)
        peak = std::max(peak, static_cast<double>(raw[static_cast<std::size_t>(k)]));
    return peak;
}

/// Samples from the middle of the newest spectrum back to where the station moved from bin
/// `from` to bin `to`: where the spectra, going back, turn from holding more of the new
/// pitch to holding more of the old, between the two by how much each leads. The copy runs
/// behind, so it can switch pitch right there rather than when the old pitch had been quiet
/// long enough to be sure. Spectra with neither above `gate` are gaps and say nothing.
int ToneTracker::retuneAge(int from, int to, int reach, double gate) const
{
    const std::size_t frames = std::min(m_raw.size(), static_cast<std::size_t>(m_frames));
    double newestNewAge = -1;
    double newLead = 0; ///< log of old over new power in that spectrum, at most 0
    for (std::size_t age = 0; age < frames; ++age) {
        const double old = rawPeak(age, from, reach);
        const double now = rawPeak(age, to, reach);
        if (std::max(old, now) < gate)
            continue;
        const double lead = std::log((old + 1e-30) / (now + 1e-30));
        if (lead <= 0) {
            newestNewAge = static_cast<double>(age);
            newLead = lead;
            continue;
        }
        if (newestNewAge < 0)
            return 0;
        const auto here = static_cast<double>(age);
        const double moved = here - newestNewAge == 1 ? here - lead / (lead - newLead)
                                                      : 0.5 * (here + newestNewAge);
        return static_cast<int>(std::lround(moved * m_hop));
    }
    // The old pitch has not keyed within memory: the new one began up to half a window
    // before the first spectrum that holds it.
    return newestNewAge >= 0 ? static_cast<int>(newestNewAge * m_hop + m_size / 4.0) : 0;
}

void ToneTracker::follow()
{
    const int globalBest = strongestKeyed(m_lowBin, m_highBin);
    if (globalBest < 0)
        return;
    const double noise = std::max(m_noise, 1e-30);
    if (!m_hasTone) {
        if (clearlyKeyed(globalBest, noise)) {
            m_hasTone = true;
            m_switched = true;
            m_slideHzPerS = 0;
            m_pitch = interpolatedHz(globalBest);
        }
        return;
    }
    const int current = static_cast<int>(std::lround(m_pitch / m_binHz));
    const int reach = std::max(2, static_cast<int>(std::ceil(25.0 / m_binHz)));
    if (followRetune(current, reach, noise))
        return;
    // While the tone keys, the pitch follows its peak in the last fraction of a second, as
    // fast as Doppler moves it; between marks it stays.
    // A chirp of 150 Hz/s smears over tens of hertz in one window: the reach is wider than
    // the pitch's own wander, and a peak well down from the keyed level still leads.
    const int slideReach = std::max(reach, static_cast<int>(std::ceil(40.0 / m_binHz)));
    const int local = strongestKeyed(current - slideReach, current + slideReach, &m_short);
    const double frameS = m_hop / m_rate;
    if (local >= 0 && m_short[static_cast<std::size_t>(local)] > FollowRatio * m_stationLevel
        && m_short[static_cast<std::size_t>(local)] > 2 * AcquireRatio * noiseBinPower()) {
        const double step = FastestSlideHzPerS * frameS;
        const double move = std::clamp(0.5 * (shortPeakHz(local) - m_pitch), -step, step);
        m_pitch += move;
        // The slide's rate, so the pitch goes on sliding through the gaps between words.
        m_slideJitter
            += SlideRateWeight * (std::fabs(move / frameS - m_slideHzPerS) - m_slideJitter);
        m_slideHzPerS += SlideRateWeight * (move / frameS - m_slideHzPerS);
        m_coastS = 0;
    } else if (m_coastS < LongestCoastS && std::fabs(m_slideHzPerS) > SteadySlideHzPerS
               && std::fabs(m_slideHzPerS) > m_slideJitter) {
        // Only a steady slide is carried on: a noise's wander has no rate.
        m_pitch += m_slideHzPerS * frameS;
        m_coastS += frameS;
    }
    // Another station takes over only when clearly and lastingly stronger.
    const int heldHere = strongestKeyed(current - reach, current + reach, &m_hold);
    const int heldBest = strongestKeyed(m_lowBin, m_highBin, &m_hold);
    if (heldHere >= 0 && heldBest >= 0 && std::abs(heldBest - current) > reach
        && m_hold[static_cast<std::size_t>(heldBest)]
               > 1.6 * m_hold[static_cast<std::size_t>(heldHere)]
        && clearlyKeyed(heldBest, noise)
        // and is keying now: where a sliding tone was a while ago holds only its past.
        && m_recent[static_cast<std::size_t>(heldBest)] > BackRatio * m_stationLevel) {
        m_pitch = interpolatedHz(heldBest);
        m_switched = true;
        m_slideHzPerS = 0;
    }
}

} // namespace Kovtel::Cw

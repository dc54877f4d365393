#include "morse_decoder.h"

#include "blanker.h"
#include "cw_constants.h"
#include "decimator.h"
#include "high_pass.h"
#include "segmenter.h"
#include "timing_decoder.h"
#include "tone_tracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <deque>
#include <span>
#include <utility>

namespace Kovtel {

using namespace Cw;

static_assert(DecoderSettings{}.squelchDb == SquelchOpenDb);

namespace {

constexpr double EvidencePerBoxcar = 3.5; ///< independent looks per boxcar length
constexpr double AcquireDelayS = 0.6;     ///< how long finding a tone may take
constexpr int LevelWindowSteps = 45;      ///< steps either side that set the mark level
/// The mark level remembered through a gap falls by half in about 0.3 s.
const double LevelDecayPerStep = std::exp(-StepSeconds / 0.4);
/// A mark this far under the level held is deep in a fade.
constexpr double FadedBelow = 0.25;
/// When so many of the recent marks are (over about five seconds), the fading is fast.
constexpr double FlutterShare = 0.12;
constexpr double FadeShareWeight = StepSeconds / 5.0;
/// In fast fading the level follows the marks down to this share of the level held.
constexpr double FlutterFloor = 0.03;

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

} // namespace

struct MorseDecoder::State
{
    explicit State(double rate)
        : inputRate(std::clamp(std::isfinite(rate) ? rate : 8000.0, 4000.0, 192000.0))
        , decimator(inputRate)
        , humCut{HighPass(250, 0.5412, decimator.outputRate()),
                 HighPass(250, 1.3066, decimator.outputRate())}
        , blanker(inputRate)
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

    void clearBoxcar()
    {
        std::fill(boxcar.begin(), boxcar.end(), std::complex<double>{});
        boxSum = {};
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
        // Wild samples are taken out before the decimator's filter smears them.
        const long long blankedBefore = blanker.blanked();
        x = blanker.process(x);
        if (blanker.blanked() != blankedBefore)
            lastBlanked = inputCount;
        float decimated = 0;
        if (!decimator.push(x, decimated))
            return;
        ++decimatedCount;
        // Mains hum lies below the band searched; what the boxcar's sidelobes would let
        // through of it is taken out first (fourth-order Butterworth at 250 Hz).
        decimated = static_cast<float>(humCut[1].process(humCut[0].process(decimated)));
        // A blanked stretch is missing, not silent: the spectra would take its silence for a
        // floor under which all the noise after it keys.
        const bool missing
            = lastBlanked >= 0
              && static_cast<double>(inputCount - lastBlanked) <= 2 * decimator.delaySamples() + 1;
        if (!missing && tracker.push(decimated)) {
            const bool retunedNow = tracker.takeRetuned();
            if (tracker.takeSwitched()) {
                // Nothing mixed at the old pitch may be taken for the new station's keying.
                // A tone is found a little after it starts, so the new pitch holds from the
                // delayed audio's present on.
                clearBoxcar();
                pitchPlan.clear();
                mixPitch = tracker.pitchHz();
                heldLevel = 0;
                switched = true;
            } else {
                // A pitch is measured at the middle of the spectrum's window: the delayed
                // audio is mixed with it when it gets there, a retuned one afresh.
                pitchPlan.push_back(
                    {decimatedCount - tracker.fftSize() / 2, tracker.pitchHz(), retunedNow});
            }
        }
        // The tone is found a little after it starts: the copy runs that much behind.
        std::swap(delayLine[delayPosition], decimated);
        delayPosition = delayPosition + 1 == delayLine.size() ? 0 : delayPosition + 1;
        const long long mixedIndex = decimatedCount - static_cast<long long>(delayLine.size());
        while (!pitchPlan.empty() && pitchPlan.front().at <= mixedIndex) {
            mixPitch = pitchPlan.front().pitch;
            if (pitchPlan.front().retuned)
                clearBoxcar();
            pitchPlan.pop_front();
        }
        // Mix the tone to zero and average over about one dot.
        phase += 2 * Pi * mixPitch / rate_;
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
    double MarkLevel(int reach = LevelWindowSteps) const
    {
        // The window is centred on the step being settled.
        const auto centre = static_cast<std::ptrdiff_t>(window.size()) - 1 - LevelWindowSteps;
        const auto first = std::max<std::ptrdiff_t>(0, centre - reach);
        const auto last = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(window.size()) - 1,
                                                   centre + reach);
        double peak = 0;
        for (auto i = first; i <= last; ++i)
            peak = std::max(peak, window[static_cast<std::size_t>(i)]);
        double sum = 0;
        int count = 0;
        for (auto i = first; i <= last; ++i) {
            const double e = window[static_cast<std::size_t>(i)];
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
        double level = heldLevel;
        // Fast fading (a tumbling satellite's flutter) takes marks far below the level held
        // over the last while, again and again: then the level is the marks' right here,
        // down to a floor well under the held one.
        const int reach
            = std::max(3, static_cast<int>(std::lround(1.5 * timing.unitS() / StepSeconds)));
        const double local = MarkLevel(reach);
        localHeld = std::max(local, localHeld * std::exp(-StepSeconds / timing.unitS()));
        if (p.usable && p.envelope >= 0.5 * local && local > 4 * p.noise) {
            const double deep = local < FadedBelow * heldLevel ? 1.0 : 0.0;
            fadeShare += FadeShareWeight * (deep - fadeShare);
        }
        if (fadeShare > FlutterShare)
            level = std::max(localHeld, FlutterFloor * heldLevel);
        double logOdds = -1;
        if (p.usable && !Steady(level)) {
            const double signal = std::max(0.25 * p.noise, level - p.noise);
            const double s2 = signal / p.noise;
            const double r2 = p.envelope / p.noise;
            logOdds = std::clamp((-s2 + LogBesselI0(2 * std::sqrt(r2 * s2))) * p.correlation, -30.0,
                                 30.0);
            snrDb = 10 * std::log10(std::max(1e-9, s2));
            if (!open && snrDb >= settings.squelchDb)
                open = true;
            else if (open && snrDb < settings.squelchDb - SquelchHysteresisDb)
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

    void apply(const DecoderSettings &changed)
    {
        settings = changed;
        if (!std::isfinite(settings.squelchDb))
            settings.squelchDb = SquelchOpenDb;
        tracker.lockPitch(settings.lockedPitchHz);
        timing.lockUnit(settings.lockedWpm > 0 ? 1.2 / settings.lockedWpm : 0.0);
        setBoxcarLength(timing.unitS());
    }

    /// The detection SNR with the noise taken in 2500 Hz instead of the boxcar's bandwidth.
    double snrIn2500Hz() const
    {
        if (snrDb <= -99)
            return snrDb;
        const double detectionBandwidthHz = rate_ / boxLength;
        return snrDb - 10 * std::log10(2500 / detectionBandwidthHz);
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
    DecoderSettings settings;
    Decimator decimator;
    std::array<HighPass, 2> humCut;
    Blanker blanker;
    long long lastBlanked = -1; ///< the input sample last blanked
    ToneTracker tracker;
    /// The pitch to mix the delayed audio with, from a decimated sample on.
    struct PlannedPitch
    {
        long long at = 0;
        double pitch = 0;
        bool retuned = false; ///< what was mixed before is at the old pitch
    };
    std::deque<PlannedPitch> pitchPlan;
    double mixPitch = 700;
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
    double localHeld = 0;
    double fadeShare = 0; ///< the share of recent marks deep in a fade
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
    lock.snr2500Db = m_state->snrIn2500Hz();
    return lock;
}

void MorseDecoder::setSettings(const DecoderSettings &settings)
{
    m_state->apply(settings);
}

DecoderSettings MorseDecoder::settings() const
{
    return m_state->settings;
}

} // namespace Kovtel

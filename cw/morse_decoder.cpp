#include "morse_decoder.h"

#include "blanker.h"
#include "boxcar_mixer.h"
#include "cw_constants.h"
#include "decimator.h"
#include "high_pass.h"
#include "impulse_limiter.h"
#include "segmenter.h"
#include "timing_decoder.h"
#include "tone_tracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <deque>
#include <limits>
#include <span>
#include <utility>

namespace Kovtel {

using namespace Cw;

static_assert(DecoderSettings{}.squelchDb == SquelchOpenDb);

namespace {

constexpr double EvidencePerBoxcar = 3.5; ///< independent looks per boxcar length
/// How long finding a tone, or seeing that the operator retuned, may take.
constexpr double AcquireDelayS = 1.0;
/// Where the operator retuned is known to this much either way.
constexpr double RetuneOverlapS = 0.15;
/// How far behind a sliding tone the pitch read from the smoothed spectra is.
constexpr double SlideLagS = 0.12;
/// How far either side of a sliding pitch it is mixed as well.
constexpr double SlideSpreadHz = 12;
/// A slide is fitted through the spectra's peaks this far either side of the audio mixed;
/// from this many peaks, straying from the line by this much at most, and only when it is
/// at least this fast (and no faster than Doppler can be).
constexpr double PeakFitS = 0.3;
constexpr double MinimumPeaks = 4;
constexpr double PeakScatterHz = 8;
constexpr double FitSlideHzPerS = 30;
constexpr double MostSlideHzPerS = 250;
/// How many standard errors a slide's rate must stand from none.
constexpr double SlideSureness = 4;
constexpr int LevelWindowSteps = 45; ///< steps either side that set the mark level
/// A tone is steady (a carrier, no keying) when it has not gone quiet for this many steps
/// before the one settled as well as those after: longer than the slowest dash.
constexpr int SteadyPastSteps = 150;
/// Longer than any gap inside a transmission: a word gap at 8 WPM, a Farnsworth one.
constexpr double QuietAfterS = 1.2;
/// The mark level remembered through a gap falls by half in about 0.3 s.
constexpr double LevelDecayS = 0.4;
/// Through the sender's own long word gaps (Farnsworth timing, a slow hand) it is held
/// longer, for at least this share of such a gap, or of the longest gap a transmission
/// holds while the sender's gaps are not yet learned: else it sinks into the noise
/// before the gap ends, and the noise keys a dot.
constexpr double WordGapHoldShare = 0.5;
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
        , mixer(decimator.outputRate(),
                static_cast<int>(std::ceil(SlowestDotS * decimator.outputRate())) + 1)
        , incoming(mixer)
        , slideMixers{mixer, mixer}
    {
        rate_ = decimator.outputRate();
        stepSamples = std::max(1, static_cast<int>(std::lround(StepSeconds * rate_)));
        delaySamples = static_cast<std::size_t>(std::lround(AcquireDelayS * rate_));
        delayed = ImpulseLimiter(rate_, delaySamples);
        retuneOverlap = std::lround(RetuneOverlapS * rate_);
        setBoxcarLength(timing.unitS());
    }

    void setBoxcarLength(double unitS)
    {
        const int length = std::max(4, static_cast<int>(std::lround(0.8 * unitS * rate_)));
        mixer.setLength(length);
        incoming.setLength(length);
        for (BoxcarMixer &side : slideMixers)
            side.setLength(length);
    }

    /// Through a slide the pitch read strays by some hertz from spectrum to spectrum: the
    /// audio is mixed a little above and below it too, and the strongest taken.
    void setSlideMixers(double pitchHz, double slideHzPerS)
    {
        const bool wasSliding = std::exchange(sliding, slideHzPerS != 0);
        for (std::size_t i = 0; i < slideMixers.size(); ++i) {
            BoxcarMixer &side = slideMixers[i];
            if (!wasSliding) {
                side.setLength(mixer.length());
                side.clear();
            }
            side.setPitch(pitchHz + (i == 0 ? -SlideSpreadHz : SlideSpreadHz), slideHzPerS);
        }
    }

    /// The copy runs behind the spectra: the pitch where the audio is mixed now is also
    /// known from the spectra after it. Where they show a slide, a line through the peaks
    /// read around now gives the pitch and its rate, with none of the lag of following.
    void followPeaks(long long now)
    {
        const auto reach = static_cast<long long>(PeakFitS * rate_);
        while (!peaks.empty() && peaks.front().at < now - reach)
            peaks.pop_front();
        // A line through the peaks on both sides of now, and one through each side alone:
        // where a slide followed stops, only the side away from the corner is straight. (Not
        // where one starts: before a slide is followed, a side alone is as likely noise.)
        std::array<LineFit, 3> lines; // both sides, before, after
        for (const PitchPeak &peak : peaks) {
            if (peak.at > now + reach)
                break;
            // Peaks from before a retune are of the old pitch, those after of the new.
            if ((peak.at >= peaksMovedAt) != (now >= peaksMovedAt))
                continue;
            const double x = static_cast<double>(peak.at - now) / rate_;
            lines[0].add(x, peak.hz);
            lines[x <= 0 ? 1 : 2].add(x, peak.hz);
        }
        const double spanNeeded = PeakFitS / 2;
        const LineFit *chosen = nullptr;
        // A slide only where the peaks show it beyond their own scatter: in weak audio a few
        // peaks that stray can lean a line as steeply.
        const bool slides = lines[0].n >= MinimumPeaks
                            && std::fabs(lines[0].slope()) >= FitSlideHzPerS
                            && std::fabs(lines[0].slope()) >= SlideSureness * lines[0].slopeError();
        if (slides && lines[0].good(MinimumPeaks, spanNeeded)) {
            chosen = &lines[0];
        } else if (fitting) {
            for (int side = 1; side <= 2; ++side) {
                const LineFit &line = lines[static_cast<std::size_t>(side)];
                if (line.good(MinimumPeaks, spanNeeded)
                    && (chosen == nullptr || line.scatter() < chosen->scatter()))
                    chosen = &line;
            }
        }
        if (chosen != nullptr) {
            mixer.setPitch(chosen->atZero(), chosen->slope());
            setSlideMixers(chosen->atZero(), chosen->slope());
        } else if (fitting) {
            mixer.setPitch(plannedPitch, plannedSlide);
            sliding = false;
        }
        fitting = chosen != nullptr;
    }

    /// A least-squares line through pitch peaks, x in seconds from now.
    struct LineFit
    {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
        double first = 1e9, last = -1e9;

        void add(double x, double y)
        {
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            syy += y * y;
            first = std::min(first, x);
            last = std::max(last, x);
        }
        double slope() const
        {
            const double varianceX = sxx - sx * sx / n;
            return n >= 2 && varianceX > 0 ? (sxy - sx * sy / n) / varianceX : 0.0;
        }
        double atZero() const { return (sy - slope() * sx) / n; }
        /// The standard error of the slope.
        double slopeError() const
        {
            const double varianceX = sxx - sx * sx / n;
            return n > 2 && varianceX > 0 ? std::sqrt(scatter() * n / (n - 2) / varianceX) : 1e9;
        }
        /// The mean squared distance of the peaks from the line.
        double scatter() const { return ((syy - sy * sy / n) - slope() * (sxy - sx * sy / n)) / n; }
        bool good(double fewest, double span) const
        {
            return n >= fewest && last - first >= span && std::fabs(slope()) <= MostSlideHzPerS
                   && scatter() < PeakScatterHz * PeakScatterHz;
        }
    };

    /// Nothing mixed at the old pitch may be taken for the new station's keying.
    void forgetMixed(double pitchHz)
    {
        mixer.clear();
        mixer.setPitch(pitchHz);
        plannedPitch = pitchHz;
        plannedSlide = 0;
        incomingUntil = -1;
        sliding = false;
        fitting = false;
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
                forgetMixed(tracker.pitchHz());
                pitchPlan.clear();
                peaks.clear();
                heldLevel = 0;
                switched = true;
            } else if (retunedNow) {
                // The station moved a while before the tracker was sure of it: from there on
                // the delayed audio is mixed at the new pitch.
                const long long moved
                    = decimatedCount - tracker.fftSize() / 2 - tracker.retuneAgeSamples();
                const long long at = moved - retuneOverlap;
                while (!pitchPlan.empty() && pitchPlan.back().at >= at)
                    pitchPlan.pop_back();
                // The peaks read since it moved were looked for at the old pitch.
                while (!peaks.empty() && peaks.back().at >= moved)
                    peaks.pop_back();
                peaksMovedAt = moved;
                pitchPlan.push_back({at, tracker.pitchHz(), 0.0, true});
            } else {
                // A pitch is measured at the middle of the spectrum's window: the delayed
                // audio is mixed with it when it gets there.
                // Through a slide the pitch read lags where the tone is by the smoothing
                // of the spectra, and it goes on moving until the next is read.
                const double slide = tracker.slideHzPerS();
                pitchPlan.push_back({decimatedCount - tracker.fftSize() / 2,
                                     tracker.pitchHz() + slide * SlideLagS, slide});
            }
            if (tracker.framePeakWeight() > 0)
                peaks.push_back({decimatedCount - tracker.fftSize() / 2, tracker.framePeakHz()});
        }
        mixDelayed(decimated, out);
    }

    /// The tone is found a little after it starts: the copy runs that much behind. Takes
    /// the newest decimated sample and mixes the one that much older.
    void mixDelayed(float decimated, std::vector<HeardSymbol> &out)
    {
        decimated = delayed.process(decimated);
        const long long mixedIndex = decimatedCount - static_cast<long long>(delaySamples);
        while (!pitchPlan.empty() && pitchPlan.front().at <= mixedIndex) {
            const PlannedPitch &planned = pitchPlan.front();
            if (planned.retuned) {
                // Where the station moved is known to a spectrum's hop or so, and a mark may
                // go on across it: around there the audio is mixed at both pitches, and the
                // stronger taken.
                incoming = mixer;
                incoming.clear();
                incoming.setPitch(planned.pitch);
                incomingUntil = mixedIndex + 2 * retuneOverlap;
            } else if (incomingUntil >= 0) {
                incoming.setPitch(planned.pitch, planned.slideHzPerS);
            } else {
                plannedPitch = planned.pitch;
                plannedSlide = planned.slideHzPerS;
                if (!fitting) {
                    mixer.setPitch(plannedPitch, plannedSlide);
                    sliding = false;
                }
            }
            pitchPlan.pop_front();
        }
        // Mix the tone to zero and average over about one dot.
        mixer.push(decimated);
        if (sliding) {
            for (BoxcarMixer &side : slideMixers)
                side.push(decimated);
        }
        if (incomingUntil >= 0) {
            incoming.push(decimated);
            if (mixedIndex >= incomingUntil) {
                std::swap(mixer, incoming);
                incomingUntil = -1;
            }
        }
        if (++sinceStep < stepSamples)
            return;
        sinceStep = 0;
        if (incomingUntil < 0)
            followPeaks(mixedIndex);
        step(out);
    }

    void step(std::vector<HeardSymbol> &out)
    {
        Pending now;
        const int boxLength = mixer.length();
        now.envelope = mixer.power();
        if (incomingUntil >= 0)
            now.envelope = std::max(now.envelope, incoming.power());
        if (sliding) {
            for (const BoxcarMixer &side : slideMixers)
                now.envelope = std::max(now.envelope, side.power());
        }
        now.noise = tracker.noiseBinPower() / (tracker.windowPower() * boxLength);
        // Centre of the boxcar, in seconds of input.
        now.time = ((static_cast<double>(decimatedCount - static_cast<long long>(delaySamples))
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
        if (static_cast<int>(window.size()) > SteadyPastSteps + LevelWindowSteps + 1)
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
        const auto centre = static_cast<std::ptrdiff_t>(window.size()) - 1 - ahead;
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
        // At the end of the input fewer steps follow the one settled.
        ahead = static_cast<std::ptrdiff_t>(pending.size()) - 1;
        const Pending p = pending.front();
        pending.pop_front();
        // Inside a long gap the window holds no mark: the level is remembered for a while.
        const double wordGapS
            = timing.gapsLearned() ? timing.wordGapUnits() * timing.unitS() : QuietAfterS;
        const double decayS = std::max(LevelDecayS, WordGapHoldShare * wordGapS);
        heldLevel = std::max(MarkLevel(), heldLevel * std::exp(-StepSeconds / decayS));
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
            // The level held through a gap fades slowly: after a transmission it stays over
            // the noise's own peaks for a second or two. Once nothing has keyed for longer
            // than any gap inside a transmission, what opens the squelch again must stand
            // over the noise right where it is.
            const double localSnrDb = 10 * std::log10(std::max(1e-9, (local - p.noise) / p.noise));
            const bool quiet = stepsSinceMark * StepSeconds > QuietAfterS;
            if (open && quiet && localSnrDb < settings.squelchDb)
                open = false;
            else if (!open && snrDb >= settings.squelchDb
                     && (!quiet || localSnrDb >= settings.squelchDb))
                open = true;
            else if (open && snrDb < settings.squelchDb - SquelchHysteresisDb)
                open = false;
        } else {
            open = false;
        }
        stepsSinceMark = open && logOdds > 0 ? 0 : stepsSinceMark + 1;
        const double unitSteps = timing.unitS() / StepSeconds;
        Decision decision;
        decision.restart = p.restart;
        decision.open = open;
        decision.time = p.time;
        Decision settled;
        segmenter.setGaps(timing.characterGapUnits(), timing.wordGapUnits());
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
        const double detectionBandwidthHz = rate_ / mixer.length();
        return snrDb - 10 * std::log10(2500 / detectionBandwidthHz);
    }

    void finish(std::vector<HeardSymbol> &out)
    {
        // What the delay still holds is heard too.
        for (std::size_t i = 0; i < delaySamples; ++i) {
            ++decimatedCount;
            mixDelayed(0.0f, out);
        }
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
        double slideHzPerS = 0;
        bool retuned = false; ///< what was mixed before is at the old pitch
    };
    std::deque<PlannedPitch> pitchPlan;
    Segmenter segmenter;
    TimingDecoder timing;
    double rate_ = 4000;
    int stepSamples = 20;
    std::size_t delaySamples = 1;
    /// The audio mixed, `delaySamples` behind the newest, its static crashes held down.
    ImpulseLimiter delayed{4000, 1};
    /// Mixes the delayed audio at the pitch followed. Around a retune a second one mixes it
    /// at the new pitch too, until `incomingUntil`; then it takes over.
    BoxcarMixer mixer;
    BoxcarMixer incoming;
    long long incomingUntil = -1;
    /// The pitch the tracker followed, for the audio being mixed.
    double plannedPitch = 700;
    double plannedSlide = 0;
    /// The station's peak in each spectrum that held it keyed, measured where `at` is.
    struct PitchPeak
    {
        long long at = 0;
        double hz = 0;
    };
    std::deque<PitchPeak> peaks;
    long long peaksMovedAt = std::numeric_limits<long long>::min(); ///< the last retune
    bool fitting = false; ///< the pitch mixed comes from the line through the peaks
    std::array<BoxcarMixer, 2> slideMixers; ///< below and above the pitch, while it slides
    bool sliding = false;
    long long retuneOverlap = 0; ///< decimated samples either side of a retune
    int sinceStep = 0;
    long long inputCount = 0;
    long long decimatedCount = 0;
    long long stepCount = 0;
    std::deque<Pending> pending;
    std::deque<double> window; ///< envelopes around the step being settled
    std::ptrdiff_t ahead = 0;  ///< steps of the window after the one being settled
    bool open = false;
    bool switched = false;
    double heldLevel = 0;
    double localHeld = 0;
    double fadeShare = 0; ///< the share of recent marks deep in a fade
    double snrDb = -99;
    long long stepsSinceMark = 0; ///< steps settled since one heard as a mark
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

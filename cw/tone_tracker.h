#pragma once

#include "fftw_planner.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace Kovtel::Cw {

/// Finds the keyed tone in an averaged spectrum and follows it; measures the noise density.
/// A tone that never goes quiet (a carrier, hum) is not taken for keying.
class ToneTracker
{
public:
    /// Audio at `rate` samples per second (about 4000 after the decimator).
    explicit ToneTracker(double rate);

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

    /// Stays at `hz` from now on: nothing is searched for and no other station is taken;
    /// 0 finds and follows the tone again, starting from where it is.
    void lockPitch(double hz);
    double lockedPitchHz() const { return m_lockedPitch; }

    bool hasTone() const { return m_hasTone; }
    /// The rate of a steady slide (Doppler) being followed, in Hz per second; 0 when the
    /// pitch wanders or stands.
    double slideHzPerS() const
    {
        return m_lockedPitch == 0 && std::fabs(m_slideHzPerS) > SteadySlideHzPerS
                       && std::fabs(m_slideHzPerS) > m_slideJitter
                   ? m_slideHzPerS
                   : 0.0;
    }
    double pitchHz() const { return m_pitch; }
    /// Two-sided noise density near the tone, as periodogram power per bin: the band's
    /// median, or where a receiver's narrow filter left the band far quieter than the tone's
    /// surroundings, those surroundings (40–110 Hz either side).
    double noiseBinPower() const;
    /// Sum of the squared window: a white noise of variance v reads v × windowPower per bin.
    double windowPower() const { return m_windowPower; }
    /// Samples per spectrum.
    int fftSize() const { return m_size; }
    /// True once when a tone is first found, and when it is replaced by another.
    bool takeSwitched()
    {
        const bool switched = m_switched;
        m_switched = false;
        return switched;
    }
    /// True once when the station followed went quiet and came back at another pitch, as
    /// when the operator retunes after the Doppler: the same station, its speed kept.
    bool takeRetuned()
    {
        const bool retuned = m_retuned;
        m_retuned = false;
        return retuned;
    }
    /// In the spectrum just taken alone, unsmoothed: the peak near the pitch followed, and
    /// whether the station keyed there (0 when it did not, else 1).
    double framePeakHz() const { return m_framePeakHz; }
    double framePeakWeight() const { return m_framePeakWeight; }
    /// For the retune just taken: how many samples before the middle of the last spectrum
    /// the station moved, from the spectra of the last second and a half (where its old
    /// pitch last keyed and its new one first did).
    int retuneAgeSamples() const { return m_retuneAge; }

private:
    /// A slower slide is the pitch's own wander: it is not carried on.
    static constexpr double SteadySlideHzPerS = 15;
    void analyse();
    double keyedPower(int k) const;
    bool clearlyKeyed(int k, double noise) const;
    int strongestKeyed(int from, int to, const std::vector<double> *by = nullptr) const;
    double interpolatedHz(int k) const;
    void follow();
    bool followRetune(int current, int reach, double noise);
    double shortPeakHz(int k) const;
    double noiseAround(int centre) const;
    double rawPeak(std::size_t age, int centre, int reach) const;
    int retuneAge(int from, int to, int reach, double gate) const;
    void readFramePeak();

    double m_rate;
    int m_size = 512;
    int m_hop = 128;
    double m_binHz = 8;
    int m_lowBin = 1;
    int m_highBin = 2;
    std::vector<float> m_window;
    double m_windowPower = 1;
    std::vector<float> m_samples; ///< the last m_size samples twice over
    std::size_t m_position = 0;
    int m_sinceFrame = 0;
    long long m_frames = 0;
    long long m_filled = 0;
    std::vector<double> m_average; ///< power per bin over about a second
    std::vector<double> m_short;   ///< over about a dot
    std::vector<double> m_floor;   ///< the least of m_short, slowly forgotten
    std::vector<double> m_hold;    ///< keyed power, held for a while
    std::vector<double> m_recent;  ///< m_short's peaks of the last fraction of a second
    /// The power of each bin in the last spectra, unsmoothed; a ring, newest at m_rawNewest.
    std::vector<std::vector<float>> m_raw;
    std::size_t m_rawNewest = 0;
    int m_retuneAge = 0;
    double m_framePeakHz = 0;
    double m_framePeakWeight = 0;
    double m_stationLevel = 0; ///< the followed station's m_short while keyed
    double m_slideHzPerS = 0;  ///< how fast the pitch slides (Doppler)
    double m_coastS = 0;       ///< how long it has slid without a mark to follow
    double m_slideJitter = 0;  ///< how far the moves stray from that rate
    double m_quietS = 0;       ///< how long the station followed has been quiet
    mutable std::vector<double> m_scratch;
    double m_noise = 0;
    bool m_hasTone = false;
    bool m_switched = false;
    bool m_retuned = false;
    double m_pitch = 700;
    double m_lockedPitch = 0; ///< 0 while the tone is followed
    RealFft m_fft;
};

} // namespace Kovtel::Cw

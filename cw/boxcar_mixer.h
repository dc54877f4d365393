#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace Kovtel::Cw {

/// Mixes audio at a pitch down to zero and sums the products of the last `length` samples:
/// the tone's complex amplitude over about one dot, a matched filter for a keyed element.
class BoxcarMixer
{
public:
    /// Audio at `rate`; lengths up to `capacity` samples.
    BoxcarMixer(double rate, int capacity);

    /// The pitch from the next sample on, sliding by `hzPerS` (Doppler) until told again.
    void setPitch(double hz, double hzPerS = 0)
    {
        m_pitch = hz;
        m_slidePerSample = hzPerS * m_phaseStep / TwoPi;
    }
    double pitchHz() const { return m_pitch; }

    /// Clamped to 1 to the capacity; the sum is taken afresh over the new length.
    void setLength(int length);
    int length() const { return m_length; }

    /// Forgets every sample: what was mixed at another pitch is no keying of this one.
    void clear();

    void push(float x)
    {
        m_pitch += m_slidePerSample;
        m_phase += m_phaseStep * m_pitch;
        if (m_phase > TwoPi)
            m_phase -= TwoPi;
        const std::complex<double> z(x * std::cos(m_phase), -x * std::sin(m_phase));
        const std::size_t size = m_ring.size();
        m_sum += z - m_ring[(m_position + size - static_cast<std::size_t>(m_length)) % size];
        m_ring[m_position] = z;
        m_position = m_position + 1 == size ? 0 : m_position + 1;
        // Adding and taking away for hours leaves rounding in the sum: now and then it is
        // summed again.
        if (++m_sinceExact > RefreshEvery)
            recompute();
    }

    /// The mean power of the tone over the length: a tone of amplitude a reads a²/4.
    double power() const { return std::norm(m_sum) / (static_cast<double>(m_length) * m_length); }

private:
    static constexpr double TwoPi = 6.283185307179586;
    static constexpr int RefreshEvery = 20000;
    void recompute();

    double m_phaseStep;
    double m_pitch = 700;
    double m_slidePerSample = 0;
    double m_phase = 0;
    std::vector<std::complex<double>> m_ring;
    std::size_t m_position = 0;
    int m_length = 1;
    int m_sinceExact = 0;
    std::complex<double> m_sum;
};

} // namespace Kovtel::Cw

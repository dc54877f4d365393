#pragma once

namespace Kovtel::Cw {

/// One second-order high-pass section (a biquad from the audio-EQ cookbook).
class HighPass
{
public:
    /// `q` of 0.7071 gives a Butterworth section, 3 dB down at `cornerHz`.
    HighPass(double cornerHz, double q, double rate);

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

} // namespace Kovtel::Cw

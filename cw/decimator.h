#pragma once

#include <cstddef>
#include <vector>

namespace Kovtel::Cw {

/// Integer decimation to about 4 kHz behind a windowed-sinc low-pass, flat to 1550 Hz.
class Decimator
{
public:
    /// Audio flat up to here comes through; what would fold into it is cut.
    static constexpr double PassbandEdgeHz = 1550;

    explicit Decimator(double inputRate);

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
    std::vector<float> m_history; ///< the last taps twice over, so one window is contiguous
    std::size_t m_position = 0;
    int m_phase = 0;
};

} // namespace Kovtel::Cw

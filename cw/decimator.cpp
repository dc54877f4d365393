/*
 * Picks the decimation factor and designs its anti-alias low-pass, a Blackman-windowed sinc cut at
 * half the output rate with unit gain at DC; push() then filters only every factor-th input.
 */
#include "decimator.h"

#include "cw_constants.h"

#include <algorithm>
#include <cmath>

namespace Kovtel::Cw {

Decimator::Decimator(double inputRate)
    : m_factor(std::max(1, static_cast<int>(std::floor(inputRate / 4000.0))))
    , m_outputRate(inputRate / m_factor)
{
    // Input below 8 kHz gets factor 1: no taps, and push passes each sample through.
    if (m_factor == 1)
        return;
    const double transition = std::max(300.0, m_outputRate - 2 * PassbandEdgeHz);
    // Or-ing with 1 makes the count odd, so the filter has a centre tap; at 48 kHz the factor is
    // 12, the transition 900 Hz and the taps 295.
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
    // Dividing by the sum gives unit gain at DC.
    for (float &tap : m_taps)
        tap = static_cast<float>(tap / sum);
    m_history.assign(2 * m_taps.size(), 0.0f);
}

} // namespace Kovtel::Cw

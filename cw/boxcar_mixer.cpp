/*
 * Builds the mixer's ring and keeps its running sum right: a new length or a periodic refresh sums
 * the newest samples afresh, and clearing zeroes both ring and sum.
 */
#include "boxcar_mixer.h"

#include <algorithm>

namespace Kovtel::Cw {

BoxcarMixer::BoxcarMixer(double rate, int capacity)
    : m_phaseStep(TwoPi / rate)
    , m_ring(static_cast<std::size_t>(std::max(1, capacity)) + 1)
{}

void BoxcarMixer::setLength(int length)
{
    // The ring holds one slot more than the capacity given (at least 1), so the top of this range
    // is that capacity.
    length = std::clamp(length, 1, static_cast<int>(m_ring.size()) - 1);
    if (length == m_length)
        return;
    m_length = length;
    recompute();
}

void BoxcarMixer::clear()
{
    std::fill(m_ring.begin(), m_ring.end(), std::complex<double>{});
    m_sum = {};
}

void BoxcarMixer::recompute()
{
    m_sinceExact = 0;
    m_sum = {};
    const std::size_t size = m_ring.size();
    // Walks back from the slot the next push writes, so i = 1 is the newest sample.
    for (int i = 1; i <= m_length; ++i)
        m_sum += m_ring[(m_position + size - static_cast<std::size_t>(i)) % size];
}

} // namespace Kovtel::Cw

#include "impulse_limiter.h"

#include <algorithm>
#include <cmath>

namespace Kovtel::Cw {

namespace {

/// The limit, in times the RMS of the audio's loud stretches: a tone's samples stand at
/// most 1.5 times its RMS, noise passes it once in 16,000 samples.
constexpr double LimitRms = 3.0;
constexpr double BlockS = 0.02;
constexpr double ReachS = 1.0;
/// The level is the power of this share of the blocks around, the loudest left out:
/// crashes take fewer, a keyed tone far more.
constexpr double LoudShare = 0.1;
/// Audio far quieter than this (-80 dBFS RMS) is never held down.
constexpr double QuietestPower = 1e-8;

} // namespace

ImpulseLimiter::ImpulseLimiter(double rate, std::size_t delaySamples)
    : m_blockSamples(std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(BlockS * rate))))
    , m_reachBlocks(
          std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(ReachS / BlockS))))
    , m_delay(std::max<std::size_t>(1, delaySamples), 0.0f)
{}

float ImpulseLimiter::process(float x)
{
    m_blockSum += static_cast<double>(x) * x;
    if (++m_inBlock == m_blockSamples)
        endBlock();
    ++m_seen;
    std::swap(m_delay[m_delayPosition], x);
    m_delayPosition = m_delayPosition + 1 == m_delay.size() ? 0 : m_delayPosition + 1;
    if (m_seen <= static_cast<long long>(m_delay.size()) || m_limit <= 0)
        return x; // what leaves before any audio came in is the delay's silence
    if (std::fabs(x) <= m_limit)
        return x;
    ++m_limited;
    return static_cast<float>(std::copysign(m_limit, static_cast<double>(x)));
}

void ImpulseLimiter::endBlock()
{
    m_blockPowers.push_back(m_blockSum / static_cast<double>(m_inBlock));
    m_blockSum = 0;
    m_inBlock = 0;
    ++m_blocks;
    // The samples leaving the delay are those a delay's length back: the blocks kept reach
    // a second before them and all the way to now, a delay's length after them.
    const std::size_t delayBlocks = m_delay.size() / m_blockSamples;
    while (m_blockPowers.size() > m_reachBlocks + delayBlocks + 1)
        m_blockPowers.pop_front();
    m_scratch.assign(m_blockPowers.begin(), m_blockPowers.end());
    const auto loud = static_cast<std::ptrdiff_t>(
        std::floor((1 - LoudShare) * static_cast<double>(m_scratch.size() - 1)));
    std::nth_element(m_scratch.begin(), m_scratch.begin() + loud, m_scratch.end());
    const double level = std::max(m_scratch[static_cast<std::size_t>(loud)], QuietestPower);
    m_limit = LimitRms * std::sqrt(level);
}

} // namespace Kovtel::Cw

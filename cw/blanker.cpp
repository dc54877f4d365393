#include "blanker.h"

#include <algorithm>
#include <cmath>

namespace Kovtel::Cw {

namespace {

constexpr double BlankAboveDb = 70; ///< over the mean power of what was passed
constexpr double RiseDbPerS = 40;   ///< the fastest the level passed may rise
constexpr double HangS = 0.01;      ///< blanking goes on this long after a wild sample
/// Wild samples for this long are the audio's new level, not a burst.
constexpr double NewLevelAfterS = 3.0;
/// The level is never taken below -70 dBFS, so a full-scale signal after digital silence
/// passes.
constexpr double QuietestPower = 1e-7;

} // namespace

Blanker::Blanker(double rate)
    : m_alpha(1.0 / (2.0 * rate))
    , m_maxGrowth(std::pow(10.0, RiseDbPerS / 10 / rate))
    , m_warmUp(static_cast<long long>(0.1 * rate))
    , m_hangSamples(static_cast<long long>(HangS * rate))
    , m_newLevelSamples(static_cast<long long>(NewLevelAfterS * rate))
{}

float Blanker::process(float x)
{
    const double power = static_cast<double>(x) * x;
    if (m_warmUp > 0) {
        --m_warmUp;
        m_level += 10 * m_alpha * (power - m_level);
        return x;
    }
    const double limit = std::max(m_level, QuietestPower) * std::pow(10.0, BlankAboveDb / 10);
    if (power > limit) {
        // A burst's samples lie anywhere below its peak: those between wild ones go too.
        m_hang = m_hangSamples;
        if (++m_blanking > m_newLevelSamples) {
            m_level = power;
            m_blanking = 0;
            return x;
        }
    } else if (m_hang > 0) {
        --m_hang;
        ++m_blanking;
    } else {
        m_blanking = 0;
        m_level = std::min(std::max(m_level, QuietestPower) * m_maxGrowth,
                           m_level + m_alpha * (power - m_level));
        return x;
    }
    ++m_blanked;
    return 0.0f;
}

} // namespace Kovtel::Cw

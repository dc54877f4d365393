#include "blanker.h"

#include <algorithm>
#include <cmath>

namespace Kovtel::Cw {

namespace {

constexpr double BlankAboveDb = 70; ///< over the mean power of what was passed
constexpr double RiseDbPerS = 40;
/// The level is never taken below -70 dBFS, so a full-scale signal after digital silence
/// passes.
constexpr double QuietestPower = 1e-7;

} // namespace

Blanker::Blanker(double rate)
    : m_alpha(1.0 / (2.0 * rate))
    , m_maxGrowth(std::pow(10.0, RiseDbPerS / 10 / rate))
    , m_warmUp(static_cast<long long>(0.1 * rate))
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
        ++m_blanked;
        m_level = std::min(m_level * m_maxGrowth, m_level + m_alpha * (limit - m_level));
        return 0.0f;
    }
    m_level = std::min(std::max(m_level, QuietestPower) * m_maxGrowth,
                       m_level + m_alpha * (power - m_level));
    return x;
}

} // namespace Kovtel::Cw

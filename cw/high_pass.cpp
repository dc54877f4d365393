/*
 * Turns a corner frequency, q and sample rate into the section's five coefficients, each divided
 * by a0 so that `process` never divides.
 */
#include "high_pass.h"

#include "cw_constants.h"

#include <cmath>

namespace Kovtel::Cw {

HighPass::HighPass(double cornerHz, double q, double rate)
{
    // The corner in radians per sample: 250 Hz at 8000 gives about 0.196.
    const double w = 2 * Pi * cornerHz / rate;
    const double alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    m_b0 = (1 + std::cos(w)) / 2 / a0;
    m_b1 = -(1 + std::cos(w)) / a0;
    m_b2 = m_b0;
    m_a1 = -2 * std::cos(w) / a0;
    m_a2 = (1 - alpha) / a0;
}

} // namespace Kovtel::Cw

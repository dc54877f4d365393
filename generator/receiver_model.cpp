#include "receiver_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace Kovtel::TestAudio {

namespace {

constexpr double Pi = std::numbers::pi;

/// One low-pass biquad section (the audio-EQ cookbook's), run on complex samples.
class LowPassSection
{
public:
    LowPassSection(double cornerHz, double q, double rate)
    {
        const double w = 2 * Pi * cornerHz / rate;
        const double alpha = std::sin(w) / (2 * q);
        const double a0 = 1 + alpha;
        m_b0 = (1 - std::cos(w)) / 2 / a0;
        m_b1 = (1 - std::cos(w)) / a0;
        m_b2 = m_b0;
        m_a1 = -2 * std::cos(w) / a0;
        m_a2 = (1 - alpha) / a0;
    }

    std::complex<double> process(std::complex<double> x)
    {
        const std::complex<double> y
            = m_b0 * x + m_b1 * m_x1 + m_b2 * m_x2 - m_a1 * m_y1 - m_a2 * m_y2;
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = y;
        return y;
    }

private:
    double m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
    std::complex<double> m_x1, m_x2, m_y1, m_y2;
};

} // namespace

void ApplyCwFilter(std::span<float> audio, double sampleRate, double centreHz, double widthHz)
{
    if (widthHz <= 0 || sampleRate <= 0)
        return;
    const double corner = std::min(widthHz / 2, 0.45 * sampleRate);
    // A sixth-order Butterworth: three sections with the poles' Q values.
    std::array<LowPassSection, 3> sections{LowPassSection(corner, 0.51764, sampleRate),
                                           LowPassSection(corner, 0.70711, sampleRate),
                                           LowPassSection(corner, 1.93185, sampleRate)};
    const double step = 2 * Pi * centreHz / sampleRate;
    double phase = 0;
    for (float &sample : audio) {
        const std::complex<double> turn(std::cos(phase), std::sin(phase));
        std::complex<double> z = static_cast<double>(sample) * std::conj(turn);
        for (LowPassSection &section : sections)
            z = section.process(z);
        // Both sidebands were kept at half their power each: the real part of twice the
        // mixed-up signal puts the passband back at its full level.
        sample = static_cast<float>(2 * (z * turn).real());
        phase += step;
        if (phase > 2 * Pi)
            phase -= 2 * Pi;
    }
}

void ApplyAgc(std::span<float> audio, double sampleRate, AgcSpeed speed)
{
    constexpr double Target = 0.3;
    const double maxGain = std::pow(10.0, 60.0 / 20);
    const double decayS = speed == AgcSpeed::Fast ? 0.1 : speed == AgcSpeed::Medium ? 0.5 : 2.0;
    const double hangS = speed == AgcSpeed::Fast ? 0.0 : 0.1;
    const double attack = 1 - std::exp(-1 / (0.002 * sampleRate));
    const double decay = std::exp(-1 / (decayS * sampleRate));
    const auto hangSamples = static_cast<long long>(hangS * sampleRate);
    // The receiver was running before the recording began: its AGC has settled on the
    // audio's first moments instead of starting from no signal at all.
    double peak = 0;
    for (std::size_t n = 0; n < audio.size() && n < static_cast<std::size_t>(0.05 * sampleRate);
         ++n)
        peak = std::max(peak, 0.5 * std::fabs(static_cast<double>(audio[n])));
    long long hang = 0;
    for (float &sample : audio) {
        const double level = std::fabs(static_cast<double>(sample));
        if (level > peak) {
            peak += attack * (level - peak);
            hang = hangSamples;
        } else if (hang > 0) {
            --hang;
        } else {
            peak *= decay;
        }
        const double gain = Target / std::max(peak, Target / maxGain);
        sample = static_cast<float>(std::clamp(sample * gain, -1.0, 1.0));
    }
}

} // namespace Kovtel::TestAudio

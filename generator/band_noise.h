#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace Kovtel::TestAudio {

/// White noise whose power in the 2500 Hz passband is a tone of `amplitude` below the SNR.
inline double NoiseRmsForSnr(double snrDb, double amplitude, double sampleRate)
{
    const double bandPower = amplitude * amplitude / 2 / std::pow(10.0, snrDb / 10);
    return std::sqrt(bandPower * (sampleRate / 2) / 2500.0);
}

/// White noise and 50 Hz mains hum made block by block, the same from the same seed with
/// every standard library, for recordings too long to hold in memory whole.
class NoiseSource
{
public:
    NoiseSource(double sampleRate, std::uint64_t seed)
        : m_state(seed)
        // One period of the hum at this rate, 50 Hz to within a rounding of the period.
        , m_hum(static_cast<std::size_t>(std::max(1.0, std::round(sampleRate / 50.0))))
    {}

    /// The noise's RMS from the next sample on.
    void setNoiseRms(double rms) { m_noiseRms = rms; }

    /// The hum's RMS from the next sample on (0 for none): 50 Hz and eight harmonics
    /// falling as 1/k, the shape of a transformer's hum.
    void setHumRms(double rms)
    {
        constexpr int Harmonics = 8;
        double weights = 0;
        for (int k = 1; k <= Harmonics; ++k)
            weights += 1.0 / (k * k);
        const double fundamental = rms * std::sqrt(2.0 / weights);
        const auto period = static_cast<double>(m_hum.size());
        for (std::size_t n = 0; n < m_hum.size(); ++n) {
            double hum = 0;
            for (int k = 1; k <= Harmonics; ++k)
                hum += fundamental / k
                       * std::sin(2 * std::numbers::pi * k * static_cast<double>(n) / period
                                  + 0.7 * k);
            m_hum[n] = static_cast<float>(hum);
        }
    }

    /// Overwrites `block` with the next samples.
    void fill(std::span<float> block)
    {
        for (float &sample : block) {
            sample = static_cast<float>(m_noiseRms * gaussian()) + m_hum[m_humIndex];
            if (++m_humIndex == m_hum.size())
                m_humIndex = 0;
        }
    }

private:
    /// splitmix64: uniform in (0, 1).
    double uniform()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
    }

    /// Standard normal, Box–Muller, two at a time.
    double gaussian()
    {
        if (m_hasSpare) {
            m_hasSpare = false;
            return m_spare;
        }
        const double radius = std::sqrt(-2.0 * std::log(uniform()));
        const double angle = 2 * std::numbers::pi * uniform();
        m_spare = radius * std::sin(angle);
        m_hasSpare = true;
        return radius * std::cos(angle);
    }

    std::uint64_t m_state;
    double m_noiseRms = 0;
    double m_spare = 0;
    bool m_hasSpare = false;
    std::vector<float> m_hum;
    std::size_t m_humIndex = 0;
};

} // namespace Kovtel::TestAudio

#pragma once

namespace Kovtel::Cw {

/// Silences samples far louder than anything the audio has carried lately: a glitching sound
/// card or a bad conversion can hand over samples of ±1e6, and a second of them would
/// otherwise fill every average downstream for a minute. The level it compares with may
/// rise only 40 dB a second, so such a burst never teaches it that it is normal, while a
/// signal 60 dB over the noise is passed.
class Blanker
{
public:
    explicit Blanker(double rate);

    /// The sample, or 0 when it is blanked.
    float process(float x);

    /// How many samples were blanked so far.
    long long blanked() const { return m_blanked; }

private:
    double m_level = 0;     ///< mean power of the samples passed
    double m_alpha = 0;     ///< its averaging weight, about 2 s
    double m_maxGrowth = 1; ///< per sample
    long long m_warmUp = 0; ///< samples passed unchecked at the start
    long long m_blanked = 0;
};

} // namespace Kovtel::Cw

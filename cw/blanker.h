#pragma once

namespace Kovtel::Cw {

/// Silences samples far louder than anything the audio has carried lately: a glitching sound
/// card or a bad conversion can hand over samples of ±1e6, and a second of them would
/// otherwise fill every average downstream for a minute. Samples 70 dB over the mean power
/// of what was passed are taken out, with the 10 ms after each (a burst's samples lie
/// anywhere below its peak); a burst teaches it nothing, and only three seconds of such
/// samples make them the audio's new level. A signal 60 dB over the noise is passed.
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
    long long m_hangSamples = 0;
    long long m_newLevelSamples = 0;
    long long m_hang = 0;     ///< samples still blanked after the last wild one
    long long m_blanking = 0; ///< samples blanked in a row
    long long m_blanked = 0;
};

} // namespace Kovtel::Cw

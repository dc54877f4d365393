#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace Kovtel::Cw {

/// Holds each sample within a few times the audio's usual level: a static crash, tens of
/// times louder than the tone for some milliseconds, is cut down to a short burst of noise
/// instead of filling the tone's boxcar with a false mark, or its level with a false
/// strength. A keyed tone is left as it is.
///
/// The usual level is read around each sample, a second either way, as the power of its
/// loud stretches: the tenth loudest of every 20 ms there. A tone keys far more of them than
/// the crashes take, so its marks set the level, even the first after silence; the copy
/// already runs a second behind the audio, which is the look ahead.
class ImpulseLimiter
{
public:
    /// Audio at `rate`; `process` hands back each sample `delaySamples` later.
    ImpulseLimiter(double rate, std::size_t delaySamples);

    /// Takes the newest sample and gives the one `delaySamples` older, limited.
    float process(float x);

    /// How many samples were held down so far.
    long long limited() const { return m_limited; }

private:
    void endBlock();

    std::size_t m_blockSamples = 80;
    std::size_t m_reachBlocks = 50; ///< blocks either side of the sample limited
    std::vector<float> m_delay;
    std::size_t m_delayPosition = 0;
    long long m_seen = 0;
    double m_blockSum = 0;
    std::size_t m_inBlock = 0;
    long long m_blocks = 0;           ///< blocks ended so far
    std::deque<double> m_blockPowers; ///< the mean power of each block, newest last
    std::vector<double> m_scratch;
    double m_limit = 0; ///< for the samples now leaving the delay
    long long m_limited = 0;
};

} // namespace Kovtel::Cw

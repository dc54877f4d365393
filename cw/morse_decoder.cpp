// Placeholder until the decoder lands.
#include "morse_decoder.h"

namespace Kovtel {

struct MorseDecoder::State
{
    double sampleRate = 8000;
};

MorseDecoder::MorseDecoder(double sampleRate)
    : m_state(std::make_unique<State>())
{
    m_state->sampleRate = sampleRate;
}
MorseDecoder::~MorseDecoder() = default;
MorseDecoder::MorseDecoder(MorseDecoder &&) noexcept = default;
MorseDecoder &MorseDecoder::operator=(MorseDecoder &&) noexcept = default;
void MorseDecoder::feed(std::span<const float>, std::vector<HeardSymbol> &) {}
void MorseDecoder::finish(std::vector<HeardSymbol> &) {}
DecoderLock MorseDecoder::lock() const
{
    return {};
}

} // namespace Kovtel

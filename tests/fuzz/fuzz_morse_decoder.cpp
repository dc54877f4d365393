// The Morse decoder's sample path on audio the input describes: raw floats (NaN and
// infinities included), silence, full-scale square waves and blocks of size 0 and 1, at a
// rate from 8000 to 48000 chosen by the input.

#include "fuzz_input.h"
#include "morse_decoder.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Kovtel;

namespace {

/// At most this much audio per input, so a run stays quick.
constexpr double MostSeconds = 12;

bool isUpperAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

struct Checker
{
    double rate;
    std::size_t fed = 0;
    double lastTime = 0;

    void check(const std::vector<HeardSymbol> &symbols)
    {
        const double fedSeconds = double(fed) / rate;
        for (const HeardSymbol &symbol : symbols) {
            if (!std::isfinite(symbol.time) || symbol.time < 0 || symbol.time > fedSeconds + 1e-6)
                Fuzz::fail("symbol time " + std::to_string(symbol.time) + " with "
                           + std::to_string(fedSeconds) + " s fed");
            if (symbol.time < lastTime - 1e-6)
                Fuzz::fail("symbols out of time order");
            lastTime = symbol.time;
            // A character's confidence is 0 to 1; a word space's sureness runs to 2.
            const float most = symbol.kind == HeardSymbol::Kind::WordSpace ? 2.0f : 1.0f;
            if (!(symbol.confidence >= 0 && symbol.confidence <= most))
                Fuzz::fail("confidence " + std::to_string(symbol.confidence));
            if (symbol.kind == HeardSymbol::Kind::Character
                && (symbol.text.size() != 1 || !isUpperAlnum(symbol.text[0])))
                Fuzz::fail("character \"" + symbol.text + "\"");
            if (symbol.kind != HeardSymbol::Kind::Character && !symbol.text.empty())
                Fuzz::fail("a space with a text");
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const double rate = 8000 + double((data[0] | (data[1] << 8)) % 40001);
    MorseDecoder decoder(rate);
    Checker checker{rate};
    const std::size_t most = std::size_t(rate * MostSeconds);

    std::vector<float> block;
    std::vector<HeardSymbol> symbols;
    std::size_t at = 2;
    while (at < size && checker.fed < most) {
        const std::uint8_t command = data[at++];
        const std::uint8_t argument = at < size ? data[at++] : 0;
        block.clear();
        switch (command % 5) {
        case 0: { // raw floats, as many as the argument says and the input holds
            for (std::size_t k = 0; k < argument && at + 4 <= size; ++k, at += 4) {
                float value;
                std::memcpy(&value, data + at, 4);
                block.push_back(value);
            }
            break;
        }
        case 1: // silence
            block.assign(std::size_t(argument) * 64, 0.0f);
            break;
        case 2: { // a full-scale square wave keyed for a while, 200 to 2750 Hz
            const double hz = 200 + argument * 10.0;
            const std::size_t length = std::size_t(rate * (0.02 + (command >> 3) * 0.02));
            for (std::size_t k = 0; k < length; ++k)
                block.push_back(std::fmod(k * hz / rate, 1.0) < 0.5 ? 1.0f : -1.0f);
            break;
        }
        case 3: // nothing
            break;
        default: // one sample
            block.push_back(float(argument) / 128.0f - 1.0f);
            break;
        }
        checker.fed += block.size();
        symbols.clear();
        decoder.feed(block, symbols);
        checker.check(symbols);
    }
    symbols.clear();
    decoder.finish(symbols);
    checker.check(symbols);
    const DecoderLock lock = decoder.lock();
    if (!std::isfinite(lock.pitchHz) || !std::isfinite(lock.wpm) || std::isnan(lock.snrDb))
        Fuzz::fail("the lock holds a NaN or an infinity");
    return 0;
}

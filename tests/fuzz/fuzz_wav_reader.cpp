// The WAV reader on arbitrary bytes: it refuses with a reason or reads samples, in blocks
// of sizes the input chooses, never more than the bytes can hold.

#include "fuzz_input.h"
#include "wav_reader.h"

#include <sstream>
#include <string>
#include <vector>

using namespace Kovtel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the block size; the rest is the stream.
    const std::size_t block = 1 + std::size_t(data[0]) * 37 % 5000;
    std::istringstream in(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    WavReader reader;
    if (!reader.open(in)) {
        if (reader.error().empty())
            Fuzz::fail("refused without a reason");
        return 0;
    }
    if (!(reader.sampleRate() >= 1 && reader.sampleRate() <= 384000))
        Fuzz::fail("rate " + std::to_string(reader.sampleRate()) + " accepted");

    std::vector<float> samples{1.0f};
    reader.read(samples, 0);
    if (!samples.empty())
        Fuzz::fail("samples when none were asked for");

    std::size_t total = 0;
    while (reader.read(samples, block)) {
        if (samples.size() > block)
            Fuzz::fail("more samples than asked for");
        if (samples.empty())
            Fuzz::fail("a read that gives nothing and goes on");
        total += samples.size();
        if (total > size)
            Fuzz::fail("more samples than bytes");
    }
    if (!samples.empty())
        Fuzz::fail("samples left after the end");
    return 0;
}

// The recordings' reader on arbitrary bytes held in memory: it refuses with a reason or
// reads samples, in blocks of sizes the input chooses. The corpus starts it on WAV; the
// compressed formats can give far more samples than they have bytes, so no bound is put
// on the total beyond what a recording of the input's size could hold.

#include "audio_file_reader.h"
#include "fuzz_input.h"

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace Kovtel;

namespace {

/// Past this the rest of a recording is not read: it would only cost time.
constexpr std::size_t MostSamples = 4'000'000;

/// Bytes that can be read once and never sought, as standard input is given.
class OneWayBuffer : public std::streambuf
{
public:
    explicit OneWayBuffer(std::string bytes)
        : m_bytes(std::move(bytes))
    {
        setg(m_bytes.data(), m_bytes.data(), m_bytes.data() + m_bytes.size());
    }

private:
    std::string m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the block size and whether the stream can seek; the rest is
    // the stream.
    const std::size_t block = 1 + std::size_t(data[0] >> 1) * 37 % 5000;
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    std::istringstream seekable(bytes);
    OneWayBuffer oneWayBuffer(bytes);
    std::istream oneWay(&oneWayBuffer);
    AudioFileReader reader;
    if (!reader.open((data[0] & 1) != 0 ? oneWay : static_cast<std::istream &>(seekable))) {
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
        if (total > MostSamples)
            return 0; // a few bytes of FLAC can say a minute of silence
    }
    if (!samples.empty())
        Fuzz::fail("samples left after the end");
    return 0;
}

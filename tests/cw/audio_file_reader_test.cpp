// The recordings' reader: WAV written byte by byte, then recordings of the beacon written by
// Debian's own encoders, read back and copied by the Morse decoder.
#include "audio_file_reader.h"
#include "beacon_audio.h"
#include "beacon_parser.h"
#include "morse_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace Kovtel;

namespace {

/// Bytes that can be read once and never sought, as standard input comes from a pipe.
class OneWayBuffer : public std::streambuf
{
public:
    // Serves the bytes from one get area that is set once and never refilled, and streambuf's
    // default seek members, not overridden here, report failure, so a reader sees a stream that
    // ends at the last byte and cannot be rewound.
    explicit OneWayBuffer(std::string bytes)
        : m_bytes(std::move(bytes))
    {
        // The get area points into m_bytes, the member, not the moved-from argument, so the
        // pointers stay valid for the buffer's life.
        setg(m_bytes.data(), m_bytes.data(), m_bytes.data() + m_bytes.size());
    }

private:
    std::string m_bytes;
};

// Writes the low `bytes` bytes of value, least significant first, as RIFF stores integers; higher
// bytes are dropped, so le(0x12345, 2) gives 45 23.
std::string le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Copies the float's IEEE-754 bit pattern and writes it low byte first, so 0.5f (0x3F000000)
// becomes 00 00 00 3F, the layout of a WAV float sample.
std::string f32(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return le(bits, 4);
}

// The same for a double: 8 bytes, least significant first.
std::string f64(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return le(bits, 8);
}

/// A chunk: its id, its size and its body, padded to an even length.
std::string chunk(const std::string &id, const std::string &body, std::uint32_t size)
{
    // The pad byte follows the body but is not counted in size, as RIFF aligns chunks to even
    // offsets; e.g. chunk("LIST", "abc") is 4 + 4 + 3 + 1 = 12 bytes with a size of 3.
    return id + le(size, 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string chunk(const std::string &id, const std::string &body)
{
    // The usual chunk: its size is the body's length, pad excluded.
    return chunk(id, body, std::uint32_t(body.size()));
}

// Builds the 16-byte fmt body: tag, channels, rate, byte rate, block align and bits per sample,
// each little-endian.
std::string format(int tag, int channels, std::uint32_t rate, int bits)
{
    // Bytes per frame, by integer division: mono 16-bit gives 2, stereo 24-bit gives 6 and 4-bit
    // mono gives 0. The byte rate is rate times this, e.g. 8000 × 2 = 16000.
    const int block = channels * bits / 8;
    return le(std::uint64_t(tag), 2) + le(std::uint64_t(channels), 2) + le(rate, 4)
           + le(rate * std::uint32_t(block), 4) + le(std::uint64_t(block), 2)
           + le(std::uint64_t(bits), 2);
}

/// WAVE_FORMAT_EXTENSIBLE around a format tag, with the standard subtype GUID (or another).
std::string extensible(int subtag, int channels, std::uint32_t rate, int bits,
                       bool standardGuid = true)
{
    // The 14 bytes that follow the 2-byte subtag in the 16-byte subformat field; the other form
    // fills them with 0x11, so only the GUID differs.
    const std::string guidTail
        = standardGuid ? std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14)
                       : std::string(14, '\x11');
    // A 40-byte body: the plain 16 bytes under tag 0xFFFE, an extension size of 22, the valid bits
    // (equal to bits), a channel mask of 3, then the subtag and the GUID tail.
    return format(0xFFFE, channels, rate, bits) + le(22, 2) + le(std::uint64_t(bits), 2) + le(3, 4)
           + le(std::uint64_t(subtag), 2) + guidTail;
}

std::string wav(const std::string &chunks)
{
    // The RIFF size counts the "WAVE" tag and the chunks but not the 8-byte RIFF header, so
    // wav("") is 12 bytes with a size of 4.
    return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

std::string fmtAndData(const std::string &fmt, const std::string &data)
{
    // The fmt chunk first, then data; DataBeforeFormat among the refused cases tries the reverse.
    return wav(chunk("fmt ", fmt) + chunk("data", data));
}

// Each value is narrowed to 16 bits and written as two's complement, low byte first: -16384
// becomes C000, written 00 C0; values outside the 16-bit range wrap.
std::string s16(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out += le(std::uint64_t(std::uint16_t(std::int16_t(v))), 2);
    return out;
}

// One well-formed stream and what reading it must give: its sample rate and its samples mixed to
// one channel.
struct DecodeCase
{
    const char *name;
    std::string file;
    double rate;
    std::vector<float> samples;
};

std::vector<DecodeCase> decodeCases()
{
    // The quarters scaled by 32768: 16384 reads back as 0.5 and -32768 as -1.
    const std::string pcm16 = s16({0, 16384, -16384, -32768});
    // Each value is a power-of-two fraction, exact in every sample format below, so each should
    // read back within the 1e-6 tolerance.
    const std::vector<float> quarters{0.0f, 0.5f, -0.5f, -1.0f};
    std::string float32, float64, pcm24, pcm32;
    for (const float v : quarters) {
        float32 += f32(v);
        float64 += f64(v);
        // 24-bit samples scaled by 2^23 and kept to three bytes: -0.5 gives -4194304, masked to
        // C00000.
        pcm24 += le(std::uint64_t(std::int64_t(v * 8388608.0f)) & 0xFFFFFF, 3);
        // 32-bit samples scaled by 2^31 in double: -1.0 gives -2147483648, masked to 80000000, and
        // 0.5 gives 40000000.
        pcm32 += le(std::uint64_t(std::int64_t(double(v) * 2147483648.0)) & 0xFFFFFFFF, 4);
    }
    // One odd-sized chunk, placed before, between and after the known chunks, so each skip must
    // step over its pad byte.
    const std::string list = chunk("LIST", "abc"); // odd size, padded
    // Pcm8 is unsigned around 0x80: 80, C0, 40 and 00 read as 0, 0.5, -0.5 and -1. Stereo frames
    // average their channels: (16384 - 16384)/2 gives 0 and (-32768 - 32768)/2 gives -1. A frame
    // of 1000 channels, each C0, is one sample of 0.5. A data size of FFFFFFFF, or of 1000 over 8
    // bytes, reads the 8 bytes there; three 16-bit samples in stereo are a frame and a half, and
    // only the whole frame is kept.
    return {
        {"Pcm8", fmtAndData(format(1, 1, 8000, 8), std::string("\x80\xC0\x40\x00", 4)), 8000,
         quarters},
        {"Pcm16", fmtAndData(format(1, 1, 11025, 16), pcm16), 11025, quarters},
        {"Pcm24", fmtAndData(format(1, 1, 48000, 24), pcm24), 48000, quarters},
        {"Pcm32", fmtAndData(format(1, 1, 44100, 32), pcm32), 44100, quarters},
        {"Float32", fmtAndData(format(3, 1, 8000, 32), float32), 8000, quarters},
        {"Float64", fmtAndData(format(3, 1, 8000, 64), float64), 8000, quarters},
        {"Float32WithExtensionSize", fmtAndData(format(3, 1, 8000, 32) + le(0, 2), float32), 8000,
         quarters},
        {"StereoIsMixed",
         fmtAndData(format(1, 2, 8000, 16), s16({16384, -16384, 16384, 16384, -32768, -32768})),
         8000,
         {0.0f, 0.5f, -1.0f}},
        {"ThreeChannelsFloat",
         fmtAndData(format(3, 3, 8000, 32), f32(0.3f) + f32(0.3f) + f32(0.3f)),
         8000,
         {0.3f}},
        {"ManyChannels",
         fmtAndData(format(1, 1000, 8000, 8), std::string(1000, '\xC0')),
         8000,
         {0.5f}},
        {"Extensible24Stereo",
         fmtAndData(extensible(1, 2, 16000, 24), le(0x400000, 3) + le(0x400000, 3)),
         16000,
         {0.5f}},
        {"ExtensibleFloat", fmtAndData(extensible(3, 1, 22050, 32), float32), 22050, quarters},
        {"OddChunksAreSkipped",
         wav(list + chunk("fmt ", format(1, 1, 8000, 16)) + list + chunk("data", pcm16) + list),
         8000, quarters},
        {"DataToTheEndOfAStream",
         wav(chunk("fmt ", format(1, 1, 8000, 16))) + "data" + le(0xFFFFFFFF, 4) + pcm16, 8000,
         quarters},
        {"DataLongerThanTheStream",
         wav(chunk("fmt ", format(1, 1, 8000, 16))) + "data" + le(1000, 4) + pcm16, 8000, quarters},
        {"AFrameCutShortIsDropped",
         wav(chunk("fmt ", format(1, 2, 8000, 16))) + "data" + le(1000, 4) + s16({16384, 16384, 1}),
         8000,
         {0.5f}},
        {"EmptyData", fmtAndData(format(1, 1, 8000, 16), ""), 8000, {}},
        {"LowestRate", fmtAndData(format(1, 1, 1, 16), pcm16), 1, quarters},
        {"HighestRate", fmtAndData(format(1, 1, 384000, 16), pcm16), 384000, quarters},
    };
}

// gtest calls this to name a parameter in its messages, so a failure shows the case's name, not
// its bytes.
void PrintTo(const DecodeCase &c, std::ostream *out)
{
    *out << c.name;
}

// Parameterised over decodeCases; the fixture adds nothing of its own.
class WavDecodeTest : public testing::TestWithParam<DecodeCase>
{
};

/// Every sample of the stream, read `block` frames at a time.
std::vector<float> readAll(AudioFileReader &reader, std::size_t block)
{
    // piece is reused, so each read must replace its contents, not append to them.
    std::vector<float> all, piece;
    // Each read that returns true must bring between 1 and block samples; false ends the loop.
    while (reader.read(piece, block)) {
        EXPECT_LE(piece.size(), block);
        EXPECT_FALSE(piece.empty());
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

TEST_P(WavDecodeTest, ReadsMonoFloatsInAnyBlockSize)
{
    const DecodeCase &c = GetParam();
    // Every case is read from a seekable istringstream and from a OneWayBuffer that cannot seek,
    // in blocks of 1, of 3 and of 4096, more than any case holds.
    for (const bool seekable : {true, false})
        for (const std::size_t block : {std::size_t(1), std::size_t(3), std::size_t(4096)}) {
            SCOPED_TRACE(std::string(seekable ? "file" : "pipe") + ", block "
                         + std::to_string(block));
            std::istringstream file(c.file);
            OneWayBuffer pipeBuffer(c.file);
            std::istream pipe(&pipeBuffer);
            AudioFileReader reader;
            // The reader is given only an istream, so it has to find out for itself whether the
            // stream can seek.
            ASSERT_TRUE(reader.open(seekable ? static_cast<std::istream &>(file) : pipe))
                << reader.error();
            EXPECT_EQ(reader.sampleRate(), c.rate);
            const std::vector<float> samples = readAll(reader, block);
            ASSERT_EQ(samples.size(), c.samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i)
                EXPECT_NEAR(samples[i], c.samples[i], 1e-6) << "sample " << i;
            // Reaching the end is not an error: error() stays empty after read returns false.
            EXPECT_TRUE(reader.error().empty()) << reader.error();
        }
}

// The lambda names each instance after its case, so case names must be letters and digits only, as
// gtest requires.
INSTANTIATE_TEST_SUITE_P(Encodings, WavDecodeTest, testing::ValuesIn(decodeCases()),
                         [](const auto &info) { return std::string(info.param.name); });

/// A recorder's WAV on a pipe: the data's size unknown (0xFFFFFFFF), its samples counting
/// up, made as they are read, for as long as asked.
class RecorderPipe : public std::streambuf
{
public:
    // The header is served first from m_header; underflow is called only after its last byte is
    // taken, and from then on makes samples.
    RecorderPipe(std::string header, std::uint64_t samples)
        : m_header(std::move(header))
        , m_samplesLeft(samples)
    {
        setg(m_header.data(), m_header.data(), m_header.data() + m_header.size());
    }

protected:
    // Each call refills m_block with up to 4096 16-bit samples, low byte first, continuing the
    // count where the last call stopped; with 10000 samples asked it gives 4096, 4096 and 1808,
    // then end of file.
    int_type underflow() override
    {
        if (m_samplesLeft == 0)
            return traits_type::eof();
        const std::size_t count = std::min<std::uint64_t>(m_samplesLeft, m_block.size() / 2);
        for (std::size_t i = 0; i < count; ++i, ++m_next) {
            m_block[2 * i] = char(m_next & 0xFF);
            m_block[2 * i + 1] = char((m_next >> 8) & 0xFF);
        }
        m_samplesLeft -= count;
        setg(m_block.data(), m_block.data(), m_block.data() + 2 * count);
        // underflow must return the first new byte without consuming it, so gptr stays at the
        // block's start.
        return traits_type::to_int_type(m_block[0]);
    }

private:
    std::string m_header;
    std::uint64_t m_samplesLeft;
    // Wraps from 65535 to 0, so sample n holds n mod 65536, read back as a signed 16-bit value.
    std::uint16_t m_next = 0;
    // 8192 bytes hold 4096 two-byte samples per refill.
    std::array<char, 8192> m_block{};
};

TEST(RecorderPipe, IsReadAsItComesNotHeld)
{
    // 64 MiB of samples through a reader that holds at most 1 MiB.
    RecorderPipe pipeBuffer(wav(chunk("fmt ", format(1, 1, 48000, 16))) + "data"
                                + le(0xFFFFFFFF, 4),
                            std::uint64_t(32) << 20);
    std::istream pipe(&pipeBuffer);
    AudioFileReader reader;
    // The second argument caps the bytes held in memory at 1 MiB, and open must still succeed
    // though the stream is 64 times that: the samples are to be read as they arrive, not held
    // first.
    ASSERT_TRUE(reader.open(pipe, std::size_t(1) << 20)) << reader.error();
    EXPECT_EQ(reader.sampleRate(), 48000);
    std::vector<float> samples;
    std::uint64_t count = 0;
    while (reader.read(samples, 65536)) {
        for (std::size_t i = 0; i < samples.size(); i += 997) {
            // The expected value at index count + i is its low 16 bits as int16: index 40000 gives
            // -25536, read as -25536/32768.
            const auto expected = std::int16_t(std::uint16_t((count + i) & 0xFFFF));
            // ASSERT stops at the first mismatch instead of reporting one per sample; exact
            // equality holds since an int16 over 32768 is exact in float.
            ASSERT_EQ(samples[i], float(expected) / 32768.0f) << "sample " << count + i;
        }
        count += samples.size();
    }
    EXPECT_TRUE(reader.error().empty()) << reader.error();
    // The total must be all 32 Mi samples, so nothing was lost or cut at the memory cap.
    EXPECT_EQ(count, std::uint64_t(32) << 20);
}

// A stream that open must refuse, and how its error message starts.
struct RefusedCase
{
    const char *name;
    std::string file;
    std::string error; ///< how the error begins
};

std::vector<RefusedCase> refusedCases()
{
    // A valid 4-byte data chunk, appended to cases whose fault lies elsewhere.
    const std::string data = chunk("data", s16({1, 2}));
    // libsndfile's words, as the user reads them after the file's name.
    const std::string unrecognised = "Format not recognised";
    const std::string noData = "Error in WAV file. No 'data' chunk marker";
    const std::string shortFormat = "Error in WAV/W64/RF64 file. Short 'fmt ' chunk";
    const std::string malformedFormat = "Error in WAV/W64/RF64 file. Malformed 'fmt ' chunk";
    // A chunk that claims more than the file holds is refused before libsndfile walks it,
    // which on such a file took minutes.
    const std::string pastTheEnd = "damaged WAV file: its ";
    const std::string unimplemented = "File contains data in an unimplemented format";
    // CutInTheRiffHeader holds 6 bytes; CutInAChunkHeader claims 56 bytes but ends 2 bytes into a
    // chunk's size; CutInTheFormat's fmt claims 16 bytes and holds 2; the huge chunks claim about
    // 4 GiB. ShortFormat keeps 14 of the 16 fmt bytes. The ADPCM tag comes with no extension and a
    // block of 0. ExtensibleWithoutSubformat carries tag FFFE with only the plain 16-byte body.
    // 384001 is one above the highest rate the decode cases accept.
    return {
        {"Empty", "", "the recording is empty"},
        {"Text", "KOVTEL 135 123 100 50 30 45 125", unrecognised},
        {"OtherRiff", "RIFF" + le(4, 4) + "AVI " + chunk("data", "xx"), unrecognised},
        {"CutInTheRiffHeader", "RIFF\x10\x00", unrecognised},
        // Found by the fuzzer: from a pipe, libsndfile walked it for minutes.
        {"CutInAChunkHeader", "RIFF" + le(56, 4) + "WAVELIST" + std::string(2, '\0'), noData},
        {"NoChunks", wav(""), noData},
        {"CutInTheFormat", wav("").substr(0, 12) + "fmt " + le(16, 4) + "\x01\x00", pastTheEnd},
        {"NoData", wav(chunk("fmt ", format(1, 1, 8000, 16))), noData},
        {"HugeUnknownChunk", wav("") + "JUNK" + le(0xFFFFFFF0, 4) + "abc", pastTheEnd},
        {"HugeFormatChunk", wav("") + "fmt " + le(0xFFFFFFFF, 4) + format(1, 1, 8000, 16) + data,
         pastTheEnd},
        {"DataBeforeFormat", wav(data + chunk("fmt ", format(1, 1, 8000, 16))), noData},
        {"ShortFormat", wav(chunk("fmt ", format(1, 1, 8000, 16).substr(0, 14)) + data),
         shortFormat},
        {"AdpcmWithoutItsParameters", fmtAndData(format(2, 1, 8000, 4), "ab"), malformedFormat},
        {"Float16", fmtAndData(format(3, 1, 8000, 16), "ab"), "Unspecified internal error"},
        {"NoChannels", fmtAndData(format(1, 0, 8000, 16), "ab"), "Channel count is zero"},
        {"RateZero", fmtAndData(format(1, 1, 0, 16), "ab"), "Internal error"},
        {"RateTooHigh", fmtAndData(format(1, 1, 384001, 16), "ab"),
         "unsupported sample rate: 384001 samples per second"},
        {"ExtensibleOfAnotherGuid", fmtAndData(extensible(1, 1, 8000, 16, false), "ab"),
         unimplemented},
        {"ExtensibleWithoutSubformat", fmtAndData(format(0xFFFE, 1, 8000, 16), "ab"),
         unimplemented},
    };
}

void PrintTo(const RefusedCase &c, std::ostream *out)
{
    *out << c.name;
}

class WavRefusalTest : public testing::TestWithParam<RefusedCase>
{
};

TEST_P(WavRefusalTest, SaysWhyTheStreamIsNotReadable)
{
    // As in WavDecodeTest, each stream is tried both seekable and not.
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "file" : "pipe");
        std::istringstream file(GetParam().file);
        OneWayBuffer pipeBuffer(GetParam().file);
        std::istream pipe(&pipeBuffer);
        AudioFileReader reader;
        EXPECT_FALSE(reader.open(seekable ? static_cast<std::istream &>(file) : pipe));
        // Only the expected prefix is compared; a message shorter than it comes back whole from
        // substr and then fails the comparison.
        EXPECT_EQ(reader.error().substr(0, GetParam().error.size()), GetParam().error)
            << reader.error();
        // Starts non-empty, so the test sees that a failed read clears the vector.
        std::vector<float> samples{1.0f};
        // A reader whose open failed must refuse reads too, rather than give any samples.
        EXPECT_FALSE(reader.read(samples, 16));
        EXPECT_TRUE(samples.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WavRefusalTest, testing::ValuesIn(refusedCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Recordings of the beacon, as a ground station or an SDR program saves them: rendered,
// written to WAV and converted by Debian's own encoders.

namespace fs = std::filesystem;

/// A directory of this run's own, removed when the tests end.
class Scratch
{
public:
    Scratch()
    {
        std::random_device random;
        // Two random_device draws make the directory's name, so runs sharing the temp directory do
        // not share files.
        m_dir = fs::path(testing::TempDir())
                / ("audio_file_reader_test-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(m_dir);
    }
    ~Scratch()
    {
        // The error_code overload keeps a failed removal from throwing in a destructor.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    const fs::path &dir() const { return m_dir; }

private:
    fs::path m_dir;
};

const fs::path &ScratchDir()
{
    // A function-local static: created on first use and removed at program exit, after every test,
    // so files written by one test stay for the next.
    static const Scratch scratch;
    return scratch.dir();
}

const std::string &KeyedText()
{
    // Built once, so the audio rendered and the text the decoder must hear are the same string.
    static const std::string text = TestAudio::BeaconText(TestAudio::RandomReadings(3));
    return text;
}

/// The beacon at `rate`, rendered once and written to a 16-bit WAV file.
const fs::path &BeaconWav(double rate)
{
    // Each rate is rendered and written once per run, and later calls return the cached path; e.g.
    // 48000 maps to beacon-48000.wav.
    static std::map<double, fs::path> written;
    auto found = written.find(rate);
    if (found == written.end()) {
        TestAudio::Conditions conditions;
        conditions.sampleRate = rate;
        const fs::path path = ScratchDir() / ("beacon-" + std::to_string(int(rate)) + ".wav");
        // A failed write is reported, but the path is cached anyway, so later opens of it fail on
        // their own.
        if (!TestAudio::WriteWav16(path.string(), TestAudio::RenderMorse(KeyedText(), conditions),
                                   rate))
            ADD_FAILURE() << "cannot write " << path;
        found = written.emplace(rate, path).first;
    }
    return found->second;
}

std::string quoted(const fs::path &path)
{
    // Double quotes keep a path with spaces as one argument to the shell.
    return '"' + path.string() + '"';
}

std::string fileText(const fs::path &path)
{
    // Binary mode keeps the bytes as they are; a file that cannot be opened reads as an empty
    // string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool writeText(const fs::path &path, const std::string &bytes)
{
    // Truncates any earlier content; the result is the stream's state after the write, false if
    // opening or writing failed.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file);
}

/// Runs one of Debian's programs; false, with what it said, when it fails.
testing::AssertionResult runs(const std::string &commandLine)
{
    // One log, overwritten by every command.
    const fs::path log = ScratchDir() / "tool.log";
    // The shell runs the command with its output and its errors both sent to the log; any non-zero
    // status counts as failure.
    const int status = std::system((commandLine + " >" + quoted(log) + " 2>&1").c_str());
    if (status == 0)
        return testing::AssertionSuccess();
    // The failure carries the command, its status and the log, so a missing encoder shows in the
    // test's message.
    return testing::AssertionFailure()
           << commandLine << " ended with " << status << " (scripts/install-deps.sh installs "
           << "the encoders):\n"
           << fileText(log);
}

/// One way to write the beacon: the program's command line, {in} and {out} in it.
struct Encoding
{
    const char *name;
    // The rate the beacon is rendered at before encoding.
    double rate;
    const char *extension;
    const char *command; ///< empty: the WAV file itself
    /// How far the length read may be from the length written: the codec's padding.
    long long slack;
};

std::string withPaths(std::string command, const fs::path &in, const fs::path &out)
{
    // Replaces the first {in} and {out} with quoted paths: "sox {in} {out}" becomes sox
    // "<scratch>/beacon-8000.wav" "<scratch>/FlacBySox.flac".
    for (const auto &[key, path] : {std::pair{"{in}", in}, std::pair{"{out}", out}})
        command.replace(command.find(key), std::string(key).size(), quoted(path));
    return command;
}

/// The beacon written in `encoding`, once per run.
testing::AssertionResult encode(const Encoding &encoding, fs::path &out)
{
    // The WAV is needed either way: it is the file itself or the encoder's input.
    const fs::path &wav = BeaconWav(encoding.rate);
    // An empty command means the WAV is tested as written.
    if (std::string(encoding.command).empty()) {
        out = wav;
        return testing::AssertionSuccess();
    }
    out = ScratchDir() / (std::string(encoding.name) + "." + encoding.extension);
    // A file already there is reused, so each encoder runs once per run though several tests ask
    // for it; the scratch directory is new each run, so nothing is left from another run.
    if (fs::exists(out))
        return testing::AssertionSuccess();
    return runs(withPaths(encoding.command, wav, out));
}

std::vector<Encoding> encodings()
{
    // Opus and MP3 pad to whole frames and delay the start; the encoders write down by how
    // much (Opus's pre-skip and end granule, LAME's gapless tag) and libsndfile honours it,
    // so with Debian 12's encoders every length comes back to the sample.
    return {
        {"Wav", 8000, "wav", "", 0},
        {"WavAt48000", 48000, "wav", "", 0},
        {"Flac", 8000, "flac", "flac --silent --force -o {out} {in}", 0},
        {"FlacBySox", 8000, "flac", "sox {in} {out}", 0},
        {"OggVorbis", 8000, "ogg", "oggenc --quiet -q 2 -o {out} {in}", 0},
        {"OggVorbisAt48000", 48000, "ogg", "oggenc --quiet -q 2 -o {out} {in}", 0},
        {"OggVorbisBySox", 8000, "ogg", "sox {in} -C 3 {out}", 0},
        {"Opus", 8000, "opus", "opusenc --quiet --bitrate 16 {in} {out}", 0},
        {"OpusAt48000", 48000, "opus", "opusenc --quiet --bitrate 32 {in} {out}", 0},
        {"Mp3", 8000, "mp3", "lame --quiet -b 24 {in} {out}", 0},
        {"Mp3At48000", 48000, "mp3", "lame --quiet -b 96 {in} {out}", 0},
    };
}

void PrintTo(const Encoding &e, std::ostream *out)
{
    *out << e.name;
}

std::vector<float> readAllOf(AudioFileReader &reader)
{
    std::vector<float> all, block;
    // Reads 4096 frames at a time until read returns false.
    while (reader.read(block, 4096))
        all.insert(all.end(), block.begin(), block.end());
    return all;
}

std::string heardIn(const std::vector<float> &samples, double rate)
{
    MorseDecoder decoder(rate);
    std::vector<HeardSymbol> symbols;
    // Fed in spans of up to 4096 samples, the last one shorter: 10000 samples go in as 4096, 4096
    // and 1808, and finish is called after the last span.
    for (std::size_t i = 0; i < samples.size(); i += 4096)
        decoder.feed(std::span<const float>(samples).subspan(
                         i, std::min<std::size_t>(4096, samples.size() - i)),
                     symbols);
    decoder.finish(symbols);
    return HeardText(symbols);
}

std::size_t renderedLength(double rate)
{
    TestAudio::Conditions conditions;
    conditions.sampleRate = rate;
    // Renders the same text again with default conditions at this rate and counts the samples, the
    // length BeaconWav's file was written with.
    return TestAudio::RenderMorse(KeyedText(), conditions).size();
}

class EncodedBeaconTest : public testing::TestWithParam<Encoding>
{
};

TEST_P(EncodedBeaconTest, IsReadAndCopied)
{
    const Encoding &encoding = GetParam();
    fs::path file;
    // ASSERT stops here when an encoder is missing or fails, with its log in the message.
    ASSERT_TRUE(encode(encoding, file));
    AudioFileReader reader;
    ASSERT_TRUE(reader.open(file)) << reader.error();
    EXPECT_EQ(reader.sampleRate(), encoding.rate);
    // Every encoding here is of the mono beacon.
    EXPECT_EQ(reader.channels(), 1);
    const std::vector<float> samples = readAllOf(reader);
    EXPECT_TRUE(reader.error().empty()) << reader.error();
    EXPECT_NEAR(double(samples.size()), double(renderedLength(encoding.rate)),
                double(encoding.slack));
    // The decoded text must equal the keyed text in full.
    EXPECT_EQ(heardIn(samples, reader.sampleRate()), KeyedText());
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncodedBeaconTest, testing::ValuesIn(encodings()),
                         [](const auto &info) { return std::string(info.param.name); });

const Encoding &encodingNamed(std::string_view name)
{
    // Looks names up in the same list the encoder tests use; each name asked for below is in it.
    static const std::vector<Encoding> all = encodings();
    return *std::find_if(all.begin(), all.end(), [&](const Encoding &e) { return e.name == name; });
}

// Which encoded file to read, and whether through a seekable stream or a one-way buffer.
struct StreamCase
{
    const char *name;
    const char *encoding;
    bool seekable;
};

void PrintTo(const StreamCase &c, std::ostream *out)
{
    *out << c.name;
}

class StreamTest : public testing::TestWithParam<StreamCase>
{
};

TEST_P(StreamTest, GivesWhatTheFileGives)
{
    const StreamCase &c = GetParam();
    fs::path file;
    ASSERT_TRUE(encode(encodingNamed(c.encoding), file));
    AudioFileReader fromPath;
    // Reading by path gives the reference samples.
    ASSERT_TRUE(fromPath.open(file)) << fromPath.error();
    const std::vector<float> expected = readAllOf(fromPath);

    std::ifstream seekable(file, std::ios::binary);
    // The whole file, in memory, behind a buffer that cannot seek.
    OneWayBuffer oneWayBuffer(fileText(file));
    std::istream oneWay(&oneWayBuffer);
    AudioFileReader reader;
    ASSERT_TRUE(reader.open(c.seekable ? static_cast<std::istream &>(seekable) : oneWay))
        << reader.error();
    EXPECT_EQ(reader.sampleRate(), fromPath.sampleRate());
    const std::vector<float> samples = readAllOf(reader);
    EXPECT_TRUE(reader.error().empty()) << reader.error();
    // Guards against both reads coming back empty and passing the equality below.
    EXPECT_FALSE(samples.empty());
    // Exact equality: a stream must decode to the very samples the path gives.
    EXPECT_EQ(samples, expected);
}

// LongWavFromAPipe reads the 48000 Hz WAV, six times as many samples as at 8000 Hz.
INSTANTIATE_TEST_SUITE_P(Streams, StreamTest,
                         testing::Values(StreamCase{"WavFromAFile", "Wav", true},
                                         StreamCase{"WavFromAPipe", "Wav", false},
                                         StreamCase{"LongWavFromAPipe", "WavAt48000", false},
                                         StreamCase{"OggFromAFile", "OggVorbis", true},
                                         StreamCase{"OggFromAPipe", "OggVorbis", false},
                                         StreamCase{"FlacFromAPipe", "Flac", false},
                                         StreamCase{"Mp3FromAPipe", "Mp3", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UnseekableStream, IsHeldUpToItsLimit)
{
    fs::path file;
    ASSERT_TRUE(encode(encodingNamed("OggVorbis"), file));
    const std::string bytes = fileText(file);
    // One byte under the file's size and exactly its size, so a limit equal to the size is enough.
    for (const std::size_t limit : {bytes.size() - 1, bytes.size()}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        OneWayBuffer buffer(bytes);
        std::istream in(&buffer);
        AudioFileReader reader;
        // Open should succeed only when the whole file fits.
        const bool fits = limit >= bytes.size();
        EXPECT_EQ(reader.open(in, limit), fits) << reader.error();
        if (!fits) {
            EXPECT_EQ(reader.error(), "a stream that cannot seek is held in memory, and this one "
                                      "is longer than "
                                          + std::to_string(limit) + " bytes");
        }
    }
}

struct NotAudioCase
{
    const char *name;
    // A function, so the bytes, which may need an encoder run, are made when the test runs rather
    // than when the cases are listed; the lambdas capture nothing, so they convert to this
    // pointer.
    std::string (*bytes)(); ///< what the file holds
    std::string error;      ///< how the reason begins
};

void PrintTo(const NotAudioCase &c, std::ostream *out)
{
    *out << c.name;
}

std::string oggCut(std::size_t size)
{
    fs::path file;
    // EXPECT rather than ASSERT, as ASSERT can only be used in a function returning void.
    EXPECT_TRUE(encode(encodingNamed("OggVorbis"), file));
    return fileText(file).substr(0, size);
}

class NotAudioTest : public testing::TestWithParam<NotAudioCase>
{
};

TEST_P(NotAudioTest, IsRefusedWithAReason)
{
    const NotAudioCase &c = GetParam();
    // Each case gets its own file, named after it.
    const fs::path file = ScratchDir() / (std::string(c.name) + ".ogg");
    const std::string bytes = c.bytes();
    ASSERT_TRUE(writeText(file, bytes));

    // Opened after the file is written, so it sees the bytes.
    std::ifstream seekable(file, std::ios::binary);
    OneWayBuffer oneWayBuffer(bytes);
    std::istream oneWay(&oneWayBuffer);
    // The same bytes must be refused whichever way they arrive, by path, by seekable stream or by
    // pipe, with a fresh reader for each.
    for (const auto &[way, open] : std::vector<std::pair<
             const char *, std::function<bool(AudioFileReader &)>>>{{"path",
                                                                     [&](AudioFileReader &r) {
                                                                         return r.open(file);
                                                                     }},
                                                                    {"file stream",
                                                                     [&](AudioFileReader &r) {
                                                                         return r.open(seekable);
                                                                     }},
                                                                    {"pipe",
                                                                     [&](AudioFileReader &r) {
                                                                         return r.open(oneWay);
                                                                     }}}) {
        SCOPED_TRACE(way);
        AudioFileReader reader;
        EXPECT_FALSE(open(reader));
        EXPECT_EQ(reader.error().substr(0, c.error.size()), c.error) << reader.error();
        std::vector<float> samples{1.0f};
        EXPECT_FALSE(reader.read(samples, 16));
        EXPECT_TRUE(samples.empty());
    }
}

// An Ogg cut at 40 bytes and one cut at 400 are refused with different reasons.
INSTANTIATE_TEST_SUITE_P(
    Files, NotAudioTest,
    testing::Values(NotAudioCase{"Text",
                                 [] { return std::string("KOVTEL 135 123 100 50 30 45 125\n"); },
                                 "Format not recognised"},
                    NotAudioCase{"Empty", [] { return std::string(); }, "the recording is empty"},
                    NotAudioCase{"OggCutInItsFirstPage", [] { return oggCut(40); },
                                 "File contains data in an unimplemented format"},
                    NotAudioCase{"OggCutInItsHeaders", [] { return oggCut(400); },
                                 "Supported file format but file is malformed"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MissingFile, IsRefusedWithTheSystemsReason)
{
    AudioFileReader reader;
    EXPECT_FALSE(reader.open(ScratchDir() / "no such recording.ogg"));
    // The reason comes from the system's message for a missing file, so only that phrase is looked
    // for.
    EXPECT_NE(reader.error().find("No such file"), std::string::npos) << reader.error();
}

TEST(OggCutInItsAudio, GivesWhatIsThereAndEnds)
{
    fs::path file;
    ASSERT_TRUE(encode(encodingNamed("OggVorbis"), file));
    AudioFileReader whole;
    ASSERT_TRUE(whole.open(file)) << whole.error();
    const std::size_t wholeLength = readAllOf(whole).size();

    const fs::path cut = ScratchDir() / "cut-in-its-audio.ogg";
    const std::string bytes = fileText(file);
    // Keeps the first half of the bytes.
    ASSERT_TRUE(writeText(cut, bytes.substr(0, bytes.size() / 2)));
    AudioFileReader reader;
    // The cut file must still open.
    ASSERT_TRUE(reader.open(cut)) << reader.error();
    const std::size_t length = readAllOf(reader).size();
    // Compressed audio is not spread evenly over the bytes, so only a broad range is asked: a
    // whole of 80000 samples must give between 20000 and 60000.
    EXPECT_GT(length, wholeLength / 4);
    EXPECT_LT(length, wholeLength * 3 / 4);
}

struct StereoCase
{
    const char *name;
    const char *extension;
    const char *remix; ///< sox's remix of the mono beacon into two channels
    float rightFactor; ///< the right channel as a multiple of the left
};

void PrintTo(const StereoCase &c, std::ostream *out)
{
    *out << c.name;
}

class StereoTest : public testing::TestWithParam<StereoCase>
{
};

TEST_P(StereoTest, IsMixedToMono)
{
    const StereoCase &c = GetParam();
    const fs::path &mono = BeaconWav(8000);
    const fs::path stereo = ScratchDir() / (std::string(c.name) + "." + c.extension);
    // -D turns off sox's dither so the samples are copied exactly; remix "1 0" puts the input on
    // the left and silence on the right, "1 1" puts it on both.
    ASSERT_TRUE(runs("sox -D " + quoted(mono) + " " + quoted(stereo) + " remix " + c.remix));

    AudioFileReader monoReader;
    ASSERT_TRUE(monoReader.open(mono)) << monoReader.error();
    const std::vector<float> expected = readAllOf(monoReader);
    AudioFileReader reader;
    ASSERT_TRUE(reader.open(stereo)) << reader.error();
    // The file must really have two channels, so the mixing is done by the reader.
    EXPECT_EQ(reader.channels(), 2);
    const std::vector<float> samples = readAllOf(reader);
    ASSERT_EQ(samples.size(), expected.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(samples[i], expected[i] * (1 + c.rightFactor) / 2, 1.0 / 32768) << i;
    // The mixed samples must still decode to the keyed text.
    EXPECT_EQ(heardIn(samples, reader.sampleRate()), KeyedText());
}

INSTANTIATE_TEST_SUITE_P(Sox, StereoTest,
                         testing::Values(StereoCase{"WavLeftOnly", "wav", "1 0", 0.0f},
                                         StereoCase{"FlacBothChannels", "flac", "1 1", 1.0f}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

/*
 * Checks WavReader on RIFF/WAVE streams built byte by byte in memory. open parses the header and
 * reports the sample rate, and read then returns mono floats block by block, averaging the
 * channels of each frame. The decoding cases cover 8- to 32-bit PCM, 32- and 64-bit float, the
 * extensible format, stray chunks, and data sizes that disagree with the stream. The refusal cases
 * check that open fails with an error that begins with the expected words, and that read yields
 * nothing afterwards.
 */
#include "wav_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace Kovtel;

namespace {

// Writes the low `bytes` bytes of value, least significant first, which is how RIFF stores its
// integers.
std::string le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
    return out;
}

std::string f32(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return le(bits, 4);
}

std::string f64(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return le(bits, 8);
}

/// A chunk: its id, its size and its body, padded to an even length.
std::string chunk(const std::string &id, const std::string &body, std::uint32_t size)
{
    // The size field is taken as given, not from the body, so a caller can declare a size that
    // differs from the bytes that follow.
    return id + le(size, 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string chunk(const std::string &id, const std::string &body)
{
    // The declared size is the unpadded length: a three-byte body is declared as 3 and written as
    // four bytes.
    return chunk(id, body, std::uint32_t(body.size()));
}

std::string format(int tag, int channels, std::uint32_t rate, int bits)
{
    // Bytes per frame, by integer division: 16-bit stereo gives 4, and 12-bit mono gives 1.
    const int block = channels * bits / 8;
    // The 16-byte format body: tag, channels, rate, bytes per second (32000 for 16-bit stereo at
    // 8000 Hz), frame size and bits.
    return le(std::uint64_t(tag), 2) + le(std::uint64_t(channels), 2) + le(rate, 4)
           + le(rate * std::uint32_t(block), 4) + le(std::uint64_t(block), 2)
           + le(std::uint64_t(bits), 2);
}

/// WAVE_FORMAT_EXTENSIBLE around a format tag, with the standard subtype GUID (or another).
std::string extensible(int subtag, int channels, std::uint32_t rate, int bits,
                       bool standardGuid = true)
{
    const std::string guidTail
        = standardGuid ? std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14)
                       : std::string(14, '\x11');
    // The extension declares 22 bytes: 2 for the valid bits, 4 for the channel field, then the
    // 2-byte subformat tag and the 14-byte GUID tail.
    return format(0xFFFE, channels, rate, bits) + le(22, 2) + le(std::uint64_t(bits), 2) + le(3, 4)
           + le(std::uint64_t(subtag), 2) + guidTail;
}

std::string wav(const std::string &chunks)
{
    return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

std::string fmtAndData(const std::string &fmt, const std::string &data)
{
    return wav(chunk("fmt ", fmt) + chunk("data", data));
}

std::string s16(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out += le(std::uint64_t(std::uint16_t(std::int16_t(v))), 2);
    return out;
}

struct DecodeCase
{
    const char *name;
    std::string file;
    double rate;
    std::vector<float> samples;
};

std::vector<DecodeCase> decodeCases()
{
    const std::string pcm16 = s16({0, 16384, -16384, -32768});
    const std::vector<float> quarters{0.0f, 0.5f, -0.5f, -1.0f};
    std::string float32, float64, pcm24, pcm32;
    for (const float v : quarters) {
        float32 += f32(v);
        float64 += f64(v);
        // Scales by 2^23 or 2^31 and masks to the sample width, so -1.0 becomes the most negative
        // code and 0.5 becomes 0x400000 in 24 bits.
        pcm24 += le(std::uint64_t(std::int64_t(v * 8388608.0f)) & 0xFFFFFF, 3);
        pcm32 += le(std::uint64_t(std::int64_t(double(v) * 2147483648.0)) & 0xFFFFFFFF, 4);
    }
    // A three-byte body padded to four, placed before, between and after the real chunks so that
    // skipping it must honour the pad byte.
    const std::string list = chunk("LIST", "abc"); // odd size, padded
    // The stereo frames (16384, -16384), (16384, 16384) and (-32768, -32768) average to 0, 0.5 and
    // -1. The cut-short cases write the data header by hand, declaring 0xFFFFFFFF or 1000 bytes
    // where only a few follow; there a stereo frame that lacks its second sample is dropped.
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

// Makes a failing case print as its name rather than as its bytes.
void PrintTo(const DecodeCase &c, std::ostream *out)
{
    *out << c.name;
}

class WavReaderDecodeTest : public testing::TestWithParam<DecodeCase>
{
};

/// Every sample of the stream, read `block` frames at a time.
std::vector<float> readAll(WavReader &reader, std::size_t block)
{
    std::vector<float> all, piece;
    // Reads until read returns false; each successful read must hold between 1 and block samples.
    while (reader.read(piece, block)) {
        EXPECT_LE(piece.size(), block);
        EXPECT_FALSE(piece.empty());
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

TEST_P(WavReaderDecodeTest, ReadsMonoFloatsInAnyBlockSize)
{
    const DecodeCase &c = GetParam();
    // A block of 3 leaves a partial last read of the four samples, and 4096 reads everything at
    // once.
    for (const std::size_t block : {std::size_t(1), std::size_t(3), std::size_t(4096)}) {
        SCOPED_TRACE("block " + std::to_string(block));
        std::istringstream in(c.file);
        WavReader reader;
        ASSERT_TRUE(reader.open(in)) << reader.error();
        EXPECT_EQ(reader.sampleRate(), c.rate);
        const std::vector<float> samples = readAll(reader, block);
        ASSERT_EQ(samples.size(), c.samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            EXPECT_NEAR(samples[i], c.samples[i], 1e-6) << "sample " << i;
        // Reading to the end of the data, even when the declared size runs past the stream, must
        // leave no error.
        EXPECT_TRUE(reader.error().empty()) << reader.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, WavReaderDecodeTest, testing::ValuesIn(decodeCases()),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusedCase
{
    const char *name;
    std::string file;
    std::string error; ///< how the error begins
};

std::vector<RefusedCase> refusedCases()
{
    const std::string data = chunk("data", s16({1, 2}));
    // Missing RIFF/WAVE tags, data before the format chunk, or a 14-byte format body mean not a
    // WAV file. A stream that ends inside the header, or a chunk size running past the end, means
    // a truncated header. An ADPCM tag, 12-bit PCM, 16-bit float, no channels, rates of 0 or
    // 384001, or an extensible format with another GUID or no extension mean an unsupported
    // encoding.
    return {
        {"Empty", "", "not a WAV file"},
        {"Text", "KOVTEL 135 123 100 50 30 45 125", "not a WAV file"},
        {"OtherRiff", "RIFF" + le(4, 4) + "AVI " + chunk("data", "xx"), "not a WAV file"},
        {"CutInTheRiffHeader", "RIFF\x10\x00", "truncated header"},
        {"NoChunks", wav(""), "truncated header"},
        {"CutInTheFormat", wav("").substr(0, 12) + "fmt " + le(16, 4) + "\x01\x00",
         "truncated header"},
        {"NoData", wav(chunk("fmt ", format(1, 1, 8000, 16))), "truncated header"},
        {"HugeUnknownChunk", wav("") + "JUNK" + le(0xFFFFFFF0, 4) + "abc", "truncated header"},
        {"HugeFormatChunk", wav("") + "fmt " + le(0xFFFFFFFF, 4) + format(1, 1, 8000, 16) + data,
         "truncated header"},
        {"DataBeforeFormat", wav(data + chunk("fmt ", format(1, 1, 8000, 16))), "not a WAV file"},
        {"ShortFormat", wav(chunk("fmt ", format(1, 1, 8000, 16).substr(0, 14)) + data),
         "not a WAV file"},
        {"Adpcm", fmtAndData(format(2, 1, 8000, 4), "ab"), "unsupported WAV encoding"},
        {"Pcm12", fmtAndData(format(1, 1, 8000, 12), "ab"), "unsupported WAV encoding"},
        {"Float16", fmtAndData(format(3, 1, 8000, 16), "ab"), "unsupported WAV encoding"},
        {"NoChannels", fmtAndData(format(1, 0, 8000, 16), "ab"), "unsupported WAV encoding"},
        {"RateZero", fmtAndData(format(1, 1, 0, 16), "ab"), "unsupported WAV encoding"},
        {"RateTooHigh", fmtAndData(format(1, 1, 384001, 16), "ab"), "unsupported WAV encoding"},
        {"ExtensibleOfAnotherGuid", fmtAndData(extensible(1, 1, 8000, 16, false), "ab"),
         "unsupported WAV encoding"},
        {"ExtensibleWithoutSubformat", fmtAndData(format(0xFFFE, 1, 8000, 16), "ab"),
         "unsupported WAV encoding"},
    };
}

void PrintTo(const RefusedCase &c, std::ostream *out)
{
    *out << c.name;
}

class WavReaderRefusalTest : public testing::TestWithParam<RefusedCase>
{
};

TEST_P(WavReaderRefusalTest, SaysWhyTheStreamIsNotReadable)
{
    std::istringstream in(GetParam().file);
    WavReader reader;
    EXPECT_FALSE(reader.open(in));
    // Only the start of the message is compared, so the message may carry more detail after it.
    EXPECT_EQ(reader.error().substr(0, GetParam().error.size()), GetParam().error)
        << reader.error();
    // The vector starts with one sample, so the check can see that a failed read clears it.
    std::vector<float> samples{1.0f};
    EXPECT_FALSE(reader.read(samples, 16));
    EXPECT_TRUE(samples.empty());
}

INSTANTIATE_TEST_SUITE_P(Streams, WavReaderRefusalTest, testing::ValuesIn(refusedCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

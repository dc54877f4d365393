/*
 * Parses a RIFF/WAVE header from a stream, then turns its sample data into mono floats one block
 * at a time. open() checks the 12-byte RIFF header and walks the chunks. It passes the format
 * chunk to takeFormat(), skips other chunks with their pad byte, and stops at the data chunk,
 * where it records how many bytes are left. read() needs a successful open() first; it reads whole
 * frames, converts each sample with sampleAt() and averages the channels. Any failure leaves its
 * reason in m_error, which open() clears.
 */
#include "wav_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Kovtel {

namespace {

// Format tags as stored in the first two bytes of the format chunk; the extensible tag stands for
// the real one, which is kept at byte 24.
constexpr std::uint16_t FormatPcm = 0x0001;
constexpr std::uint16_t FormatFloat = 0x0003;
constexpr std::uint16_t FormatExtensible = 0xFFFE;

/// The tail shared by every KSDATAFORMAT_SUBTYPE GUID; its first two bytes are the format.
constexpr std::array<unsigned char, 14> SubtypeGuidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

/// The size of "fmt " read: the extensible one; what follows it is skipped.
constexpr std::size_t LongestFormat = 40;
/// The most bytes one read() takes at a time, whatever the channel count.
constexpr std::size_t MostBytesPerRead = std::size_t(1) << 20;
// A byte count no stream reaches, so read() goes on until the stream itself runs out.
constexpr unsigned long long DataToTheEnd = std::numeric_limits<unsigned long long>::max();

// Little-endian on any host: the bytes 0x34 0x12 read as 0x1234.
std::uint16_t u16(const unsigned char *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t u32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
           | (std::uint32_t(p[3]) << 24);
}

std::uint64_t u64(const unsigned char *p)
{
    return std::uint64_t(u32(p)) | (std::uint64_t(u32(p + 4)) << 32);
}

/// Reads up to `size` bytes; how many came.
std::size_t readBytes(std::istream &in, void *to, std::size_t size)
{
    in.read(static_cast<char *>(to), std::streamsize(size));
    return std::size_t(in.gcount());
}

/// Skips `size` bytes, a block at a time so any size works; false when the stream ends first.
bool skipBytes(std::istream &in, unsigned long long size)
{
    // ignore() takes a streamsize, so each step is capped at int's largest value to keep the cast
    // in range.
    constexpr auto Step = static_cast<unsigned long long>(std::numeric_limits<int>::max());
    while (size > 0) {
        const unsigned long long step = std::min(size, Step);
        in.ignore(std::streamsize(step));
        // A shorter count means the stream ended partway through the skip.
        if (static_cast<unsigned long long>(in.gcount()) != step)
            return false;
        size -= step;
    }
    return true;
}

/// A double as a float; beyond a float's range (undefined for a plain cast) an infinity.
float narrowed(double value)
{
    constexpr double Largest = std::numeric_limits<float>::max();
    if (value > Largest)
        return std::numeric_limits<float>::infinity();
    if (value < -Largest)
        return -std::numeric_limits<float>::infinity();
    return float(value);
}

/// One sample as a float in [-1, 1) (floats as they are).
float sampleAt(const unsigned char *p, int bits, bool isFloat)
{
    if (isFloat) {
        if (bits == 32)
            return std::bit_cast<float>(u32(p));
        return narrowed(std::bit_cast<double>(u64(p)));
    }
    switch (bits) {
    case 8:
        // 8-bit WAV is unsigned with 128 as silence: 0 maps to -1 and 255 maps to 127/128.
        return float(int(p[0]) - 128) / 128.0f;
    case 16:
        return float(std::int16_t(u16(p))) / 32768.0f;
    case 24: {
        const auto bits24
            = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
        // Shifting left and then arithmetically right copies bit 23 into the top byte, so 0xFFFFFF
        // becomes -1.
        const std::int32_t value = std::int32_t(bits24 << 8) >> 8;
        return float(value) / 8388608.0f;
    }
    default:
        // The division is done in double so the 32-bit value is rounded to float only once.
        return float(double(std::int32_t(u32(p))) / 2147483648.0);
    }
}

} // namespace

bool WavReader::open(std::istream &in)
{
    m_in = &in;
    m_sampleRate = 0;
    m_channels = 0;
    m_bytesLeft = 0;
    m_error.clear();

    unsigned char riff[12];
    const std::size_t riffRead = readBytes(in, riff, sizeof riff);
    // Only the bytes that actually came are compared. A 6-byte stream starting with "RIFF"
    // therefore counts as a truncated header, not as something other than a WAV.
    const bool riffMatches = std::memcmp(riff, "RIFF", std::min<std::size_t>(riffRead, 4)) == 0
                             && (riffRead <= 8 || std::memcmp(riff + 8, "WAVE", riffRead - 8) == 0);
    if (riffRead == 0 || !riffMatches) {
        m_error = "not a WAV file";
        return false;
    }
    if (riffRead < sizeof riff) {
        m_error = "truncated header";
        return false;
    }

    bool haveFormat = false;
    for (;;) {
        unsigned char chunk[8];
        if (readBytes(in, chunk, sizeof chunk) != sizeof chunk) {
            m_error = haveFormat ? "truncated header: no data chunk"
                                 : "truncated header: no format chunk";
            return false;
        }
        const std::uint32_t size = u32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) {
                m_error = "not a WAV file: format chunk too short";
                return false;
            }
            unsigned char format[LongestFormat] = {};
            const std::size_t kept = std::min<std::size_t>(size, LongestFormat);
            // Chunks are padded to an even size, and the pad byte is skipped together with any
            // part beyond 40 bytes. For a size of 41, 40 bytes are kept and 1 + 1 are skipped.
            if (readBytes(in, format, kept) != kept || !skipBytes(in, size - kept + (size & 1))) {
                m_error = "truncated header";
                return false;
            }
            // takeFormat() sets m_error itself.
            if (!takeFormat(format, kept))
                return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                m_error = "not a WAV file: data before the format chunk";
                return false;
            }
            // A recorder writing to a pipe cannot go back to fill in the size.
            m_bytesLeft = size == 0xFFFFFFFFu ? DataToTheEnd : size;
            return true;
        } else if (!skipBytes(in, static_cast<unsigned long long>(size) + (size & 1))) {
            m_error = "truncated header";
            return false;
        }
    }
}

bool WavReader::takeFormat(const unsigned char *format, std::size_t size)
{
    std::uint16_t tag = u16(format);
    const unsigned channels = u16(format + 2);
    const std::uint32_t rate = u32(format + 4);
    const unsigned bits = u16(format + 14);
    // The extensible form carries the real tag in the first two bytes of a GUID at byte 24; the
    // remaining 14 bytes must match the shared tail.
    if (tag == FormatExtensible) {
        if (size < LongestFormat) {
            m_error = "unsupported WAV encoding: extensible format without its subformat";
            return false;
        }
        if (std::memcmp(format + 26, SubtypeGuidTail.data(), SubtypeGuidTail.size()) != 0) {
            m_error = "unsupported WAV encoding: extensible format of an unknown subformat";
            return false;
        }
        tag = u16(format + 24);
    }
    const bool isFloat = tag == FormatFloat;
    if (tag != FormatPcm && !isFloat) {
        m_error = "unsupported WAV encoding: format tag " + std::to_string(tag);
        return false;
    }
    const bool bitsSupported
        = isFloat ? bits == 32 || bits == 64 : bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!bitsSupported) {
        m_error = "unsupported WAV encoding: " + std::to_string(bits) + "-bit "
                  + (isFloat ? "float" : "integer");
        return false;
    }
    if (channels == 0) {
        m_error = "unsupported WAV encoding: no channels";
        return false;
    }
    // The rate is used as a double divisor later on, so 0 is refused.
    if (rate < 1 || rate > 384000) {
        m_error = "unsupported WAV encoding: " + std::to_string(rate) + " samples per second";
        return false;
    }
    m_channels = int(channels);
    m_bitsPerSample = int(bits);
    m_float = isFloat;
    m_sampleRate = double(rate);
    return true;
}

bool WavReader::read(std::vector<float> &out, std::size_t frames)
{
    out.clear();
    if (m_in == nullptr || m_channels == 0 || m_bytesLeft == 0)
        return false;
    if (frames == 0)
        return true;
    // Always 1, 2, 3, 4 or 8, since takeFormat() accepts only those widths.
    const std::size_t sampleBytes = std::size_t(m_bitsPerSample / 8);
    const std::size_t frameBytes = sampleBytes * std::size_t(m_channels);
    // However many channels the file claims, one read takes a bounded number of bytes.
    frames = std::min(frames, std::max<std::size_t>(1, MostBytesPerRead / frameBytes));
    const unsigned long long wanted = std::min<unsigned long long>(
        static_cast<unsigned long long>(frames) * frameBytes, m_bytesLeft);
    m_bytes.resize(std::size_t(wanted));
    const std::size_t got = readBytes(*m_in, m_bytes.data(), m_bytes.size());
    // A short read means the stream has ended, so nothing more is expected even when the header
    // promised more.
    m_bytesLeft = got < wanted ? 0 : m_bytesLeft - got;
    if (m_in->bad()) {
        m_error = "read error";
        m_bytesLeft = 0;
        return false;
    }

    const std::size_t whole = got / frameBytes; // a frame cut short at the end is dropped
    out.resize(whole);
    const float scale = 1.0f / float(m_channels);
    for (std::size_t i = 0; i < whole; ++i) {
        const unsigned char *frame = m_bytes.data() + i * frameBytes;
        float sum = 0;
        for (int c = 0; c < m_channels; ++c)
            sum += sampleAt(frame + std::size_t(c) * sampleBytes, m_bitsPerSample, m_float);
        // With several channels the sum is averaged, which keeps full scale at 1.
        out[i] = m_channels == 1 ? sum : sum * scale;
    }
    // Fewer bytes than one frame means nothing usable is left; zeroing the count makes the next
    // call return false at once.
    if (whole == 0)
        m_bytesLeft = 0;
    return whole > 0;
}

} // namespace Kovtel

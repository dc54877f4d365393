#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace Kovtel {

/// Reads a WAV stream block by block as mono floats: 8/16/24/32-bit integer or 32/64-bit
/// float PCM, plain or WAVE_FORMAT_EXTENSIBLE, any number of channels (they are mixed).
/// A data size of 0xFFFFFFFF or past the end of the stream, as a recorder writing to a
/// pipe leaves it, reads on to the end.
class WavReader
{
public:
    /// Reads the header; false with `error()` set when the stream is not such a WAV.
    bool open(std::istream &in);

    double sampleRate() const { return m_sampleRate; }

    /// Up to `frames` samples into `out` (replacing its contents); false at the end or on a
    /// read error (then `error()` says why). A file cut short ends early, without error.
    bool read(std::vector<float> &out, std::size_t frames);

    const std::string &error() const { return m_error; }

private:
    bool takeFormat(const unsigned char *format, std::size_t size);

    std::istream *m_in = nullptr;
    double m_sampleRate = 0;
    int m_channels = 0;
    int m_bitsPerSample = 0;
    bool m_float = false;
    unsigned long long m_bytesLeft = 0;
    std::vector<unsigned char> m_bytes; ///< one block as read, before conversion
    std::string m_error;
};

} // namespace Kovtel

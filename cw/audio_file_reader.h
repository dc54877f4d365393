#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace Kovtel {

/// Reads a recording block by block as mono floats, in any format libsndfile reads: WAV,
/// FLAC, Ogg Vorbis, Opus, MP3 and the rest; the channels are mixed.
///
/// A stream that can seek (a file) is read as it goes. One that cannot (standard input from
/// a pipe) is read as it comes when it holds WAV, AIFF or AU, which recorders write to
/// pipes and which read front to back; anything else is first held in memory whole, up to
/// a limit, as Ogg, FLAC and MP3 are read with seeks (to the end for the length, back to
/// the headers). libsndfile's own reading of pipes was not used: it takes a file
/// descriptor, which a Windows pipe handed to Qt is not, and covers only those formats.
class AudioFileReader
{
public:
    /// The most bytes of an unseekable stream held in memory: an hour of 16-bit mono WAV
    /// at 48000 samples per second takes 346 MB, a day of Ogg Vorbis less.
    static constexpr std::size_t LargestUnseekableStream = std::size_t(512) << 20;

    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader &) = delete;
    AudioFileReader &operator=(const AudioFileReader &) = delete;

    /// Opens the file at `path`; false with `error()` set when it cannot be read as audio.
    bool open(const std::filesystem::path &path);

    /// Opens a stream, from where it stands; a stream that cannot seek and holds neither WAV,
    /// AIFF nor AU is read into memory first, and refused when longer than `mostBytesHeld`.
    /// The stream must outlive the reading.
    bool open(std::istream &in, std::size_t mostBytesHeld = LargestUnseekableStream);

    double sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    /// The samples (per channel) the recording holds, as its header says; -1 when it does
    /// not say.
    long long frameCount() const { return m_frameCount; }

    /// Up to `frames` samples into `out` (replacing its contents); false at the end or on a
    /// read error (then `error()` says why).
    bool read(std::vector<float> &out, std::size_t frames);

    /// Why the recording cannot be read, in libsndfile's words (the caller adds the name);
    /// empty while all is well.
    const std::string &error() const { return m_error; }

    struct File;
    struct Stream;

private:
    bool hold(Stream &stream, std::size_t mostBytesHeld);
    bool takeOpened(bool opened);
    void close();

    std::unique_ptr<File> m_file;
    std::unique_ptr<Stream> m_stream;
    double m_sampleRate = 0;
    int m_channels = 0;
    long long m_frameCount = -1;
    bool m_ended = true;
    std::vector<float> m_interleaved; ///< one block as read, before mixing
    std::string m_error;
};

} // namespace Kovtel

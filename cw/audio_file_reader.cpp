#include "audio_file_reader.h"

#ifdef _WIN32
// sf_wchar_open, for file names outside the system code page.
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace Kovtel {

namespace {

/// Rates a recording may claim; beyond them a header is taken for damaged.
constexpr int LowestRate = 1;
constexpr int HighestRate = 384000;
/// The most samples (of all channels) one read() takes at a time.
constexpr std::size_t MostSamplesPerRead = std::size_t(1) << 18;
constexpr std::size_t HoldingStep = std::size_t(1) << 16;
/// The first bytes of a one-way stream kept for libsndfile to look back into its header.
constexpr std::size_t HeadBytes = std::size_t(1) << 20;
constexpr char EmptyRecording[] = "the recording is empty";

/// libsndfile's message as a phrase: the caller puts it into a sentence of its own.
std::string phrase(const char *message)
{
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n'))
        text.pop_back();
    return text.empty() ? std::string("unknown error") : text;
}

} // namespace

struct AudioFileReader::File
{
    SNDFILE *handle = nullptr;
    ~File()
    {
        if (handle != nullptr)
            sf_close(handle);
    }
};

/// A standard stream as libsndfile's virtual file, from the position it was handed at.
///
/// A stream that cannot seek is read in one of two ways. WAV, AIFF and AU, which a
/// recorder writes to a pipe, are read front to back as they come: libsndfile looks back
/// only into the header, and the first bytes are kept for that. Everything else (Ogg, FLAC,
/// MP3 are read with seeks to their end and back) is held in memory whole first.
struct AudioFileReader::Stream
{
    std::istream *in = nullptr;
    std::istringstream held; ///< an unseekable stream's bytes, when they are held
    std::istream::pos_type origin = 0;
    bool failed = false; ///< the stream itself could not be read

    bool oneWay = false;     ///< read front to back, never sought
    std::string head;        ///< a one-way stream's first bytes, for seeks back
    sf_count_t position = 0; ///< where libsndfile stands in a one-way stream
    sf_count_t taken = 0;    ///< how much of a one-way stream has been read

    /// Lets the stream seek again after a read ran into its end.
    void clearEnd()
    {
        if (!in->bad())
            in->clear();
    }

    /// Reads from the stream itself, keeping the head.
    sf_count_t take(char *to, sf_count_t count)
    {
        in->read(to, std::streamsize(count));
        const auto got = sf_count_t(in->gcount());
        if (in->bad())
            failed = true;
        if (taken < sf_count_t(HeadBytes))
            head.append(to, std::size_t(std::min(got, sf_count_t(HeadBytes) - taken)));
        taken += got;
        return got;
    }

    static Stream &of(void *userData) { return *static_cast<Stream *>(userData); }

    static sf_count_t length(void *userData)
    {
        Stream &s = of(userData);
        // Unknown, as libsndfile takes a pipe's own length to be.
        if (s.oneWay)
            return SF_COUNT_MAX;
        s.clearEnd();
        const auto here = s.in->tellg();
        s.in->seekg(0, std::ios::end);
        const auto end = s.in->tellg();
        s.in->seekg(here);
        if (here == std::istream::pos_type(-1) || end == std::istream::pos_type(-1))
            return -1;
        return sf_count_t(end - s.origin);
    }

    static sf_count_t seek(sf_count_t offset, int whence, void *userData)
    {
        Stream &s = of(userData);
        if (s.oneWay)
            return s.seekOneWay(whence == SEEK_SET   ? offset
                                : whence == SEEK_CUR ? s.position + offset
                                                     : -1);
        s.clearEnd();
        switch (whence) {
        case SEEK_SET:
            s.in->seekg(s.origin + std::streamoff(offset));
            break;
        case SEEK_CUR:
            s.in->seekg(std::streamoff(offset), std::ios::cur);
            break;
        case SEEK_END:
            s.in->seekg(std::streamoff(offset), std::ios::end);
            break;
        default:
            return -1;
        }
        return tell(userData);
    }

    /// Back only while every byte read is still kept; forward by reading, within the head.
    /// libsndfile looks past the data for more chunks: on a pipe that would read all of
    /// it, and never end on a live one; refused, it goes back to the data.
    sf_count_t seekOneWay(sf_count_t target)
    {
        if (target < 0 || (target < taken && taken > sf_count_t(head.size()))
            || (target > taken && target > sf_count_t(HeadBytes)))
            return -1;
        std::array<char, 4096> skipped;
        while (taken < target) {
            if (take(skipped.data(), std::min(target - taken, sf_count_t(skipped.size()))) == 0)
                return -1;
        }
        position = target;
        return position;
    }

    static sf_count_t read(void *to, sf_count_t count, void *userData)
    {
        Stream &s = of(userData);
        if (count <= 0)
            return 0;
        auto *bytes = static_cast<char *>(to);
        if (!s.oneWay) {
            s.in->read(bytes, std::streamsize(count));
            const auto got = s.in->gcount();
            if (s.in->bad())
                s.failed = true;
            s.clearEnd();
            return sf_count_t(got);
        }
        sf_count_t done = 0;
        if (s.position < s.taken) {
            done = std::min(count, s.taken - s.position);
            std::copy_n(s.head.data() + s.position, std::size_t(done), bytes);
        }
        if (done < count)
            done += s.take(bytes + done, count - done);
        s.position += done;
        return done;
    }

    static sf_count_t write(const void *, sf_count_t, void *) { return 0; }

    static sf_count_t tell(void *userData)
    {
        Stream &s = of(userData);
        if (s.oneWay)
            return s.position;
        const auto here = s.in->tellg();
        return here == std::istream::pos_type(-1) ? -1 : sf_count_t(here - s.origin);
    }
};

/// Bytes read ahead to check a RIFF file's chunks before libsndfile sees them.
static constexpr std::size_t ChunkCheckBytes = 64 * 1024;

/// Why a RIFF (WAV) file of `total` bytes that begins with `head` cannot be read: a chunk
/// other than the audio claims to run past the end of the file. libsndfile 1.2.0 walks such
/// a chunk for minutes; the file is damaged either way. Empty when nothing is wrong.
static std::string DamagedRiff(std::string_view head, long long total)
{
    if (head.size() < 12 || (head.substr(0, 4) != "RIFF") || head.substr(8, 4) != "WAVE")
        return {};
    std::size_t at = 12;
    while (at + 8 <= head.size()) {
        const std::string_view id = head.substr(at, 4);
        const auto byte = [&](std::size_t i) {
            return static_cast<unsigned long long>(static_cast<unsigned char>(head[at + 4 + i]));
        };
        const unsigned long long size = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        // The audio itself may be cut short, and a recorder writing to a pipe leaves its
        // size unknown: it is read as far as it goes.
        if (id == "data")
            return {};
        if (static_cast<long long>(at + 8 + size) > total) {
            std::string name;
            for (const char c : id)
                name += (c >= ' ' && c <= '~') ? c : '?';
            return "damaged WAV file: its \"" + name + "\" chunk claims " + std::to_string(size)
                   + " bytes, past the end of the file";
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

AudioFileReader::AudioFileReader() = default;

AudioFileReader::~AudioFileReader() = default;

void AudioFileReader::close()
{
    m_file.reset();
    m_stream.reset();
    m_sampleRate = 0;
    m_channels = 0;
    m_frameCount = -1;
    m_ended = true;
    m_error.clear();
}

bool AudioFileReader::open(const std::filesystem::path &path)
{
    close();
    // libsndfile does not recognise the format of nothing.
    std::error_code sizeUnknown;
    if (std::filesystem::file_size(path, sizeUnknown) == 0 && !sizeUnknown) {
        m_error = EmptyRecording;
        return false;
    }
    {
        std::ifstream file(path, std::ios::binary);
        std::string head(ChunkCheckBytes, '\0');
        file.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
        std::error_code unknown;
        const auto total = std::filesystem::file_size(path, unknown);
        if (!unknown) {
            m_error = DamagedRiff(head, static_cast<long long>(total));
            if (!m_error.empty())
                return false;
        }
    }
    m_file = std::make_unique<File>();
    SF_INFO info{};
#ifdef _WIN32
    m_file->handle = sf_wchar_open(path.c_str(), SFM_READ, &info);
#else
    m_file->handle = sf_open(path.c_str(), SFM_READ, &info);
#endif
    return takeOpened(m_file->handle != nullptr);
}

bool AudioFileReader::open(std::istream &in, std::size_t mostBytesHeld)
{
    close();
    m_stream = std::make_unique<Stream>();
    Stream &stream = *m_stream;
    stream.in = &in;
    stream.origin = in.tellg();
    if (stream.origin == std::istream::pos_type(-1) || Stream::length(&stream) < 0) {
        in.clear(in.rdstate() & ~std::ios::failbit);
        // Its first bytes say how it can be read.
        stream.oneWay = true;
        std::array<char, 4> magic{};
        const auto magicSize = std::size_t(stream.take(magic.data(), sf_count_t(magic.size())));
        const std::string_view start(magic.data(), magicSize);
        const bool frontToBack
            = start == "RIFF" || start == "RF64" || start == "FORM" || start == ".snd";
        if (!frontToBack && magicSize > 0 && !hold(stream, mostBytesHeld))
            return false;
        if (frontToBack) {
            // Read ahead into the kept head; a stream that ends there has a known length.
            std::string ahead(ChunkCheckBytes, '\0');
            const sf_count_t got = stream.take(ahead.data(), sf_count_t(ahead.size()));
            stream.clearEnd();
            if (got < sf_count_t(ahead.size())) {
                m_error = DamagedRiff(stream.head, stream.taken);
                if (!m_error.empty()) {
                    m_stream.reset();
                    return false;
                }
                // The whole stream is in the head: read on as a file of that length. Told
                // the length of a pipe (none), libsndfile walks a chunk cut short in its
                // header for minutes.
                stream.oneWay = false;
                stream.held.str(std::move(stream.head));
                stream.in = &stream.held;
                stream.origin = 0;
            }
        }
    } else {
        std::string head(ChunkCheckBytes, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
        stream.clearEnd();
        in.seekg(stream.origin);
        m_error = DamagedRiff(head, Stream::length(&stream));
        if (!m_error.empty()) {
            m_stream.reset();
            return false;
        }
    }

    if (Stream::length(&stream) == 0 || (stream.oneWay && stream.taken == 0)) {
        m_error = EmptyRecording;
        m_stream.reset();
        return false;
    }

    SF_VIRTUAL_IO io{};
    io.get_filelen = &Stream::length;
    io.seek = &Stream::seek;
    io.read = &Stream::read;
    io.write = &Stream::write;
    io.tell = &Stream::tell;
    SF_INFO info{};
    m_file = std::make_unique<File>();
    m_file->handle = sf_open_virtual(&io, SFM_READ, &info, &stream);
    return takeOpened(m_file->handle != nullptr);
}

bool AudioFileReader::hold(Stream &stream, std::size_t mostBytesHeld)
{
    std::string bytes = std::move(stream.head);
    std::array<char, HoldingStep> step;
    while (stream.in->read(step.data(), std::streamsize(step.size())), stream.in->gcount() > 0) {
        if (bytes.size() + std::size_t(stream.in->gcount()) > mostBytesHeld) {
            m_error
                = "a stream that cannot seek is held in memory, and this one is longer than "
                  + (mostBytesHeld % (1 << 20) == 0 ? std::to_string(mostBytesHeld >> 20) + " MiB"
                                                    : std::to_string(mostBytesHeld) + " bytes");
            m_stream.reset();
            return false;
        }
        bytes.append(step.data(), std::size_t(stream.in->gcount()));
    }
    if (stream.in->bad()) {
        m_error = "read error";
        m_stream.reset();
        return false;
    }
    stream.oneWay = false;
    stream.held.str(std::move(bytes));
    stream.in = &stream.held;
    stream.origin = 0;
    return true;
}

bool AudioFileReader::takeOpened(bool opened)
{
    if (!opened) {
        // libsndfile keeps the reason a file was not opened in one place for the process.
        m_error = m_stream && m_stream->failed ? "read error" : phrase(sf_strerror(nullptr));
        m_file.reset();
        m_stream.reset();
        return false;
    }
    SF_INFO info{};
    sf_command(m_file->handle, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    if (info.samplerate < LowestRate || info.samplerate > HighestRate) {
        m_error
            = "unsupported sample rate: " + std::to_string(info.samplerate) + " samples per second";
        m_file.reset();
        m_stream.reset();
        return false;
    }
    if (info.channels < 1) {
        m_error = "no channels";
        m_file.reset();
        m_stream.reset();
        return false;
    }
    // Integers come as floats in [-1, 1), whatever their width.
    sf_command(m_file->handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    m_sampleRate = double(info.samplerate);
    m_channels = info.channels;
    // libsndfile gives the largest count there is for a length it cannot tell.
    m_frameCount = info.frames >= 0 && info.frames < SF_COUNT_MAX ? (long long)info.frames : -1;
    m_ended = false;
    return true;
}

bool AudioFileReader::read(std::vector<float> &out, std::size_t frames)
{
    out.clear();
    if (!m_file || m_ended)
        return false;
    if (frames == 0)
        return true;
    const auto channels = std::size_t(m_channels);
    // However many channels the file claims, one read takes a bounded number of samples.
    frames = std::min(frames, std::max<std::size_t>(1, MostSamplesPerRead / channels));
    m_interleaved.resize(frames * channels);
    const sf_count_t got = sf_readf_float(m_file->handle, m_interleaved.data(), sf_count_t(frames));
    if (m_stream && m_stream->failed) {
        m_error = "read error";
    } else if (sf_error(m_file->handle) != SF_ERR_NO_ERROR) {
        m_error = phrase(sf_strerror(m_file->handle));
    }
    // What came before an error is still given; the next read ends.
    m_ended = !m_error.empty();
    if (got <= 0) {
        m_ended = true;
        return false;
    }

    out.resize(std::size_t(got));
    if (channels == 1) {
        std::copy_n(m_interleaved.begin(), out.size(), out.begin());
        return true;
    }
    const float scale = 1.0f / float(channels);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float *frame = m_interleaved.data() + i * channels;
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c)
            sum += frame[c];
        out[i] = sum * scale;
    }
    return true;
}

} // namespace Kovtel

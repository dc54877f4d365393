#include "listen_cli.h"

#include "audio_file_reader.h"
#include "beacon_parser.h"
#include "checked_output.h"
#include "frame_printing.h"
#include "morse_decoder.h"
#include "quoted_name.h"

#include <QFile>

#include <array>
#include <istream>
#include <streambuf>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace Kovtel {

namespace {

constexpr double LowestRate = 8000;
constexpr double HighestRate = 48000;
/// Samples decoded at a time: memory stays flat however long the recording is.
constexpr std::size_t BlockFrames = 4096;

using Output = FrameOutput;

int unreadable(std::FILE *err, const QString &name, const QString &reason)
{
    PrintText(err, QStringLiteral("%1: %2: %3\n").arg(QLatin1String(ProgramName), name, reason));
    return 2;
}

/// Standard input as bytes: left in text mode, Windows would mangle a recording's bytes.
bool openStandardInput(QFile &file)
{
#ifdef Q_OS_WIN
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return file.open(stdin, QIODevice::ReadOnly);
}

/// A Qt device read as a standard stream, so files and standard input look alike. A file
/// seeks, so Ogg, FLAC and MP3 are read as they go; a pipe does not.
class DeviceBuffer : public std::streambuf
{
public:
    explicit DeviceBuffer(QIODevice &device)
        : m_device(device)
    {}

    bool failed() const { return m_failed; }

protected:
    int_type underflow() override
    {
        const qint64 got = m_device.read(m_buffer.data(), qint64(m_buffer.size()));
        if (got <= 0) {
            m_failed = got < 0;
            return traits_type::eof();
        }
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
        return traits_type::to_int_type(m_buffer[0]);
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode) override
    {
        if (m_device.isSequential())
            return pos_type(off_type(-1));
        if (from == std::ios_base::cur)
            offset += m_device.pos() - (egptr() - gptr());
        else if (from == std::ios_base::end)
            offset += m_device.size();
        return seekpos(pos_type(offset), std::ios_base::in);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode) override
    {
        if (m_device.isSequential() || !m_device.seek(qint64(position)))
            return pos_type(off_type(-1));
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
        return position;
    }

private:
    QIODevice &m_device;
    std::array<char, 65536> m_buffer{};
    bool m_failed = false;
};

/// Prints the text heard: letters and digits, one space between words, a line each
/// transmission.
class TextPrinter
{
public:
    explicit TextPrinter(std::FILE *out)
        : m_out(out)
    {}

    void take(const std::vector<HeardSymbol> &symbols)
    {
        for (const HeardSymbol &symbol : symbols) {
            switch (symbol.kind) {
            case HeardSymbol::Kind::Character:
                write(symbol.text);
                break;
            case HeardSymbol::Kind::WordSpace:
                m_spacePending = m_lineOpen;
                break;
            case HeardSymbol::Kind::LineEnd:
                endLine();
                break;
            }
        }
    }

    void endLine()
    {
        if (m_lineOpen)
            WriteOut(m_out, "\n");
        FlushOut(m_out);
        m_lineOpen = false;
        m_spacePending = false;
    }

private:
    void write(const std::string &text)
    {
        for (char c : text) {
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                continue;
            if (m_spacePending)
                WriteOut(m_out, " ");
            WriteOut(m_out, std::string_view(&c, 1));
            m_spacePending = false;
            m_lineOpen = true;
        }
    }

    std::FILE *m_out;
    bool m_lineOpen = false;
    bool m_spacePending = false;
};

} // namespace

int ListenToRecording(const ListenOptions &options, const ReportStamp &stamp, std::FILE *out,
                      std::FILE *err)
{
    const QString path = options.file;
    const bool fromStdin = path == QLatin1String("-");
    const QString name = fromStdin ? QStringLiteral("standard input") : QuotedFileName(path);
    QFile file;
    bool opened = false;
    if (fromStdin) {
        opened = openStandardInput(file);
    } else {
        file.setFileName(path);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened)
        return unreadable(err, name, file.errorString());

    DeviceBuffer buffer(file);
    std::istream in(&buffer);
    AudioFileReader reader;
    if (!reader.open(in))
        return unreadable(err, name,
                          buffer.failed() ? file.errorString()
                                          : QString::fromStdString(reader.error()));
    if (reader.sampleRate() < LowestRate || reader.sampleRate() > HighestRate)
        return unreadable(err, name,
                          QStringLiteral("%1 samples per second; the decoder takes %2 to %3")
                              .arg(reader.sampleRate())
                              .arg(LowestRate)
                              .arg(HighestRate));

    ReadingRules rules;
    rules.cutNumbers = options.cutNumbers;
    MorseDecoder decoder(reader.sampleRate());
    // A pass is read from whole transmissions, each to the next identity.
    BeaconParser parser(rules, options.pass ? BeaconParser::FrameEnd::AtNextIdentity
                                            : BeaconParser::FrameEnd::AtSixteenthWord);
    TextPrinter text(out);
    // --pass prints passes instead of frames, as tables unless --json is given.
    const Output output
        = options.pass && options.output == Output::Text ? Output::Frames : options.output;
    FramePrinter framePrinter(output, true, stamp.decimalSeparator, out);
    PassPrinter passPrinter(rules, output == Output::Json, stamp.decimalSeparator, out);
    std::vector<float> samples;
    std::vector<HeardSymbol> symbols;
    std::vector<BeaconFrame> frames;
    const auto printFrames = [&] {
        if (options.pass)
            passPrinter.take(frames);
        else
            framePrinter.take(frames);
    };
    const auto take = [&] {
        if (output == Output::Text) {
            text.take(symbols);
        } else {
            parser.feed(symbols, frames);
            printFrames();
            frames.clear();
        }
        symbols.clear();
    };
    // An output that takes nothing more (a full disk, a closed pipe) ends the listening:
    // the caller reports it.
    while (!std::ferror(out) && reader.read(samples, BlockFrames)) {
        decoder.feed(samples, symbols);
        take();
    }
    // What was heard before a read error is still told.
    decoder.finish(symbols);
    take();
    if (output == Output::Text) {
        text.endLine();
    } else {
        parser.finish(frames);
        printFrames();
        passPrinter.finish();
    }
    if (buffer.failed())
        return unreadable(err, name, file.errorString());
    if (!reader.error().empty())
        return unreadable(err, name, QString::fromStdString(reader.error()));
    return 0;
}

} // namespace Kovtel

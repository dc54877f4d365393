#include "listen_cli.h"

#include "audio_file_reader.h"
#include "beacon_parser.h"
#include "decoding.h"
#include "file_replace.h"
#include "morse_decoder.h"
#include "report_text.h"
#include "system_code_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <streambuf>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace Kovtel {

namespace {

constexpr char Program[] = "kovtel-decoder";
constexpr double LowestRate = 8000;
constexpr double HighestRate = 48000;
/// Samples decoded at a time: memory stays flat however long the recording is.
constexpr std::size_t BlockFrames = 4096;

constexpr char Usage[] = "usage: kovtel-decoder [--history-file PATH] [COMMAND]\n"
                         "       kovtel-decoder listen [--frames | --json] FILE\n"
                         "       kovtel-decoder decode [--json] [--report FILE] TEXT...\n"
                         "       kovtel-decoder import FILE...\n"
                         "       kovtel-decoder history --csv\n"
                         "       kovtel-decoder --help | --version\n";

enum class Output { Text, Frames, Json };

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
}

void printUtf8(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
}

int badArguments(std::FILE *err, const QString &reason)
{
    print(err, QStringLiteral("%1: %2\n").arg(QLatin1String(Program), reason));
    print(err, QLatin1String(Usage));
    return 2;
}

int unreadable(std::FILE *err, const QString &name, const QString &reason)
{
    print(err, QStringLiteral("%1: %2: %3\n").arg(QLatin1String(Program), name, reason));
    return 2;
}

/// The arguments without the leading --history-file options the other commands take.
QStringList withoutHistoryFile(QStringList arguments)
{
    while (!arguments.isEmpty()) {
        if (arguments.front() == QLatin1String("--history-file"))
            arguments.remove(0, std::min<qsizetype>(2, arguments.size()));
        else if (arguments.front().startsWith(QLatin1String("--history-file=")))
            arguments.removeFirst();
        else
            break;
    }
    return arguments;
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
            std::fputc('\n', m_out);
        std::fflush(m_out);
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
                std::fputc(' ', m_out);
            std::fputc(c, m_out);
            m_spacePending = false;
            m_lineOpen = true;
        }
    }

    std::FILE *m_out;
    bool m_lineOpen = false;
    bool m_spacePending = false;
};

/// The panel the window shows once a complete frame is filled in.
PanelState panelOf(const BeaconFrame &frame, const ReportStamp &stamp, const QString &separator)
{
    PanelState state;
    for (std::size_t i = 0; i < frame.readings.size(); ++i)
        state.channels[i].raw = QString::fromStdString(frame.readings[i].text).toStdU16String();
    DecodeAll(state, separator.toStdU16String());
    state.date = stamp.date.toStdU16String();
    state.time = stamp.time.toStdU16String();
    return state;
}

QString qs(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

QString verdictOf(RangeState range)
{
    switch (range) {
    case RangeState::InRange:
        return QStringLiteral("in range");
    case RangeState::OutOfRange:
        return QStringLiteral("out of range");
    case RangeState::Untouched:
        break;
    }
    return {};
}

QString frameTitle(const BeaconFrame &frame, int number, bool timed)
{
    QString title = QStringLiteral("Frame %1").arg(number);
    if (timed)
        title += QStringLiteral(" at %1 s").arg(frame.time, 0, 'f', 1);
    if (!frame.complete)
        title += QStringLiteral(": incomplete, %1 of %2 readings")
                     .arg(frame.readingCount)
                     .arg(BeaconChannelCount);
    return title;
}

QString doubtfulNote(const FrameReading &reading)
{
    if (reading.doubtful.empty())
        return {};
    QStringList positions;
    for (const std::size_t position : reading.doubtful)
        positions.append(QString::number(position + 1));
    return QStringLiteral("doubtful: ") + positions.join(QLatin1Char(','));
}

/// The frame as a table of mnemonic, reading, value and verdict; an incomplete frame lists
/// only what was heard, since nothing is decoded from it.
QString frameTable(const BeaconFrame &frame, int number, bool timed, const QString &separator)
{
    QString text = frameTitle(frame, number, timed) + QLatin1Char('\n');
    if (!frame.complete) {
        QString heard = QStringLiteral("Heard:");
        for (int i = 0; i < frame.readingCount; ++i)
            heard += QLatin1Char(' ') + QString::fromStdString(frame.readings[std::size_t(i)].text);
        return text + heard + QLatin1Char('\n');
    }
    const PanelState state = panelOf(frame, {}, separator);
    std::vector<std::array<QString, 5>> rows{{QStringLiteral("Channel"), QStringLiteral("Reading"),
                                              QStringLiteral("Value"), QStringLiteral("Verdict"),
                                              QString()}};
    for (const TelemetryChannel &channel : ChannelTable) {
        const auto i = std::size_t(channel.index);
        QString value = qs(state.channels[i].display);
        if (!channel.unit.empty())
            value += QLatin1Char(' ') + qs(channel.unit);
        rows.push_back({qs(channel.mnemonic), QString::fromStdString(frame.readings[i].text), value,
                        verdictOf(state.channels[i].range), doubtfulNote(frame.readings[i])});
    }
    std::array<qsizetype, 5> widths{};
    for (const auto &row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto &row : rows) {
        QString line;
        for (std::size_t c = 0; c < row.size(); ++c)
            line += row[c].leftJustified(widths[c] + 2);
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

/// One JSON line for the frame; values as the window shows them, with a decimal point.
QByteArray frameJson(const BeaconFrame &frame)
{
    const PanelState state = panelOf(frame, {}, QStringLiteral("."));
    QJsonArray readings;
    for (int i = 0; i < frame.readingCount; ++i) {
        const auto k = std::size_t(i);
        const TelemetryChannel &channel = ChannelTable[k];
        QJsonArray doubtful;
        for (const std::size_t position : frame.readings[k].doubtful)
            doubtful.append(qint64(position));
        const QString verdict = verdictOf(state.channels[k].range);
        QJsonObject reading{
            {QStringLiteral("channel"), qs(channel.mnemonic)},
            {QStringLiteral("raw"), QString::fromStdString(frame.readings[k].text)},
            {QStringLiteral("value"),
             frame.complete ? QJsonValue(qs(state.channels[k].display)) : QJsonValue()},
            {QStringLiteral("unit"), qs(channel.unit)},
            {QStringLiteral("verdict"),
             frame.complete && !verdict.isEmpty() ? QJsonValue(verdict) : QJsonValue()},
            {QStringLiteral("doubtful"), doubtful},
        };
        readings.append(reading);
    }
    const QJsonObject object{
        {QStringLiteral("time"), frame.time},
        {QStringLiteral("complete"), frame.complete},
        {QStringLiteral("readings"), readings},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

/// Prints frames as a table or JSON lines, numbering them as they come.
class FramePrinter
{
public:
    FramePrinter(Output output, bool timed, const QString &separator, std::FILE *out)
        : m_output(output)
        , m_timed(timed)
        , m_separator(separator)
        , m_out(out)
    {}

    void take(const std::vector<BeaconFrame> &frames)
    {
        for (const BeaconFrame &frame : frames) {
            ++m_count;
            if (m_output == Output::Json) {
                printUtf8(m_out, frameJson(frame));
            } else {
                if (m_count > 1)
                    std::fputc('\n', m_out);
                print(m_out, frameTable(frame, m_count, m_timed, m_separator));
            }
            std::fflush(m_out);
        }
    }

private:
    Output m_output;
    bool m_timed;
    QString m_separator;
    std::FILE *m_out;
    int m_count = 0;
};

struct Options
{
    Output output = Output::Text;
    QString reportFile;
    QStringList operands;
    QString error;
};

/// Options and operands of listen or decode; "--" ends the options.
Options optionsOf(const QStringList &arguments, bool forListen)
{
    Options options;
    bool operandsOnly = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (operandsOnly || !argument.startsWith(QLatin1String("--"))) {
            options.operands.append(argument);
        } else if (argument == QLatin1String("--")) {
            operandsOnly = true;
        } else if (argument == QLatin1String("--json")
                   || (forListen && argument == QLatin1String("--frames"))) {
            const Output chosen
                = argument == QLatin1String("--json") ? Output::Json : Output::Frames;
            if (options.output != Output::Text && options.output != chosen) {
                options.error = QStringLiteral("--frames and --json exclude each other");
                return options;
            }
            options.output = chosen;
        } else if (!forListen && argument == QLatin1String("--report")) {
            if (i + 1 == arguments.size()) {
                options.error = QStringLiteral("--report needs a file");
                return options;
            }
            options.reportFile = arguments[++i];
        } else if (!forListen && argument.startsWith(QLatin1String("--report="))) {
            options.reportFile = argument.mid(qsizetype(std::strlen("--report=")));
            if (options.reportFile.isEmpty()) {
                options.error = QStringLiteral("--report needs a file");
                return options;
            }
        } else {
            options.error = QStringLiteral("unknown option: ") + argument;
            return options;
        }
    }
    return options;
}

int listen(const QStringList &arguments, const ReportStamp &stamp, std::FILE *out, std::FILE *err)
{
    const Options options = optionsOf(arguments, true);
    if (!options.error.isEmpty())
        return badArguments(err, options.error);
    if (options.operands.size() != 1)
        return badArguments(err,
                            QStringLiteral("listen takes one FILE (\"-\" for standard input)"));

    const QString path = options.operands.front();
    const bool fromStdin = path == QLatin1String("-");
    const QString name
        = fromStdin ? QStringLiteral("standard input") : QDir::toNativeSeparators(path);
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

    MorseDecoder decoder(reader.sampleRate());
    BeaconParser parser;
    TextPrinter text(out);
    FramePrinter framePrinter(options.output, true, stamp.decimalSeparator, out);
    std::vector<float> samples;
    std::vector<HeardSymbol> symbols;
    std::vector<BeaconFrame> frames;
    const auto take = [&] {
        if (options.output == Output::Text) {
            text.take(symbols);
        } else {
            parser.feed(symbols, frames);
            framePrinter.take(frames);
            frames.clear();
        }
        symbols.clear();
    };
    while (reader.read(samples, BlockFrames)) {
        decoder.feed(samples, symbols);
        take();
    }
    // What was heard before a read error is still told.
    decoder.finish(symbols);
    take();
    if (options.output == Output::Text) {
        text.endLine();
    } else {
        parser.finish(frames);
        framePrinter.take(frames);
    }
    if (buffer.failed())
        return unreadable(err, name, file.errorString());
    if (!reader.error().empty())
        return unreadable(err, name, QString::fromStdString(reader.error()));
    return 0;
}

int decode(const QStringList &arguments, const ReportStamp &stamp, std::FILE *out, std::FILE *err)
{
    const Options options = optionsOf(arguments, false);
    if (!options.error.isEmpty())
        return badArguments(err, options.error);
    if (options.operands.isEmpty())
        return badArguments(err, QStringLiteral("decode needs the beacon's TEXT"));

    const std::vector<BeaconFrame> frames
        = FramesInText(options.operands.join(QLatin1Char(' ')).toStdString());
    if (frames.empty())
        print(err, QStringLiteral("%1: no beacon frame in the text\n").arg(QLatin1String(Program)));
    FramePrinter(options.output == Output::Json ? Output::Json : Output::Frames, false,
                 stamp.decimalSeparator, out)
        .take(frames);
    if (options.reportFile.isEmpty())
        return 0;

    // The report holds the last complete frame, as the window would after filling them in.
    const auto last = std::find_if(frames.rbegin(), frames.rend(),
                                   [](const BeaconFrame &frame) { return frame.complete; });
    const QString reportName = QDir::toNativeSeparators(options.reportFile);
    if (last == frames.rend()) {
        print(err, QStringLiteral("%1: %2 is not written: no complete frame\n")
                       .arg(QLatin1String(Program), reportName));
        return 0;
    }
    const std::string bytes
        = ReportText(panelOf(*last, stamp, stamp.decimalSeparator), SystemCodePage());
    const ReplaceOutcome outcome = ReplaceWholeFile(options.reportFile.toStdU16String(), bytes);
    if (!outcome.ok()) {
        print(err,
              QStringLiteral("%1: %2: %3\n")
                  .arg(QLatin1String(Program), reportName, qt_error_string(outcome.systemError)));
        return 1;
    }
    return 0;
}

} // namespace

bool IsListenCommand(const QStringList &arguments)
{
    const QStringList rest = withoutHistoryFile(arguments);
    if (rest.isEmpty())
        return false;
    static const QStringList commands{QStringLiteral("--help"), QStringLiteral("-h"),
                                      QStringLiteral("--version"), QStringLiteral("listen"),
                                      QStringLiteral("decode")};
    return commands.contains(rest.front());
}

QString HelpText()
{
    return QStringLiteral(
        "Usage: kovtel-decoder [--history-file PATH] [COMMAND]\n"
        "\n"
        "Without a command the window opens.\n"
        "\n"
        "Commands:\n"
        "  listen [--frames | --json] FILE\n"
        "      Decodes the Morse of a recording (WAV, FLAC, Ogg Vorbis, Opus, MP3; FILE \"-\"\n"
        "      reads standard input) and prints the text heard, a line per transmission;\n"
        "      --frames prints each beacon frame as a table of readings, values and\n"
        "      verdicts; --json prints a JSON object per frame, one a line.\n"
        "  decode [--json] [--report FILE] TEXT...\n"
        "      Decodes a beacon given as text (KOVTEL, then the sixteen readings; without\n"
        "      the identity, the first sixteen words) and prints the table, or JSON;\n"
        "      --report writes the report of the last complete frame to FILE, as Save does.\n"
        "  import FILE...\n"
        "      Stores saved reports in the history.\n"
        "  history --csv\n"
        "      Prints the history as CSV.\n"
        "  --help     Prints this text.\n"
        "  --version  Prints the program's version.\n"
        "\n"
        "Options:\n"
        "  --history-file PATH  The history database to use instead of the default.\n"
        "\n"
        "Exit status: 0 done (no frame found included), 1 a file not written,\n"
        "2 bad arguments or an input that cannot be read.\n");
}

int RunListenCommand(const QStringList &arguments, const ReportStamp &stamp, std::FILE *out,
                     std::FILE *err)
{
    QStringList rest = withoutHistoryFile(arguments);
    if (rest.contains(QLatin1String("--help")) || rest.contains(QLatin1String("-h"))) {
        print(out, HelpText());
        return 0;
    }
    if (rest.isEmpty())
        return badArguments(err, QStringLiteral("no command"));
    const QString command = rest.takeFirst();
    if (command == QLatin1String("--version")) {
        if (!rest.isEmpty())
            return badArguments(err, QStringLiteral("--version takes no arguments"));
        print(out, QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                 QCoreApplication::applicationVersion()));
        return 0;
    }
    if (command == QLatin1String("listen"))
        return listen(rest, stamp, out, err);
    if (command == QLatin1String("decode"))
        return decode(rest, stamp, out, err);
    return badArguments(err, QStringLiteral("unknown command: ") + command);
}

} // namespace Kovtel

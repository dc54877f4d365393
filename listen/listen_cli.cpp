#include "listen_cli.h"

#include "audio_file_reader.h"
#include "beacon_parser.h"
#include "decoding.h"
#include "file_replace.h"
#include "morse_decoder.h"
#include "pass_combiner.h"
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

constexpr char Usage[]
    = "usage: kovtel-decoder [--history-file PATH] [COMMAND]\n"
      "       kovtel-decoder listen [--frames | --json] [--pass] [--cut-numbers] "
      "FILE\n"
      "       kovtel-decoder decode [--json] [--report FILE] [--cut-numbers] "
      "TEXT...\n"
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

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

/// What the title says of the frame: complete, doubtful, or incomplete with its count.
QString verdictTitle(const BeaconFrame &frame)
{
    if (frame.verdict == FrameVerdict::Incomplete)
        return QStringLiteral("incomplete, %1 of %2 readings")
            .arg(frame.readingCount)
            .arg(BeaconChannelCount);
    return qs(std::string(FrameVerdictText(frame.verdict)));
}

QString frameTitle(const BeaconFrame &frame, int number, bool timed)
{
    QString title = QStringLiteral("Frame %1").arg(number);
    if (timed)
        title += QStringLiteral(" at %1 s").arg(frame.time, 0, 'f', 1);
    return title + QStringLiteral(": ") + verdictTitle(frame);
}

/// The fault of the channel's word, when it cannot be a reading of the channel.
ReadingFault faultOf(const BeaconFrame &frame, std::size_t channel)
{
    for (const FrameDoubt &doubt : frame.doubts) {
        if (std::size_t(doubt.channel) == channel
            && doubt.reason == FrameDoubt::Reason::NotAReading)
            return doubt.fault;
    }
    return ReadingFault::None;
}

QString notesOf(const BeaconFrame &frame, std::size_t channel, const ChannelAgreement *agreement)
{
    QStringList notes;
    const ReadingFault fault = faultOf(frame, channel);
    if (fault != ReadingFault::None)
        notes.append(qs(std::string(ReadingFaultText(fault))));
    const FrameReading &reading = frame.readings[channel];
    if (!reading.doubtful.empty()) {
        QStringList positions;
        for (const std::size_t position : reading.doubtful)
            positions.append(QString::number(position + 1));
        notes.append(QStringLiteral("doubtful: ") + positions.join(QLatin1Char(',')));
    }
    if (agreement && agreement->changed)
        notes.append(QStringLiteral("changed"));
    return notes.join(QStringLiteral("; "));
}

/// The frame as a table of mnemonic, reading, value and verdict (and, for a pass, how many
/// frames agree); an incomplete frame lists only what was heard, since nothing is decoded
/// from it. A doubtful frame's doubts come first, and a word that cannot be a reading of
/// its channel has no value.
QString frameTable(const BeaconFrame &frame, const QString &title, const QString &separator,
                   const CombinedPass *pass = nullptr)
{
    QString text = title + QLatin1Char('\n');
    if (frame.verdict == FrameVerdict::Incomplete) {
        QString heard = QStringLiteral("Heard:");
        for (int i = 0; i < frame.readingCount; ++i)
            heard += QLatin1Char(' ') + qs(frame.readings[std::size_t(i)].text);
        return text + heard + QLatin1Char('\n');
    }
    for (const FrameDoubt &doubt : frame.doubts)
        text += QStringLiteral("  ") + qs(DescribeDoubt(doubt)) + QLatin1Char('\n');
    const PanelState state = panelOf(frame, {}, separator);
    using Row = std::array<QString, 6>;
    std::vector<Row> rows{{QStringLiteral("Channel"), QStringLiteral("Reading"),
                           QStringLiteral("Value"), QStringLiteral("Verdict"),
                           pass ? QStringLiteral("Agree") : QString(), QString()}};
    for (const TelemetryChannel &channel : ChannelTable) {
        const auto i = std::size_t(channel.index);
        const bool readable = faultOf(frame, i) == ReadingFault::None;
        QString value;
        if (readable) {
            value = qs(state.channels[i].display);
            if (!channel.unit.empty())
                value += QLatin1Char(' ') + qs(channel.unit);
        }
        const ChannelAgreement *agreement = pass ? &pass->channels[i] : nullptr;
        rows.push_back({qs(channel.mnemonic), qs(frame.readings[i].text), value,
                        readable ? verdictOf(state.channels[i].range) : QString(),
                        agreement
                            ? QStringLiteral("%1/%2").arg(agreement->agreeing).arg(agreement->heard)
                            : QString(),
                        notesOf(frame, i, agreement)});
    }
    std::array<qsizetype, 6> widths{};
    for (const auto &row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto &row : rows) {
        QString line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (widths[c] > 0)
                line += row[c].leftJustified(widths[c] + 2);
        }
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

/// The frame as a JSON object; values as the window shows them, with a decimal point. A
/// value is given for each word that can be a reading of its channel in a frame of sixteen.
QJsonObject frameObject(const BeaconFrame &frame, const CombinedPass *pass = nullptr)
{
    const PanelState state = panelOf(frame, {}, QStringLiteral("."));
    const bool decoded = frame.verdict != FrameVerdict::Incomplete;
    QJsonArray readings;
    for (int i = 0; i < frame.readingCount; ++i) {
        const auto k = std::size_t(i);
        const TelemetryChannel &channel = ChannelTable[k];
        QJsonArray doubtful;
        for (const std::size_t position : frame.readings[k].doubtful)
            doubtful.append(qint64(position));
        const bool valued = decoded && faultOf(frame, k) == ReadingFault::None;
        const QString verdict = verdictOf(state.channels[k].range);
        QJsonObject reading{
            {QStringLiteral("channel"), qs(channel.mnemonic)},
            {QStringLiteral("raw"), qs(frame.readings[k].text)},
            {QStringLiteral("value"),
             valued ? QJsonValue(qs(state.channels[k].display)) : QJsonValue()},
            {QStringLiteral("unit"), qs(channel.unit)},
            {QStringLiteral("verdict"),
             valued && !verdict.isEmpty() ? QJsonValue(verdict) : QJsonValue()},
            {QStringLiteral("doubtful"), doubtful},
        };
        if (pass) {
            reading.insert(QStringLiteral("agreeing"), pass->channels[k].agreeing);
            reading.insert(QStringLiteral("heard"), pass->channels[k].heard);
            reading.insert(QStringLiteral("changed"), pass->channels[k].changed);
        }
        readings.append(reading);
    }
    QJsonArray doubts;
    for (const FrameDoubt &doubt : frame.doubts) {
        doubts.append(QJsonObject{
            {QStringLiteral("channel"), qs(ChannelTable[std::size_t(doubt.channel)].mnemonic)},
            {QStringLiteral("word"), qs(doubt.word)},
            {QStringLiteral("reason"), doubt.reason == FrameDoubt::Reason::DoubtfulCharacter
                                           ? QStringLiteral("doubtful character")
                                           : qs(std::string(ReadingFaultText(doubt.fault)))},
            {QStringLiteral("text"), qs(DescribeDoubt(doubt))},
        });
    }
    return QJsonObject{
        {QStringLiteral("time"), frame.time},
        {QStringLiteral("complete"), frame.complete},
        {QStringLiteral("verdict"), qs(std::string(FrameVerdictText(frame.verdict)))},
        {QStringLiteral("doubts"), doubts},
        {QStringLiteral("readings"), readings},
    };
}

QByteArray jsonLine(const QJsonObject &object)
{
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
                printUtf8(m_out, jsonLine(frameObject(frame)));
            } else {
                if (m_count > 1)
                    std::fputc('\n', m_out);
                print(m_out, frameTable(frame, frameTitle(frame, m_count, m_timed), m_separator));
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

/// Combines the frames of each pass and prints a pass's combined frame once the pass ends.
class PassPrinter
{
public:
    PassPrinter(const ReadingRules &rules, bool json, const QString &separator, std::FILE *out)
        : m_combiner(rules)
        , m_json(json)
        , m_separator(separator)
        , m_out(out)
    {}

    void take(const std::vector<BeaconFrame> &frames)
    {
        for (const BeaconFrame &frame : frames) {
            if (m_combiner.startsNewPass(frame))
                finish();
            m_combiner.add(frame);
        }
    }

    /// The pass so far has ended: prints it.
    void finish()
    {
        if (m_combiner.frameCount() == 0)
            return;
        ++m_count;
        const CombinedPass &pass = m_combiner.combined();
        if (m_json) {
            QJsonObject object = frameObject(pass.frame, &pass);
            object.insert(QStringLiteral("pass"), m_count);
            object.insert(QStringLiteral("frames"), pass.frameCount);
            printUtf8(m_out, jsonLine(object));
        } else {
            if (m_count > 1)
                std::fputc('\n', m_out);
            const QString title = QStringLiteral("Pass %1 at %2 s, %3 %4: %5")
                                      .arg(m_count)
                                      .arg(pass.frame.time, 0, 'f', 1)
                                      .arg(pass.frameCount)
                                      .arg(pass.frameCount == 1 ? QStringLiteral("frame")
                                                                : QStringLiteral("frames"))
                                      .arg(verdictTitle(pass.frame));
            print(m_out, frameTable(pass.frame, title, m_separator, &pass));
        }
        std::fflush(m_out);
        m_combiner.reset();
    }

private:
    PassCombiner m_combiner;
    bool m_json;
    QString m_separator;
    std::FILE *m_out;
    int m_count = 0;
};

struct Options
{
    Output output = Output::Text;
    bool pass = false;
    ReadingRules rules;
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
        } else if (argument == QLatin1String("--cut-numbers")) {
            options.rules.cutNumbers = true;
        } else if (forListen && argument == QLatin1String("--pass")) {
            options.pass = true;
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
    BeaconParser parser(options.rules);
    TextPrinter text(out);
    // --pass prints passes instead of frames, as tables unless --json is given.
    const Output output
        = options.pass && options.output == Output::Text ? Output::Frames : options.output;
    FramePrinter framePrinter(output, true, stamp.decimalSeparator, out);
    PassPrinter passPrinter(options.rules, output == Output::Json, stamp.decimalSeparator, out);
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
    while (reader.read(samples, BlockFrames)) {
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

int decode(const QStringList &arguments, const ReportStamp &stamp, std::FILE *out, std::FILE *err)
{
    const Options options = optionsOf(arguments, false);
    if (!options.error.isEmpty())
        return badArguments(err, options.error);
    if (options.operands.isEmpty())
        return badArguments(err, QStringLiteral("decode needs the beacon's TEXT"));

    const std::vector<BeaconFrame> frames
        = FramesInText(options.operands.join(QLatin1Char(' ')).toStdString(), options.rules);
    if (frames.empty())
        print(err, QStringLiteral("%1: no beacon frame in the text\n").arg(QLatin1String(Program)));
    FramePrinter(options.output == Output::Json ? Output::Json : Output::Frames, false,
                 stamp.decimalSeparator, out)
        .take(frames);
    if (options.reportFile.isEmpty())
        return 0;

    // The report holds the last complete frame, as the window would after filling them in;
    // a doubtful frame is not filled in.
    const auto last = std::find_if(frames.rbegin(), frames.rend(),
                                   [](const BeaconFrame &frame) { return frame.complete; });
    const QString reportName = QDir::toNativeSeparators(options.reportFile);
    if (last == frames.rend()) {
        print(err, QStringLiteral("%1: %2 is not written: no complete frame (doubtful and "
                                  "incomplete frames are not reported)\n")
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
        "  listen [--frames | --json] [--pass] [--cut-numbers] FILE\n"
        "      Decodes the Morse of a recording (WAV, FLAC, Ogg Vorbis, Opus, MP3; FILE \"-\"\n"
        "      reads standard input) and prints the text heard, a line per transmission;\n"
        "      --frames prints each beacon frame as a table of readings, values and\n"
        "      verdicts; --json prints a JSON object per frame, one a line. Each frame is\n"
        "      complete (sixteen readings, all surely heard), doubtful (sixteen words, but\n"
        "      some cannot be a reading of its channel or holds a doubtful character: the\n"
        "      reasons are listed) or incomplete.\n"
        "      --pass combines the frames of each pass (a pass ends after a minute without\n"
        "      signal) channel by channel and prints the combined frame, with how many\n"
        "      frames agree on each reading and \"changed\" where two different readings\n"
        "      were each well heard (the latest is taken).\n"
        "  decode [--json] [--report FILE] [--cut-numbers] TEXT...\n"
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
        "  --cut-numbers        Reads the cut numbers some beacons send in numeric readings:\n"
        "                       T for 0, A for 1, U for 2, E for 5, N for 9. Without it,\n"
        "                       letters in a numeric reading make the frame doubtful.\n"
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

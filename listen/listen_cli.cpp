#include "listen_cli.h"

#include "audio_file_reader.h"
#include "beacon_parser.h"
#include "checked_output.h"
#include "decoding.h"
#include "file_replace.h"
#include "morse_decoder.h"
#include "pass_combiner.h"
#include "quoted_name.h"
#include "report_text.h"
#include "system_code_page.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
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

using Output = FrameOutput;

void printUtf8(std::FILE *stream, const QByteArray &bytes)
{
    WriteOut(stream, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

void print(std::FILE *stream, const QString &text)
{
    printUtf8(stream, text.toLocal8Bit());
}

int unreadable(std::FILE *err, const QString &name, const QString &reason)
{
    print(err, QStringLiteral("%1: %2: %3\n").arg(QLatin1String(Program), name, reason));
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
                    WriteOut(m_out, "\n");
                print(m_out, frameTable(frame, frameTitle(frame, m_count, m_timed), m_separator));
            }
            FlushOut(m_out);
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
                WriteOut(m_out, "\n");
            const QString title = QStringLiteral("Pass %1 at %2 s, %3 %4: %5")
                                      .arg(m_count)
                                      .arg(pass.frame.time, 0, 'f', 1)
                                      .arg(pass.frameCount)
                                      .arg(pass.frameCount == 1 ? QStringLiteral("frame")
                                                                : QStringLiteral("frames"))
                                      .arg(verdictTitle(pass.frame));
            print(m_out, frameTable(pass.frame, title, m_separator, &pass));
        }
        FlushOut(m_out);
        m_combiner.reset();
    }

private:
    PassCombiner m_combiner;
    bool m_json;
    QString m_separator;
    std::FILE *m_out;
    int m_count = 0;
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
    BeaconParser parser(rules);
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

int DecodeBeaconText(const DecodeOptions &options, const ReportStamp &stamp, std::FILE *out,
                     std::FILE *err)
{
    ReadingRules rules;
    rules.cutNumbers = options.cutNumbers;
    const std::vector<BeaconFrame> frames = FramesInText(options.text.toStdString(), rules);
    if (frames.empty())
        print(err, QStringLiteral("%1: no beacon frame in the text\n").arg(QLatin1String(Program)));
    FramePrinter(options.json ? Output::Json : Output::Frames, false, stamp.decimalSeparator, out)
        .take(frames);
    if (options.reportFile.isEmpty())
        return 0;

    // The report holds the last complete frame, as the window would after filling them in;
    // a doubtful frame is not filled in.
    const auto last = std::find_if(frames.rbegin(), frames.rend(),
                                   [](const BeaconFrame &frame) { return frame.complete; });
    const QString reportName = QuotedFileName(options.reportFile);
    if (last == frames.rend()) {
        print(err, QStringLiteral("%1: report not written: %2: no complete frame (doubtful and "
                                  "incomplete frames are not reported)\n")
                       .arg(QLatin1String(Program), reportName));
        return 1;
    }
    const std::string bytes
        = ReportText(panelOf(*last, stamp, stamp.decimalSeparator), SystemCodePage());
    const ReplaceOutcome outcome = ReplaceWholeFile(options.reportFile.toStdU16String(), bytes);
    if (!outcome.notARegularFile.empty()) {
        print(err, QStringLiteral("%1: report not written: %2 is %3, not a regular file; it is "
                                  "left as it is\n")
                       .arg(QLatin1String(Program), reportName,
                            QString::fromLatin1(outcome.notARegularFile.data(),
                                                qsizetype(outcome.notARegularFile.size()))));
        return 1;
    }
    if (!outcome.ok()) {
        print(err,
              QStringLiteral("%1: report not written: %2: %3\n")
                  .arg(QLatin1String(Program), reportName, qt_error_string(outcome.systemError)));
        return 1;
    }
    return 0;
}

} // namespace Kovtel

/*
 * Turns decoded beacon frames into what the command line prints: a text table per frame or per
 * pass, or one compact JSON object per line. FramePrinter prints each frame as it is taken.
 * PassPrinter feeds frames into a combiner and prints the combined pass when a frame starts a new
 * one; the last pass is printed only when finish() is called. Both number their output from 1, put
 * a blank line between tables and flush after every record. Values are decoded through
 * PanelOfFrame, the same panel state the report is built from.
 */
#include "frame_printing.h"

#include "checked_output.h"
#include "qt_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Kovtel {

void PrintUtf8(std::FILE *stream, const QByteArray &bytes)
{
    WriteOut(stream, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

// The text is encoded in the locale's 8-bit encoding before it is written, whatever PrintUtf8's
// name says of the bytes.
void PrintText(std::FILE *stream, const QString &text)
{
    PrintUtf8(stream, text.toLocal8Bit());
}

PanelState PanelOfFrame(const BeaconFrame &frame, const ReportStamp &stamp,
                        const QString &separator)
{
    PanelState state;
    // Each reading's raw text goes to the panel channel of the same index; DecodeAll then turns it
    // into displayed values and range verdicts.
    for (std::size_t i = 0; i < frame.readings.size(); ++i)
        state.channels[i].raw = QString::fromStdString(frame.readings[i].text).toStdU16String();
    DecodeAll(state, separator.toStdU16String());
    state.date = stamp.date.toStdU16String();
    state.time = stamp.time.toStdU16String();
    return state;
}

namespace {

QString qs(std::u16string_view text)
{
    return ToQString(text);
}

// Untouched gives an empty string, which frameObject turns into a JSON null.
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
    // An incomplete frame's title counts the readings heard against BeaconChannelCount, since it
    // has no verdict beyond that.
    if (frame.verdict == FrameVerdict::Incomplete)
        return QStringLiteral("incomplete, %1 of %2 readings")
            .arg(frame.readingCount)
            .arg(BeaconChannelCount);
    return qs(std::string(FrameVerdictText(frame.verdict)));
}

// Gives, for example, "Frame 3 at 12.3 s: " followed by the verdict; the time is left out unless
// timed.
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
    // Only a NotAReading doubt carries a fault that withholds the value; the first such doubt for
    // the channel wins.
    for (const FrameDoubt &doubt : frame.doubts) {
        if (std::size_t(doubt.channel) == channel
            && doubt.reason == FrameDoubt::Reason::NotAReading)
            return doubt.fault;
    }
    return ReadingFault::None;
}

// The notes are joined with "; ". Doubtful positions count from 1, so positions {0, 3} read
// "doubtful: 1,4".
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
    // An incomplete frame is never decoded, so only the words heard, in order, follow the title.
    if (frame.verdict == FrameVerdict::Incomplete) {
        QString heard = QStringLiteral("Heard:");
        for (int i = 0; i < frame.readingCount; ++i)
            heard += QLatin1Char(' ') + qs(frame.readings[std::size_t(i)].text);
        return text + heard + QLatin1Char('\n');
    }
    for (const FrameDoubt &doubt : frame.doubts)
        text += QStringLiteral("  ") + qs(DescribeDoubt(doubt)) + QLatin1Char('\n');
    // The stamp is left empty: a table shows no date or time.
    const PanelState state = PanelOfFrame(frame, {}, separator);
    using Row = std::array<QString, 6>;
    // The first row is the header. Without a pass every Agree cell is empty, so that column's
    // width is 0 and it is dropped below.
    std::vector<Row> rows{{QStringLiteral("Channel"), QStringLiteral("Reading"),
                           QStringLiteral("Value"), QStringLiteral("Verdict"),
                           pass ? QStringLiteral("Agree") : QString(), QString()}};
    // Rows follow ChannelTable's order; readings and panel channels are indexed by the channel's
    // index, not by the row.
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
    // Each column is as wide as its widest cell, header included.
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
    // The separator is "." so that JSON values read the same in any locale.
    const PanelState state = PanelOfFrame(frame, {}, QStringLiteral("."));
    const bool decoded = frame.verdict != FrameVerdict::Incomplete;
    QJsonArray readings;
    // Only the readings heard are listed, the i-th matched to ChannelTable's i-th channel.
    for (int i = 0; i < frame.readingCount; ++i) {
        const auto k = std::size_t(i);
        const TelemetryChannel &channel = ChannelTable[k];
        QJsonArray doubtful;
        for (const std::size_t position : frame.readings[k].doubtful)
            doubtful.append(qint64(position));
        // A value and a verdict are given only for a decoded frame whose word can be a reading of
        // its channel; otherwise both are null.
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
        // The reason is a fixed phrase for doubtful characters and unsure spacing; any other doubt
        // is named by its reading fault.
        doubts.append(QJsonObject{
            {QStringLiteral("channel"), qs(ChannelTable[std::size_t(doubt.channel)].mnemonic)},
            {QStringLiteral("word"), qs(doubt.word)},
            {QStringLiteral("reason"), doubt.reason == FrameDoubt::Reason::DoubtfulCharacter
                                           ? QStringLiteral("doubtful character")
                                       : doubt.reason == FrameDoubt::Reason::UnsureSpacing
                                           ? QStringLiteral("unsure word spacing")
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

} // namespace

QJsonObject FrameJson(const BeaconFrame &frame)
{
    return frameObject(frame);
}

// Compact output plus a newline keeps each frame or pass on one line of the stream.
QByteArray JsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

FramePrinter::FramePrinter(FrameOutput output, bool timed, const QString &separator, std::FILE *out)
    : m_output(output)
    , m_timed(timed)
    , m_separator(separator)
    , m_out(out)
{}

void FramePrinter::take(const std::vector<BeaconFrame> &frames)
{
    for (const BeaconFrame &frame : frames) {
        // The count runs on across calls to take(), so frames keep numbering from one batch to the
        // next.
        ++m_count;
        if (m_output == FrameOutput::Json) {
            PrintUtf8(m_out, JsonLine(frameObject(frame)));
        } else {
            // A blank line goes between tables, never before the first.
            if (m_count > 1)
                WriteOut(m_out, "\n");
            PrintText(m_out, frameTable(frame, frameTitle(frame, m_count, m_timed), m_separator));
        }
        // Flushed per frame, so a reader of the stream sees each frame as soon as it is decoded.
        FlushOut(m_out);
    }
}

PassPrinter::PassPrinter(const ReadingRules &rules, bool json, const QString &separator,
                         std::FILE *out)
    : m_combiner(rules)
    , m_json(json)
    , m_separator(separator)
    , m_out(out)
{}

void PassPrinter::take(const std::vector<BeaconFrame> &frames)
{
    for (const BeaconFrame &frame : frames) {
        // finish() runs before add(), so the frame that opens a new pass is not combined into the
        // old one.
        if (m_combiner.startsNewPass(frame))
            finish();
        m_combiner.add(frame);
    }
}

void PassPrinter::finish()
{
    // With no frames combined nothing is printed, so a second finish(), or one with no input, adds
    // no empty pass.
    if (m_combiner.frameCount() == 0)
        return;
    ++m_count;
    const CombinedPass &pass = m_combiner.combined();
    if (m_json) {
        QJsonObject object = frameObject(pass.frame, &pass);
        // The pass number and its frame count join the frame's fields, so a pass object is a frame
        // object plus these.
        object.insert(QStringLiteral("pass"), m_count);
        object.insert(QStringLiteral("frames"), pass.frameCount);
        PrintUtf8(m_out, JsonLine(object));
    } else {
        if (m_count > 1)
            WriteOut(m_out, "\n");
        const QString title
            = QStringLiteral("Pass %1 at %2 s, %3 %4: %5")
                  .arg(m_count)
                  .arg(pass.frame.time, 0, 'f', 1)
                  .arg(pass.frameCount)
                  .arg(pass.frameCount == 1 ? QStringLiteral("frame") : QStringLiteral("frames"))
                  .arg(verdictTitle(pass.frame));
        PrintText(m_out, frameTable(pass.frame, title, m_separator, &pass));
    }
    FlushOut(m_out);
    // The combiner is emptied so that the next pass starts from no frames.
    m_combiner.reset();
}

} // namespace Kovtel

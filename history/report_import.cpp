/*
 * Reads report text files back into snapshots and stores them in the history. ReadReportFile opens
 * a file and checks its size, and ParseReport splits the bytes into lines and checks them for
 * control bytes and for the line count. ParseReport then tries parseIn with one code page after
 * another, and the first page that fits every line gives the panel. That panel gets its ranges
 * from DecodeAll and its time from reportTime, or from the file's time when that fails.
 * ImportReports does this for each file, stores each parsed snapshot through HistoryStore::store,
 * and tallies the outcomes per file; ImportedFileLine formats one line for each file.
 */
#include "report_import.h"

#include "code_page_tables.h"
#include "quoted_name.h"
#include "report_text.h"
#include "system_code_page.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace Kovtel {

namespace {

// A report has one rule, one date line, four blank lines, four rows of mnemonics and sixteen
// channel lines, in that order.
constexpr int ReportLines = 26;

/// The text of bytes in a code page, or none when a byte has no character there.
std::optional<std::u16string> decode(std::string_view bytes, CodePage page)
{
    // Bytes below 0x80 are kept as their ASCII code, and each byte from 0x80 up is looked up in
    // the page's table. A 0 in that table rejects the whole text.
    const auto &upper = UpperHalfOf(page);
    std::u16string out;
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            out.push_back(char16_t(b));
            continue;
        }
        if (upper[b - 0x80] == 0)
            return std::nullopt;
        out.push_back(upper[b - 0x80]);
    }
    return out;
}

// The bytes are shown as Latin-1 between quotes, so a line in any code page can appear in an error
// message byte for byte.
QString quotedBytes(std::string_view bytes)
{
    return QLatin1Char('"') + QString::fromLatin1(bytes.data(), qsizetype(bytes.size()))
           + QLatin1Char('"');
}

/// A failed reading of one line, as the operator reads it.
struct LineError
{
    // One-based, as the operator counts lines.
    int line = 0;
    QString expected;
    QString found;
};

/// The texts of one report in one code page; the line of the first mismatch otherwise.
struct Parsed
{
    PanelState panel;
    std::optional<LineError> error;
};

// Mnemonics, descriptions and units are encoded into the page and compared as bytes; only the
// date, time, readings and values are decoded. The parse stops at the first line that does not
// fit, so the caller can compare how far each page got.
Parsed parseIn(const std::vector<std::string_view> &lines, CodePage page)
{
    Parsed parsed;
    // failAt stores the error and returns a copy of parsed, so `return failAt(...)` ends the
    // parse. Its index is zero-based, and the line it records is one-based.
    const auto failAt = [&](int index, QString expected) {
        parsed.error
            = LineError{index + 1, std::move(expected), quotedBytes(lines[std::size_t(index)])};
        return parsed;
    };
    // text() calls failAt only for the error it records. Its caller sees nullopt and returns
    // parsed, which already holds that error.
    const auto text = [&](std::string_view bytes, int index) -> std::optional<std::u16string> {
        auto decoded = decode(bytes, page);
        if (!decoded)
            failAt(index, QStringLiteral("text in Windows-%1").arg(unsigned(page)));
        return decoded;
    };

    // The first line must be exactly 80 hyphens, with nothing before or after them.
    if (lines[0] != std::string(80, '-'))
        return failAt(0, QStringLiteral("a rule of 80 \"-\""));

    constexpr std::string_view datePrefix = "Date: ";
    constexpr std::string_view timeMark = "  Time: ";
    const std::string_view dateLine = lines[1];
    // The date is the text between "Date: " and the first "  Time: ", and the time is the rest of
    // the line.
    const std::size_t timeAt = dateLine.find(timeMark);
    if (!dateLine.starts_with(datePrefix) || timeAt == std::string_view::npos)
        return failAt(1, QStringLiteral("\"Date: <date>  Time: <time>\""));
    const auto date = text(dateLine.substr(datePrefix.size(), timeAt - datePrefix.size()), 1);
    const auto time = text(dateLine.substr(timeAt + timeMark.size()), 1);
    if (!date || !time)
        return parsed;
    parsed.panel.date = *date;
    parsed.panel.time = *time;

    for (const int blank : {2, 7, 8, 17}) {
        if (!lines[std::size_t(blank)].empty())
            return failAt(blank, QStringLiteral("an empty line"));
    }

    // Four rows of "MNEMONIC  reading" joined by four spaces.
    for (int row = 0; row < 4; ++row) {
        // Row r holds channels 4r to 4r+3 on line index 3+r. For example, row 2 is index 5 and
        // holds channels 8 to 11.
        const int index = 3 + row;
        std::string_view rest = lines[std::size_t(index)];
        QString shape;
        for (int i = row * 4; i < row * 4 + 4; ++i) {
            shape += QString::fromUtf16(ChannelTable[std::size_t(i)].mnemonic.data(),
                                        qsizetype(ChannelTable[std::size_t(i)].mnemonic.size()))
                     + QStringLiteral("  <reading>")
                     + (i % 4 < 3 ? QStringLiteral("    ") : QString());
        }
        const QString expected = QLatin1Char('"') + shape + QLatin1Char('"');
        // Each reading runs up to the next mnemonic, which has four spaces before it and two
        // after. remove_prefix(at + 4) drops only those four spaces, so the next pass finds the
        // mnemonic at the start of rest. The last reading of a row takes the rest of the line.
        for (int i = row * 4; i < row * 4 + 4; ++i) {
            const std::string start
                = EncodeForCodePage(ChannelTable[std::size_t(i)].mnemonic, page) + "  ";
            if (!rest.starts_with(start))
                return failAt(index, expected);
            rest.remove_prefix(start.size());
            std::string_view reading = rest;
            if (i % 4 < 3) {
                const std::string next
                    = "    " + EncodeForCodePage(ChannelTable[std::size_t(i + 1)].mnemonic, page)
                      + "  ";
                const std::size_t at = rest.find(next);
                if (at == std::string_view::npos)
                    return failAt(index, expected);
                reading = rest.substr(0, at);
                rest.remove_prefix(at + 4);
            }
            const auto raw = text(reading, index);
            if (!raw)
                return parsed;
            parsed.panel.channels[std::size_t(i)].raw = *raw;
        }
    }

    // Sixteen lines of "description  value unit", a blank line after the eighth.
    for (int i = 0; i < ChannelCount; ++i) {
        const TelemetryChannel &channel = ChannelTable[std::size_t(i)];
        // Channels 0 to 7 are on indexes 9 to 16, and channels 8 to 15 are on indexes 18 to 25,
        // past the blank index 17. For example, channel 8 is at index 18.
        const int index = (i < 8 ? 9 : 10) + i;
        const std::string_view line = lines[std::size_t(index)];
        const std::string start = EncodeForCodePage(channel.description, page) + "  ";
        // Built by appending: GCC 12 at -O3 warns falsely on " " + a temporary string.
        std::string end;
        // A numeric channel ends with a space and its unit. Other channels have an empty end, so
        // ends_with always holds and the value runs to the end of the line.
        if (channel.isNumeric())
            end.append(" ").append(EncodeForCodePage(channel.unit, page));
        // The size check keeps start and end from overlapping, so the length of the substr below
        // cannot underflow. A line that is exactly start plus end gives an empty value.
        if (!line.starts_with(start) || !line.ends_with(end)
            || line.size() < start.size() + end.size()) {
            return failAt(index,
                          quotedBytes(start + "<value>" + end)
                              + (channel.isNumeric() ? QString() : QStringLiteral(" (no unit)")));
        }
        const auto display
            = text(line.substr(start.size(), line.size() - start.size() - end.size()), index);
        if (!display)
            return parsed;
        parsed.panel.channels[std::size_t(i)].display = *display;
    }
    return parsed;
}

/// Removes the time zone from a time format ("HH:mm:ss t" becomes "HH:mm:ss").
QString withoutZone(const QString &format)
{
    // Every unquoted 't' is dropped, and simplified() folds the space it leaves. Letters between
    // single quotes, and the quotes themselves, are kept.
    QString out;
    bool quotedPart = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quotedPart = !quotedPart;
        if (quotedPart || c != QLatin1Char('t'))
            out += c;
    }
    return out.simplified();
}

/// The local date and time the report names, in the formats this program writes them.
std::optional<QDateTime> reportTime(const QString &dateText, const QString &timeText)
{
    // The loop tries each locale, then each date format, then each time format, and returns the
    // first pair that both parse, taken as local time and turned into UTC. QLocale() is the
    // program's default locale, which can differ from the system's.
    for (const QLocale &locale : {QLocale(), QLocale::system(), QLocale::c()}) {
        // The locale's own formats, then those of the locales most reports come from.
        for (const QString &dateFormat :
             {locale.dateFormat(QLocale::ShortFormat), locale.dateFormat(QLocale::LongFormat),
              QStringLiteral("yyyy-MM-dd"), QStringLiteral("d.M.yyyy"), QStringLiteral("d/M/yyyy"),
              QStringLiteral("yyyy/M/d"), QStringLiteral("d.M.yy"), QStringLiteral("d/M/yy"),
              QStringLiteral("M/d/yy")}) {
            QDate date = locale.toDate(dateText.trimmed(), dateFormat);
            if (!date.isValid())
                continue;
            // A two-digit year is read as 19xx; a pass is never that old.
            if (!dateFormat.contains(QLatin1String("yyyy")) && date.year() < 1970)
                date = date.addYears(100);
            for (const QString &timeFormat :
                 {withoutZone(locale.timeFormat(QLocale::LongFormat)),
                  locale.timeFormat(QLocale::ShortFormat), QStringLiteral("H:mm:ss"),
                  QStringLiteral("h:mm:ss AP")}) {
                const QTime time = locale.toTime(timeText.trimmed(), timeFormat);
                if (time.isValid())
                    return QDateTime(date, time).toUTC();
            }
        }
    }
    return std::nullopt;
}

} // namespace

ReportReading ParseReport(const QByteArray &bytes, const QString &name, const QDateTime &fileTime,
                          std::optional<CodePage> preferred)
{
    ReportReading reading;
    const auto refuse = [&](const QString &why) {
        reading.message = name + QStringLiteral(": ") + why;
        return reading;
    };

    // Lines are split on '\n', and one trailing '\r' is dropped from each, so both line endings
    // read alike. A final newline adds no empty last line, because the loop stops once from
    // reaches the end.
    std::vector<std::string_view> lines;
    const std::string_view all(bytes.constData(), std::size_t(bytes.size()));
    std::size_t from = 0;
    while (from < all.size()) {
        std::size_t end = all.find('\n', from);
        const bool last = end == std::string_view::npos;
        if (last)
            end = all.size();
        std::string_view line = all.substr(from, end - from);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        from = end + 1;
    }
    // Any control byte other than a tab, a stray '\r' within a line included, marks the file as no
    // report. This check comes before the line count, so such a file gets that message rather than
    // a count.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto control = std::find_if(lines[i].begin(), lines[i].end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 && c != '\t';
        });
        if (control != lines[i].end()) {
            return refuse(
                QStringLiteral("line %1: expected text, found the byte 0x%2: "
                               "this is not a report")
                    .arg(i + 1)
                    .arg(unsigned(static_cast<unsigned char>(*control)), 2, 16, QLatin1Char('0')));
        }
    }
    if (lines.size() != ReportLines) {
        return refuse(
            QStringLiteral("line %1: expected a report of %2 lines, found %3 %4")
                .arg(std::min<qsizetype>(qsizetype(lines.size()), ReportLines) + 1)
                .arg(ReportLines)
                .arg(lines.size())
                .arg(lines.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines")));
    }

    // Most pages read most reports (only the bytes from 0x80 differ): the page asked for
    // or the machine's first, then the Western one, then the others.
    std::vector<CodePage> pages{preferred.value_or(SystemCodePage())};
    // Windows-1252 comes second unless it is already first, and CodePages then adds every page not
    // yet in the list, with no repeats.
    if (pages.front() != CodePage::Windows1252)
        pages.push_back(CodePage::Windows1252);
    for (const CodePage page : CodePages) {
        if (std::find(pages.begin(), pages.end(), page) == pages.end())
            pages.push_back(page);
    }
    // Only a strictly later line replaces furthest, so on a tie the earlier page's error stays.
    // The list holds at least one page, so furthest is set whenever every page fails.
    std::optional<LineError> furthest;
    for (const CodePage page : pages) {
        Parsed parsed = parseIn(lines, page);
        if (parsed.error) {
            if (!furthest || parsed.error->line > furthest->line)
                furthest = parsed.error;
            continue;
        }
        PanelState panel = parsed.panel;
        // The verdicts follow from the readings, as on the window.
        PanelState decoded = panel;
        DecodeAll(decoded);
        for (int i = 0; i < ChannelCount; ++i)
            panel.channels[std::size_t(i)].range = decoded.channels[std::size_t(i)].range;

        reading.ok = true;
        reading.snapshot.source = SnapshotSource::Imported;
        reading.snapshot.panel = panel;
        // When the date and time do not parse, the snapshot is still stored, with the file's
        // modification time and a message naming it; ok stays true.
        if (const auto taken = reportTime(ToQString(panel.date), ToQString(panel.time))) {
            reading.snapshot.takenUtc = *taken;
        } else {
            reading.snapshot.takenUtc = fileTime.toUTC();
            reading.message = name
                              + QStringLiteral(": the date and time \"%1 %2\" do not parse: "
                                               "stored with the file's time, %3")
                                    .arg(ToQString(panel.date), ToQString(panel.time),
                                         fileTime.toLocalTime().toString(Qt::ISODate));
        }
        return reading;
    }
    return refuse(QStringLiteral("line %1: expected %2, found %3")
                      .arg(furthest->line)
                      .arg(furthest->expected, furthest->found));
}

ReportReading ReadReportFile(const QString &path)
{
    const QString name = QuotedFileName(path);
    ReportReading reading;
    QFile file(path);
    const QFileInfo info(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        // unreadable marks a file that could not be opened or read, as against one that was read
        // and found not to be a report.
        reading.unreadable = true;
        reading.message
            = name + QStringLiteral(": ")
              + (info.isDir() ? QStringLiteral("a folder, not a report") : file.errorString());
        return reading;
    }
    // A report is a few kilobytes; a file much larger is not one, and is not read into
    // memory. A file that is no regular file (a pipe) is read up to one byte past the limit.
    if (file.size() > LargestReportBytes) {
        reading.message = name
                          + QStringLiteral(": %1 bytes, far larger than a report (at most %2 "
                                           "bytes): this is not a report")
                                .arg(file.size())
                                .arg(LargestReportBytes);
        return reading;
    }
    const QByteArray bytes = file.read(LargestReportBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        reading.unreadable = true;
        reading.message = name + QStringLiteral(": ") + file.errorString();
        return reading;
    }
    // Only a file that is not a regular file can reach this check: a regular file larger than the
    // limit was already refused by size().
    if (bytes.size() > LargestReportBytes) {
        reading.message = name
                          + QStringLiteral(": more than %1 bytes, far larger than a report: "
                                           "this is not a report")
                                .arg(LargestReportBytes);
        return reading;
    }
    return ParseReport(bytes, name, info.lastModified());
}

// For example, a refused file gives its quoted name, then ": refused", then ": " and the reason.
// The reason is empty for a duplicate, so its line ends after the outcome.
QString ImportedFileLine(const ImportedFile &file)
{
    QString line = QuotedFileName(file.path);
    switch (file.outcome) {
    case ImportedFile::Outcome::Stored:
        line += QStringLiteral(": stored");
        break;
    case ImportedFile::Outcome::AlreadyThere:
        line += QStringLiteral(": already in the history");
        break;
    case ImportedFile::Outcome::Refused:
        line += QStringLiteral(": refused");
        break;
    case ImportedFile::Outcome::NotStored:
        line += QStringLiteral(": not stored");
        break;
    }
    if (!file.why.isEmpty())
        line += QStringLiteral(": ") + file.why;
    return line;
}

// Each file goes through store() in a transaction of its own, so a failed file does not stop the
// ones after it. refused counts every file that did not parse, and unreadable counts only those
// among them that could not be read.
ImportSummary ImportReports(HistoryStore &store, const QStringList &files)
{
    ImportSummary summary;
    for (const QString &path : files) {
        const ReportReading reading = ReadReportFile(path);
        // The reading's message names the file first; the listing names it once.
        const QString name = QuotedFileName(path) + QStringLiteral(": ");
        // The leading quoted name is cut from the message when it is there. For example, "<name>:
        // a folder, not a report" becomes "a folder, not a report".
        const QString why
            = reading.message.startsWith(name) ? reading.message.mid(name.size()) : reading.message;
        if (!reading.ok) {
            ++summary.refused;
            if (reading.unreadable)
                ++summary.unreadable;
            summary.messages << reading.message;
            summary.files.push_back({path, ImportedFile::Outcome::Refused, why});
            continue;
        }
        switch (store.store(reading.snapshot)) {
        case HistoryStore::StoreResult::Stored:
            ++summary.stored;
            // A stored report can still carry a message: the warning that its time came from the
            // file.
            if (!reading.message.isEmpty())
                summary.messages << reading.message;
            summary.files.push_back({path, ImportedFile::Outcome::Stored, why});
            break;
        // Duplicate comes from store(), which does not store an imported report a second time.
        case HistoryStore::StoreResult::Duplicate:
            ++summary.duplicates;
            summary.messages << QuotedFileName(path) + QStringLiteral(": already in the history");
            summary.files.push_back({path, ImportedFile::Outcome::AlreadyThere, QString()});
            break;
        case HistoryStore::StoreResult::Failed:
            ++summary.failed;
            summary.messages << QuotedFileName(path) + QStringLiteral(": not stored: ")
                                    + store.lastError();
            summary.files.push_back({path, ImportedFile::Outcome::NotStored, store.lastError()});
            break;
        }
    }
    return summary;
}

} // namespace Kovtel

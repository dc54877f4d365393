// Reading saved reports back: every code page the program writes, and the files that are
// not reports, refused with the line and what was expected.

#include "history_test_support.h"
#include "quoted_name.h"
#include "report_import.h"
#include "report_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kovtel;
using namespace Kovtel::Testing;

namespace {

// REPORT_FIXTURES names the fixture directory at build time. A missing fixture reads as empty
// bytes, which the parse then refuses.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(REPORT_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Passed to ParseReport as the file's time, used when the report's own date cannot be read.
const QDateTime FileTime(QDate(2026, 3, 1), QTime(8, 30), Qt::UTC);

struct SavedReport
{
    const char *fixture;
    // nullopt leaves the choice of code page to ParseReport.
    std::optional<CodePage> preferred;
    int channel;             ///< one reading to look at
    std::u16string_view raw; ///< what was typed there
    std::u16string_view display;
};

class SavedReportTest : public testing::TestWithParam<SavedReport>
{
};

TEST_P(SavedReportTest, ReadsBackAsTyped)
{
    const SavedReport &saved = GetParam();
    const ReportReading reading = ParseReport(fixture(saved.fixture), QLatin1String(saved.fixture),
                                              FileTime, saved.preferred);
    ASSERT_TRUE(reading.ok) << qPrintable(reading.message);
    const ChannelState &channel = reading.snapshot.panel.channels[std::size_t(saved.channel)];
    EXPECT_EQ(channel.raw, saved.raw);
    EXPECT_EQ(channel.display, saved.display);
    // Every fixture has "135" as its first reading, whatever its code page.
    EXPECT_EQ(reading.snapshot.panel.channels[0].raw, u"135");
    EXPECT_EQ(reading.snapshot.source, SnapshotSource::Imported);
}

INSTANTIATE_TEST_SUITE_P(
    Import, SavedReportTest,
    testing::Values(SavedReport{"beacon.txt", std::nullopt, 13, u"3F", u"3F"},
                    SavedReport{"russian-1251.txt", CodePage::Windows1251, 12, u"Норма", u"Норма"},
                    SavedReport{"persian-1256.txt", CodePage::Windows1256, 12, u"خوب", u"خوب"},
                    // No page has "?C" for degrees but Thai: found without being asked for.
                    SavedReport{"thai-874.txt", std::nullopt, 12, u"ปกติ ๑๒", u"ปกติ ๑๒"}),
    [](const auto &info) {
        // The test name is the fixture name up to its first '-' or '.'. For example,
        // "russian-1251.txt" gives "russian" and "beacon.txt" gives "beacon".
        std::string name = info.param.fixture;
        return name.substr(0, name.find_first_of("-."));
    });

TEST(Import, ReadsWhatEveryCodePageWrites)
{
    for (const CodePage page : CodePages) {
        SCOPED_TRACE(unsigned(page));
        Snapshot typed = typedSnapshot(4);
        // A reading with a comma, a double space and double quotes checks that the report text
        // keeps them through the round trip.
        typed.panel.channels[14].raw = u"A, B  \"C\"";
        DecodeAll(typed.panel, u",");
        const QByteArray bytes = QByteArray::fromStdString(ReportText(typed.panel, page));
        const ReportReading reading = ParseReport(bytes, QStringLiteral("r.txt"), FileTime, page);
        ASSERT_TRUE(reading.ok) << qPrintable(reading.message);
        EXPECT_EQ(reading.snapshot.panel, typed.panel);
        // With a readable date, a successful read carries no message at all.
        EXPECT_TRUE(reading.message.isEmpty()) << qPrintable(reading.message);
    }
}

TEST(Import, TakesTheTimeFromTheReportOrElseFromTheFileAndSaysSo)
{
    const ReportReading beacon = ParseReport(fixture("beacon.txt"), QStringLiteral("b"), FileTime);
    ASSERT_TRUE(beacon.ok);
    // The report's date has no zone, so the expected value is built in local time and converted to
    // UTC.
    EXPECT_EQ(beacon.snapshot.takenUtc, QDateTime(QDate(2026, 12, 12), QTime(22, 28, 54)).toUTC());
    EXPECT_TRUE(beacon.message.isEmpty());

    QByteArray garbled = fixture("beacon.txt");
    garbled.replace("Date: 12.12.2026", "Date: sometime");
    const ReportReading reading = ParseReport(garbled, QStringLiteral("b"), FileTime);
    ASSERT_TRUE(reading.ok);
    EXPECT_EQ(reading.snapshot.takenUtc, FileTime);
    EXPECT_TRUE(reading.message.contains(QLatin1String("file's time")))
        << qPrintable(reading.message);
}

struct Refused
{
    const char *name;
    QByteArray bytes;
    const char *says; ///< the line and what was expected
};

QByteArray withLines(int count)
{
    // The fixture uses CR LF, so splitting on '\n' leaves each line ending in '\r', and the piece
    // after the final newline is empty.
    QList<QByteArray> lines = fixture("beacon.txt").split('\n');
    lines.removeLast(); // after the last CR LF
    while (lines.size() > count)
        lines.removeLast();
    // Padding lines are bare "\r", which become blank CR LF lines after the join. For example,
    // withLines(27) adds one blank line to the report's lines.
    while (lines.size() < count)
        lines.append("\r");
    return lines.join('\n') + '\n';
}

QByteArray edited(const QByteArray &from, const QByteArray &to)
{
    // replace changes every occurrence. If from is absent, the bytes are unchanged and the report
    // would parse.
    QByteArray bytes = fixture("beacon.txt");
    return bytes.replace(from, to);
}

class RefusedTest : public testing::TestWithParam<Refused>
{
};

TEST_P(RefusedTest, NamesTheFileTheLineAndWhatWasExpected)
{
    const ReportReading reading
        = ParseReport(GetParam().bytes, QStringLiteral("/data/pass.txt"), FileTime);
    EXPECT_FALSE(reading.ok);
    // The message begins with the path exactly as given, followed by ": ".
    EXPECT_TRUE(reading.message.startsWith(QLatin1String("/data/pass.txt: ")))
        << qPrintable(reading.message);
    EXPECT_TRUE(reading.message.contains(QLatin1String(GetParam().says)))
        << qPrintable(reading.message);
}

// Each case pairs input bytes with a phrase the refusal must contain, naming the line and what was
// expected there.
INSTANTIATE_TEST_SUITE_P(
    Import, RefusedTest,
    testing::Values(
        Refused{"Truncated", fixture("beacon.txt").left(400),
                "line 13: expected a report of 26 lines, found 12 lines"},
        Refused{"TwentyFiveLines", withLines(25), "line 26: expected a report of 26 lines"},
        Refused{"TwentySevenLines", withLines(27), "line 27: expected a report of 26 lines"},
        Refused{"ChangedDescription", edited("OnBoard Current:", "Onboard Current:"),
                "line 11: expected \"OnBoard Current:  <value> mA\", found \"Onboard Current:"},
        Refused{"MissingReading", edited("ITXB  45    TTXA", "ITXB  45  TTXA"),
                "line 5: expected \"ITXA  <reading>    ITXB"},
        Refused{"BinaryJunk",
                QByteArray("\x7f"
                           "ELF\x02\x01\x01\0\0\0",
                           10)
                    + QByteArray(600, '\xe8'),
                "line 1: expected text, found the byte 0x02"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Import, StoresEachGoodFileOnceAndNothingFromABadOne)
{
    QTemporaryDir dir;
    // Returns the full path of the written file. A failed open or write is not checked.
    const auto write = [&dir](const char *name, const QByteArray &bytes) {
        QFile file(dir.filePath(QLatin1String(name)));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    };
    const QString good = write("good.txt", fixture("beacon.txt"));
    const QString bad = write("bad.txt", withLines(27));
    // copy has the same bytes as good, so it counts as a duplicate even under another name.
    const QString other = write("other.txt", fixture("example.txt"));
    const QString copy = write("copy.txt", fixture("beacon.txt"));

    HistoryStore store(dir.filePath(QStringLiteral("history.sqlite")));
    ASSERT_TRUE(store.open());
    // good is listed twice, giving five entries: stored 2 (good, other), refused 1 (bad) and
    // duplicates 2 (copy, then good again).
    const ImportSummary summary = ImportReports(store, {good, bad, other, copy, good});
    EXPECT_EQ(summary.stored, 2);
    EXPECT_EQ(summary.refused, 1);
    EXPECT_EQ(summary.duplicates, 2);
    EXPECT_EQ(store.count(), 2);
    // Messages come only for refused and duplicate files, 1 + 2 = 3, with the refusal first
    // because bad precedes copy in the list.
    ASSERT_EQ(summary.messages.size(), 3);
    EXPECT_TRUE(summary.messages[0].startsWith(QuotedFileName(bad)));
    EXPECT_TRUE(summary.messages[1].contains(QLatin1String("already in the history")));

    // Every file listed once, in the order given, its name quoted.
    QStringList lines;
    // summary.files has one entry per path given, repeats included, in the order given.
    for (const ImportedFile &file : summary.files)
        lines << ImportedFileLine(file);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QuotedFileName(good) + QStringLiteral(": stored"));
    EXPECT_TRUE(lines[1].startsWith(QuotedFileName(bad) + QStringLiteral(": refused: line ")))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], QuotedFileName(other) + QStringLiteral(": stored"));
    EXPECT_EQ(lines[3], QuotedFileName(copy) + QStringLiteral(": already in the history"));
    EXPECT_EQ(lines[4], QuotedFileName(good) + QStringLiteral(": already in the history"));
}

} // namespace

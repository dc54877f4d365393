// The CSV export against a file checked by hand: column names, quoting, order, filters.

#include "history_csv.h"
#include "history_test_support.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kovtel;
using namespace Kovtel::Testing;

namespace {

class HistoryCsvTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.open());
        Snapshot quoted = typedSnapshot(1, SnapshotSource::Imported);
        quoted.panel.channels[12].raw = u"A,\"B\"";
        quoted.panel.channels[13].raw = u"\u0416\u00b0";
        DecodeAll(quoted.panel, u",");
        // Stored out of order: the export is in time order all the same.
        for (const Snapshot &snapshot :
             {typedSnapshot(2, SnapshotSource::Heard), quoted, typedSnapshot(0)})
            ASSERT_EQ(m_store.store(snapshot), HistoryStore::StoreResult::Stored);
    }

    QByteArray csv(const HistoryFilter &filter = {})
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        EXPECT_TRUE(WriteHistoryCsv(m_store, filter, buffer, &error)) << qPrintable(error);
        return buffer.data();
    }

    QTemporaryDir m_dir;
    HistoryStore m_store{m_dir.filePath(QStringLiteral("history.sqlite"))};
};

TEST_F(HistoryCsvTest, MatchesTheGoldenFile)
{
    QFile golden(QStringLiteral(HISTORY_FIXTURES "/history.csv"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv().toStdString(), golden.readAll().toStdString());
}

TEST_F(HistoryCsvTest, KeepsToTheFilter)
{
    const auto rows = [this](const HistoryFilter &filter) {
        return csv(filter).count("\r\n") - 1;
    };
    const QDateTime second(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(rows({}), 3);
    EXPECT_EQ(rows({second, {}, std::nullopt, std::nullopt}), 2);
    EXPECT_EQ(rows({{}, second, std::nullopt, std::nullopt}), 1);
    EXPECT_EQ(rows({{}, {}, SnapshotSource::Heard, std::nullopt}), 1);
    EXPECT_EQ(rows({second, second.addDays(1), SnapshotSource::Typed, std::nullopt}), 0);
    // This station's snapshots, and another's.
    EXPECT_EQ(rows({{}, {}, std::nullopt, QString()}), 3);
    EXPECT_EQ(rows({{}, {}, std::nullopt, QStringLiteral("OK1KVT")}), 0);
}

} // namespace

namespace {

/// A cell as typed or shown, and how the export must write it.
struct FormulaCase
{
    const char *name;
    int channel;          ///< whose reading, or value when `value` is set
    bool value;           ///< the `_value` column instead of `_reading`
    const char16_t *cell; ///< what the snapshot holds
    const char *written;  ///< the CSV field
};

class FormulaGuardTest : public testing::TestWithParam<FormulaCase>
{
};

TEST_P(FormulaGuardTest, SpreadsheetsShowTextAsTextAndNumbersAsNumbers)
{
    const FormulaCase &row = GetParam();
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("history.sqlite")));
    ASSERT_TRUE(store.open());
    Snapshot snapshot = typedSnapshot(0);
    // Stored as given: the export must guard what the history holds, whatever it holds.
    if (row.value)
        snapshot.panel.channels[std::size_t(row.channel)].display = row.cell;
    else
        snapshot.panel.channels[std::size_t(row.channel)].raw = row.cell;
    ASSERT_EQ(store.store(snapshot), HistoryStore::StoreResult::Stored);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    ASSERT_TRUE(WriteHistoryCsv(store, {}, buffer, &error)) << qPrintable(error);
    const QList<QByteArray> lines = buffer.data().split('\n');
    ASSERT_GE(lines.size(), 2);
    const QList<QByteArray> header = lines[0].trimmed().split(',');
    const std::u16string_view mnemonic = ChannelTable[std::size_t(row.channel)].mnemonic;
    const QByteArray column
        = QString::fromUtf16(mnemonic.data(), qsizetype(mnemonic.size())).toLatin1()
          + (row.value ? "_value" : "_reading");
    const qsizetype at = header.indexOf(column);
    ASSERT_GE(at, 0) << column.toStdString();
    // No field in these rows holds a comma, so a split finds the fields.
    QByteArray line = lines[1];
    line.chop(1); // the CR
    const QList<QByteArray> fields = line.split(',');
    ASSERT_EQ(fields.size(), header.size()) << line.toStdString();
    EXPECT_EQ(fields[at].toStdString(), std::string(row.written));
}

INSTANTIATE_TEST_SUITE_P(
    Csv, FormulaGuardTest,
    testing::Values(FormulaCase{"FormulaReading", 12, false, u"=1+1", "'=1+1"},
                    FormulaCase{"PlusReading", 12, false, u"+A1", "'+A1"},
                    FormulaCase{"MinusReading", 12, false, u"-2+3", "'-2+3"},
                    FormulaCase{"AtReading", 13, false, u"@SUM(A1)", "'@SUM(A1)"},
                    FormulaCase{"TabReading", 13, false, u"\tX", "'\tX"},
                    FormulaCase{"CarriageReturnReading", 13, false, u"\rX", "\"'\rX\""},
                    FormulaCase{"PlainReading", 12, false, u"1A", "1A"},
                    FormulaCase{"NegativeValue", 6, true, u"-12.5", "-12.5"},
                    FormulaCase{"FormulaValue", 14, true, u"=HYPERLINK(1)", "'=HYPERLINK(1)"},
                    FormulaCase{"NegativeReadingNumber", 6, false, u"-3", "-3"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

/// A cell that needs quotes, as a spreadsheet must read it back.
struct QuotedCase
{
    const char *name;
    const char16_t *cell;
    const char *written;
};

class QuotedCellTest : public testing::TestWithParam<QuotedCase>
{
};

TEST_P(QuotedCellTest, IsQuotedWithItsQuotesDoubled)
{
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("history.sqlite")));
    ASSERT_TRUE(store.open());
    Snapshot snapshot = typedSnapshot(0);
    snapshot.panel.channels[12].raw = GetParam().cell;
    ASSERT_EQ(store.store(snapshot), HistoryStore::StoreResult::Stored);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    ASSERT_TRUE(WriteHistoryCsv(store, {}, buffer, &error)) << qPrintable(error);
    // The reading's column is followed by the value's.
    const QByteArray field = ',' + QByteArray(GetParam().written) + ',';
    EXPECT_TRUE(buffer.data().contains(field)) << buffer.data().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Csv, QuotedCellTest,
    testing::Values(QuotedCase{"CommaAndQuotes", u"A,\"B\"", "\"A,\"\"B\"\"\""},
                    QuotedCase{"QuoteAlone", u"\"", "\"\"\"\""},
                    QuotedCase{"LineBreak", u"x\ny", "\"x\ny\""},
                    QuotedCase{"FormulaWithComma", u"=A,B", "\"'=A,B\""},
                    QuotedCase{"NumberWithDecimalComma", u"-1,5", "\"-1,5\""},
                    QuotedCase{"NotANumberWithComma", u"-x,1", "\"'-x,1\""},
                    QuotedCase{"CyrillicWithComma", u"\u0416,=", "\"\u0416,=\""},
                    QuotedCase{"CyrillicFormula", u"=\u0416", "'=\u0416"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HistoryCsvEmptyTest, IsTheHeaderAlone)
{
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("history.sqlite")));
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.open(HistoryStore::Mode::Read));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    ASSERT_TRUE(WriteHistoryCsv(store, {}, buffer, &error)) << qPrintable(error);
    EXPECT_EQ(buffer.data().toStdString(),
              (HistoryCsvHeader() + QStringLiteral("\r\n")).toStdString());
}

/// What a cell of a history written by another program (or a later layout) may hold: its
/// columns have no type, so each value keeps the storage class it was given. SQL
/// expressions; rows take them in turn, so every column gets each kind.
constexpr const char *OddCells[] = {"'plain'",
                                    "''",
                                    "'A,\"B\"'",
                                    "'x' || char(10) || 'y'",
                                    "char(13) || 'X'",
                                    "'=1+1'",
                                    "'-12.5'",
                                    "'-2+3'",
                                    "'+A1'",
                                    "'@SUM(A1)'",
                                    "char(9) || 'X'",
                                    "'1e5'",
                                    "'-1,5'",
                                    "'\u0416\u00b0'",
                                    "'=\u0416'",
                                    "'\"\u0416\",'",
                                    "'a' || char(0) || 'b'",
                                    "char(65534)",
                                    "char(65535)",
                                    "42",
                                    "-7",
                                    "1.5",
                                    "1e20",
                                    "0.1",
                                    "-0.0",
                                    "NULL",
                                    "x'41'",
                                    "x'ff41'",
                                    "x'c3a9'",
                                    "x''",
                                    "x'3d31'",
                                    "x'2c22'"};

/// Cells larger than the buffer the lines are gathered in, plain and with every other byte a
/// quote, for two rows of one column.
constexpr const char *LargeCells[]
    = {"hex(zeroblob(150000))", "replace(hex(zeroblob(100000)), '00', '\",')"};

/// Times at the ends of what a date can be written as quickly: before 1970, after 9999,
/// not an integer at all, and leap days.
constexpr const char *OddTimes[] = {"0",
                                    "-1",
                                    "86399999",
                                    "951782400000",
                                    "951868800000",
                                    "4107542400000",
                                    "253402300799999",
                                    "253402300800000",
                                    "-62135596800001",
                                    "1.5",
                                    "'2026'",
                                    "'abc'",
                                    "NULL",
                                    "x'00'"};

TEST(HistoryCsvReadTest, WritesTheBytesQtSqlReads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    QString create = QStringLiteral("CREATE TABLE snapshot (id INTEGER PRIMARY KEY, taken_utc, "
                                    "date_text, time_text, source");
    QString columns = QStringLiteral("taken_utc, date_text, time_text, source");
    for (int i = 0; i < ChannelCount; ++i) {
        const QString names
            = QStringLiteral(", %1, %2").arg(HistoryColumns::reading(i), HistoryColumns::value(i));
        create += names;
        columns += names;
    }
    const auto pick = [](const auto &list, const QString &index) {
        QString sql = QStringLiteral("CASE (%1) % %2").arg(index).arg(std::size(list));
        for (std::size_t k = 0; k < std::size(list); ++k)
            sql += QStringLiteral(" WHEN %1 THEN %2").arg(k).arg(QString::fromUtf8(list[k]));
        return sql + QStringLiteral(" END");
    };
    // Rows over the years 1970 to 9999, some minutes apart, then the odd times.
    QString values
        = QStringLiteral(
              "CASE WHEN i < 3000 THEN i * 84467433599 + (i * 7777777) % 86400000 ELSE %1 END")
              .arg(pick(OddTimes, QStringLiteral("i")));
    for (int column = 1; column < 4 + 2 * ChannelCount; ++column) {
        const QString cell = pick(OddCells, QStringLiteral("i + %1").arg(column));
        values += column == 5 ? QStringLiteral(", CASE i WHEN 7 THEN %1 WHEN 8 THEN %2 ELSE %3 END")
                                    .arg(QString::fromUtf8(LargeCells[0]),
                                         QString::fromUtf8(LargeCells[1]), cell)
                              : QStringLiteral(", ") + cell;
    }
    const QStringList results = runSql(
        path, {create + QLatin1Char(')'),
               QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < %1) INSERT INTO snapshot (%2) SELECT %3 FROM n")
                   .arg(3000 + 2 * std::size(OddTimes))
                   .arg(columns, values)});
    ASSERT_TRUE(results.isEmpty()) << qPrintable(results.join(QLatin1Char('\n')));

    HistoryStore store(path);
    ASSERT_TRUE(store.open(HistoryStore::Mode::Read)) << qPrintable(store.lastError());
#if KOVTEL_HISTORY_SQLITE_C_API
    EXPECT_TRUE(ReadsHistoryThroughSqlite(store));
#endif
    const auto csv = [&store](auto write, const HistoryFilter &filter) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        EXPECT_TRUE(write(store, filter, buffer, &error)) << qPrintable(error);
        return buffer.data();
    };
    // The first byte that differs, with what is around it, rather than megabytes.
    const auto expectSameBytes = [](const QByteArray &written, const QByteArray &expected) {
        qsizetype at = 0;
        while (at < written.size() && at < expected.size() && written[at] == expected[at])
            ++at;
        EXPECT_TRUE(at == written.size() && at == expected.size())
            << "at byte " << at << "\nwritten: " << written.mid(at - 80, 160).toStdString()
            << "\nthrough Qt SQL: " << expected.mid(at - 80, 160).toStdString();
    };
    const QByteArray expected = csv(WriteHistoryCsvThroughQtSql, HistoryFilter{});
    EXPECT_GT(expected.size(), 1024 * 1024);
    EXPECT_GE(expected.count("\r\n"), 3000 + 1);
    expectSameBytes(csv(WriteHistoryCsv, HistoryFilter{}), expected);
    // Times that are not integers cannot be cut into stretches: read in one piece.
    const CsvThreads stretches{3, 0, 97};
    const auto onThreads = [&stretches](const HistoryStore &from, const HistoryFilter &filter,
                                        QIODevice &out, QString *error) {
        return WriteHistoryCsvOnThreads(from, filter, out, stretches, error);
    };
    expectSameBytes(csv(onThreads, HistoryFilter{}), expected);

    // Integer times only, with a run of rows at one moment: read on three threads in
    // stretches of about 97 rows, whole and within bounds, the bytes are the same.
    const QStringList changed = runSql(
        path, {QStringLiteral("DELETE FROM snapshot WHERE typeof(taken_utc) != 'integer'"),
               QStringLiteral("INSERT INTO snapshot (%1) SELECT %1 FROM snapshot WHERE id <= 150")
                   .arg(columns),
               QStringLiteral("UPDATE snapshot SET taken_utc = (SELECT taken_utc FROM snapshot "
                              "WHERE id = 1500) WHERE id > 3000")});
    ASSERT_TRUE(changed.isEmpty()) << qPrintable(changed.join(QLatin1Char('\n')));
    ASSERT_TRUE(store.open(HistoryStore::Mode::Read)) << qPrintable(store.lastError());
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(1000 * 84467433599LL, Qt::UTC);
    const HistoryFilter filters[] = {{}, {from, from.addYears(2000), std::nullopt, std::nullopt}};
    for (const HistoryFilter &filter : filters) {
        const QByteArray whole = csv(WriteHistoryCsvThroughQtSql, filter);
        EXPECT_GE(whole.count("\r\n"), 150 + 1);
        expectSameBytes(csv(onThreads, filter), whole);
    }
}

} // namespace

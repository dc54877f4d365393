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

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
    EXPECT_EQ(rows({second, {}, std::nullopt}), 2);
    EXPECT_EQ(rows({{}, second, std::nullopt}), 1);
    EXPECT_EQ(rows({{}, {}, SnapshotSource::Heard}), 1);
    EXPECT_EQ(rows({second, second.addDays(1), SnapshotSource::Typed}), 0);
}

} // namespace

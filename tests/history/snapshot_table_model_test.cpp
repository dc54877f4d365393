// The table of snapshots over a history longer than the rows it keeps: every row, read in
// the order a scroll bar jumps and through every sort and filter, is the one the order puts
// there, and the count is of them all from the start; whether the history has the indexes
// the window reads through or, made before them, is only read without them.

#include "history_test_support.h"
#include "snapshot_table_model.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

using namespace Kovtel;
using namespace Kovtel::Testing;

namespace {

/// The channel whose values are sorted on: they go up and down through the history.
constexpr int SortedChannel = 2;

/// Readings of the sorted channel as typed, each with the number it sorts as: ties, negative
/// and fractional numbers, and texts that are no number at all, which sort as zero.
struct Reading
{
    const char16_t *text;
    double sortsAs;
};
constexpr Reading Readings[]
    = {{u"17", 17},     {u"-4", -4},   {u"", 0},    {u"n/a", 0},    {u"3.25", 3.25}, {u"0", 0},
       {u"-0.5", -0.5}, {u"1e2", 100}, {u"17", 17}, {u"12abc", 12}, {u"-40", -40},   {u"7", 7}};
constexpr int ReadingCount = int(std::size(Readings));

struct OrderRow
{
    const char *name;
    int column;
    Qt::SortOrder order;
    std::optional<SnapshotSource> source;
    /// False: a history made before the window's indexes, read without them.
    bool indexed = true;
    std::optional<QString> station = std::nullopt;
};

/// The station that heard a pass: this one for most, two others of the network's for some.
QString stationOf(int n)
{
    return n % 5 == 1   ? QStringLiteral("OK1XYZ")
           : n % 5 == 3 ? QStringLiteral("DL0ABC")
                        : QString();
}

void PrintTo(const OrderRow &row, std::ostream *out)
{
    *out << row.name;
}

/// Lets the model's order be listed: the test's thread is the model's.
bool waitForOrder(const SnapshotTableModel &model)
{
    QDeadlineTimer hang(60000);
    while (model.isOrderPending() && !hang.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return !model.isOrderPending();
}

class SnapshotTableOrder : public testing::TestWithParam<OrderRow>
{
};

TEST_P(SnapshotTableOrder, EveryRowIsTheOneItsOrderPutsThere)
{
    const OrderRow &row = GetParam();
    constexpr int Count = SnapshotTableModel::PageRows * SnapshotTableModel::KeptPages + 300;
    QList<Snapshot> all;
    for (int n = 0; n < Count; ++n) {
        Snapshot snapshot
            = typedSnapshot(n, n % 7 == 0 ? SnapshotSource::Imported : SnapshotSource::Typed);
        snapshot.panel.channels[SortedChannel].raw = Readings[(n * 7919) % ReadingCount].text;
        snapshot.station = stationOf(n);
        DecodeAll(snapshot.panel);
        all << snapshot;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    {
        HistoryStore writer(path);
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.storeAll(all));
    }
    if (!row.indexed) {
        QStringList drops;
        for (const QString &name : HistoryColumns::viewIndexNames())
            drops << QStringLiteral("DROP INDEX ") + name;
        ASSERT_FALSE(runSql(path, drops).join(u' ').contains(u"error"));
    }
    HistoryStore store(path);
    ASSERT_TRUE(store.open(HistoryStore::Mode::Read));

    // What the table must show: indexes into `all`, whose ids are 1, 2, ... as stored.
    std::vector<int> expected;
    for (int n = 0; n < Count; ++n) {
        if ((!row.source || all[n].source == *row.source)
            && (!row.station || stationOf(n) == *row.station))
            expected.push_back(n);
    }
    const auto value = [&](int n) {
        return Readings[(n * 7919) % ReadingCount].sortsAs;
    };
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        if (row.column == SnapshotTableModel::SourceColumn)
            return SourceName(all[a].source) < SourceName(all[b].source);
        if (row.column == SnapshotTableModel::StationColumn)
            return stationOf(a) < stationOf(b);
        if (row.column == SnapshotTableModel::TimeColumn)
            return a < b;
        return value(a) < value(b);
    });
    if (row.order == Qt::DescendingOrder)
        std::reverse(expected.begin(), expected.end());

    SnapshotTableModel model;
    model.setDatabase(store.database());
    HistoryFilter filter;
    filter.source = row.source;
    filter.station = row.station;
    model.setFilter(filter);
    model.sort(row.column, row.order);
    ASSERT_EQ(model.rowCount(), int(expected.size()));
    // Before its order is listed a sort through an index shows its first page already.
    if (row.indexed && row.column != SnapshotTableModel::SourceColumn) {
        for (int r = 0; r < SnapshotTableModel::PageRows; ++r)
            ASSERT_EQ(model.snapshotId(r), expected[std::size_t(r)] + 1) << "row " << r;
    }
    ASSERT_TRUE(waitForOrder(model));
    ASSERT_EQ(model.rowCount(), int(expected.size()));

    const int last = model.rowCount() - 1;
    std::vector<int> visits{last, 0, last / 2};
    for (int r = last; r >= 0; --r)
        visits.push_back(r);
    for (const int r : visits) {
        const int n = expected[std::size_t(r)];
        ASSERT_EQ(model.snapshotId(r), n + 1) << "row " << r;
        ASSERT_EQ(
            model.data(model.index(r, SnapshotTableModel::ValueColumn + SortedChannel)).toString(),
            QString::fromStdU16String(all[n].panel.channels[SortedChannel].display))
            << "row " << r;
        ASSERT_EQ(model.data(model.index(r, SnapshotTableModel::StationColumn)).toString(),
                  stationOf(n).isEmpty() ? ThisStationText() : stationOf(n))
            << "row " << r;
    }
}

constexpr int ByValue = SnapshotTableModel::ValueColumn + SortedChannel;

INSTANTIATE_TEST_SUITE_P(
    Orders, SnapshotTableOrder,
    testing::Values(
        OrderRow{"NewestFirst", SnapshotTableModel::TimeColumn, Qt::DescendingOrder, {}},
        OrderRow{"OldestFirst", SnapshotTableModel::TimeColumn, Qt::AscendingOrder, {}},
        OrderRow{"LowestValueFirst", ByValue, Qt::AscendingOrder, {}},
        OrderRow{"HighestValueFirst", ByValue, Qt::DescendingOrder, {}},
        OrderRow{"ImportedByValue", ByValue, Qt::AscendingOrder, SnapshotSource::Imported},
        OrderRow{"TypedByHighestValue", ByValue, Qt::DescendingOrder, SnapshotSource::Typed},
        OrderRow{"TypedNewestFirst", SnapshotTableModel::TimeColumn, Qt::DescendingOrder,
                 SnapshotSource::Typed},
        OrderRow{"BySource", SnapshotTableModel::SourceColumn, Qt::AscendingOrder, {}},
        OrderRow{"ByStation", SnapshotTableModel::StationColumn, Qt::AscendingOrder, {}},
        OrderRow{"ByStationLastFirst", SnapshotTableModel::StationColumn, Qt::DescendingOrder, {}},
        OrderRow{"ImportedByStation", SnapshotTableModel::StationColumn, Qt::AscendingOrder,
                 SnapshotSource::Imported},
        OrderRow{"UnindexedTypedByStationLastFirst", SnapshotTableModel::StationColumn,
                 Qt::DescendingOrder, SnapshotSource::Typed, false},
        OrderRow{"UnindexedLowestValueFirst", ByValue, Qt::AscendingOrder, {}, false},
        OrderRow{"UnindexedTypedByHighestValue", ByValue, Qt::DescendingOrder,
                 SnapshotSource::Typed, false},
        OrderRow{"UnindexedImportedOldestFirst", SnapshotTableModel::TimeColumn, Qt::AscendingOrder,
                 SnapshotSource::Imported, false},
        OrderRow{"StationByValue", ByValue, Qt::AscendingOrder, {}, true, QStringLiteral("OK1XYZ")},
        OrderRow{"ThisStationsTypedByHighestValue", ByValue, Qt::DescendingOrder,
                 SnapshotSource::Typed, true, QString()},
        OrderRow{"StationNewestFirst",
                 SnapshotTableModel::TimeColumn,
                 Qt::DescendingOrder,
                 {},
                 true,
                 QStringLiteral("DL0ABC")},
        OrderRow{"ThisStationsTypedNewestFirst", SnapshotTableModel::TimeColumn,
                 Qt::DescendingOrder, SnapshotSource::Typed, true, QStringLiteral("")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SnapshotTable, AHistoryFromBeforeTheNetworksFramesIsThisStations)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    ASSERT_FALSE(runSql(path, firstLayoutWithRows()).join(u' ').contains(u"error"));
    // Only read, it keeps its layout: no station column.
    HistoryStore store(path);
    ASSERT_TRUE(store.open(HistoryStore::Mode::Read));
    ASSERT_LT(store.layout(), HistoryStore::StationsLayout);

    SnapshotTableModel model;
    model.setDatabase(store.database());
    EXPECT_EQ(model.headerData(SnapshotTableModel::StationColumn, Qt::Horizontal).toString(),
              QStringLiteral("Station"));
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        model.sort(SnapshotTableModel::StationColumn, order);
        ASSERT_TRUE(waitForOrder(model));
        ASSERT_EQ(model.rowCount(), 3);
        for (int r = 0; r < 3; ++r) {
            // All of them this station's, in the order they went in.
            EXPECT_EQ(model.snapshotId(r), order == Qt::AscendingOrder ? r + 1 : 3 - r);
            EXPECT_EQ(model.data(model.index(r, SnapshotTableModel::StationColumn)).toString(),
                      ThisStationText());
            EXPECT_EQ(model.data(model.index(r, SnapshotTableModel::ValueColumn)).toString(),
                      QStringLiteral("10"));
        }
    }
}

} // namespace

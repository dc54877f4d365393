// The table of snapshots over a history longer than the rows it keeps: every row, read in
// the order a scroll bar jumps and through every sort and filter, is the one the order puts
// there, and the count is of them all from the start.

#include "history_test_support.h"
#include "snapshot_table_model.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Kovtel;
using namespace Kovtel::Testing;

namespace {

/// The channel whose values are sorted on: they go up and down through the history.
constexpr int SortedChannel = 2;

struct OrderRow
{
    const char *name;
    int column;
    Qt::SortOrder order;
    std::optional<SnapshotSource> source;
};

void PrintTo(const OrderRow &row, std::ostream *out)
{
    *out << row.name;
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
        snapshot.panel.channels[SortedChannel].raw
            = QString::number((n * 7919) % 181).toStdU16String();
        DecodeAll(snapshot.panel);
        all << snapshot;
    }
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("history.sqlite")));
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.storeAll(all));

    // What the table must show: indexes into `all`, whose ids are 1, 2, ... as stored.
    std::vector<int> expected;
    for (int n = 0; n < Count; ++n) {
        if (!row.source || all[n].source == *row.source)
            expected.push_back(n);
    }
    const auto value = [&](int n) {
        return QString::fromStdU16String(all[n].panel.channels[SortedChannel].raw).toDouble();
    };
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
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
    model.setFilter(filter);
    model.sort(row.column, row.order);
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
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SnapshotTableOrder,
    testing::Values(
        OrderRow{"NewestFirst", SnapshotTableModel::TimeColumn, Qt::DescendingOrder, {}},
        OrderRow{"OldestFirst", SnapshotTableModel::TimeColumn, Qt::AscendingOrder, {}},
        OrderRow{"LowestValueFirst",
                 SnapshotTableModel::ValueColumn + SortedChannel,
                 Qt::AscendingOrder,
                 {}},
        OrderRow{"HighestValueFirst",
                 SnapshotTableModel::ValueColumn + SortedChannel,
                 Qt::DescendingOrder,
                 {}},
        OrderRow{"ImportedByValue", SnapshotTableModel::ValueColumn + SortedChannel,
                 Qt::AscendingOrder, SnapshotSource::Imported},
        OrderRow{"TypedNewestFirst", SnapshotTableModel::TimeColumn, Qt::DescendingOrder,
                 SnapshotSource::Typed}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

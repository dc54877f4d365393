// A channel read for the plot: every value while they fit, each bucket's extremes beyond.

#include "history_series.h"
#include "history_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Kovtel;
using namespace Kovtel::Testing;

namespace {

/// `count` passes an hour apart; the battery reading cycles through 100 to 199, with one
/// spike far below its range at `spikeAt`.
QList<Snapshot> passes(int count, int spikeAt)
{
    QList<Snapshot> out;
    for (int n = 0; n < count; ++n) {
        Snapshot snapshot = typedSnapshot(0);
        snapshot.takenUtc = snapshot.takenUtc.addSecs(qint64(n) * 3600);
        snapshot.panel.channels[0].raw
            = (n == spikeAt ? QStringLiteral("3") : QString::number(100 + n % 100))
                  .toStdU16String();
        // An emptied entry has no reading to plot.
        if (n % 50 == 7)
            snapshot.panel.channels[0].raw.clear();
        DecodeAll(snapshot.panel);
        out << snapshot;
    }
    return out;
}

struct Thinning
{
    int count;
    int buckets;
};

class ChannelSeriesTest : public testing::TestWithParam<Thinning>
{
};

TEST_P(ChannelSeriesTest, KeepsEveryValueOrEachBucketsExtremes)
{
    const auto [count, buckets] = GetParam();
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("h.sqlite")));
    ASSERT_TRUE(store.open());
    const QList<Snapshot> stored = passes(count, count / 3);
    ASSERT_TRUE(store.storeAll(stored));

    const ChannelSeries series = LoadChannelSeries(store, 0, {}, buckets);
    const qint64 withReading = std::count_if(stored.begin(), stored.end(), [](const Snapshot &s) {
        return !s.panel.channels[0].raw.empty();
    });
    EXPECT_EQ(series.readings, withReading);
    if (count <= 2 * buckets)
        EXPECT_EQ(series.points.size(), withReading);
    else
        EXPECT_LE(series.points.size(), 2 * buckets);
    EXPECT_TRUE(std::is_sorted(series.points.begin(), series.points.end(),
                               [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); }));
    // The spike and the highest value survive any thinning, and the spike is out of range.
    const auto [low, high]
        = std::minmax_element(series.points.begin(), series.points.end(),
                              [](const QPointF &a, const QPointF &b) { return a.y() < b.y(); });
    EXPECT_EQ(low->y(), 0.3);
    EXPECT_EQ(high->y(), 19.9);
    EXPECT_EQ(series.minimum, 0.3);
    EXPECT_EQ(series.maximum, 19.9);
    EXPECT_TRUE(std::any_of(series.outOfRange.begin(), series.outOfRange.end(),
                            [](const QPointF &p) { return p.y() == 0.3; }));
    for (const QPointF &point : series.outOfRange)
        EXPECT_TRUE(point.y() < 10 || point.y() > 17) << point.y();
}

INSTANTIATE_TEST_SUITE_P(History, ChannelSeriesTest,
                         testing::Values(Thinning{300, 200}, Thinning{20000, 500}));

TEST(ChannelSeries, HousekeepingChannelsHaveNothingToPlot)
{
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("h.sqlite")));
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.storeAll(passes(10, 0)));
    EXPECT_TRUE(LoadChannelSeries(store, 12, {}, 100).points.isEmpty());
    EXPECT_EQ(LoadChannelSeries(store, 1, {}, 100).points.size(), 10);
}

} // namespace

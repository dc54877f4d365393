// The plot read through the day summary against the plot of every raw value.

#include "day_summary.h"
#include "history_series.h"
#include "history_test_support.h"

#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kovtel;
using namespace Kovtel::Testing;

namespace {

// The fixture spans this many UTC days, so there are 240 passes in all, numbered by n from 0 to
// 239.
constexpr int Days = 40;
constexpr int Buckets = 8; // five days a bucket

/// Six passes a day over 40 days from two sources; now and then a reading out of range
/// or one the summary leaves to its exceptions.
QList<Snapshot> fixture()
{
    // Whenever n % 11 == 5, channels 0 and 2 take their text from this list in turn instead of a
    // number. For example, n = 5 takes Odd[0] and n = 16 takes Odd[1].
    static const char16_t *const Odd[]
        = {u" 140", u"&H8C", u"1.4e2", u"145.5", u"-3", u"1,5", u"abc", u"", u"0150"};
    QList<Snapshot> out;
    for (int day = 0; day < Days; ++day) {
        for (int pass = 0; pass < 6; ++pass) {
            const int n = day * 6 + pass;
            // One pass in three, those with n % 3 == 0, is stored as imported and the rest as
            // typed, so a filter on the source keeps a known share.
            Snapshot snapshot
                = typedSnapshot(0, n % 3 == 0 ? SnapshotSource::Imported : SnapshotSource::Typed);
            // Passes fall at 01:30, 04:30 and so on, three hours apart, up to 16:30 UTC. Each gets
            // under ten minutes of jitter, so all six stay on the same UTC day.
            snapshot.takenUtc = QDateTime(QDate(2025, 3, 1), QTime(1, 30), Qt::UTC)
                                    .addDays(day)
                                    .addSecs(pass * 3 * 3600 + (n * 37) % 600);
            snapshot.panel.date = QString::number(n).toStdU16String(); // imports differ
            // Some heard by another station.
            if (n % 5 == 3)
                snapshot.station = QStringLiteral("DL1ABC");
            // Only channels 0 and 2 are filled, the two the selections below plot.
            for (int c : {0, 2}) {
                // The base value runs from 100 to 159. Every 17th pass adds 200 and every 23rd
                // subtracts 90. For n = 17 and c = 0: 119 % 60 = 59, so 100 + 59 + 200 = 359. For
                // n = 0 both apply: 100 + 200 − 90 = 210.
                const int raw
                    = 100 + (n * (7 + c)) % 60 + (n % 17 == 0 ? 200 : 0) - (n % 23 == 0 ? 90 : 0);
                snapshot.panel.channels[std::size_t(c)].raw
                    = n % 11 == 5 ? std::u16string(Odd[(n / 11) % std::size(Odd)])
                                  : QString::number(raw).toStdU16String();
            }
            // Display and range are filled from the raw text here, so the stored snapshots carry
            // verdicts as typed ones would.
            DecodeAll(snapshot.panel);
            out << snapshot;
        }
    }
    return out;
}

/// The bucket of a plot point, for a plot of `buckets` from `from` over `span`.
qint64 bucketOf(double x, qint64 from, qint64 span)
{
    // Integer division maps x from `from` up to `from + span − 1` onto buckets 0 to Buckets − 1.
    // For example, x = from + span − 1 gives (span − 1) · 8 / span = 7.
    return (qint64(x) - from) * Buckets / span;
}

/// Every value a plot draws: band edges, points and marks off the axis, by bucket.
struct Drawn
{
    qint64 bucket;
    double y;
    bool outOfRange;
};
std::vector<Drawn> drawn(const ChannelPlot &plot, qint64 from, qint64 span)
{
    std::vector<Drawn> out;
    // The four lists are flattened, so the comparison ignores which kind of mark a value was and
    // looks only at values and red marks per bucket.
    for (const QList<PlotPoint> *list : {&plot.lows, &plot.highs, &plot.beyond, &plot.points}) {
        for (const PlotPoint &p : *list)
            out.push_back({bucketOf(p.x, from, span), p.y, p.outOfRange});
    }
    return out;
}

/// Each value drawn one way lies within what the other way draws at most a bucket away
/// (a day goes whole into one bucket), and a mark out of range has one there too.
void expectSameDrawing(const std::vector<Drawn> &a, const std::vector<Drawn> &b)
{
    for (const Drawn &one : a) {
        // If `b` has nothing within one bucket, low stays above high and the check below fails.
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
        bool red = false;
        for (const Drawn &other : b) {
            if (std::abs(other.bucket - one.bucket) > 1)
                continue;
            low = std::min(low, other.y);
            high = std::max(high, other.y);
            red = red || other.outOfRange;
        }
        EXPECT_TRUE(low <= one.y && one.y <= high)
            << "value " << one.y << " in bucket " << one.bucket;
        EXPECT_TRUE(red || !one.outOfRange) << "mark " << one.y << " in bucket " << one.bucket;
    }
}

void expectSummaryDrawsAsRaw(const HistoryStore &store, int channel, const HistoryFilter &filter)
{
    const ChannelReadings raw = ReadChannel(store, channel, filter);
    const ChannelReadings summarised = ReadChannel(store, channel, filter, Buckets);
    // A non-empty `days` is the only sign that the summary path was taken. An ASSERT here leaves
    // just this helper.
    ASSERT_FALSE(summarised.days.empty()) << "the summary was not used";
    EXPECT_EQ(summarised.count(), raw.count());
    const auto [lower, upper] = EngineeringRange(ChannelTable[std::size_t(channel)]);
    const Span rawSpan = PlotSpan(raw.bulk, lower, upper);
    const Span summarySpan = PlotSpan(summarised.bulk, lower, upper);
    EXPECT_EQ(summarySpan.low, rawSpan.low);
    EXPECT_EQ(summarySpan.high, rawSpan.high);

    // Both plans share one axis built from the raw span, so any difference comes from the data
    // alone.
    const ValueScale axis = NiceScale(rawSpan.low, rawSpan.high);
    const qint64 from = qint64(raw.points.front().x);
    // The span is from the first to the last raw point plus one, so the last point lands in bucket
    // 7, not 8. This relies on raw points being non-empty and ordered by x.
    const qint64 span = qint64(raw.points.back().x) - from + 1;
    const ChannelPlot rawPlot = PlanChannel(raw, axis.min, axis.max, Buckets);
    const ChannelPlot summaryPlot = PlanChannel(summarised, axis.min, axis.max, Buckets);
    EXPECT_EQ(summaryPlot.readings, rawPlot.readings);
    expectSameDrawing(drawn(rawPlot, from, span), drawn(summaryPlot, from, span));
    // The check runs both ways, so neither drawing may hold a value or red mark the other lacks
    // nearby.
    expectSameDrawing(drawn(summaryPlot, from, span), drawn(rawPlot, from, span));
}

struct Selection
{
    const char *name;
    int channel;
    HistoryFilter filter;
};

// Offsets count from 1 March 00:00 UTC; the last filter field is the station. For example,
// between(3, 7, 36, 17) drops the 01:30 and 04:30 passes of day 3 and days 37 to 39, but keeps all
// of day 36, whose latest pass is before 16:40.
HistoryFilter between(int fromDay, int fromHour, int toDay, int toHour,
                      std::optional<SnapshotSource> source = std::nullopt)
{
    const QDateTime start(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC);
    return {start.addDays(fromDay).addSecs(fromHour * 3600),
            start.addDays(toDay).addSecs(toHour * 3600), source, std::nullopt};
}

class DaySummaryTest : public testing::TestWithParam<Selection>
{
protected:
    // Each test gets a fresh store, so the deletions in one test never reach another.
    void SetUp() override
    {
        m_store = std::make_unique<HistoryStore>(m_dir.filePath(QStringLiteral("h.sqlite")));
        ASSERT_TRUE(m_store->open());
        ASSERT_TRUE(m_store->storeAll(fixture()));
    }
    // The directory is declared first, so it is destroyed after the store that lives in it.
    QTemporaryDir m_dir;
    std::unique_ptr<HistoryStore> m_store;
};

TEST_P(DaySummaryTest, DrawsWhatTheRawValuesDraw)
{
    expectSummaryDrawsAsRaw(*m_store, GetParam().channel, GetParam().filter);
}

// taken_utc is divided by the number of milliseconds in a day, so the second condition removes the
// whole UTC day of snapshot 40.
TEST_P(DaySummaryTest, StaysRightWhenSnapshotsAreDeleted)
{
    // A day's lowest and highest among what goes, and a whole day.
    const QStringList answer
        = runSql(m_store->path(),
                 {QStringLiteral("DELETE FROM snapshot WHERE id % 5 = 2 OR taken_utc / 86400000 "
                                 "= (SELECT taken_utc / 86400000 FROM snapshot WHERE id = 40)")});
    // An empty answer from runSql means every statement succeeded; otherwise its lines are shown.
    ASSERT_TRUE(answer.isEmpty()) << answer.join(u'\n').toStdString();
    expectSummaryDrawsAsRaw(*m_store, GetParam().channel, GetParam().filter);
}

/// What the table counts: every row the filter selects.
qint64 rowsSelected(const HistoryStore &store, const HistoryFilter &filter)
{
    // The count is taken with plain SQL over the same WHERE clause and bindings. It returns −2 on
    // failure, which no count can equal.
    QSqlQuery query(store.database());
    query.prepare(HistoryColumns::select({QStringLiteral("count(*)")}, filter.where(), QString()));
    filter.bindTo(query);
    return query.exec() && query.next() ? query.value(0).toLongLong() : -2;
}

TEST_P(DaySummaryTest, CountsTheSnapshotsTheFilterSelects)
{
    const HistoryFilter &filter = GetParam().filter;
    const qint64 before = rowsSelected(*m_store, filter);
    // A filter that selects nothing would make the comparisons below pass trivially.
    EXPECT_GT(before, 0);
    EXPECT_EQ(CountSnapshots(*m_store, filter), before);
    ASSERT_TRUE(runSql(m_store->path(), {QStringLiteral("DELETE FROM snapshot WHERE id % 4 = 1")})
                    .isEmpty());
    // This check makes sure the deletion actually removed rows this filter selects before the
    // counts are compared again.
    EXPECT_LT(rowsSelected(*m_store, filter), before);
    EXPECT_EQ(CountSnapshots(*m_store, filter), rowsSelected(*m_store, filter));
}

INSTANTIATE_TEST_SUITE_P(
    Selections, DaySummaryTest,
    testing::Values(Selection{"Battery", 0, {}}, Selection{"SolarVoltage", 2, {}},
                    Selection{"Imported", 0, {{}, {}, SnapshotSource::Imported, std::nullopt}},
                    Selection{"CutDays", 0, between(3, 7, 36, 17)},
                    Selection{"CutDaysTyped", 2, between(2, 20, 39, 2, SnapshotSource::Typed)},
                    Selection{"OtherStation", 0, {{}, {}, std::nullopt, QStringLiteral("DL1ABC")}},
                    Selection{"TypedHere", 2, {{}, {}, SnapshotSource::Typed, QStringLiteral("")}}),
    [](const testing::TestParamInfo<Selection> &info) { return std::string(info.param.name); });

TEST(DaySummary, IsBuiltForAnOlderHistoryAsItsTriggersKeepIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    // Rows are joined in a fixed order so two builds compare as one string. quote() keeps a NULL
    // column from turning the whole row into NULL, which group_concat would skip.
    const QString summary
        = QStringLiteral("SELECT group_concat(r, '|') FROM (SELECT source || "
                         "station || day || rows || quote(n0) || quote(lo0) || quote(hi0) || "
                         "below0 || above0 || quote(n2) || quote(lo2) || "
                         "quote(hi2) || below2 || above2 || mismatched "
                         "AS r FROM "
                         "snapshot_day ORDER BY source, station, day)");
    {
        HistoryStore store(path);
        ASSERT_TRUE(store.open());
        ASSERT_TRUE(store.storeAll(fixture()));
    }
    const QStringList kept = runSql(path, {summary});
    // The history as a program without the summary left it.
    QStringList drop{QStringLiteral("DROP TABLE snapshot_day")};
    for (const char *trigger : {"insert", "delete", "update"})
        drop << QStringLiteral("DROP TRIGGER snapshot_day_%1").arg(QLatin1String(trigger));
    // Only numeric channels have the two indexes, so only theirs are dropped.
    for (int c = 0; c < ChannelCount; ++c) {
        if (ChannelTable[std::size_t(c)].isNumeric())
            drop << QStringLiteral("DROP INDEX snapshot_exception%1").arg(c)
                 << QStringLiteral("DROP INDEX snapshot_out%1").arg(c);
    }
    ASSERT_TRUE(runSql(path, drop).isEmpty());
    {
        HistoryStore reader(path);
        ASSERT_TRUE(reader.open(HistoryStore::Mode::Read));
        EXPECT_FALSE(DaySummary::exists(reader.database()));
        // Read-only, the plot reads every value.
        EXPECT_TRUE(ReadChannel(reader, 0, {}, Buckets).days.empty());
    }
    // Opening read-write must rebuild the summary to exactly the contents the triggers had kept.
    HistoryStore store(path);
    ASSERT_TRUE(store.open());
    EXPECT_EQ(runSql(path, {summary}), kept);
    ASSERT_FALSE(kept.isEmpty());
    // A long result guards against two empty or near-empty summaries comparing equal.
    EXPECT_GT(kept.front().size(), 100);
}

struct Reading
{
    const char16_t *text;
    bool plain;
};

class PlainReadingTest : public testing::TestWithParam<Reading>
{
};

TEST_P(PlainReadingTest, IsSummarisedOnlyWhereSqlReadsItAsTheProgramDoes)
{
    const Reading reading = GetParam();
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("h.sqlite")));
    ASSERT_TRUE(store.open());
    QSqlQuery query(store.database());
    // The inner SELECT provides reading0 and verdict0 under the names DaySummary::plain(0)
    // expects. The CAST shows how SQLite itself reads the text.
    ASSERT_TRUE(query.prepare(QStringLiteral("SELECT %1, CAST(reading0 AS INTEGER) FROM (SELECT "
                                             "? AS reading0, 1 AS verdict0)")
                                  .arg(DaySummary::plain(0))));
    const QString text = QString::fromUtf16(reading.text);
    query.addBindValue(text);
    ASSERT_TRUE(query.exec() && query.next());
    EXPECT_EQ(query.value(0).toBool(), reading.plain);
    // The value is compared only for plain readings. For example, "0150" must read as 150 both in
    // SQL and in ValueOfText.
    if (reading.plain) {
        EXPECT_EQ(query.value(1).toDouble(), ValueOfText(reading.text));
    }
}

INSTANTIATE_TEST_SUITE_P(Readings, PlainReadingTest,
                         testing::Values(Reading{u"0", true}, Reading{u"0150", true},
                                         Reading{u"135", true}, Reading{u"999999999999999", true},
                                         Reading{u"9999999999999999", false}, Reading{u"", false},
                                         Reading{u" 140", false}, Reading{u"14 0", false},
                                         Reading{u"-3", false}, Reading{u"+3", false},
                                         Reading{u"1e2", false}, Reading{u"12.5", false},
                                         Reading{u"1,5", false}, Reading{u"&H8C", false},
                                         Reading{u"abc", false}, Reading{u"\u0661\u0662", false}));

} // namespace

#include "history_series.h"

#include "day_summary.h"

#include <QSqlQuery>

#include <algorithm>
#include <functional>

#include <limits>
#include <optional>

namespace Kovtel {

namespace {

/// The lowest and highest point of one bucket.
struct Bucket
{
    std::optional<QPointF> low;
    std::optional<QPointF> high;

    void add(const QPointF &point)
    {
        if (!low || point.y() < low->y())
            low = point;
        if (!high || point.y() > high->y())
            high = point;
    }
    void appendTo(QList<QPointF> &out) const
    {
        if (!low)
            return;
        if (low->x() == high->x() && low->y() == high->y()) {
            out.append(*low);
        } else if (low->x() <= high->x()) {
            out.append(*low);
            out.append(*high);
        } else {
            out.append(*high);
            out.append(*low);
        }
    }
};

/// Thins points arriving in time order into buckets of equal time.
class Thinner
{
public:
    Thinner(qint64 from, qint64 to, int buckets)
        : m_from(from)
        , m_span(std::max<qint64>(1, to - from + 1))
        , m_buckets(std::max(1, buckets))
    {}

    void add(const QPointF &point)
    {
        const qint64 index = (qint64(point.x()) - m_from) * m_buckets / m_span;
        if (index != m_index) {
            m_bucket.appendTo(m_out);
            m_bucket = {};
            m_index = index;
        }
        m_bucket.add(point);
    }
    QList<QPointF> finish()
    {
        m_bucket.appendTo(m_out);
        return std::move(m_out);
    }

private:
    qint64 m_from;
    qint64 m_span;
    qint64 m_buckets;
    qint64 m_index = -1;
    Bucket m_bucket;
    QList<QPointF> m_out;
};

/// Calls `each(time, value, outOfRange)` for every value of a numeric channel in time order,
/// through Qt SQL: one prepared statement read forward only, so no row is kept behind.
/// `condition`, when given, narrows the filter further (one of DaySummary's conditions); in
/// time order alone, an exception index gives the rows without a sort.
template<typename Each>
bool forEachValue(const HistoryStore &store, int channel, const HistoryFilter &filter, Each each,
                  const QString &condition = {},
                  const QString &orderBy = QStringLiteral("taken_utc, id"),
                  HistoryFilter::Keys keys = HistoryFilter::Keys::All)
{
    const TelemetryChannel &table = ChannelTable[std::size_t(channel)];
    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    QString where = filter.where(keys);
    if (!condition.isEmpty())
        where
            += (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) + condition;
    // The column names come from the channel's number, never from anything typed.
    if (!query.prepare(HistoryColumns::select({QString::fromUtf16(HistoryColumns::TakenUtc),
                                               HistoryColumns::reading(channel),
                                               HistoryColumns::verdict(channel)},
                                              where, orderBy)))
        return false;
    filter.bindTo(query);
    if (!query.exec())
        return false;
    const int outOfRange = HistoryColumns::verdictCode(RangeState::OutOfRange);
    while (query.next()) {
        const QString text = query.value(1).toString();
        const std::optional<double> value = EngineeringValue(
            table, std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()),
                                       std::size_t(text.size())));
        if (value)
            each(query.value(0).toLongLong(), *value, query.value(2).toInt() == outOfRange);
    }
    return true;
}

} // namespace

ChannelSeries LoadChannelSeries(const HistoryStore &store, int channel, const HistoryFilter &filter,
                                int buckets)
{
    ChannelSeries series;
    series.channel = channel;
    const TelemetryChannel &table = ChannelTable[std::size_t(channel)];
    if (!table.isNumeric())
        return series;

    QSqlQuery span(store.database());
    span.prepare(
        HistoryColumns::select({QStringLiteral("min(taken_utc)"), QStringLiteral("max(taken_utc)"),
                                QStringLiteral("count(*)")},
                               filter.where(), QString()));
    filter.bindTo(span);
    if (!span.exec() || !span.next() || span.value(2).toLongLong() == 0)
        return series;
    const qint64 from = span.value(0).toLongLong();
    const qint64 to = span.value(1).toLongLong();
    // Thinning pays only where there are more values than the plot has room for.
    const int bucketCount = span.value(2).toLongLong() > 2 * qint64(buckets) ? buckets : 0;

    Thinner all(from, to, bucketCount);
    Thinner outside(from, to, bucketCount);
    series.minimum = std::numeric_limits<double>::max();
    series.maximum = std::numeric_limits<double>::lowest();
    forEachValue(store, channel, filter, [&](qint64 time, double value, bool outOfRange) {
        const QPointF point(double(time), value);
        ++series.readings;
        series.minimum = std::min(series.minimum, value);
        series.maximum = std::max(series.maximum, value);
        if (bucketCount == 0) {
            series.points.append(point);
            if (outOfRange)
                series.outOfRange.append(point);
            return;
        }
        all.add(point);
        if (outOfRange)
            outside.add(point);
    });
    if (bucketCount > 0) {
        series.points = all.finish();
        series.outOfRange = outside.finish();
    }
    if (series.readings == 0)
        series.minimum = series.maximum = 0;
    return series;
}

} // namespace Kovtel

namespace Kovtel {

namespace {

/// The source and station of the filter, as terms on the day summary and their values.
QString summaryWhere(const HistoryFilter &filter)
{
    return (filter.source ? QStringLiteral(" AND source = ?") : QString())
           + (filter.station ? QStringLiteral(" AND station = ?") : QString());
}

void bindSummary(const HistoryFilter &filter, QSqlQuery &query)
{
    if (filter.source)
        query.addBindValue(SourceName(*filter.source));
    // This station's snapshots are summed up under an empty callsign, never a NULL one.
    if (filter.station)
        query.addBindValue(filter.station->isNull() ? QStringLiteral("") : *filter.station);
}

struct Day
{
    qint64 day = 0;
    qint64 count = 0;
    qint64 low = 0;
    qint64 high = 0;
    qint64 below = 0;
    qint64 above = 0;
};

/// The `rank`th (from 0) lowest value below the range, or highest above it with `downward`,
/// among the filter's plain readings out of range, through their index in value order, and
/// the exceptions' values `unusual`.
std::optional<double> rankedBeyond(const HistoryStore &store, int channel,
                                   const HistoryFilter &filter, std::vector<double> unusual,
                                   std::size_t rank, bool downward)
{
    const TelemetryChannel &table = ChannelTable[std::size_t(channel)];
    const auto [rangeLow, rangeHigh] = EngineeringRange(table);
    // Read through the channel's index of values out of range, in value order: left to
    // choose, SQLite took the source's index at a million rows and sorted every row of the
    // source, 0.4 s a query.
    QString where = filter.where(HistoryFilter::Keys::None);
    where += (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND "))
             + DaySummary::outOfRange(channel)
             + QStringLiteral(" AND %1 %2 ?")
                   .arg(DaySummary::value(channel),
                        downward ? QStringLiteral(">") : QStringLiteral("<"));
    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    if (!query.prepare(HistoryColumns::select(
                           {DaySummary::value(channel)}, where,
                           DaySummary::value(channel)
                               + (downward ? QStringLiteral(" DESC") : QStringLiteral(" ASC")))
                       + QStringLiteral(" LIMIT ?")))
        return std::nullopt;
    filter.bindTo(query);
    query.addBindValue(downward ? table.upper : table.lower);
    query.addBindValue(qint64(rank) + 1);
    if (!query.exec())
        return std::nullopt;
    std::vector<double> values;
    for (const double value : unusual) {
        if (downward ? value > rangeHigh : value < rangeLow)
            values.push_back(value);
    }
    while (query.next())
        values.push_back(Scaled(table.rule, query.value(0).toDouble()));
    if (values.size() <= rank)
        return std::nullopt;
    const auto at = values.begin() + std::ptrdiff_t(rank);
    if (downward)
        std::nth_element(values.begin(), at, values.end(), std::greater<>());
    else
        std::nth_element(values.begin(), at, values.end());
    return *at;
}

/// The channel read through the day summary, or none where the raw values serve as well
/// or the summary cannot answer exactly.
std::optional<ChannelReadings> readSummarised(const HistoryStore &store, int channel,
                                              const HistoryFilter &filter, int buckets)
{
    using DaySummary::DayMs;
    const TelemetryChannel &table = ChannelTable[std::size_t(channel)];
    if (buckets <= 0 || !DaySummary::exists(store.database()))
        return std::nullopt;

    // The days the filter holds whole.
    const qint64 firstDay = filter.fromUtc.isValid()
                                ? DaySummary::DayOf(filter.fromUtc.toMSecsSinceEpoch() + DayMs - 1)
                                : std::numeric_limits<qint64>::min();
    const qint64 endDay = filter.toUtc.isValid()
                              ? DaySummary::DayOf(filter.toUtc.toMSecsSinceEpoch())
                              : std::numeric_limits<qint64>::max();
    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    // The sources of a day summed up, in the order of the table's key within each source.
    query.prepare(QStringLiteral("SELECT day, sum(%1), min(%2), max(%3), sum(%4), sum(%5), "
                                 "sum(%6) FROM %7 WHERE %1 > 0 AND day >= ? AND day < ?%8 "
                                 "GROUP BY day ORDER BY day")
                      .arg(DaySummary::count(channel), DaySummary::lowest(channel),
                           DaySummary::highest(channel), DaySummary::below(channel),
                           DaySummary::above(channel), QString::fromUtf16(DaySummary::Mismatched),
                           QString::fromUtf16(DaySummary::Table), summaryWhere(filter)));
    query.addBindValue(firstDay);
    query.addBindValue(endDay);
    bindSummary(filter, query);
    if (!query.exec())
        return std::nullopt;
    std::vector<Day> days;
    while (query.next()) {
        // A verdict the value does not give: only the raw values draw it as stored.
        if (query.value(6).toLongLong() != 0)
            return std::nullopt;
        days.push_back({query.value(0).toLongLong(), query.value(1).toLongLong(),
                        query.value(2).toLongLong(), query.value(3).toLongLong(),
                        query.value(4).toLongLong(), query.value(5).toLongLong()});
    }
    // Fewer buckets than days at the most: the first and last day are read as they are.
    if (days.size() < 3 || days.back().day - days.front().day + 1 < qint64(buckets))
        return std::nullopt;

    const auto [rangeLow, rangeHigh] = EngineeringRange(table);
    ChannelReadings out;
    out.channel = channel;
    std::vector<double> unusual;
    bool agreed = true;
    const auto keepPlain = [&](qint64 time, double value, bool outOfRange) {
        out.points.push_back({double(time), value, outOfRange});
        agreed = agreed && outOfRange == (value < rangeLow || value > rangeHigh);
    };
    const auto keepUnusual = [&](qint64 time, double value, bool outOfRange) {
        out.points.push_back({double(time), value, outOfRange});
        unusual.push_back(value);
    };
    const auto readDays = [&](qint64 first, qint64 end) {
        HistoryFilter part = filter;
        part.fromUtc = QDateTime::fromMSecsSinceEpoch(first * DayMs, Qt::UTC);
        part.toUtc = QDateTime::fromMSecsSinceEpoch(end * DayMs, Qt::UTC);
        if (filter.fromUtc.isValid() && filter.fromUtc > part.fromUtc)
            part.fromUtc = filter.fromUtc;
        if (filter.toUtc.isValid() && filter.toUtc < part.toUtc)
            part.toUtc = filter.toUtc;
        return forEachValue(store, channel, part, keepPlain, DaySummary::plain(channel));
    };
    HistoryFilter head = filter;
    head.toUtc = QDateTime::fromMSecsSinceEpoch((days.front().day + 1) * DayMs, Qt::UTC);
    HistoryFilter tail = filter;
    tail.fromUtc = QDateTime::fromMSecsSinceEpoch(days.back().day * DayMs, Qt::UTC);
    // Through the channel's index of exceptions, led by the time: left to choose, SQLite
    // took the source's index at a million rows and read every row of the source, 0.5 s.
    if (!forEachValue(store, channel, filter, keepUnusual, DaySummary::exception(channel),
                      QStringLiteral("taken_utc"), HistoryFilter::Keys::TimeOnly)
        || !forEachValue(store, channel, head, keepPlain, DaySummary::plain(channel))
        || !forEachValue(store, channel, tail, keepPlain, DaySummary::plain(channel)) || !agreed)
        return std::nullopt;

    qint64 count = qint64(out.points.size());
    qint64 below = 0;
    qint64 above = 0;
    for (const PlotPoint &point : out.points) {
        below += point.y < rangeLow ? 1 : 0;
        above += point.y > rangeHigh ? 1 : 0;
    }
    for (std::size_t i = 1; i + 1 < days.size(); ++i) {
        count += days[i].count;
        below += days[i].below;
        above += days[i].above;
    }
    const double span = out.points.back().x - out.points.front().x + 1;
    if (count <= buckets || span < double(buckets) * double(DayMs))
        return std::nullopt;

    // The ranks BulkOf() takes; beyond the range only where the values are, or else the
    // range's edge, which the plot's span takes anyway.
    const auto lowRank = std::size_t(0.01 * double(count - 1) + 0.5);
    const auto fromTop = std::size_t(count - 1) - std::size_t(0.99 * double(count - 1) + 0.5);
    out.bulk = {rangeLow, rangeHigh};
    if (below > qint64(lowRank)) {
        const std::optional<double> low
            = rankedBeyond(store, channel, filter, unusual, lowRank, false);
        if (!low)
            return std::nullopt;
        out.bulk.low = *low;
    }
    if (above > qint64(fromTop)) {
        const std::optional<double> high
            = rankedBeyond(store, channel, filter, unusual, fromTop, true);
        if (!high)
            return std::nullopt;
        out.bulk.high = *high;
    }

    // A day reaching past the bulk and the range may reach past the axis, where its lowest
    // and highest on the axis are not known: it is read as it is, a run of such days at once.
    const double spanLow = std::min(out.bulk.low, rangeLow);
    const double spanHigh = std::max(out.bulk.high, rangeHigh);
    std::optional<qint64> runFirst;
    qint64 runEnd = 0;
    for (std::size_t i = 1; i + 1 < days.size(); ++i) {
        const Day &day = days[i];
        const double low = Scaled(table.rule, double(day.low));
        const double high = Scaled(table.rule, double(day.high));
        if (low >= spanLow && high <= spanHigh) {
            out.days.push_back({double(day.day * DayMs), low, high, day.count,
                                low < rangeLow || low > rangeHigh,
                                high < rangeLow || high > rangeHigh});
            continue;
        }
        if (runFirst && runEnd == day.day) {
            runEnd = day.day + 1;
            continue;
        }
        if (runFirst && !readDays(*runFirst, runEnd))
            return std::nullopt;
        runFirst = day.day;
        runEnd = day.day + 1;
    }
    if (runFirst && !readDays(*runFirst, runEnd))
        return std::nullopt;
    if (!agreed)
        return std::nullopt;
    std::stable_sort(out.points.begin(), out.points.end(),
                     [](const PlotPoint &a, const PlotPoint &b) { return a.x < b.x; });
    return out;
}

} // namespace

qint64 CountSnapshots(const HistoryStore &store, const HistoryFilter &filter)
{
    return store.isOpen() ? CountSnapshots(store.database(), filter) : -1;
}

qint64 CountSnapshots(const QSqlDatabase &database, const HistoryFilter &filter)
{
    using DaySummary::DayMs;
    const auto countRows = [&database](const HistoryFilter &part) -> qint64 {
        QSqlQuery query(database);
        query.prepare(
            HistoryColumns::select({QStringLiteral("count(*)")}, part.where(), QString()));
        part.bindTo(query);
        return query.exec() && query.next() ? query.value(0).toLongLong() : -1;
    };
    if (!database.isOpen() || !DaySummary::exists(database))
        return countRows(filter);
    const bool bounded = filter.fromUtc.isValid();
    const bool capped = filter.toUtc.isValid();
    const qint64 from = bounded ? filter.fromUtc.toMSecsSinceEpoch() : 0;
    const qint64 to = capped ? filter.toUtc.toMSecsSinceEpoch() : 0;
    // The days the filter holds whole.
    const qint64 firstDay
        = bounded ? DaySummary::DayOf(from + DayMs - 1) : std::numeric_limits<qint64>::min();
    const qint64 endDay = capped ? DaySummary::DayOf(to) : std::numeric_limits<qint64>::max();
    if (firstDay >= endDay)
        return countRows(filter);
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT total(%1) FROM %2 WHERE day >= ? AND day < ?%3")
                      .arg(QString::fromUtf16(DaySummary::Rows),
                           QString::fromUtf16(DaySummary::Table), summaryWhere(filter)));
    query.addBindValue(firstDay);
    query.addBindValue(endDay);
    bindSummary(filter, query);
    if (!query.exec() || !query.next())
        return -1;
    qint64 total = query.value(0).toLongLong();
    // The parts of days at the filter's edges.
    const auto addRows = [&](qint64 edgeFrom, qint64 edgeTo) {
        HistoryFilter edge = filter;
        edge.fromUtc = QDateTime::fromMSecsSinceEpoch(edgeFrom, Qt::UTC);
        edge.toUtc = QDateTime::fromMSecsSinceEpoch(edgeTo, Qt::UTC);
        const qint64 rows = countRows(edge);
        total = rows < 0 || total < 0 ? -1 : total + rows;
    };
    if (bounded && firstDay * DayMs > from)
        addRows(from, firstDay * DayMs);
    if (capped && endDay * DayMs < to)
        addRows(endDay * DayMs, to);
    return total;
}

qint64 ChannelReadings::count() const
{
    qint64 total = qint64(points.size());
    for (const DaySpread &day : days)
        total += day.count;
    return total;
}

ChannelReadings ReadChannel(const HistoryStore &store, int channel, const HistoryFilter &filter,
                            int buckets)
{
    ChannelReadings out;
    out.channel = channel;
    const TelemetryChannel &table = ChannelTable[std::size_t(channel)];
    if (!table.isNumeric() || !store.isOpen())
        return out;
    if (std::optional<ChannelReadings> summarised = readSummarised(store, channel, filter, buckets))
        return std::move(*summarised);
    std::vector<double> values;
    forEachValue(store, channel, filter, [&](qint64 time, double value, bool outOfRange) {
        out.points.push_back({double(time), value, outOfRange});
        values.push_back(value);
    });
    out.bulk = BulkOf(values);
    return out;
}

ChannelPlot PlanChannel(const ChannelReadings &readings, double axisLow, double axisHigh,
                        int buckets)
{
    ChannelPlot plot;
    plot.channel = readings.channel;
    plot.readings = readings.count();
    if (readings.points.empty())
        return plot;
    buckets = std::max(1, buckets);
    plot.spread = plot.readings > buckets || !readings.days.empty();
    const qint64 from = qint64(readings.points.front().x);
    const qint64 span = std::max<qint64>(1, qint64(readings.points.back().x) - from + 1);
    const auto onAxis = [axisLow, axisHigh](const PlotPoint &point) {
        return point.y >= axisLow && point.y <= axisHigh;
    };

    qint64 current = -1;
    std::optional<PlotPoint> low;
    std::optional<PlotPoint> high;
    // Off the axis, each bucket keeps its lowest and highest: enough to see where and how far.
    std::optional<PlotPoint> under;
    std::optional<PlotPoint> over;
    const auto flush = [&] {
        if (low) {
            // The band's two edges share the bucket's first time, so they pair up.
            const double x = std::min(low->x, high->x);
            plot.lows.append({x, low->y, low->outOfRange});
            plot.highs.append({x, high->y, high->outOfRange});
        }
        if (under)
            plot.beyond.append(*under);
        if (over && !(under && under->x == over->x && under->y == over->y))
            plot.beyond.append(*over);
        low.reset();
        high.reset();
        under.reset();
        over.reset();
    };
    const auto add = [&](const PlotPoint &point) {
        const qint64 index = (qint64(point.x) - from) * buckets / span;
        if (index != current) {
            flush();
            current = index;
        }
        if (onAxis(point)) {
            if (!low || point.y < low->y)
                low = point;
            if (!high || point.y > high->y)
                high = point;
        } else if (point.y < axisLow) {
            if (!under || point.y < under->y)
                under = point;
        } else if (!over || point.y > over->y) {
            over = point;
        }
    };
    // The days and the points, merged in time order; a day stands as its lowest and highest.
    auto day = readings.days.begin();
    for (const PlotPoint &point : readings.points) {
        if (!plot.spread) {
            if (onAxis(point))
                plot.points.append(point);
            else
                plot.beyond.append(point);
            continue;
        }
        for (; day != readings.days.end() && day->x <= point.x; ++day) {
            add({day->x, day->low, day->lowOutOfRange});
            add({day->x, day->high, day->highOutOfRange});
        }
        add(point);
    }
    if (plot.spread)
        flush();
    return plot;
}

} // namespace Kovtel

#include "history_series.h"

#include <QSqlQuery>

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
template<typename Each>
bool forEachValue(const HistoryStore &store, int channel, const HistoryFilter &filter, Each each)
{
    const TelemetryChannel &table = ChannelTable[std::size_t(channel)];
    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    // The column names come from the channel's number, never from anything typed.
    if (!query.prepare(HistoryColumns::select({QString::fromUtf16(HistoryColumns::TakenUtc),
                                               HistoryColumns::reading(channel),
                                               HistoryColumns::verdict(channel)},
                                              filter.where())))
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

ChannelReadings ReadChannel(const HistoryStore &store, int channel, const HistoryFilter &filter)
{
    ChannelReadings out;
    out.channel = channel;
    const TelemetryChannel &table = ChannelTable[std::size_t(channel)];
    if (!table.isNumeric() || !store.isOpen())
        return out;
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
    plot.readings = qint64(readings.points.size());
    if (readings.points.empty())
        return plot;
    buckets = std::max(1, buckets);
    plot.spread = plot.readings > buckets;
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
    for (const PlotPoint &point : readings.points) {
        if (!plot.spread) {
            if (onAxis(point))
                plot.points.append(point);
            else
                plot.beyond.append(point);
            continue;
        }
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
    }
    if (plot.spread)
        flush();
    return plot;
}

} // namespace Kovtel

#include "history_series.h"

#include <QSqlDriver>
#include <QSqlQuery>

#include <sqlite3.h>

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

} // namespace

ChannelSeries LoadChannelSeries(const HistoryStore &store, int channel, const HistoryFilter &filter,
                                int buckets)
{
    ChannelSeries series;
    series.channel = channel;
    const TelemetryChannel &table = ChannelTable[std::size_t(channel)];
    if (!table.isNumeric())
        return series;

    // The column names come from the channel's number, never from anything typed.
    const QString reading = HistoryColumns::reading(channel);
    const QString where = filter.where();
    QSqlQuery span(store.database());
    span.prepare(QStringLiteral("SELECT min(taken_utc), max(taken_utc), count(*) FROM snapshot%1")
                     .arg(where));
    filter.bindTo(span);
    if (!span.exec() || !span.next() || span.value(2).toLongLong() == 0)
        return series;
    const qint64 from = span.value(0).toLongLong();
    const qint64 to = span.value(1).toLongLong();
    // Thinning pays only where there are more values than the plot has room for.
    const int bucketCount = span.value(2).toLongLong() > 2 * qint64(buckets) ? buckets : 0;

    // The one loop over every pass runs on SQLite's own statement: no value is copied into
    // a QVariant or a QString on the way, which is most of the time of a long history.
    sqlite3 *db = *static_cast<sqlite3 *const *>(store.database().driver()->handle().constData());
    const QByteArray sql
        = QStringLiteral("SELECT taken_utc, %1, %2 FROM snapshot%3 ORDER BY taken_utc, id")
              .arg(reading, HistoryColumns::verdict(channel), where)
              .toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr) != SQLITE_OK)
        return series;
    int parameter = 1;
    if (filter.fromUtc.isValid())
        sqlite3_bind_int64(statement, parameter++, filter.fromUtc.toMSecsSinceEpoch());
    if (filter.toUtc.isValid())
        sqlite3_bind_int64(statement, parameter++, filter.toUtc.toMSecsSinceEpoch());
    const QByteArray source = filter.source ? SourceName(*filter.source).toUtf8() : QByteArray();
    if (filter.source)
        sqlite3_bind_text(statement, parameter++, source.constData(), int(source.size()),
                          SQLITE_STATIC);

    Thinner all(from, to, bucketCount);
    Thinner outside(from, to, bucketCount);
    series.minimum = std::numeric_limits<double>::max();
    series.maximum = std::numeric_limits<double>::lowest();
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(statement, 1));
        const int bytes = sqlite3_column_bytes16(statement, 1);
        const std::optional<double> value = EngineeringValue(
            table, std::u16string_view(text ? text : u"", std::size_t(bytes) / 2));
        if (!value)
            continue;
        const QPointF point(double(sqlite3_column_int64(statement, 0)), *value);
        // The verdict stored with the value, as the table colours it.
        const bool outOfRange = sqlite3_column_int(statement, 2) == 2;
        ++series.readings;
        series.minimum = std::min(series.minimum, *value);
        series.maximum = std::max(series.maximum, *value);
        if (bucketCount == 0) {
            series.points.append(point);
            if (outOfRange)
                series.outOfRange.append(point);
            continue;
        }
        all.add(point);
        if (outOfRange)
            outside.add(point);
    }
    sqlite3_finalize(statement);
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
    sqlite3 *db = *static_cast<sqlite3 *const *>(store.database().driver()->handle().constData());
    const QByteArray sql
        = QStringLiteral("SELECT taken_utc, %1, %2 FROM snapshot%3 ORDER BY taken_utc, id")
              .arg(HistoryColumns::reading(channel), HistoryColumns::verdict(channel),
                   filter.where())
              .toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr) != SQLITE_OK)
        return out;
    int parameter = 1;
    if (filter.fromUtc.isValid())
        sqlite3_bind_int64(statement, parameter++, filter.fromUtc.toMSecsSinceEpoch());
    if (filter.toUtc.isValid())
        sqlite3_bind_int64(statement, parameter++, filter.toUtc.toMSecsSinceEpoch());
    const QByteArray source = filter.source ? SourceName(*filter.source).toUtf8() : QByteArray();
    if (filter.source)
        sqlite3_bind_text(statement, parameter++, source.constData(), int(source.size()),
                          SQLITE_STATIC);
    std::vector<double> values;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(statement, 1));
        const int bytes = sqlite3_column_bytes16(statement, 1);
        const std::optional<double> value = EngineeringValue(
            table, std::u16string_view(text ? text : u"", std::size_t(bytes) / 2));
        if (!value)
            continue;
        out.points.push_back({double(sqlite3_column_int64(statement, 0)), *value,
                              sqlite3_column_int(statement, 2) == 2});
        values.push_back(*value);
    }
    sqlite3_finalize(statement);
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

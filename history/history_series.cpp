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

    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT taken_utc, %1, %2 FROM snapshot%3 ORDER BY taken_utc, id")
                      .arg(reading, HistoryColumns::verdict(channel), where));
    filter.bindTo(query);
    if (!query.exec())
        return series;

    Thinner all(from, to, bucketCount);
    Thinner outside(from, to, bucketCount);
    series.minimum = std::numeric_limits<double>::max();
    series.maximum = std::numeric_limits<double>::lowest();
    while (query.next()) {
        const QString raw = query.value(1).toString();
        const std::optional<double> value = EngineeringValue(table, raw.toStdU16String());
        if (!value)
            continue;
        const QPointF point(double(query.value(0).toLongLong()), *value);
        // The verdict stored with the value, as the table colours it.
        const bool outOfRange = query.value(2).toInt() == 2;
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
    if (bucketCount > 0) {
        series.points = all.finish();
        series.outOfRange = outside.finish();
    }
    if (series.readings == 0)
        series.minimum = series.maximum = 0;
    return series;
}

} // namespace Kovtel

#pragma once

#include "history_store.h"

#include "value_scale.h"

#include <QList>
#include <QPointF>

#include <vector>

namespace Kovtel {

/// One channel over time, ready to plot: x is milliseconds since the epoch (UTC), y the
/// engineering value.
struct ChannelSeries
{
    int channel = 0;
    QList<QPointF> points;     ///< every value, or the lowest and highest of each bucket
    QList<QPointF> outOfRange; ///< the values outside the acceptable range, thinned the same way
    qint64 readings = 0;       ///< values read from the database before thinning
    double minimum = 0;
    double maximum = 0;
};

/// Reads a numeric channel's values in time order. Where there are more than two values per
/// bucket (a pixel column of the plot), only each bucket's lowest and highest are kept, in
/// time order, so a spike stays visible and the memory stays with the buckets.
ChannelSeries LoadChannelSeries(const HistoryStore &store, int channel, const HistoryFilter &filter,
                                int buckets);

/// One value of a channel as stored: when, what, and whether the table shows it out of range.
struct PlotPoint
{
    double x = 0; ///< milliseconds since the epoch (UTC)
    double y = 0; ///< the engineering value
    bool outOfRange = false;
};

/// The plain values of one UTC day: how many, the lowest and highest, and whether each of
/// those is out of range.
struct DaySpread
{
    double x = 0; ///< the day's first millisecond
    double low = 0;
    double high = 0;
    qint64 count = 0;
    bool lowOutOfRange = false;
    bool highOutOfRange = false;
};

/// A numeric channel's values in time order, and the bulk of them. Read for a plot of
/// buckets a day wide or wider, from a history that keeps a day summary, the days inside the
/// filter come as `days`; `points` then holds the rest: the first and last day, the days the
/// filter cuts, the days with values beyond the bulk and the range, and the readings the
/// summary leaves to its exceptions.
struct ChannelReadings
{
    int channel = 0;
    std::vector<PlotPoint> points;
    std::vector<DaySpread> days;
    /// With days, the bulk reaches below or above the acceptable range only where the
    /// values do; the rest of it is the range's edge, which the plot's span takes anyway.
    Bulk bulk;
    qint64 count() const;
};
/// Every value when `buckets` is 0 or the history has no summary; otherwise whole days
/// from the summary where a bucket of `buckets` over the filter's values spans a day or more.
ChannelReadings ReadChannel(const HistoryStore &store, int channel, const HistoryFilter &filter,
                            int buckets = 0);

/// A channel ready to draw on a value axis from `axisLow` to `axisHigh`.
struct ChannelPlot
{
    int channel = 0;
    /// More values than buckets: drawn as each bucket's lowest to highest value.
    bool spread = false;
    QList<PlotPoint> points; ///< every value on the axis, when not spread
    QList<PlotPoint> lows;   ///< each bucket's lowest value on the axis, when spread
    QList<PlotPoint> highs;  ///< each bucket's highest value, at the same times as lows
    QList<PlotPoint> beyond; ///< values off the axis, as they are (a few at most per bucket)
    qint64 readings = 0;
};
/// A day from the summary goes whole into the bucket of its first millisecond (or of the
/// first value, for the first day), so it is drawn at most one bucket from where each of its
/// values would be.
ChannelPlot PlanChannel(const ChannelReadings &readings, double axisLow, double axisHigh,
                        int buckets);

/// The number of snapshots the filter selects: whole days from the day summary where the
/// history has one, the rest counted row by row; -1 when it cannot be read.
qint64 CountSnapshots(const HistoryStore &store, const HistoryFilter &filter);
/// The same, on an open connection.
qint64 CountSnapshots(const QSqlDatabase &database, const HistoryFilter &filter);

} // namespace Kovtel

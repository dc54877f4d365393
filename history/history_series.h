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

/// Every value of a numeric channel, in time order, and the bulk of them.
struct ChannelReadings
{
    int channel = 0;
    std::vector<PlotPoint> points;
    Bulk bulk;
};
ChannelReadings ReadChannel(const HistoryStore &store, int channel, const HistoryFilter &filter);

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
ChannelPlot PlanChannel(const ChannelReadings &readings, double axisLow, double axisHigh,
                        int buckets);

} // namespace Kovtel

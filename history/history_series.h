#pragma once

#include "history_store.h"

#include <QList>
#include <QPointF>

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

} // namespace Kovtel

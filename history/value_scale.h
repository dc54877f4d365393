#pragma once

#include <cstdint>
#include <vector>

namespace Kovtel {

/// A value axis on round numbers: limits and ticks on multiples of a 1, 2 or 5 step.
struct ValueScale
{
    double min = 0;
    double max = 1;
    double step = 1;
    int ticks = 2;    ///< tick marks from min to max, both included
    int decimals = 0; ///< what the step needs to be printed exactly
};

/// The smallest round scale holding [low, high] with at most `maxTicks` ticks.
ValueScale NiceScale(double low, double high, int maxTicks = 7);

/// A time axis on round moments: its ends and ticks a whole number of minutes, hours, days
/// or weeks apart, days counted from local midnight.
struct TimeScale
{
    std::int64_t fromMs = 0; ///< milliseconds since the epoch
    std::int64_t toMs = 0;
    std::int64_t stepMs = 0;
    int ticks = 2; ///< tick marks from the start to the end, both included
};

/// The smallest round time scale holding [firstMs, lastMs] with at most `maxTicks` ticks;
/// `utcOffsetS` is the local time's offset from UTC, so that days begin at local midnight.
TimeScale NiceTimeScale(std::int64_t firstMs, std::int64_t lastMs, int utcOffsetS,
                        int maxTicks = 5);

/// The lower and upper bound of the bulk of the values: their 1st and 99th percentile.
/// A few mistyped readings among many move neither. Reorders `values`.
struct Bulk
{
    double low = 0;
    double high = 0;
};
Bulk BulkOf(std::vector<double> &values);

/// The span a value axis gives to the bulk of a channel's values and its acceptable range,
/// each joined with the other, with a margin around them.
struct Span
{
    double low = 0;
    double high = 0;
    void join(const Span &other);
};
Span PlotSpan(const Bulk &bulk, double rangeLow, double rangeHigh);

} // namespace Kovtel

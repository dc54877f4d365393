#pragma once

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

/*
 * Picks round axes for plots. NiceScale puts a value axis on a step of 1, 2 or 5 times a power of
 * ten. NiceTimeScale puts a time axis on a ladder of minute-to-week steps, aligned to the local
 * clock. BulkOf and PlotSpan choose the span of values an axis should cover: outliers are left
 * aside and a margin is added. The functions are free and share no state.
 */
#include "value_scale.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Kovtel {

ValueScale NiceScale(double low, double high, int maxTicks)
{
    // Equal limits get a unit-wide span: low = high = 37 gives magnitude 37, a half of 5, so the
    // scale is fitted to 32..42.
    if (!(high > low)) {
        // One value: a unit-wide scale around it.
        const double magnitude = std::max(1.0, std::abs(low));
        const double half = std::pow(10.0, std::floor(std::log10(magnitude))) / 2;
        low -= half;
        high += half;
    }
    // Below two ticks the division next would be by zero or a negative count.
    maxTicks = std::max(2, maxTicks);
    const double rough = (high - low) / (maxTicks - 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    ValueScale scale;
    // The finest factor whose ticks fit is taken. For low 3, high 97 and 7 ticks, rough is 15.67
    // and power is 10. Step 10 spans 0..100 in 11 ticks, which is too many. Step 20 spans 0..100
    // in 6 ticks, so it wins.
    for (const double factor : std::array{1.0, 2.0, 5.0, 10.0, 20.0}) {
        const double step = factor * power;
        // The 1e-9 nudges keep a limit that already lies on a multiple from being pushed a whole
        // step out by rounding error.
        const double min = std::floor(low / step + 1e-9) * step;
        const double max = std::ceil(high / step - 1e-9) * step;
        const int ticks = int(std::lround((max - min) / step)) + 1;
        if (ticks <= maxTicks) {
            scale = {min, max, step, ticks, 0};
            break;
        }
    }
    // Step 0.2 needs 1 decimal and step 0.05 needs 2; a step of 20 gives a negative count, clamped
    // to 0.
    scale.decimals = std::max(0, -int(std::floor(std::log10(scale.step) + 1e-9)));
    // -0 printed as "0".
    if (scale.min == 0)
        scale.min = 0;
    return scale;
}

TimeScale NiceTimeScale(std::int64_t firstMs, std::int64_t lastMs, int utcOffsetS, int maxTicks)
{
    constexpr std::int64_t Minute = 60'000;
    constexpr std::int64_t Hour = 60 * Minute;
    constexpr std::int64_t Day = 24 * Hour;
    constexpr std::int64_t Week = 7 * Day;
    if (lastMs <= firstMs) {
        // One moment: the hour around it.
        firstMs -= 30 * Minute;
        lastMs += 30 * Minute;
    }
    maxTicks = std::max(2, maxTicks);
    const std::int64_t offset = std::int64_t(utcOffsetS) * 1000;
    // Counted on the local clock, floor and ceiling on whole steps.
    const auto down = [offset](std::int64_t ms, std::int64_t step) {
        const std::int64_t local = ms + offset;
        // C++ division truncates toward zero, so a negative remainder steps one further down.
        // Local -1 ms on a one-minute step gives -60000, not 0.
        return (local / step - (local % step < 0 ? 1 : 0)) * step - offset;
    };
    const auto up = [&down](std::int64_t ms, std::int64_t step) {
        const std::int64_t floor = down(ms, step);
        return floor == ms ? ms : floor + step;
    };
    // Steps rise, and the first that fits wins. For 10:07..11:52 local and 5 ticks, 5 minutes
    // gives 23 ticks and 15 minutes gives 9. 30 minutes gives 10:00..12:00 in 5 ticks, so it is
    // returned.
    const std::array<std::int64_t, 16> ladder{
        Minute,    5 * Minute, 15 * Minute, 30 * Minute, Hour,     2 * Hour, 3 * Hour,  6 * Hour,
        12 * Hour, Day,        2 * Day,     Week,        2 * Week, 4 * Week, 13 * Week, 26 * Week};
    std::int64_t step = ladder.front();
    for (std::size_t i = 0;; ++i) {
        // Past the ladder: whole years of weeks.
        step = i < ladder.size() ? ladder[i] : 52 * Week * std::int64_t(i - ladder.size() + 1);
        const std::int64_t from = down(firstMs, step);
        // The end is at least one step past the start, so a range inside a single step still gets
        // two ticks.
        const std::int64_t to = std::max(up(lastMs, step), from + step);
        const std::int64_t ticks = (to - from) / step + 1;
        if (ticks <= maxTicks)
            return {from, to, step, int(ticks)};
    }
}

Bulk BulkOf(std::vector<double> &values)
{
    if (values.empty())
        return {};
    const auto at = [&values](double fraction) {
        // nth_element only places the index-th smallest value, so the second call still works on
        // the reordered vector. With 201 values the indexes are 2 and 198; with one value both are
        // 0.
        const auto index = std::size_t(fraction * double(values.size() - 1) + 0.5);
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
        return values[index];
    };
    const double low = at(0.01);
    const double high = at(0.99);
    return {low, high};
}

void Span::join(const Span &other)
{
    low = std::min(low, other.low);
    high = std::max(high, other.high);
}

Span PlotSpan(const Bulk &bulk, double rangeLow, double rangeHigh)
{
    // Bulk 10..30 joined with range 0..20 gives 0..30; the 5% margin of 1.5 makes it -1.5..31.5.
    Span span{std::min(bulk.low, rangeLow), std::max(bulk.high, rangeHigh)};
    const double margin = (span.high - span.low) * 0.05;
    span.low -= margin;
    span.high += margin;
    return span;
}

} // namespace Kovtel

#include "value_scale.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Kovtel {

ValueScale NiceScale(double low, double high, int maxTicks)
{
    if (!(high > low)) {
        // One value: a unit-wide scale around it.
        const double magnitude = std::max(1.0, std::abs(low));
        const double half = std::pow(10.0, std::floor(std::log10(magnitude))) / 2;
        low -= half;
        high += half;
    }
    maxTicks = std::max(2, maxTicks);
    const double rough = (high - low) / (maxTicks - 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    ValueScale scale;
    for (const double factor : std::array{1.0, 2.0, 5.0, 10.0, 20.0}) {
        const double step = factor * power;
        const double min = std::floor(low / step + 1e-9) * step;
        const double max = std::ceil(high / step - 1e-9) * step;
        const int ticks = int(std::lround((max - min) / step)) + 1;
        if (ticks <= maxTicks) {
            scale = {min, max, step, ticks, 0};
            break;
        }
    }
    scale.decimals = std::max(0, -int(std::floor(std::log10(scale.step) + 1e-9)));
    // -0 printed as "0".
    if (scale.min == 0)
        scale.min = 0;
    return scale;
}

Bulk BulkOf(std::vector<double> &values)
{
    if (values.empty())
        return {};
    const auto at = [&values](double fraction) {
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
    Span span{std::min(bulk.low, rangeLow), std::max(bulk.high, rangeHigh)};
    const double margin = (span.high - span.low) * 0.05;
    span.low -= margin;
    span.high += margin;
    return span;
}

} // namespace Kovtel

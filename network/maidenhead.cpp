#include "maidenhead.h"

namespace Kovtel {

std::optional<LatLon> LocatorCentre(const QString &locator)
{
    const QString text = locator.trimmed().toUpper();
    if (text.size() != 4 && text.size() != 6 && text.size() != 8)
        return std::nullopt;
    // Each pair narrows the square: fields of 20 by 10 degrees (A to R), squares of 2 by 1
    // (0 to 9), subsquares of 5 by 2.5 minutes (A to X), extended squares of a tenth of that.
    struct Pair
    {
        char first;
        int count;
        double lonSize;
        double latSize;
    };
    const Pair pairs[] = {{'A', 18, 20.0, 10.0},
                          {'0', 10, 2.0, 1.0},
                          {'A', 24, 2.0 / 24, 1.0 / 24},
                          {'0', 10, 2.0 / 240, 1.0 / 240}};
    double longitude = -180;
    double latitude = -90;
    const int pairCount = int(text.size() / 2);
    for (int i = 0; i < pairCount; ++i) {
        const Pair &pair = pairs[i];
        const int lon = text[2 * i].unicode() - pair.first;
        const int lat = text[2 * i + 1].unicode() - pair.first;
        if (lon < 0 || lon >= pair.count || lat < 0 || lat >= pair.count)
            return std::nullopt;
        longitude += lon * pair.lonSize;
        latitude += lat * pair.latSize;
    }
    const Pair &last = pairs[pairCount - 1];
    return LatLon{latitude + last.latSize / 2, longitude + last.lonSize / 2};
}

} // namespace Kovtel

#pragma once

#include <QString>

#include <optional>

namespace Kovtel {

struct LatLon
{
    double latitude = 0;
    double longitude = 0;
};

/// The centre of a Maidenhead locator of 4, 6 or 8 characters ("JO01", "FN31pr",
/// "IO91wm42"), any case; none for anything else.
std::optional<LatLon> LocatorCentre(const QString &locator);

} // namespace Kovtel

#pragma once

#include "observation_decoder.h"
#include "telemetry_fetcher.h"

#include <QString>
#include <QUrl>

namespace Kovtel {

/// What the command line and the History window both say of a fetch or a decoding run, so
/// the two never tell the same run apart.

/// Why the satellite's frames or recordings cannot be read from `server`: the server is
/// refused, or no satellite is set. Empty when they can.
QString RefusalToRead(const QUrl &server, int norad);

/// "40 s", "12 min", "3 h 5 min": a time left, as rough as it is.
QString RoughDuration(double seconds);

/// How far a decoding run is: observations done of those known so far, the rate, and the
/// time left at that rate.
QString DecodeProgressText(const ObservationCounts &counts, double seconds);

/// "pages: 2, entries: 5, frames stored: 3, ...".
QString FetchCountsText(const FetchCounts &counts);

/// "pages: 2, observations: 4, decoded now: 3, ...".
QString DecodeCountsText(const ObservationCounts &counts);

} // namespace Kovtel

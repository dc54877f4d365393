#pragma once

#include "decoding.h"
#include "qt_text.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace Kovtel {

/// Where a snapshot came from.
enum class SnapshotSource { Typed, Heard, Imported };

/// The name a source has in the database and in the CSV.
QString SourceName(SnapshotSource source);
std::optional<SnapshotSource> SourceNamed(const QString &name);

/// One stored pass: the panel as shown (readings, values, verdicts, date and time texts).
struct Snapshot
{
    QDateTime takenUtc;
    SnapshotSource source = SnapshotSource::Typed;
    PanelState panel;
};

/// The engineering value of a numeric channel's reading, or none when there is nothing to
/// plot (a housekeeping channel, an empty reading, a reading beyond a double's range).
std::optional<double> EngineeringValue(const TelemetryChannel &channel, std::u16string_view raw);

/// The channel's acceptable range in its engineering unit.
std::pair<double, double> EngineeringRange(const TelemetryChannel &channel);

} // namespace Kovtel

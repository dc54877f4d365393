#pragma once

#include "decoding.h"
#include "qt_text.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace Kovtel {

/// Where a snapshot came from: this station's passes (typed, heard, imported from a saved
/// report), or a frame of the network's, taken from SatNOGS DB or decoded from a recording.
enum class SnapshotSource { Typed, Heard, Imported, Satnogs, SatnogsAudio };
inline constexpr SnapshotSource AllSnapshotSources[]
    = {SnapshotSource::Typed, SnapshotSource::Heard, SnapshotSource::Imported,
       SnapshotSource::Satnogs, SnapshotSource::SatnogsAudio};

/// The name a source has in the database and in the CSV.
QString SourceName(SnapshotSource source);
std::optional<SnapshotSource> SourceNamed(const QString &name);

/// One stored pass: the panel as shown (readings, values, verdicts, date and time texts).
struct Snapshot
{
    QDateTime takenUtc;
    SnapshotSource source = SnapshotSource::Typed;
    PanelState panel;
    QString station;    ///< the callsign of the station that heard it; empty for this station
    qint64 frameId = 0; ///< the stored frame it was read from; 0 for a Save or an import
};

/// The engineering value of a numeric channel's reading, or none when there is nothing to
/// plot (a housekeeping channel, an empty reading, a reading beyond a double's range).
std::optional<double> EngineeringValue(const TelemetryChannel &channel, std::u16string_view raw);

/// The channel's acceptable range in its engineering unit.
std::pair<double, double> EngineeringRange(const TelemetryChannel &channel);

} // namespace Kovtel

/*
 * Maps each snapshot source to the name stored in the database and the CSV and back, and turns a
 * numeric channel's raw reading and its acceptable bounds into engineering values through the
 * channel's scaling rule.
 */
#include "snapshot.h"

#include <cmath>

namespace Kovtel {

QString SourceName(SnapshotSource source)
{
    switch (source) {
    case SnapshotSource::Typed:
        return QStringLiteral("typed");
    case SnapshotSource::Heard:
        return QStringLiteral("heard");
    case SnapshotSource::Imported:
        return QStringLiteral("imported");
    case SnapshotSource::Satnogs:
        return QStringLiteral("satnogs");
    case SnapshotSource::SatnogsAudio:
        return QStringLiteral("satnogs audio");
    }
    return {};
}

// Each source in AllSnapshotSources is tried against SourceName, so the two stay inverse; a name
// matching none of them gives nothing.
std::optional<SnapshotSource> SourceNamed(const QString &name)
{
    for (const SnapshotSource source : AllSnapshotSources) {
        if (SourceName(source) == name)
            return source;
    }
    return std::nullopt;
}

std::optional<double> EngineeringValue(const TelemetryChannel &channel, std::u16string_view raw)
{
    if (!channel.isNumeric() || raw.empty())
        return std::nullopt;
    const double value = ValueOfText(raw);
    // A reading that parses to infinity or NaN gives no value rather than a point that cannot be
    // plotted.
    if (!std::isfinite(value))
        return std::nullopt;
    return Scaled(channel.rule, value);
}

std::pair<double, double> EngineeringRange(const TelemetryChannel &channel)
{
    // Both bounds go through the same rule as a reading, so the range and a value share one unit.
    return {Scaled(channel.rule, channel.lower), Scaled(channel.rule, channel.upper)};
}

} // namespace Kovtel

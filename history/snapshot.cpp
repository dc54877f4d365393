#include "snapshot.h"

#include <cmath>

namespace Kovtel {

namespace {

double scaled(ScaleRule rule, double raw)
{
    switch (rule) {
    case ScaleRule::DivideBy10:
        return raw / 10;
    case ScaleRule::DivideBy100:
        return raw / 100;
    case ScaleRule::Minus100:
        return raw - 100;
    case ScaleRule::CopyText:
        break;
    }
    return raw;
}

} // namespace

QString SourceName(SnapshotSource source)
{
    switch (source) {
    case SnapshotSource::Typed:
        return QStringLiteral("typed");
    case SnapshotSource::Heard:
        return QStringLiteral("heard");
    case SnapshotSource::Imported:
        return QStringLiteral("imported");
    }
    return {};
}

std::optional<SnapshotSource> SourceNamed(const QString &name)
{
    for (const SnapshotSource source :
         {SnapshotSource::Typed, SnapshotSource::Heard, SnapshotSource::Imported}) {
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
    if (!std::isfinite(value))
        return std::nullopt;
    return scaled(channel.rule, value);
}

std::pair<double, double> EngineeringRange(const TelemetryChannel &channel)
{
    return {scaled(channel.rule, channel.lower), scaled(channel.rule, channel.upper)};
}

QString ToQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

} // namespace Kovtel

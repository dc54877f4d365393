/*
 * Builds the texts the command line and the History window show for fetch and decoding runs: why a
 * server cannot be read, a rough duration, a progress line and the final counts. Every function
 * depends only on its arguments, and DecodeProgressText uses RoughDuration for the time left.
 */
#include "satnogs_summary.h"

#include "sids.h"

#include <algorithm>

namespace Kovtel {

QString RefusalToRead(const QUrl &server, int norad)
{
    // A refused server takes precedence over a missing satellite, so only one reason is ever
    // returned.
    if (const QString refusal = RefusalOfServerUrl(server); !refusal.isEmpty())
        return refusal;
    if (norad == 0)
        return QStringLiteral("set satellite/norad first (kovtel-decoder config satellite/norad "
                              "NUMBER)");
    return {};
}

QString RoughDuration(double seconds)
{
    // Rounds to the nearest whole second with a floor of 1, so 0.2 s reads "1 s" and 89.6 s reads
    // "90 s".
    const qint64 whole = std::max<qint64>(1, qint64(seconds + 0.5));
    if (whole < 120)
        return QStringLiteral("%1 s").arg(whole);
    if (whole < 7200)
        return QStringLiteral("%1 min").arg((whole + 30) / 60);
    // Past two hours, the hours are truncated and the leftover minutes rounded. For example, 7500
    // s gives 2 h and (300 + 30) / 60 = 5 min.
    return QStringLiteral("%1 h %2 min").arg(whole / 3600).arg((whole % 3600 + 30) / 60);
}

QString DecodeProgressText(const ObservationCounts &counts, double seconds)
{
    const int done = counts.decoded + counts.failed;
    QString line
        = QStringLiteral("%1 of %2 observations known so far done").arg(done).arg(counts.toDecode);
    // The rate and the time left need some elapsed time and at least one observation done, so
    // neither step divides by zero.
    if (seconds > 0 && done > 0) {
        const double perMinute = 60.0 * done / seconds;
        line += QStringLiteral(", %1 a minute").arg(perMinute, 0, 'f', 1);
        // This assumes the rate so far holds. With 10 done in 300 s the rate is 2.0 a minute, so
        // 20 left gives 600 s, which reads "10 min".
        if (const int left = counts.toDecode - done; left > 0)
            line += QStringLiteral(", about %1 left").arg(RoughDuration(left * 60.0 / perMinute));
    }
    return line;
}

QString FetchCountsText(const FetchCounts &counts)
{
    return QStringLiteral("pages: %1, entries: %2, frames stored: %3, already there: %4, "
                          "entries without a complete frame: %5")
        .arg(counts.pages)
        .arg(counts.entries)
        .arg(counts.stored)
        .arg(counts.duplicate)
        .arg(counts.noFrame);
}

QString DecodeCountsText(const ObservationCounts &counts)
{
    return QStringLiteral("pages: %1, observations: %2, decoded now: %3, decoded before: %4, "
                          "without a recording: %5, failed: %6, unreadable entries: %7; "
                          "frames stored: %8, already there: %9")
        .arg(counts.pages)
        .arg(counts.listed)
        .arg(counts.decoded)
        .arg(counts.alreadyDecoded)
        .arg(counts.withoutAudio)
        .arg(counts.failed)
        .arg(counts.unreadable)
        .arg(counts.stored)
        .arg(counts.duplicate);
}

} // namespace Kovtel

#include "frame_keeper.h"

#include "beacon_parser.h"
#include "history_changes.h"
#include "history_store.h"
#include "station_settings.h"

#include <QStringList>

namespace Kovtel {

QString StoredFrameText(const BeaconFrame &frame)
{
    QStringList words{QStringLiteral("KOVTEL")};
    for (const FrameReading &reading : frame.readings)
        words << QString::fromStdString(reading.text);
    return words.join(QLatin1Char(' '));
}

KeptFrame KeepFrame(const QString &historyFile, const BeaconFrame &frame, const QDateTime &heardUtc,
                    const QString &source, FrameStore::OwnFrame own)
{
    const StationSettings station = StationSettings::load();
    // Sharing needs to say who heard which satellite; until both are set the frame is kept
    // here only.
    const bool share = station.shareEnabled && !station.callsign.isEmpty() && station.norad != 0;
    HistoryStore history(historyFile);
    FrameStore frames(history);
    KeptFrame kept;
    if (!history.open(HistoryStore::Mode::Write) || history.isReadOnly()
        || !frames.prepare(station.serverNames().front())) {
        const QString why = !history.lastError().isEmpty() ? history.lastError()
                            : history.isReadOnly()         ? history.notice()
                                                           : frames.lastError();
        kept.error = QStringLiteral("the history %1: %2").arg(history.path(), why);
        return kept;
    }
    kept.result = frames.add({heardUtc.toUTC(), StoredFrameText(frame), source, station.callsign},
                             share ? station.serverNames() : QStringList(), own);
    kept.queued = share && kept.result == FrameStore::AddResult::Stored;
    if (kept.result == FrameStore::AddResult::Failed)
        kept.error = QStringLiteral("the history %1: %2").arg(history.path(), frames.lastError());
    else if (kept.result == FrameStore::AddResult::Stored)
        HistoryChanges::instance()->announce(historyFile);
    return kept;
}

} // namespace Kovtel

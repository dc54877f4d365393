#include "satnogs_cli.h"
#include "satnogs_summary.h"

#include "beacon_parser.h"
#include "frame_keeper.h"
#include "frame_store.h"
#include "history_store.h"
#include "observation_decoder.h"
#include "outbox_sender.h"
#include "sids.h"
#include "station_settings.h"
#include "telemetry_fetcher.h"

#include <QEventLoop>
#include <QStringList>

#include <algorithm>

namespace Kovtel {

namespace {

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

bool openFrames(HistoryStore &history, FrameStore &frames, std::FILE *err)
{
    if (!history.open(HistoryStore::Mode::Write) || history.isReadOnly() || !frames.prepare()) {
        const QString why = !history.lastError().isEmpty() ? history.lastError()
                            : history.isReadOnly()         ? history.notice()
                                                           : frames.lastError();
        write(err, QStringLiteral("kovtel-decoder: the history %1: %2\n").arg(history.path(), why));
        return false;
    }
    return true;
}

/// One line of how far the decoding is.
QString progressLine(const ObservationDecoder &decoder)
{
    return QStringLiteral("kovtel-decoder: %1\n")
        .arg(DecodeProgressText(decoder.counts(), decoder.elapsedSeconds()));
}

/// Why the satellite's frames or recordings cannot be read from `server`, said on `err`: 2
/// for a server that may not be used or no satellite set, 0 when they can.
int refusalToRead(const QUrl &server, const StationSettings &station, std::FILE *err)
{
    if (const QString refusal = RefusalToRead(server, station.norad); !refusal.isEmpty()) {
        write(err, QStringLiteral("kovtel-decoder: %1\n").arg(refusal));
        return 2;
    }
    return 0;
}

} // namespace

int AddTypedFrames(const QString &historyFile, const QString &text, std::FILE *out, std::FILE *err)
{
    const StationSettings station = StationSettings::load();
    const QByteArray latin = text.toLatin1();
    QList<StoredFrame> complete;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const BeaconFrame &frame :
         FramesInText(std::string_view(latin.constData(), std::size_t(latin.size())))) {
        if (!frame.complete)
            continue;
        complete.append({now, StoredFrameText(frame), QStringLiteral("typed"), station.callsign});
    }
    if (complete.isEmpty()) {
        write(err, QStringLiteral("kovtel-decoder: the text holds no complete frame\n"));
        return 2;
    }
    if (station.shareEnabled && (station.callsign.isEmpty() || station.norad == 0)) {
        write(err, QStringLiteral("kovtel-decoder: sharing is on but the station's callsign or "
                                  "the satellite's NORAD ID is not set (kovtel-decoder config)\n"));
        return 2;
    }
    HistoryStore history(historyFile);
    FrameStore frames(history);
    if (!openFrames(history, frames, err))
        return 1;
    int stored = 0;
    int duplicate = 0;
    for (StoredFrame &frame : complete) {
        // Two frames of one text stored at once differ in their millisecond.
        frame.heardUtc = frame.heardUtc.addMSecs(stored + duplicate);
        switch (frames.add(frame, station.shareEnabled)) {
        case FrameStore::AddResult::Stored:
            ++stored;
            break;
        case FrameStore::AddResult::Duplicate:
            ++duplicate;
            break;
        case FrameStore::AddResult::Failed:
            write(err, QStringLiteral("kovtel-decoder: the history %1: %2\n")
                           .arg(history.path(), frames.lastError()));
            return 1;
        }
    }
    write(out, QStringLiteral("frames stored: %1, already there: %2, queued to share: %3\n")
                   .arg(stored)
                   .arg(duplicate)
                   .arg(station.shareEnabled ? stored : 0));
    return 0;
}

int SendOutbox(const QString &historyFile, const QUrl &server, int waitSeconds, std::FILE *out,
               std::FILE *err)
{
    if (const QString refusal = RefusalOfServerUrl(server); !refusal.isEmpty()) {
        write(err, QStringLiteral("kovtel-decoder: %1\n").arg(refusal));
        return 2;
    }
    const StationSettings station = StationSettings::load();
    if (station.callsign.isEmpty() || station.norad == 0 || !station.latitude
        || !station.longitude) {
        write(err, QStringLiteral("kovtel-decoder: set station/callsign, station/latitude and "
                                  "station/longitude (or station/locator) and satellite/norad "
                                  "first (kovtel-decoder config)\n"));
        return 2;
    }
    HistoryStore history(historyFile);
    FrameStore frames(history);
    if (!openFrames(history, frames, err))
        return 1;
    OutboxSender sender(frames, station, server);
    sender.setDeadline(QDateTime::currentDateTimeUtc().addSecs(waitSeconds));
    QObject::connect(&sender, &OutboxSender::attemptFailed, &sender,
                     [err](qint64 id, const QString &reason, qint64 retryInMs) {
                         write(err, QStringLiteral("kovtel-decoder: frame %1 not sent (%2); "
                                                   "tried again in %3 s\n")
                                        .arg(id)
                                        .arg(reason)
                                        .arg(double(retryInMs) / 1000.0, 0, 'f', 1));
                     });
    QObject::connect(
        &sender, &OutboxSender::frameRefused, &sender, [err](qint64 id, const QString &reason) {
            write(err,
                  QStringLiteral("kovtel-decoder: frame %1 refused: %2\n").arg(id).arg(reason));
        });
    bool storeFailed = false;
    QObject::connect(
        &sender, &OutboxSender::storeFailed, &sender,
        [&storeFailed, err, &history](const QString &why) {
            storeFailed = true;
            write(err,
                  QStringLiteral("kovtel-decoder: the history %1: %2\n").arg(history.path(), why));
        });
    QEventLoop loop;
    QObject::connect(&sender, &OutboxSender::finished, &loop, &QEventLoop::quit);
    sender.start();
    loop.exec();
    const OutboxCounts counts = frames.counts();
    write(out, QStringLiteral("sent now: %1, refused now: %2, failed attempts: %3; outbox: "
                              "%4 queued, %5 sent, %6 refused\n")
                   .arg(sender.sentCount())
                   .arg(sender.refusedCount())
                   .arg(sender.failedAttempts())
                   .arg(counts.queued)
                   .arg(counts.sent)
                   .arg(counts.refused));
    return storeFailed || counts.queued > 0 ? 1 : 0;
}

int FetchFromSatnogs(const QString &historyFile, const QUrl &server, const QDateTime &since,
                     const QString &token, std::FILE *out, std::FILE *err)
{
    const StationSettings station = StationSettings::load();
    if (const int refused = refusalToRead(server, station, err))
        return refused;
    HistoryStore history(historyFile);
    FrameStore frames(history);
    if (!openFrames(history, frames, err))
        return 1;
    TelemetryFetcher fetcher(frames, server, station.norad);
    fetcher.setSince(since);
    fetcher.setToken(token);
    QEventLoop loop;
    QObject::connect(&fetcher, &TelemetryFetcher::finished, &loop, &QEventLoop::quit);
    fetcher.start();
    loop.exec();
    const FetchCounts counts = fetcher.counts();
    write(out, FetchCountsText(counts) + QLatin1Char('\n'));
    if (!fetcher.error().isEmpty()) {
        write(err, QStringLiteral("kovtel-decoder: fetch stopped: %1\n").arg(fetcher.error()));
        return 1;
    }
    return 0;
}

int DecodeSatnogsRecordings(const QString &historyFile, const QUrl &server, const QDateTime &since,
                            std::FILE *out, std::FILE *err)
{
    const StationSettings station = StationSettings::load();
    if (const int refused = refusalToRead(server, station, err))
        return refused;
    HistoryStore history(historyFile);
    FrameStore frames(history);
    if (!openFrames(history, frames, err))
        return 1;
    RecordingCache cache(RecordingCache::defaultFolder(), RecordingCache::defaultLimitBytes());
    if (QString why; !cache.prepare(&why)) {
        write(err, QStringLiteral("kovtel-decoder: %1\n").arg(why));
        return 1;
    }
    ObservationDecoder decoder(frames, cache, server, station.norad);
    decoder.setSince(since);
    QObject::connect(&decoder, &ObservationDecoder::observationDecoded, &decoder,
                     [err, &decoder](qint64 id, int found) {
                         write(err, QStringLiteral("kovtel-decoder: observation %1: %2 complete "
                                                   "frames\n")
                                        .arg(id)
                                        .arg(found));
                         write(err, progressLine(decoder));
                     });
    QObject::connect(&decoder, &ObservationDecoder::entrySkipped, &decoder,
                     [err](const QString &why) {
                         write(err, QStringLiteral("kovtel-decoder: %1; skipped\n").arg(why));
                     });
    QObject::connect(&decoder, &ObservationDecoder::observationFailed, &decoder,
                     [err, &decoder](qint64 id, const QString &why) {
                         write(err, QStringLiteral("kovtel-decoder: observation %1: %2; "
                                                   "nothing stored from it\n")
                                        .arg(id)
                                        .arg(why));
                         write(err, progressLine(decoder));
                     });
    QEventLoop loop;
    QObject::connect(&decoder, &ObservationDecoder::finished, &loop, &QEventLoop::quit);
    decoder.start();
    loop.exec();
    const ObservationCounts counts = decoder.counts();
    write(out, DecodeCountsText(counts) + QLatin1Char('\n'));
    bool failed = counts.failed > 0 || counts.unreadable > 0;
    if (!decoder.historyError().isEmpty()) {
        write(err, QStringLiteral("kovtel-decoder: the history %1: %2\n")
                       .arg(history.path(), decoder.historyError()));
        failed = true;
    }
    if (!decoder.listingError().isEmpty()) {
        write(err, QStringLiteral("kovtel-decoder: the observations list of %1 stopped: %2\n")
                       .arg(server.toString(), decoder.listingError()));
        failed = true;
    }
    if (counts.failed > 0)
        write(err, QStringLiteral("kovtel-decoder: observations not decoded: %1 (run again to "
                                  "try them again)\n")
                       .arg(counts.failed));
    return failed ? 1 : 0;
}

} // namespace Kovtel

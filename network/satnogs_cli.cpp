/*
 * Carries out the decoder's SatNOGS commands. Each entry point loads the station settings and
 * refuses unusable settings or servers with 2. It then opens the history and its FrameStore
 * through openFrames and runs a Qt worker (OutboxSender, TelemetryFetcher or ObservationDecoder)
 * in a local QEventLoop until the worker emits finished. Counts go to `out` and progress and
 * failures to `err`; the result is 0, or 1 for a history or network failure, or 2.
 */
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
#include <memory>
#include <vector>

namespace Kovtel {

namespace {

void write(std::FILE *stream, const QString &text)
{
    // Flushed after each write so progress lines show at once and keep their order against the
    // other stream.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Opens the history for writing and prepares the frame store with the first configured server's
// name; a history that opens read-only counts as a failure.
bool openFrames(HistoryStore &history, FrameStore &frames, std::FILE *err)
{
    // An outbox from before servers were kept apart was share/server's.
    if (!history.open(HistoryStore::Mode::Write) || history.isReadOnly()
        || !frames.prepare(StationSettings::load().serverNames().front())) {
        // The reason given is the history's own error first, then its read-only notice, and only
        // then the frame store's error.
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
    // FramesInText reads bytes, so the text is handed over as Latin-1, one byte per character.
    const QByteArray latin = text.toLatin1();
    QList<StoredFrame> complete;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const BeaconFrame &frame :
         FramesInText(std::string_view(latin.constData(), std::size_t(latin.size())))) {
        // Incomplete frames are skipped without a message; when none is left, the command returns
        // 2.
        if (!frame.complete)
            continue;
        complete.append({now, StoredFrameText(frame), QStringLiteral("typed"), station.callsign});
    }
    if (complete.isEmpty()) {
        write(err, QStringLiteral("kovtel-decoder: the text holds no complete frame\n"));
        return 2;
    }
    // Checked before the history is opened, so a refusal writes nothing.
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
        // All frames carry the same `now`, so each is shifted by the number handled before it: the
        // third is stored at now + 2 ms. With sharing off, an empty server list is passed and
        // nothing enters the outbox.
        switch (frames.add(frame, station.shareEnabled ? station.serverNames() : QStringList())) {
        case FrameStore::AddResult::Stored:
            ++stored;
            break;
        case FrameStore::AddResult::Duplicate:
            ++duplicate;
            break;
        case FrameStore::AddResult::Failed:
            write(err, QStringLiteral("kovtel-decoder: the history %1: %2\n")
                           .arg(history.path(), frames.lastError()));
            // Frames stored before the failing one stay in the history.
            return 1;
        }
    }
    write(out, QStringLiteral("frames stored: %1, already there: %2, queued to share: %3\n")
                   .arg(stored)
                   .arg(duplicate)
                   .arg(station.shareEnabled ? stored : 0));
    return 0;
}

int SendOutbox(const QString &historyFile, const QUrl &firstServerAddress, int waitSeconds,
               std::FILE *out, std::FILE *err)
{
    const StationSettings station = StationSettings::load();
    // Each server with the address its frames go to this run: every server of the
    // settings, or the first one's frames alone to the address given.
    QList<std::pair<QString, QUrl>> targets;
    // An empty address means every configured server, each named by its URL text.
    if (firstServerAddress.isEmpty()) {
        for (const QUrl &server : station.servers)
            targets.append({server.toString(), server});
    } else {
        targets.append({station.serverNames().front(), firstServerAddress});
    }
    // Every address is checked before the history is opened, and the first refusal ends the
    // command with 2.
    for (const auto &[server, address] : std::as_const(targets)) {
        if (const QString refusal = RefusalOfServerUrl(address); !refusal.isEmpty()) {
            write(err, QStringLiteral("kovtel-decoder: %1\n").arg(refusal));
            return 2;
        }
    }
    // Each report carries the station's position, so latitude and longitude are required along
    // with the callsign and NORAD ID.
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
    // One deadline is shared by every sender: with waitSeconds 0, only what is due now is tried
    // and no retry or pause is waited for.
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addSecs(waitSeconds);
    std::vector<std::unique_ptr<OutboxSender>> senders;
    bool storeFailed = false;
    // The number of senders still at work; the loop quits when the last one emits finished.
    int running = 0;
    QEventLoop loop;
    for (const auto &[server, address] : std::as_const(targets)) {
        auto *sender
            = senders.emplace_back(std::make_unique<OutboxSender>(frames, station, server, address))
                  .get();
        sender->setDeadline(deadline);
        // Named by the server only when there are several.
        const QString at = targets.size() > 1 ? QStringLiteral(" (%1)").arg(server) : QString();
        // Each connection uses the sender as its context, so its lambdas are disconnected when the
        // sender is destroyed.
        QObject::connect(sender, &OutboxSender::attemptFailed, sender,
                         [err, at](qint64 id, const QString &reason, qint64 retryInMs) {
                             // retryInMs is shown in seconds with one decimal: 2500 becomes 2.5.
                             write(err, QStringLiteral("kovtel-decoder: frame %1%2 not sent (%3); "
                                                       "tried again in %4 s\n")
                                            .arg(id)
                                            .arg(at, reason)
                                            .arg(double(retryInMs) / 1000.0, 0, 'f', 1));
                         });
        QObject::connect(sender, &OutboxSender::frameRefused, sender,
                         [err, at](qint64 id, const QString &reason) {
                             write(err, QStringLiteral("kovtel-decoder: frame %1%2 refused: %3\n")
                                            .arg(id)
                                            .arg(at, reason));
                         });
        QObject::connect(sender, &OutboxSender::storeFailed, sender,
                         [&storeFailed, err, &history](const QString &why) {
                             // Captured by reference; the flag is read after the loop ends to set
                             // the exit code.
                             storeFailed = true;
                             write(err, QStringLiteral("kovtel-decoder: the history %1: %2\n")
                                            .arg(history.path(), why));
                         });
        QObject::connect(sender, &OutboxSender::finished, &loop, [&running, &loop] {
            if (--running == 0)
                loop.quit();
        });
        // Counted before start(), whose first send is queued, so the count is whole before any
        // sender can finish.
        ++running;
        sender->start();
    }
    loop.exec();
    int sent = 0;
    int refused = 0;
    int failed = 0;
    // Summed over all senders and printed beside the outbox's totals.
    for (const std::unique_ptr<OutboxSender> &sender : senders) {
        sent += sender->sentCount();
        refused += sender->refusedCount();
        failed += sender->failedAttempts();
    }
    const OutboxCounts counts = frames.counts();
    QString text = QStringLiteral("sent now: %1, refused now: %2, failed attempts: %3; outbox: "
                                  "%4 queued, %5 sent, %6 refused\n")
                       .arg(sent)
                       .arg(refused)
                       .arg(failed)
                       .arg(counts.queued)
                       .arg(counts.sent)
                       .arg(counts.refused);
    // Only servers sent to in this run decide the exit code: when one address is given, frames
    // queued for the other servers do not make it 1.
    qint64 stillQueued = 0;
    const QList<ServerOutboxCounts> byServer = frames.countsByServer();
    for (const ServerOutboxCounts &one : byServer) {
        const bool tried
            = std::any_of(targets.cbegin(), targets.cend(),
                          [&one](const auto &target) { return target.first == one.server; });
        if (tried)
            stillQueued += one.counts.queued;
        // A line for each server is added only when the outbox counts hold more than one.
        if (byServer.size() > 1)
            text += QStringLiteral("  %1: %2 queued, %3 sent, %4 refused\n")
                        .arg(one.server)
                        .arg(one.counts.queued)
                        .arg(one.counts.sent)
                        .arg(one.counts.refused);
    }
    write(out, text);
    return storeFailed || stillQueued > 0 ? 1 : 0;
}

int FetchFromSatnogs(const QString &historyFile, const QUrl &server, const QDateTime &since,
                     const QString &token, std::FILE *out, std::FILE *err)
{
    const StationSettings station = StationSettings::load();
    // refusalToRead returns 2 or 0, so any nonzero value is passed on as the exit code.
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
    // The fetcher reports through its counts and error, both read after the loop ends.
    QObject::connect(&fetcher, &TelemetryFetcher::finished, &loop, &QEventLoop::quit);
    fetcher.start();
    loop.exec();
    const FetchCounts counts = fetcher.counts();
    // Counts are printed even when a page failed, since frames from earlier pages stay stored.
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
    // Prepared before decoding, which also removes the downloads a killed run left partial.
    RecordingCache cache(RecordingCache::defaultFolder(), RecordingCache::defaultLimitBytes());
    if (QString why; !cache.prepare(&why)) {
        write(err, QStringLiteral("kovtel-decoder: %1\n").arg(why));
        return 1;
    }
    ObservationDecoder decoder(frames, cache, server, station.norad);
    decoder.setSince(since);
    // After each observation, decoded or failed, a progress line follows its own line.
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
    // Unreadable observations also give exit code 1, though only failed ones get a line of their
    // own asking for a rerun.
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

/*
 * Lists one satellite's observations on a SatNOGS Network server, downloads each recording not
 * decoded before into a recording cache, decodes it on a thread pool and stores its complete
 * frames in a frame store, tied to the observation. Page answers, download ends and decode results
 * each call pump(), which starts downloads or decodes from m_queue within the limits, fetches the
 * next page only when the queue is empty, and emits finished once nothing is left. A cancel or a
 * history error empties the queue and the next page and aborts downloads, which then end through
 * downloaded().
 */
#include "observation_decoder.h"

#include "audio_file_reader.h"
#include "frame_keeper.h"
#include "morse_decoder.h"
#include "sids.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QUrlQuery>

#include <cmath>
#include <filesystem>

namespace Kovtel {

namespace {

// Recordings outside 8000 to 48000 samples per second are refused before any decoding.
constexpr double LowestRate = 8000;
constexpr double HighestRate = 48000;
// Samples read per block: the decoder's memory follows the block size, not the length of the file.
constexpr std::size_t BlockFrames = 4096;
/// Recordings downloaded at once: the server is shared with every other listener.
constexpr int MostDownloads = 2;
/// A page is at most a few hundred observations; anything far larger is no page of ours.
constexpr qint64 LargestPage = 64 * 1024 * 1024;
/// What a download holds in memory before it is written to the cache.
constexpr qint64 DownloadBuffer = 1024 * 1024;

QUrl nextFromLinkHeader(const QByteArray &link)
{
    // Takes the URL of the first link marked rel=next, quotes optional; for instance `<p2>;
    // rel="next"` gives `p2`.
    static const QRegularExpression next(QStringLiteral("<([^>]*)>\\s*;\\s*rel=\"?next\"?"));
    const QRegularExpressionMatch match = next.match(QString::fromLatin1(link));
    // No match gives an empty, invalid URL, which the caller treats as the last page.
    return match.hasMatch() ? QUrl(match.captured(1)) : QUrl();
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    // port(-1) gives -1 when a URL names no port, so one with an explicit default port, such as
    // :443, counts as another server than the same URL without it.
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

} // namespace

ObservationPage ReadObservationPage(const QByteArray &body, const QByteArray &linkHeader,
                                    const QUrl &pageUrl, int norad)
{
    ObservationPage page;
    QJsonParseError parseError;
    // A body that is not JSON fails the whole page, with the parser's reason and the byte offset
    // where it stopped.
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        page.error = QStringLiteral("not JSON: %1 at byte %2")
                         .arg(parseError.errorString())
                         .arg(parseError.offset);
        return page;
    }
    QJsonArray results;
    // Two shapes are read: an object whose `results` holds the list and whose `next` holds the
    // next page, or a bare array whose next page is in the Link header. Either next is resolved
    // against this page's URL, so relative links work.
    if (document.isObject()) {
        const QJsonValue list = document.object().value(QStringLiteral("results"));
        if (!list.isArray()) {
            page.error = QStringLiteral("no \"results\" list of observations");
            return page;
        }
        results = list.toArray();
        const QJsonValue next = document.object().value(QStringLiteral("next"));
        if (next.isString() && !next.toString().isEmpty())
            page.next = pageUrl.resolved(QUrl(next.toString()));
    } else if (document.isArray()) {
        results = document.array();
        const QUrl next = nextFromLinkHeader(linkHeader);
        if (next.isValid() && !next.isEmpty())
            page.next = pageUrl.resolved(next);
    } else {
        page.error = QStringLiteral("no list of observations");
        return page;
    }
    // Counts every entry from 1, other satellites' included, so a message names the entry's place
    // on the page.
    int place = 0;
    for (const QJsonValue &value : results) {
        ++place;
        const QJsonObject entry = value.toObject();
        const QJsonValue idValue = entry.value(QStringLiteral("id"));
        // The id must be a JSON number. With 378 it rejects a fraction (12.5 becomes 12, which
        // differs from 12.5), zero and negatives; a non-object entry reads as an empty object, so
        // its id is 0.
        const qint64 id = idValue.isDouble() ? qint64(idValue.toDouble()) : 0;
        const QDateTime start = QDateTime::fromString(
            entry.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs);
        // An unreadable entry still counts among the page's entries, since it cannot be told which
        // satellite it belongs to.
        if (!value.isObject() || id <= 0 || double(id) != idValue.toDouble() || !start.isValid()) {
            ++page.entries;
            page.unreadable.append(
                QStringLiteral("entry %1 has no observation id or start time").arg(place));
            continue;
        }
        // A server that does not know the satellite filter lists every satellite's.
        const QJsonValue satellite = entry.value(QStringLiteral("norad_cat_id"));
        // Only a numeric id of another satellite drops an entry, uncounted; an entry without
        // `norad_cat_id` is kept as this satellite's.
        if (satellite.isDouble() && satellite.toInt() != norad)
            continue;
        ++page.entries;
        const QString payload = entry.value(QStringLiteral("payload")).toString();
        // Listed but without a payload: counted in entries and withoutAudio, and never queued.
        if (payload.isEmpty()) {
            ++page.withoutAudio;
            continue;
        }
        NetworkObservation observation;
        observation.id = id;
        observation.startUtc = start.toUTC();
        // A relative payload path is resolved against the page; an absolute one is kept as it is
        // and checked by RefusalOfServerUrl before it is downloaded.
        observation.audio = pageUrl.resolved(QUrl(payload));
        observation.station = entry.value(QStringLiteral("station_name")).toString();
        // Falls back to the numeric ground station, then to a fixed label.
        if (observation.station.isEmpty()) {
            const QJsonValue ground = entry.value(QStringLiteral("ground_station"));
            observation.station = ground.isDouble()
                                      ? QStringLiteral("station %1").arg(ground.toInt())
                                      : QStringLiteral("unknown station");
        }
        page.observations.append(observation);
    }
    return page;
}

DecodedRecording DecodeRecordingFile(const QString &path)
{
    DecodedRecording result;
    AudioFileReader reader;
    // The UTF-16 form carries non-ASCII characters of the path into std::filesystem intact.
    if (!reader.open(std::filesystem::path(path.toStdU16String()))) {
        result.error = QString::fromStdString(reader.error());
        return result;
    }
    // For instance, a 96000 Hz file is refused here with its rate and the accepted range.
    if (reader.sampleRate() < LowestRate || reader.sampleRate() > HighestRate) {
        result.error = QStringLiteral("%1 samples per second; the decoder takes %2 to %3")
                           .arg(reader.sampleRate())
                           .arg(LowestRate)
                           .arg(HighestRate);
        return result;
    }
    MorseDecoder decoder(reader.sampleRate());
    BeaconParser parser;
    std::vector<float> samples;
    std::vector<HeardSymbol> symbols;
    std::vector<BeaconFrame> frames;
    // Each block's symbols are handed to the parser and then cleared, so each symbol is parsed
    // once while frames gather across blocks.
    while (reader.read(samples, BlockFrames)) {
        decoder.feed(samples, symbols);
        parser.feed(symbols, frames);
        symbols.clear();
    }
    // The decoder's last symbols are flushed first, then the parser finishes its last frame; the
    // reverse order could lose the frame at the end.
    decoder.finish(symbols);
    parser.feed(symbols, frames);
    parser.finish(frames);
    // A false read ends the loop at the end of the file or on a failure; an error here means
    // failure, and any frames found are dropped.
    if (!reader.error().empty()) {
        result.error = QString::fromStdString(reader.error());
        return result;
    }
    for (BeaconFrame &frame : frames) {
        // Incomplete frames are left out.
        if (frame.complete)
            result.frames.push_back(std::move(frame));
    }
    return result;
}

// One recording being downloaded, owned through m_downloads under its reply. `written` counts
// bytes already in the file; once writeError is set, later data is no longer written.
struct ObservationDecoder::Download
{
    /// A connection of its own: Qt fails every request waiting on a connection when the
    /// server drops it, and one cut download must not take the others with it.
    QNetworkAccessManager *network = nullptr;
    NetworkObservation observation;
    QFile file;
    qint64 written = 0;
    QString writeError;
};

ObservationDecoder::ObservationDecoder(FrameStore &store, RecordingCache &cache, const QUrl &server,
                                       int norad, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_cache(cache)
    , m_server(server)
    , m_norad(norad)
    , m_listNetwork(NewNetworkAccess(this))
{
    // At least one thread, whatever idealThreadCount() reports.
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

ObservationDecoder::~ObservationDecoder()
{
    // A decode still running posts its result to this object: it must end first.
    m_pool.waitForDone();
    // Downloads still under way are disconnected before the abort, so their finished signal cannot
    // reach downloaded() on an object being destroyed; their Download and connection are deleted
    // here instead.
    for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        delete it.value()->network;
        delete it.value();
    }
}

double ObservationDecoder::elapsedSeconds() const
{
    // Zero before start() has been called.
    return m_clock.isValid() ? double(m_clock.elapsed()) / 1000.0 : 0.0;
}

void ObservationDecoder::start()
{
    // elapsedSeconds() counts from here.
    m_clock.start();
    // The absolute path replaces any path in m_server, so only the scheme, host and port of the
    // server are used.
    QUrl url = m_server.resolved(QUrl(QStringLiteral("/api/observations/")));
    QUrlQuery query;
    // The current server filters by `norad_cat_id`, older ones by
    // `satellite__norad_cat_id`; each ignores the other's.
    query.addQueryItem(QStringLiteral("norad_cat_id"), QString::number(m_norad));
    query.addQueryItem(QStringLiteral("satellite__norad_cat_id"), QString::number(m_norad));
    // When set, only observations starting at or after m_since in UTC are asked for.
    if (m_since.isValid())
        query.addQueryItem(QStringLiteral("start"), m_since.toUTC().toString(Qt::ISODate));
    url.setQuery(query);
    m_next = url;
    // Queued: the first page is asked for from the event loop after start() returns, as pump()
    // finds an empty queue and a valid m_next.
    QMetaObject::invokeMethod(this, &ObservationDecoder::pump, Qt::QueuedConnection);
}

void ObservationDecoder::stopListing(const QString &why)
{
    // Only the first reason is kept; clearing m_next ends the listing, and the run finishes once
    // the work already queued drains.
    if (m_listingError.isEmpty())
        m_listingError = why;
    m_next.clear();
}

void ObservationDecoder::getPage(const QUrl &url)
{
    // The next page is followed only to the server asked, so a page cannot send the program
    // elsewhere, nor to plain HTTP.
    if (!sameServer(url, m_server))
        return stopListing(QStringLiteral("page %1 names a next page on another server: %2")
                               .arg(m_counts.pages + 1)
                               .arg(url.toString()));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent());
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_listNetwork->get(request);
    // While set, pump() asks for no other page.
    m_pageReply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { pageAnswered(reply); });
}

void ObservationDecoder::cancel()
{
    // A second call, or one after the run finished, does nothing, so finished() is emitted at most
    // once.
    if (m_finished || m_cancelled)
        return;
    m_cancelled = true;
    m_queue.clear();
    m_next.clear();
    // Runs not yet begun are taken off the pool; a running one posts a result left unused.
    m_pool.clear();
    // Emptied so pump() does not wait for decodes still running; their results are ignored in
    // decodedRecording().
    m_decoding.clear();
    // An abort finishes its reply at once: the page, and each download taken from
    // m_downloads with its partial file discarded.
    if (m_pageReply)
        m_pageReply->abort();
    for (QNetworkReply *reply : m_downloads.keys())
        reply->abort();
    // With the queue, the next page, the downloads and the decodes all gone, this pump() emits
    // finished().
    pump();
}

void ObservationDecoder::pageAnswered(QNetworkReply *reply)
{
    // Deleted later, since this runs inside the reply's finished signal.
    reply->deleteLater();
    m_pageReply = nullptr;
    if (m_cancelled)
        return pump();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int pageNumber = m_counts.pages + 1;
    // Status 0 means no HTTP answer came: a failed connection, a timeout or an abort.
    if (status == 0) {
        stopListing(QStringLiteral("page %1: %2").arg(pageNumber).arg(reply->errorString()));
        return pump();
    }
    // At most LargestPage bytes are read; a longer body is cut off and then fails as JSON.
    const QByteArray body = reply->read(LargestPage);
    // Any status outside 2xx, redirects included, stops the listing, with the body's first 300
    // characters in the reason.
    if (status < 200 || status >= 300) {
        stopListing(QStringLiteral("page %1: HTTP %2 %3")
                        .arg(pageNumber)
                        .arg(status)
                        .arg(QString::fromUtf8(body.left(300)).trimmed()));
        return pump();
    }
    // A 2xx answer can still fail, for instance when its transfer is cut.
    if (reply->error() != QNetworkReply::NoError) {
        stopListing(QStringLiteral("page %1: %2").arg(pageNumber).arg(reply->errorString()));
        return pump();
    }
    const ObservationPage page
        = ReadObservationPage(body, reply->rawHeader("Link"), reply->url(), m_norad);
    if (!page.error.isEmpty()) {
        stopListing(QStringLiteral("page %1 is %2").arg(pageNumber).arg(page.error));
        return pump();
    }
    // A page counts only once it has been read.
    ++m_counts.pages;
    m_counts.listed += page.entries;
    m_counts.withoutAudio += page.withoutAudio;
    for (const QString &why : page.unreadable) {
        ++m_counts.unreadable;
        emit entrySkipped(QStringLiteral("page %1: %2").arg(pageNumber).arg(why));
    }
    for (const NetworkObservation &observation : page.observations) {
        // A list that shifts while it is read can name an observation twice.
        if (m_seen.contains(observation.id)) {
            --m_counts.listed;
            continue;
        }
        m_seen.insert(observation.id);
        // No answer means the history cannot be read: the run stops, and the rest of this page is
        // not queued.
        const std::optional<bool> done = m_store.isObservationDecoded(observation.id);
        if (!done) {
            m_historyError = m_store.lastError();
            break;
        }
        if (*done) {
            ++m_counts.alreadyDecoded;
            continue;
        }
        ++m_counts.toDecode;
        m_queue.append(observation);
    }
    // After a history error this is cleared again by the pump() below.
    m_next = page.next;
    pump();
}

QSet<qint64> ObservationDecoder::inUse() const
{
    // Ids being decoded or downloaded, which trimming the cache must leave in place.
    QSet<qint64> ids = m_decoding;
    for (const Download *download : m_downloads)
        ids.insert(download->observation.id);
    return ids;
}

void ObservationDecoder::pump()
{
    if (m_finished)
        return;
    // Checked on every call: after a history error nothing new starts and downloads under way are
    // cut.
    if (!m_historyError.isEmpty()) {
        // Nothing more can be recorded: what is under way is let go.
        m_queue.clear();
        m_next.clear();
        // An abort finishes its reply at once, which takes it from m_downloads.
        for (QNetworkReply *reply : m_downloads.keys())
            reply->abort();
    }
    // Recordings waiting to be decoded are bounded, so the cache holds few undecoded ones.
    const int mostWaiting = 2 * m_pool.maxThreadCount();
    while (!m_queue.isEmpty() && m_downloads.size() < MostDownloads
           && m_decoding.size() < mostWaiting) {
        const NetworkObservation observation = m_queue.takeFirst();
        // A recording cached by an earlier run is decoded without being downloaded again; each
        // decode started here counts against mostWaiting at once.
        if (m_cache.hasRecording(observation.id))
            decode(observation);
        else
            download(observation);
    }
    // One page ahead of the work at most: the list is read as it is worked through.
    if (m_queue.isEmpty() && !m_pageReply && m_next.isValid() && !m_next.isEmpty())
        getPage(m_next);
    // Finished only when nothing is queued or listed and no page, download or decode is still out.
    if (!m_finished && m_queue.isEmpty() && !m_pageReply && (!m_next.isValid() || m_next.isEmpty())
        && m_downloads.isEmpty() && m_decoding.isEmpty()) {
        m_finished = true;
        emit finished();
    }
}

void ObservationDecoder::fail(const NetworkObservation &observation, const QString &why)
{
    // Counted, and reported with its id; nothing of the observation is stored.
    ++m_counts.failed;
    emit observationFailed(observation.id, why);
}

void ObservationDecoder::download(const NetworkObservation &observation)
{
    // A recording URL refused by RefusalOfServerUrl fails the observation without any request.
    if (const QString refusal = RefusalOfServerUrl(observation.audio); !refusal.isEmpty())
        return fail(observation,
                    QStringLiteral("the recording is not downloaded: %1").arg(refusal));
    auto *download = new Download;
    download->observation = observation;
    // The partial file sits at the cache's download path until completeDownload() accepts it in
    // downloaded().
    download->file.setFileName(m_cache.downloadPath(observation.id));
    if (!download->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString why = QStringLiteral("%1 cannot be written: %2")
                                .arg(QDir::toNativeSeparators(download->file.fileName()),
                                     download->file.errorString());
        delete download;
        return fail(observation, why);
    }
    QNetworkRequest request(observation.audio);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent());
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Without a parent: it is deleted in downloaded(), or in the destructor for a download still
    // under way.
    download->network = NewNetworkAccess(nullptr);
    QNetworkReply *reply = download->network->get(request);
    // Bounds what the reply holds in memory; readyRead moves it into the file.
    reply->setReadBufferSize(DownloadBuffer);
    m_downloads.insert(reply, download);
    // A body with a status outside 2xx, such as an error page or a redirect, is not written; a
    // failed write aborts the reply, and downloaded() then reports writeError.
    connect(reply, &QNetworkReply::readyRead, this, [reply, download] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status >= 300 || !download->writeError.isEmpty())
            return;
        const QByteArray bytes = reply->readAll();
        if (download->file.write(bytes) != bytes.size()) {
            download->writeError = QStringLiteral("%1 cannot be written: %2")
                                       .arg(QDir::toNativeSeparators(download->file.fileName()),
                                            download->file.errorString());
            reply->abort();
            return;
        }
        download->written += bytes.size();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { downloaded(reply); });
}

void ObservationDecoder::downloaded(QNetworkReply *reply)
{
    // A reply no longer in m_downloads has already been handled, and is ignored.
    Download *download = m_downloads.take(reply);
    if (!download)
        return;
    // The reply goes with its connection, once its signal has been handled.
    download->network->deleteLater();
    const NetworkObservation observation = download->observation;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString why;
    // One reason is kept, in this order: a write error, then an HTTP status outside 2xx, then a
    // network error with the progress made, such as "after 300000 of 1000000 bytes".
    if (!download->writeError.isEmpty()) {
        why = download->writeError;
    } else if (status != 0 && (status < 200 || status >= 300)) {
        why = QStringLiteral("HTTP %1").arg(status);
    } else if (reply->error() != QNetworkReply::NoError) {
        why = reply->errorString();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            why += QStringLiteral(" after %1 of %2 bytes")
                       .arg(download->written + reply->bytesAvailable())
                       .arg(length.toLongLong());
    } else {
        // Whatever is left unread is written before the length is judged.
        const QByteArray rest = reply->readAll();
        if (download->file.write(rest) != rest.size())
            why = QStringLiteral("%1 cannot be written: %2")
                      .arg(QDir::toNativeSeparators(download->file.fileName()),
                           download->file.errorString());
        download->written += rest.size();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A whole-looking transfer must match Content-Length: 900 bytes written against a length
        // of 1000 fails.
        if (why.isEmpty() && length.isValid() && length.toLongLong() != download->written)
            why = QStringLiteral("the download ended after %1 of %2 bytes")
                      .arg(download->written)
                      .arg(length.toLongLong());
    }
    // A failure to flush the last bytes to disk also fails the download.
    if (why.isEmpty() && !download->file.flush())
        why = QStringLiteral("%1 cannot be written: %2")
                  .arg(QDir::toNativeSeparators(download->file.fileName()),
                       download->file.errorString());
    download->file.close();
    delete download;
    // After a cancel or a history error the file is discarded, whole or not, and nothing is
    // decoded.
    if (!m_historyError.isEmpty() || m_cancelled) {
        m_cache.discard(observation.id);
        return pump();
    }
    // Only a file that passed every check above is handed to the cache, which can still refuse it
    // with its own reason.
    if (why.isEmpty() && !m_cache.completeDownload(observation.id, &why))
        why.prepend(QStringLiteral("the recording's cache: "));
    if (!why.isEmpty()) {
        m_cache.discard(observation.id);
        fail(observation, QStringLiteral("the recording %1 was not downloaded: %2")
                              .arg(observation.audio.toString(), why));
        return pump();
    }
    decode(observation);
    pump();
}

void ObservationDecoder::decode(const NetworkObservation &observation)
{
    // Added before the pool runs it, so pump() counts it at once.
    m_decoding.insert(observation.id);
    const QString path = m_cache.recordingPath(observation.id);
    // Runs on a pool thread; the result is posted back to this object's thread, and the destructor
    // waits for the pool so none is posted to a destroyed object.
    m_pool.start([this, observation, path] {
        const DecodedRecording result = DecodeRecordingFile(path);
        QMetaObject::invokeMethod(
            this, [this, observation, result] { decodedRecording(observation, result); },
            Qt::QueuedConnection);
    });
}

void ObservationDecoder::decodedRecording(const NetworkObservation &observation,
                                          const DecodedRecording &result)
{
    // After a cancel the result is dropped; m_decoding was already emptied by cancel().
    if (m_cancelled)
        return;
    m_decoding.remove(observation.id);
    // The frames are dropped and the recording stays in the cache.
    if (!m_historyError.isEmpty())
        return pump();
    const QString path = QDir::toNativeSeparators(m_cache.recordingPath(observation.id));
    if (!result.error.isEmpty()) {
        // Downloaded again next time: the file may be what a server sent instead of audio.
        m_cache.discard(observation.id);
        fail(observation, QStringLiteral("the recording %1 (from %2) cannot be decoded: %3")
                              .arg(path, observation.audio.toString(), result.error));
        return pump();
    }
    QList<StoredFrame> frames;
    for (const BeaconFrame &frame : result.frames) {
        // The recording starts with the observation: a frame's place in it is its time.
        const QDateTime heard
            = observation.startUtc.addMSecs(qint64(std::llround(frame.time * 1000.0)));
        frames.append({heard, StoredFrameText(frame), QLatin1String(SatnogsAudioFrameSource),
                       observation.station});
    }
    // Also called with no frames, so a recording without complete frames is recorded too; no tally
    // means the history failed and the run stops.
    const std::optional<ObservationTally> tally = m_store.addObservation(observation.id, frames);
    if (!tally) {
        m_historyError = m_store.lastError();
        return pump();
    }
    ++m_counts.decoded;
    m_counts.stored += tally->stored;
    m_counts.duplicate += tally->duplicate;
    emit observationDecoded(observation.id, int(frames.size()));
    // After each stored observation the cache is trimmed, keeping the recordings still being
    // downloaded or decoded.
    m_cache.trim(inUse());
    pump();
}

} // namespace Kovtel

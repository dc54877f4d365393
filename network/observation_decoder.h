#pragma once

#include "beacon_parser.h"
#include "frame_store.h"
#include "recording_cache.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QUrl>

#include <vector>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace Kovtel {

/// One observation of SatNOGS Network with a recording to decode.
struct NetworkObservation
{
    qint64 id = 0;
    QString station;    ///< the ground station's name
    QDateTime startUtc; ///< when the recording began
    QUrl audio;         ///< the recording (Ogg Vorbis)
};

/// What one page of the observations list holds.
struct ObservationPage
{
    QList<NetworkObservation> observations; ///< of the satellite, with a recording
    int entries = 0;                        ///< observations listed on the page
    int withoutAudio = 0;                   ///< listed without a recording (yet)
    QStringList unreadable;                 ///< why each entry that is no observation was skipped
    QUrl next;                              ///< the next page; empty on the last
    QString error;                          ///< why the page cannot be read; empty when it was
};

/// Reads a page of `GET /api/observations/` (docs/satnogs.md): an object with `results`
/// and `next`, or an array with the next page in the `Link` header. Observations of other
/// satellites than `norad` are left out.
ObservationPage ReadObservationPage(const QByteArray &body, const QByteArray &linkHeader,
                                    const QUrl &pageUrl, int norad);

/// The complete frames of a recording, or why it cannot be decoded.
struct DecodedRecording
{
    std::vector<BeaconFrame> frames; ///< complete ones only, `time` from the recording's start
    QString error;
};

/// Decodes a recording file as `listen` does, in blocks, so memory stays flat however
/// long it is.
DecodedRecording DecodeRecordingFile(const QString &path);

/// What a run of ObservationDecoder did.
struct ObservationCounts
{
    int pages = 0;
    int listed = 0;         ///< observations of the satellite listed
    int alreadyDecoded = 0; ///< decoded by an earlier run, skipped
    int withoutAudio = 0;   ///< listed without a recording
    int toDecode = 0;       ///< listed with a recording not yet decoded
    int decoded = 0;        ///< decoded and recorded in this run
    int failed = 0;         ///< not downloaded or not decodable
    int unreadable = 0;     ///< entries of the list that are no observation
    int stored = 0;         ///< frames new to the history
    int duplicate = 0;      ///< frames the history held already
};

/// Lists a satellite's observations on SatNOGS Network page by page, downloads each
/// recording not decoded before into the cache, decodes it on a pool of threads (one per
/// core) and stores its complete frames, tied to the observation, in the history.
///
/// Only one page is read ahead of the work, and only a few recordings wait to be decoded
/// at a time, so neither the list nor the audio is held in memory whole. Everything but
/// the decoding runs on the thread that made the object, which needs an event loop.
class ObservationDecoder : public QObject
{
    Q_OBJECT
public:
    ObservationDecoder(FrameStore &store, RecordingCache &cache, const QUrl &server, int norad,
                       QObject *parent = nullptr);
    ~ObservationDecoder() override;

    void setSince(const QDateTime &sinceUtc) { m_since = sinceUtc; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    void start();
    /// Stops the run: the list is read no further, downloads under way are dropped and
    /// recordings waiting for a thread are left alone; a recording being decoded is let
    /// finish but nothing of it is stored. What was stored before stays, and the next run
    /// takes up the rest (a recording downloaded whole is decoded from the cache). Emits
    /// finished() before it returns, unless the run had finished already.
    void cancel();
    bool wasCancelled() const { return m_cancelled; }

    ObservationCounts counts() const { return m_counts; }
    /// Seconds since start().
    double elapsedSeconds() const;
    /// Why the list could not be read to its end; empty when it was.
    QString listingError() const { return m_listingError; }
    /// Why the history stopped taking frames; empty while it takes them.
    QString historyError() const { return m_historyError; }

signals:
    /// An observation was decoded and recorded, with this many complete frames.
    void observationDecoded(qint64 id, int frames);
    /// An observation was not decoded: nothing of it was stored; the next run tries again.
    void observationFailed(qint64 id, const QString &why);
    /// An entry of the list is no observation (`why` names the page and the entry).
    void entrySkipped(const QString &why);
    void finished();

private:
    struct Download;

    void getPage(const QUrl &url);
    void pageAnswered(QNetworkReply *reply);
    void pump();
    void download(const NetworkObservation &observation);
    void downloaded(QNetworkReply *reply);
    void decode(const NetworkObservation &observation);
    void decodedRecording(const NetworkObservation &observation, const DecodedRecording &result);
    void fail(const NetworkObservation &observation, const QString &why);
    void stopListing(const QString &why);
    QSet<qint64> inUse() const;

    FrameStore &m_store;
    RecordingCache &m_cache;
    QUrl m_server;
    int m_norad = 0;
    QDateTime m_since;
    int m_timeoutMs = 60000;
    QNetworkAccessManager *m_listNetwork; ///< the list's pages; each download has its own
    QThreadPool m_pool;
    QElapsedTimer m_clock;

    QList<NetworkObservation> m_queue;
    QSet<qint64> m_seen;
    QUrl m_next;
    QNetworkReply *m_pageReply = nullptr; ///< the page being read; none between pages
    QHash<QNetworkReply *, Download *> m_downloads;
    QSet<qint64> m_decoding;
    bool m_finished = false;
    bool m_cancelled = false;

    ObservationCounts m_counts;
    QString m_listingError;
    QString m_historyError;
};

} // namespace Kovtel

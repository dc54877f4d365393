#pragma once

#include "frame_store.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace Kovtel {

/// What a fetch found.
struct FetchCounts
{
    int pages = 0;
    int entries = 0;   ///< telemetry entries read
    int stored = 0;    ///< complete frames stored
    int duplicate = 0; ///< complete frames the history already held
    int noFrame = 0;   ///< entries without a complete beacon frame
};

/// Reads a satellite's telemetry from SatNOGS DB page by page (its `next` links) and stores
/// the complete beacon frames in the history, each once.
class TelemetryFetcher : public QObject
{
    Q_OBJECT
public:
    TelemetryFetcher(FrameStore &store, const QUrl &server, int norad, QObject *parent = nullptr);

    void setSince(const QDateTime &sinceUtc) { m_since = sinceUtc; }
    /// Sent as "Authorization: Token ..." when not empty.
    void setToken(const QString &token) { m_token = token; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    void start();
    /// Stops after the page being read, which is not stored; the pages stored before stay.
    /// Emits finished() before it returns, unless the fetch had finished already.
    void cancel();
    bool wasCancelled() const { return m_cancelled; }

    FetchCounts counts() const { return m_counts; }
    /// Why the fetch stopped early; empty when it read every page.
    QString error() const { return m_error; }

signals:
    void finished();

private:
    void get(const QUrl &url);
    void answered(QNetworkReply *reply);
    void fail(const QString &why);

    FrameStore &m_store;
    QUrl m_server;
    int m_norad = 0;
    QDateTime m_since;
    QString m_token;
    int m_timeoutMs = 60000;
    QNetworkAccessManager *m_network;
    QNetworkReply *m_reply = nullptr; ///< the page being read
    bool m_finished = false;
    bool m_cancelled = false;
    FetchCounts m_counts;
    QString m_error;
};

} // namespace Kovtel

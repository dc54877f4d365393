#pragma once

#include "frame_store.h"
#include "station_settings.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <random>

class QNetworkAccessManager;
class QNetworkReply;

namespace Kovtel {

/// Sends the frames queued for one SiDS server to it one at a time, asynchronously: each
/// attempt is recorded before the POST leaves, each answer as it comes. A sender for each
/// server runs beside the others, so one server's refusals, outages and pauses never hold
/// back another's frames.
class OutboxSender : public QObject
{
    Q_OBJECT
public:
    /// `store` must stay open while the sender runs. It sends the entries queued for
    /// `server` (as the settings name it) to `address`, the server's base URL, most often
    /// the same (https://db.satnogs.org); the frames go to its /api/telemetry/.
    OutboxSender(FrameStore &store, const StationSettings &station, const QString &server,
                 const QUrl &address, QObject *parent = nullptr);

    QString server() const { return m_server; }

    /// How long one POST may take before it counts as a network failure.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    /// Stop once nothing is due before `deadline` (the frames left stay queued).
    void setDeadline(const QDateTime &deadlineUtc) { m_deadline = deadlineUtc; }

    /// Starts sending; finished() follows when nothing more is due before the deadline.
    void start();

    int sentCount() const { return m_sent; }
    int refusedCount() const { return m_refused; }
    int failedAttempts() const { return m_failed; }
    QString lastError() const { return m_lastError; }

signals:
    void frameSent(qint64 id);
    void frameRefused(qint64 id, const QString &reason);
    void attemptFailed(qint64 id, const QString &reason, qint64 retryInMs);
    /// The outbox could not be read or written: sending stopped.
    void storeFailed(const QString &why);
    void finished();

private:
    void sendNext();
    void answered(QNetworkReply *reply, qint64 id, int attempts);

    FrameStore &m_store;
    StationSettings m_station;
    QString m_server;
    QUrl m_endpoint;
    QNetworkAccessManager *m_network;
    QTimer m_wait;
    QDateTime m_deadline;
    /// A 429's Retry-After holds back every frame, not only the one refused.
    QDateTime m_pausedUntil;
    int m_timeoutMs = 30000;
    std::mt19937 m_random{std::random_device{}()};
    int m_sent = 0;
    int m_refused = 0;
    int m_failed = 0;
    QString m_lastError;
};

} // namespace Kovtel

/*
 * Drives one server's outbox as a chain of single POSTs on the Qt event loop. sendNext picks the
 * next due entry from the FrameStore, records the attempt and posts it. answered stores the
 * verdict and calls sendNext again, so at most one request is in flight. The single-shot m_wait
 * timer resumes the chain when the next entry, or the end of a Retry-After pause, lies ahead.
 * finished() follows once nothing is due before m_deadline or the store fails.
 */
#include "outbox_sender.h"

#include "sids.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace Kovtel {

OutboxSender::OutboxSender(FrameStore &store, const StationSettings &station, const QString &server,
                           const QUrl &address, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_station(station)
    , m_server(server)
    , m_endpoint(address.resolved(QUrl(QStringLiteral("/api/telemetry/"))))
    , m_network(NewNetworkAccess(this))
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, [this] { sendNext(); });
}

void OutboxSender::start()
{
    // Queued so that finished() is never emitted from inside start(); SendOutbox counts a sender
    // as running before starting it and only afterwards enters its event loop.
    QMetaObject::invokeMethod(
        this, [this] { sendNext(); }, Qt::QueuedConnection);
}

void OutboxSender::sendNext()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_pausedUntil.isValid() && now < m_pausedUntil) {
        // A pause ending past the deadline cannot be waited out, so the run ends with the frames
        // still queued.
        if (m_deadline.isValid() && m_pausedUntil > m_deadline) {
            emit finished();
            return;
        }
        // Clamped to 1 ms at least and one hour at most; a longer pause wakes after an hour and
        // comes back here to wait again.
        m_wait.start(int(std::clamp<qint64>(now.msecsTo(m_pausedUntil), 1, 3600 * 1000)));
        return;
    }
    const std::optional<OutboxEntry> entry = m_store.nextDue(m_server, now);
    if (!entry) {
        const std::optional<QDateTime> next = m_store.nextAttemptTime(m_server);
        // With no deadline set, the sender finishes as soon as nothing is due now.
        if (next && m_deadline.isValid() && *next <= m_deadline) {
            m_wait.start(int(std::clamp<qint64>(now.msecsTo(*next), 1, 3600 * 1000)));
            return;
        }
        emit finished();
        return;
    }
    // Recorded first: if the program dies while the POST is out, the frame is sent again
    // on the next run, and that is the only way it can reach the server twice.
    if (!m_store.recordAttempt(entry->id, now)) {
        m_lastError = m_store.lastError();
        emit storeFailed(m_lastError);
        emit finished();
        return;
    }
    SidsReport report;
    report.noradId = m_station.norad;
    report.source = m_station.callsign;
    report.heardUtc = entry->frame.heardUtc;
    report.frameText = entry->frame.text;
    report.latitude = m_station.latitude.value_or(0);
    report.longitude = m_station.longitude.value_or(0);

    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent());
    request.setTransferTimeout(m_timeoutMs);
    // A redirect could lead to plain HTTP elsewhere; the server's address is the one given.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->post(request, SidsFormBody(report));
    const qint64 id = entry->id;
    // Counts this attempt too, so an entry's first POST passes 1 to BackoffMs.
    const int attempts = entry->attempts + 1;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, id, attempts] { answered(reply, id, attempts); });
}

void OutboxSender::answered(QNetworkReply *reply, qint64 id, int attempts)
{
    // Deferred so the reply stays readable below and is freed on every path out.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A reply with no HTTP status, as after a network error, is judged with status 0; at most 64
    // KiB of the body is read.
    const SidsVerdict verdict = JudgeSidsAnswer(
        status.isValid() ? status.toInt() : 0, reply->rawHeader("Retry-After"),
        reply->read(64 * 1024), now,
        reply->error() == QNetworkReply::NoError ? QString() : reply->errorString());
    bool recorded = true;
    switch (verdict.kind) {
    case SidsVerdict::Kind::Sent:
        recorded = m_store.markSent(id, now);
        ++m_sent;
        emit frameSent(id);
        break;
    case SidsVerdict::Kind::Refused:
        recorded = m_store.markRefused(id, verdict.reason);
        ++m_refused;
        emit frameRefused(id, verdict.reason);
        break;
    case SidsVerdict::Kind::Retry: {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        // The server's Retry-After wins over the jittered backoff, and only it pauses the whole
        // sender through m_pausedUntil; a backoff delays this entry alone.
        const qint64 waitMs
            = verdict.retryAfterMs > 0 ? verdict.retryAfterMs : BackoffMs(attempts, unit(m_random));
        recorded = m_store.markRetry(id, now.addMSecs(waitMs), verdict.reason);
        if (verdict.retryAfterMs > 0)
            m_pausedUntil = now.addMSecs(waitMs);
        ++m_failed;
        m_lastError = verdict.reason;
        emit attemptFailed(id, verdict.reason, waitMs);
        break;
    }
    }
    if (!recorded) {
        m_lastError = m_store.lastError();
        emit storeFailed(m_lastError);
        emit finished();
        return;
    }
    // The next entry is chosen only after this answer is stored.
    sendNext();
}

} // namespace Kovtel

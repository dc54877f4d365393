#include "sharing_service.h"

#include "history_store.h"
#include "outbox_sender.h"
#include "sids.h"
#include "station_settings.h"

#include <QDateTime>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace Kovtel {

namespace {

/// Lives on the service's thread; its history connection is made and used there.
class SharingWorker : public QObject
{
public:
    SharingWorker(const QString &historyFile, SharingService &service)
        : m_history(historyFile)
        , m_frames(m_history)
        , m_service(service)
        , m_next(new QTimer(this))
    {
        m_next->setSingleShot(true);
        connect(m_next, &QTimer::timeout, this, [this] { round(); });
    }

    void round()
    {
        if (!m_senders.empty()) {
            m_again = true;
            return;
        }
        m_next->stop();
        const StationSettings station = StationSettings::load();
        m_servers = station.serverNames();
        m_problems.clear();
        if (!station.shareEnabled)
            return;
        if (station.callsign.isEmpty() || station.norad == 0 || !station.latitude
            || !station.longitude) {
            report(QStringLiteral("the station's callsign, place and the satellite's NORAD ID "
                                  "are needed to share"));
            return;
        }
        if (!m_history.isOpen()
            && (!m_history.open(HistoryStore::Mode::Write) || m_history.isReadOnly()
                || !m_frames.prepare(m_servers.front()))) {
            const QString why
                = !m_history.lastError().isEmpty() ? m_history.lastError() : m_history.notice();
            m_history.close();
            report(QStringLiteral("the history %1: %2").arg(m_history.path(), why));
            return;
        }
        // Each server's sender goes its own way; the round ends when the last is done.
        for (const QUrl &server : station.servers) {
            const QString name = server.toString();
            if (const QString refusal = RefusalOfServerUrl(server); !refusal.isEmpty()) {
                m_problems.insert(name, refusal);
                continue;
            }
            auto sender = std::make_unique<OutboxSender>(m_frames, station, name, server);
            // Only what is due now; what waits for a retry is the next round's.
            sender->setDeadline(QDateTime::currentDateTimeUtc());
            connect(sender.get(), &OutboxSender::storeFailed, this,
                    [this, name](const QString &why) { m_problems.insert(name, why); });
            connect(sender.get(), &OutboxSender::finished, this,
                    [this, sender = sender.get()] { senderFinished(sender); });
            m_senders.push_back(std::move(sender));
        }
        if (m_senders.empty()) {
            report(QString());
            return;
        }
        for (const std::unique_ptr<OutboxSender> &sender : m_senders)
            sender->start();
    }

private:
    void senderFinished(OutboxSender *finished)
    {
        const auto it = std::find_if(m_senders.begin(), m_senders.end(),
                                     [finished](const auto &one) { return one.get() == finished; });
        if (it == m_senders.end())
            return;
        // Deleted once its finished() has returned.
        it->release()->deleteLater();
        m_senders.erase(it);
        if (!m_senders.empty())
            return;
        report(QString());
        if (std::exchange(m_again, false)) {
            round();
            return;
        }
        // The next retry of the servers sent to: frames queued for a server no longer set, or
        // one whose address is refused, wait for the settings to change, not for a timer.
        std::optional<QDateTime> next;
        for (const QString &server : std::as_const(m_servers)) {
            if (m_problems.contains(server))
                continue;
            const std::optional<QDateTime> due = m_frames.nextAttemptTime(server);
            if (due && (!next || *due < *next))
                next = due;
        }
        if (next) {
            const qint64 wait = QDateTime::currentDateTimeUtc().msecsTo(*next);
            m_next->start(int(std::clamp<qint64>(wait, 10, 3600 * 1000)));
        }
    }

    /// Every server's counts, with `problem` for those that have none of their own.
    void report(const QString &problem)
    {
        const QList<ServerOutboxCounts> counts
            = m_history.isOpen() ? m_frames.countsByServer() : QList<ServerOutboxCounts>{};
        QList<ServerSharing> servers;
        for (const QString &server : std::as_const(m_servers)) {
            ServerSharing sharing{server, {}, m_problems.value(server, problem)};
            for (const ServerOutboxCounts &one : counts) {
                if (one.server == server)
                    sharing.counts = one.counts;
            }
            servers.append(sharing);
        }
        emit m_service.roundDone(servers);
    }

    HistoryStore m_history;
    FrameStore m_frames;
    SharingService &m_service;
    std::vector<std::unique_ptr<OutboxSender>> m_senders;
    QTimer *m_next; ///< the next retry falls due
    QStringList m_servers;
    QHash<QString, QString> m_problems; ///< by server, this round's
    bool m_again = false;
};

} // namespace

QString DescribeSharing(const ServerSharing &sharing)
{
    const QUrl url(sharing.server);
    // Two servers on one host differ in their port.
    const QString host
        = url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
    if (!sharing.problem.isEmpty())
        return QStringLiteral("not shared with %1: %2").arg(host, sharing.problem);
    return QStringLiteral("shared with %1: %2 sent, %3 waiting, %4 refused")
        .arg(host)
        .arg(sharing.counts.sent)
        .arg(sharing.counts.queued)
        .arg(sharing.counts.refused);
}

QString DescribeSharingRound(const QList<ServerSharing> &servers, bool &problem)
{
    QStringList parts;
    problem = false;
    for (const ServerSharing &server : servers) {
        parts.append(DescribeSharing(server));
        problem = problem || !server.problem.isEmpty();
    }
    return parts.join(QStringLiteral("; "));
}

SharingService::SharingService(const QString &historyFile, QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<QList<ServerSharing>>();
    m_thread.setObjectName(QStringLiteral("sharing"));
    m_worker = new SharingWorker(historyFile, *this);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

SharingService::~SharingService()
{
    // The worker, its sender and its connection to the history go on the thread they live
    // on, while its event loop still runs; a POST under way is dropped and sent again later.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void SharingService::sendSoon()
{
    auto *worker = static_cast<SharingWorker *>(m_worker);
    QMetaObject::invokeMethod(
        worker, [worker] { worker->round(); }, Qt::QueuedConnection);
}

} // namespace Kovtel

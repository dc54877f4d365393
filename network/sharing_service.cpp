#include "sharing_service.h"

#include "history_store.h"
#include "outbox_sender.h"
#include "sids.h"
#include "station_settings.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <memory>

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
        if (m_sender) {
            m_again = true;
            return;
        }
        m_next->stop();
        const StationSettings station = StationSettings::load();
        const QString server = station.server.toString();
        if (!station.shareEnabled)
            return;
        if (station.callsign.isEmpty() || station.norad == 0 || !station.latitude
            || !station.longitude) {
            report(server, QStringLiteral("the station's callsign, place and the satellite's "
                                          "NORAD ID are needed to share"));
            return;
        }
        if (const QString refusal = RefusalOfServerUrl(station.server); !refusal.isEmpty()) {
            report(server, refusal);
            return;
        }
        if (!m_history.isOpen()
            && (!m_history.open(HistoryStore::Mode::Write) || m_history.isReadOnly()
                || !m_frames.prepare())) {
            const QString why
                = !m_history.lastError().isEmpty() ? m_history.lastError() : m_history.notice();
            m_history.close();
            report(server, QStringLiteral("the history %1: %2").arg(m_history.path(), why));
            return;
        }
        // Only what is due now; what waits for a retry is the next round's.
        m_sender = std::make_unique<OutboxSender>(m_frames, station, station.server);
        m_sender->setDeadline(QDateTime::currentDateTimeUtc());
        connect(m_sender.get(), &OutboxSender::storeFailed, this,
                [this](const QString &why) { m_problem = why; });
        connect(m_sender.get(), &OutboxSender::finished, this, [this, server] {
            // Deleted once its finished() has returned.
            m_sender.release()->deleteLater();
            report(server, std::exchange(m_problem, QString()));
            if (std::exchange(m_again, false)) {
                round();
                return;
            }
            if (const std::optional<QDateTime> next = m_frames.nextAttemptTime()) {
                const qint64 wait = QDateTime::currentDateTimeUtc().msecsTo(*next);
                m_next->start(int(std::clamp<qint64>(wait, 10, 3600 * 1000)));
            }
        });
        m_sender->start();
    }

private:
    void report(const QString &server, const QString &problem)
    {
        const OutboxCounts counts = m_history.isOpen() ? m_frames.counts() : OutboxCounts{};
        emit m_service.roundDone(counts, server, problem);
    }

    HistoryStore m_history;
    FrameStore m_frames;
    SharingService &m_service;
    std::unique_ptr<OutboxSender> m_sender;
    QTimer *m_next; ///< the next retry falls due
    QString m_problem;
    bool m_again = false;
};

} // namespace

SharingService::SharingService(const QString &historyFile, QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<OutboxCounts>();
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

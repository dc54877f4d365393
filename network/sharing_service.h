#pragma once

#include "frame_store.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

namespace Kovtel {

/// What one round did for one server: its outbox's counts, and what stopped it when
/// something did (settings incomplete, a refused address, the history unusable).
struct ServerSharing
{
    QString server;
    OutboxCounts counts;
    QString problem;
};

/// "shared with db.satnogs.org: 3 sent, 1 waiting, 0 refused", or "not shared with …: why".
QString DescribeSharing(const ServerSharing &sharing);

/// A round's servers, each described, joined by "; "; `problem` tells whether any of them
/// was stopped.
QString DescribeSharingRound(const QList<ServerSharing> &servers, bool &problem);

/// Shares the outbox while the program runs: on a thread of its own, it sends what is due
/// to every server whenever asked (a frame was queued, the window opened) and again when
/// the next retry falls due, as long as sharing is on and the station is set. It reports by
/// signals, emitted on its thread: a receiver elsewhere gets them queued.
class SharingService : public QObject
{
    Q_OBJECT

public:
    explicit SharingService(const QString &historyFile, QObject *parent = nullptr);
    ~SharingService() override;

    /// Sends what is due now; from any thread. Asked while a round is under way, it makes
    /// another round follow.
    void sendSoon();

signals:
    /// After each round, for every server in the settings' order.
    void roundDone(const QList<Kovtel::ServerSharing> &servers);

private:
    QThread m_thread;
    QObject *m_worker = nullptr;
};

} // namespace Kovtel

#pragma once

#include "frame_store.h"

#include <QObject>
#include <QString>
#include <QThread>

namespace Kovtel {

/// Shares the outbox while the program runs: on a thread of its own, it sends what is due
/// whenever asked (a frame was queued, the window opened) and again when the next retry
/// falls due, as long as sharing is on and the station is set. It reports by signals,
/// emitted on its thread: a receiver elsewhere gets them queued.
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
    /// After each round: the outbox's counts, the server, and what stopped it when
    /// something did (settings incomplete, a refused address, the history unusable).
    void roundDone(const Kovtel::OutboxCounts &counts, const QString &server,
                   const QString &problem);

private:
    QThread m_thread;
    QObject *m_worker = nullptr;
};

} // namespace Kovtel

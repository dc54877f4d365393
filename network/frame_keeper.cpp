/*
 * Stores complete beacon frames in a history file and, when sharing is on and the station is
 * identified, queues them for the servers in the same add. FrameKeeper opens the HistoryStore and
 * the FrameStore built on it at the first frame and keeps both for later calls; a failed add drops
 * both, so the next call opens them again. KeepFrame uses a keeper for a single frame, while
 * FrameKeeperThread runs one keeper on a thread of its own and reports each outcome through its
 * kept signal.
 */
#include "frame_keeper.h"

#include "beacon_parser.h"
#include "history_changes.h"
#include "history_store.h"
#include "station_settings.h"

#include <QStringList>

namespace Kovtel {

QString StoredFrameText(const BeaconFrame &frame)
{
    // The identity word comes first, then each reading's text in the order of frame.readings,
    // joined by single spaces; a frame with no readings gives the identity word alone.
    QStringList words{QStringLiteral("KOVTEL")};
    for (const FrameReading &reading : frame.readings)
        words << QString::fromStdString(reading.text);
    return words.join(QLatin1Char(' '));
}

FrameKeeper::FrameKeeper(QString historyFile)
    : m_historyFile(std::move(historyFile))
{}

FrameKeeper::~FrameKeeper() = default;

KeptFrame FrameKeeper::keep(const BeaconFrame &frame, const QDateTime &heardUtc,
                            const QString &source, FrameStore::OwnFrame own)
{
    // Settings are loaded again for every frame, so a change of callsign, satellite or sharing
    // applies from the next frame without a new keeper.
    const StationSettings station = StationSettings::load();
    // Sharing needs to say who heard which satellite; until both are set the frame is kept
    // here only.
    const bool share = station.shareEnabled && !station.callsign.isEmpty() && station.norad != 0;
    KeptFrame kept;
    if (!m_frames) {
        auto history = std::make_unique<HistoryStore>(m_historyFile);
        auto frames = std::make_unique<FrameStore>(*history);
        // The history must open for writing without falling back to read-only, and the frame store
        // must be prepared, before either is kept; on any failure neither member is set, so the
        // next call starts over.
        if (!history->open(HistoryStore::Mode::Write) || history->isReadOnly()
            || !frames->prepare(station.serverNames().front())) {
            // The first reason that has something to say is used: the history's own error, then
            // its read-only notice, then the frame store's error.
            const QString why = !history->lastError().isEmpty() ? history->lastError()
                                : history->isReadOnly()         ? history->notice()
                                                                : frames->lastError();
            kept.error = QStringLiteral("the history %1: %2").arg(history->path(), why);
            return kept;
        }
        // The frame store was built on *history; moving the unique_ptr keeps that object where it
        // is, so the store's reference stays good.
        m_history = std::move(history);
        m_frames = std::move(frames);
    }
    kept.result
        = m_frames->add({heardUtc.toUTC(), StoredFrameText(frame), source, station.callsign},
                        share ? station.serverNames() : QStringList(), own);
    // Only a frame newly stored counts as queued; any other result queues nothing, even with
    // sharing on.
    kept.queued = share && kept.result == FrameStore::AddResult::Stored;
    if (kept.result == FrameStore::AddResult::Failed) {
        kept.error
            = QStringLiteral("the history %1: %2").arg(m_history->path(), m_frames->lastError());
        // Opened afresh for the next frame: the disk may have room again, the file be back.
        m_frames.reset();
        // The frame store goes before the history it was built on.
        m_history.reset();
    } else if (kept.result == FrameStore::AddResult::Stored) {
        // Listeners for this history file are told only when a frame was actually added.
        HistoryChanges::instance()->announce(m_historyFile);
    }
    return kept;
}

KeptFrame KeepFrame(const QString &historyFile, const BeaconFrame &frame, const QDateTime &heardUtc,
                    const QString &source, FrameStore::OwnFrame own)
{
    // The keeper lives for this call only, so the history is opened, checked and closed for this
    // single frame.
    return FrameKeeper(historyFile).keep(frame, heardUtc, source, own);
}

FrameKeeperThread::FrameKeeperThread(QObject *parent)
    : QObject(parent)
    , m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("frames"));
    // The context is moved before the thread starts, so every lambda later posted to it runs on
    // m_thread.
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

FrameKeeperThread::~FrameKeeperThread()
{
    // Queued calls to the context run in order, so this blocking call returns only after every
    // frame posted before it has been kept and the keeper has been destroyed on its own thread.
    QMetaObject::invokeMethod(
        m_context, [this] { m_keeper.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // Deleted only after the thread has stopped, so no posted call can still reach it.
    delete m_context;
}

void FrameKeeperThread::keep(const QString &historyFile, const BeaconFrame &frame,
                             const QDateTime &heardUtc, const QString &source)
{
    // The arguments are captured by value, since the call returns before the lambda runs on
    // m_thread.
    QMetaObject::invokeMethod(m_context, [this, historyFile, frame, heardUtc, source] {
        // A frame for another history file replaces the keeper, closing the old history and
        // opening the new one at that frame.
        if (!m_keeper || m_keeper->historyFile() != historyFile)
            m_keeper = std::make_unique<FrameKeeper>(historyFile);
        // Emitted on m_thread; receivers living on other threads get each result queued, in the
        // order the frames were posted.
        emit kept(m_keeper->keep(frame, heardUtc, source));
    });
}

} // namespace Kovtel

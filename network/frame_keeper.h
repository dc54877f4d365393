#pragma once

#include "frame_store.h"
#include "history_store.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

namespace Kovtel {

struct BeaconFrame;

/// The text a complete frame is stored and shared as: the identity and the sixteen
/// readings, single-spaced.
QString StoredFrameText(const BeaconFrame &frame);

/// What became of a frame given to KeepFrame().
struct KeptFrame
{
    FrameStore::AddResult result = FrameStore::AddResult::Failed;
    bool queued = false; ///< it entered the outbox to be shared
    QString error;       ///< why it was not stored, naming the history file
};

/// Keeps complete frames in one history, opened (checked, and brought up to date) at the
/// first frame and held open for the next: a large history takes seconds to check, too long
/// to pay for every frame of a pass. One that failed is opened afresh for the next frame.
/// Used on one thread only, as a database connection must be.
class FrameKeeper
{
public:
    explicit FrameKeeper(QString historyFile);
    ~FrameKeeper();

    const QString &historyFile() const { return m_historyFile; }

    /// Keeps a complete frame by this station, at `heardUtc`; into the outbox in the same
    /// transaction when sharing is on and the station's callsign and the satellite's NORAD ID
    /// are set.
    KeptFrame keep(const BeaconFrame &frame, const QDateTime &heardUtc, const QString &source,
                   FrameStore::OwnFrame own = FrameStore::OwnFrame::FrameOnly);

private:
    QString m_historyFile;
    std::unique_ptr<HistoryStore> m_history;
    std::unique_ptr<FrameStore> m_frames;
};

/// A frame kept once, in a history opened for it alone.
KeptFrame KeepFrame(const QString &historyFile, const BeaconFrame &frame, const QDateTime &heardUtc,
                    const QString &source,
                    FrameStore::OwnFrame own = FrameStore::OwnFrame::FrameOnly);

/// A FrameKeeper on a thread of its own, for a window: the window hands each frame over and
/// hears what became of it by a queued signal, in the order the frames were given.
class FrameKeeperThread : public QObject
{
    Q_OBJECT

public:
    explicit FrameKeeperThread(QObject *parent = nullptr);
    /// Every frame handed over is kept before the history closes.
    ~FrameKeeperThread() override;

    void keep(const QString &historyFile, const BeaconFrame &frame, const QDateTime &heardUtc,
              const QString &source);

signals:
    void kept(const Kovtel::KeptFrame &kept);

private:
    QThread m_thread;
    /// Lives on m_thread: the frames are kept there.
    QObject *m_context = nullptr;
    /// Made, used and deleted on m_thread only.
    std::unique_ptr<FrameKeeper> m_keeper;
};

} // namespace Kovtel

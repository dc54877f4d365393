#pragma once

#include "frame_store.h"

#include <QDateTime>
#include <QString>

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

/// Keeps a complete frame heard or typed in the window in the history `historyFile`, by
/// this station, at `heardUtc`; into the outbox in the same transaction when sharing is on
/// and the station's callsign and the satellite's NORAD ID are set.
KeptFrame KeepFrame(const QString &historyFile, const BeaconFrame &frame, const QDateTime &heardUtc,
                    const QString &source,
                    FrameStore::OwnFrame own = FrameStore::OwnFrame::FrameOnly);

} // namespace Kovtel

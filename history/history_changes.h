#pragma once

#include <QObject>
#include <QString>

namespace Kovtel {

/// Tells whoever shows a history that snapshots or frames were added to it by this program:
/// a Save stored by the recorder's thread, an import from the History window, a frame heard. One
/// object for the whole program, so a window learns of writes made through any store.
class HistoryChanges : public QObject
{
    Q_OBJECT

public:
    static HistoryChanges *instance();

    /// Called by a store after a write that added snapshots or frames; any thread.
    void announce(const QString &path);
    /// The form a path is compared in: absolute and clean.
    static QString key(const QString &path);

signals:
    /// Snapshots or frames were added to the history at `path` (in key() form). Emitted on the
    /// writer's thread: a receiver on another thread gets it queued.
    void snapshotsChanged(const QString &path);

private:
    HistoryChanges() = default;
};

} // namespace Kovtel

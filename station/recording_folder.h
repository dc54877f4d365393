#pragma once

#include "recording_log.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace Kovtel {

/// Watches a folder for recordings and tells of each once it has stopped changing: a
/// recorder or a copy still writing it is waited for. The system's notice of a change is
/// used where there is one, and the folder is looked at every so often anyway (a network
/// share, a file system that does not tell).
class RecordingFolder : public QObject
{
    Q_OBJECT
public:
    /// A file is taken once its size and time have stood still this long.
    static constexpr int SettleMs = 2000;
    /// The folder is looked at this often besides the system's notices.
    static constexpr int PollMs = 500;

    explicit RecordingFolder(const QString &folder, QObject *parent = nullptr);

    /// Looks at the folder now and from then on. False, with problem() saying why, when the
    /// folder cannot be listed.
    bool start();
    QString problem() const { return m_problem; }

signals:
    /// The file at `path` has stood still; told once for each name, size and time.
    void recordingSettled(const QString &path, const Kovtel::RecordingKey &key);
    /// The folder could not be listed any more, or can again (`problem` empty).
    void folderProblem(const QString &problem);

private:
    struct Seen
    {
        RecordingKey key;
        QElapsedTimer still; ///< since the key was last seen to change
        bool told = false;
    };

    void look();

    QString m_folder;
    QFileSystemWatcher m_watcher;
    QTimer m_poll;
    QHash<QString, Seen> m_seen;
    QString m_problem;
};

} // namespace Kovtel

Q_DECLARE_METATYPE(Kovtel::RecordingKey)

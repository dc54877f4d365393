#include "recording_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace Kovtel {

RecordingFolder::RecordingFolder(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
{
    qRegisterMetaType<Kovtel::RecordingKey>();
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { look(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { look(); });
}

bool RecordingFolder::start()
{
    const QFileInfo info(m_folder);
    if (!info.exists()) {
        m_problem = QStringLiteral("it does not exist");
        return false;
    }
    if (!info.isDir()) {
        m_problem = QStringLiteral("it is not a folder");
        return false;
    }
    if (!info.isReadable() || !QDir(m_folder).isReadable()) {
        m_problem = QStringLiteral("it cannot be read");
        return false;
    }
    m_watcher.addPath(m_folder);
    m_poll.start();
    look();
    return true;
}

void RecordingFolder::look()
{
    const QDir dir(m_folder);
    if (!dir.exists() || !dir.isReadable()) {
        const QString problem = dir.exists() ? QStringLiteral("it cannot be read any more")
                                             : QStringLiteral("it is gone");
        if (problem != m_problem) {
            m_problem = problem;
            emit folderProblem(problem);
        }
        return;
    }
    if (!m_problem.isEmpty()) {
        m_problem.clear();
        emit folderProblem(QString());
        // A folder made anew is not the one the system was told to watch.
        m_watcher.removePath(m_folder);
        m_watcher.addPath(m_folder);
    }
    // Hidden files are left alone: recorders and copies write under such names first.
    const QFileInfoList files
        = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Time | QDir::Reversed);
    QHash<QString, Seen> seen;
    for (const QFileInfo &file : files) {
        RecordingKey key{file.fileName(), file.size(),
                         file.lastModified().toUTC().toMSecsSinceEpoch()};
        Seen now = m_seen.value(key.name);
        if (now.key != key || !now.still.isValid()) {
            now.key = key;
            now.told = false;
            now.still.start();
            // Found unchanged since long before this look (present at start): as still as
            // it can be seen to be, but looked at once more before it is told of.
            seen.insert(key.name, now);
            continue;
        }
        const qint64 age = QDateTime::currentMSecsSinceEpoch() - key.modifiedMs;
        if (!now.told && now.still.elapsed() >= PollMs / 2
            && (now.still.hasExpired(SettleMs) || age >= SettleMs)) {
            now.told = true;
            emit recordingSettled(file.absoluteFilePath(), key);
        }
        seen.insert(key.name, now);
    }
    m_seen = std::move(seen);
}

} // namespace Kovtel

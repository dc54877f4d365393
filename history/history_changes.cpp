#include "history_changes.h"

#include <QDir>
#include <QFileInfo>

namespace Kovtel {

HistoryChanges *HistoryChanges::instance()
{
    // Made on first use, never destroyed: stores on worker threads may announce until the
    // very end of the program.
    static HistoryChanges *const changes = new HistoryChanges;
    return changes;
}

QString HistoryChanges::key(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void HistoryChanges::announce(const QString &path)
{
    emit snapshotsChanged(key(path));
}

} // namespace Kovtel

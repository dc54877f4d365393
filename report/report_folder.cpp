#include "report_folder.h"

#include "report_text.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace Kovtel {

namespace {

bool reportCanBeWrittenIn(const QDir &folder)
{
    // Trying is the only sure test: permissions, a read-only mount or Windows' access
    // lists may each refuse.
    QTemporaryFile probe(folder.filePath(QStringLiteral("kovtel-probe-XXXXXX")));
    if (probe.open())
        return true;
    // A folder that takes no new file may still hold a report the user can overwrite.
    const QFileInfo report(folder.filePath(QLatin1String(ReportFileName)));
    return report.isFile() && report.isWritable();
}

} // namespace

QString MoveToWritableFolder()
{
    if (reportCanBeWrittenIn(QDir::current()))
        return {};
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return {};
    const QString folder = QDir(documents).filePath(QStringLiteral("Kovtel"));
    if (!QDir().mkpath(folder) || !QDir::setCurrent(folder))
        return {};
    return QDir::currentPath();
}

} // namespace Kovtel

/*
 * Manages a folder of observation recordings named by observation ID. A download is written to
 * ID.ogg.part and renamed to ID.ogg by completeDownload. trim removes the oldest ID.ogg files
 * while their total size is over the limit. prepare must run first, since it makes the folder and
 * deletes the partial files a killed run left behind.
 */
#include "recording_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace Kovtel {

namespace {

const QString RecordingSuffix = QStringLiteral(".ogg");
const QString DownloadSuffix = QStringLiteral(".ogg.part");

} // namespace

RecordingCache::RecordingCache(QString folder, qint64 limitBytes)
    : m_folder(std::move(folder))
    , m_limitBytes(limitBytes)
{}

QString RecordingCache::defaultFolder()
{
    const QString set = qEnvironmentVariable("KOVTEL_SATNOGS_CACHE");
    if (!set.isEmpty())
        return set;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(QStringLiteral("satnogs-recordings"));
}

qint64 RecordingCache::defaultLimitBytes()
{
    bool ok = false;
    const qint64 megabytes = qEnvironmentVariable("KOVTEL_SATNOGS_CACHE_MB").toLongLong(&ok);
    // Any number of megabytes, 0 included, is taken as is: "500" gives 524288000 bytes, and "0"
    // lets trim remove every recording not in use. Text that is not a number, or a negative value,
    // falls back to DefaultLimitBytes.
    return ok && megabytes >= 0 ? megabytes * 1024 * 1024 : DefaultLimitBytes;
}

bool RecordingCache::prepare(QString *error)
{
    QDir dir(m_folder);
    // mkpath also makes missing parents and succeeds when the folder is already there.
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("the recordings' folder %1 cannot be made")
                     .arg(QDir::toNativeSeparators(m_folder));
        return false;
    }
    // A download cut off by a kill is of no use: it is started again whole.
    for (const QString &name : dir.entryList({QLatin1Char('*') + DownloadSuffix}, QDir::Files))
        dir.remove(name);
    return true;
}

QString RecordingCache::recordingPath(qint64 observationId) const
{
    return QDir(m_folder).filePath(QString::number(observationId) + RecordingSuffix);
}

QString RecordingCache::downloadPath(qint64 observationId) const
{
    return QDir(m_folder).filePath(QString::number(observationId) + DownloadSuffix);
}

bool RecordingCache::hasRecording(qint64 observationId) const
{
    return QFileInfo(recordingPath(observationId)).isFile();
}

bool RecordingCache::completeDownload(qint64 observationId, QString *error)
{
    const QString target = recordingPath(observationId);
    // QFile::rename does not overwrite, so an older recording of the same observation is removed
    // first.
    QFile::remove(target);
    QFile download(downloadPath(observationId));
    if (download.rename(target))
        return true;
    *error = QStringLiteral("%1 cannot be renamed to %2: %3")
                 .arg(QDir::toNativeSeparators(download.fileName()),
                      QDir::toNativeSeparators(target), download.errorString());
    return false;
}

void RecordingCache::discard(qint64 observationId)
{
    QFile::remove(downloadPath(observationId));
    QFile::remove(recordingPath(observationId));
}

void RecordingCache::trim(const QSet<qint64> &inUse)
{
    // The "*.ogg" pattern keeps ".ogg.part" downloads out of the total and out of the removal.
    QFileInfoList recordings = QDir(m_folder).entryInfoList({QLatin1Char('*') + RecordingSuffix},
                                                            QDir::Files, QDir::NoSort);
    qint64 total = 0;
    for (const QFileInfo &info : recordings)
        total += info.size();
    if (total <= m_limitBytes)
        return;
    // Oldest modification first, with ties broken by name so the order does not depend on the
    // listing.
    std::sort(recordings.begin(), recordings.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const QDateTime aTime = a.lastModified();
        const QDateTime bTime = b.lastModified();
        return aTime != bTime ? aTime < bTime : a.fileName() < b.fileName();
    });
    for (const QFileInfo &info : recordings) {
        if (total <= m_limitBytes)
            break;
        bool isNumber = false;
        // A file whose name is not a number cannot be in use and may be removed.
        const qint64 id = info.completeBaseName().toLongLong(&isNumber);
        if (isNumber && inUse.contains(id))
            continue;
        // A file that cannot be removed leaves the total unchanged, and the next one is tried.
        // With 100 MB allowed and files of 60, 50 and 40 MB, oldest first, only the 60 MB one
        // goes. When the rest are in use, the folder stays over its limit.
        if (QFile::remove(info.filePath()))
            total -= info.size();
    }
}

} // namespace Kovtel

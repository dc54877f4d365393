#pragma once

#include <QSet>
#include <QString>

namespace Kovtel {

/// The folder SatNOGS Network recordings are downloaded into before they are decoded,
/// kept under a size limit. A download is written under a name of its own and renamed to
/// the recording's name only once whole, so a recording found here is never a truncated
/// one.
class RecordingCache
{
public:
    /// 1 GiB: a few hundred passes of Ogg Vorbis audio.
    static constexpr qint64 DefaultLimitBytes = qint64(1) << 30;

    RecordingCache(QString folder, qint64 limitBytes);

    /// KOVTEL_SATNOGS_CACHE when set, else "satnogs-recordings" in the program's cache
    /// folder.
    static QString defaultFolder();
    /// KOVTEL_SATNOGS_CACHE_MB when set (megabytes), else DefaultLimitBytes.
    static qint64 defaultLimitBytes();

    /// Makes the folder and clears downloads a run before left unfinished; false, with the
    /// reason in `error`, when the folder cannot be made.
    bool prepare(QString *error);

    QString folder() const { return m_folder; }
    /// Where the whole recording of an observation is kept.
    QString recordingPath(qint64 observationId) const;
    /// Where its download is written until it is whole.
    QString downloadPath(qint64 observationId) const;
    bool hasRecording(qint64 observationId) const;

    /// The download is whole: it becomes the recording. False, with the reason, when the
    /// rename fails.
    bool completeDownload(qint64 observationId, QString *error);
    /// Removes the download and the recording of an observation.
    void discard(qint64 observationId);

    /// Removes the oldest recordings until the folder is within its limit, never one in
    /// `inUse` (being downloaded or decoded).
    void trim(const QSet<qint64> &inUse);

private:
    QString m_folder;
    qint64 m_limitBytes;
};

} // namespace Kovtel

#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace Kovtel {

class HistoryStore;

/// A recording as the station found it in its folder: the same name, size and modification
/// time is the same recording; a file written again is another one.
struct RecordingKey
{
    QString name; ///< the file's name, without its folder
    qint64 size = 0;
    qint64 modifiedMs = 0; ///< the modification time, in ms since the epoch (UTC)

    friend bool operator==(const RecordingKey &, const RecordingKey &) = default;
};

/// The recordings the station has decoded, so that each is decoded once, across runs.
class RecordingLog
{
public:
    /// Works on the connection of `history`, which must be open for writing.
    explicit RecordingLog(HistoryStore &history);

    /// Creates the table on first use.
    bool prepare();

    /// Whether the recording was decoded; none when that cannot be read (see lastError()).
    std::optional<bool> contains(const RecordingKey &key);

    /// Notes the recording as decoded at `decodedUtc`, with the complete frames it held, or
    /// -1 when it could not be read as audio. A recording noted before stays as it was.
    bool add(const RecordingKey &key, int frames, const QDateTime &decodedUtc);

    QString lastError() const { return m_error; }

private:
    HistoryStore &m_history;
    QString m_error;
};

} // namespace Kovtel

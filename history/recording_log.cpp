/*
 * Keeps a table in the history database of the recordings already decoded, keyed by file name,
 * size and modification time. All three methods run on the history store's own connection.
 * contains() and add() need the table that prepare() creates. Each of them leaves the text of a
 * failure in m_error for lastError().
 */
#include "recording_log.h"

#include "history_store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Kovtel {

namespace {

QString errorOf(const QSqlQuery &query)
{
    return SqlErrorText(query.lastError());
}

} // namespace

RecordingLog::RecordingLog(HistoryStore &history)
    : m_history(history)
{}

bool RecordingLog::prepare()
{
    // A closed or read-only store is refused here, with a plain message, before any SQL is run.
    if (!m_history.isOpen() || m_history.isReadOnly()) {
        m_error = QStringLiteral("the history is not open for writing");
        return false;
    }
    QSqlQuery query(m_history.database());
    // The key covers name, size and modified time together, so a file written again, with a new
    // size or time, becomes a new row.
    if (query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS decoded_recordings ("
                                  "name TEXT NOT NULL, "
                                  "size INTEGER NOT NULL, "
                                  "modified_utc INTEGER NOT NULL, "
                                  "decoded_utc INTEGER NOT NULL, "
                                  "frames INTEGER NOT NULL, "
                                  "PRIMARY KEY (name, size, modified_utc))")))
        return true;
    m_error = errorOf(query);
    return false;
}

std::optional<bool> RecordingLog::contains(const RecordingKey &key)
{
    QSqlQuery query(m_history.database());
    query.prepare(QStringLiteral("SELECT 1 FROM decoded_recordings WHERE name = ? AND size = ? "
                                 "AND modified_utc = ?"));
    query.addBindValue(key.name);
    query.addBindValue(key.size);
    query.addBindValue(key.modifiedMs);
    if (!query.exec()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    // next() is true only when a row matched, so false means the query ran and found nothing,
    // unlike nullopt, which means the query failed.
    return query.next();
}

bool RecordingLog::add(const RecordingKey &key, int frames, const QDateTime &decodedUtc)
{
    QSqlQuery query(m_history.database());
    // INSERT OR IGNORE keeps the first row for a key, so a second add() of the same recording
    // succeeds without changing its decoded time or its frame count.
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO decoded_recordings (name, size, "
                                 "modified_utc, decoded_utc, frames) VALUES (?, ?, ?, ?, ?)"));
    query.addBindValue(key.name);
    query.addBindValue(key.size);
    query.addBindValue(key.modifiedMs);
    query.addBindValue(decodedUtc.toMSecsSinceEpoch());
    query.addBindValue(frames);
    if (query.exec())
        return true;
    m_error = errorOf(query);
    return false;
}

} // namespace Kovtel

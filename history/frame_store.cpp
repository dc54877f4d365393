#include "frame_store.h"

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

FrameStore::FrameStore(HistoryStore &history)
    : m_history(history)
{}

bool FrameStore::exec(const QString &sql)
{
    QSqlQuery query(m_history.database());
    if (query.exec(sql))
        return true;
    m_error = errorOf(query);
    return false;
}

bool FrameStore::prepare()
{
    if (!m_history.isOpen() || m_history.isReadOnly()) {
        m_error = QStringLiteral("the history is not open for writing");
        return false;
    }
    // A frame is the same frame when its time, text, source and station are: a fetch run
    // twice, or a text pasted twice, stores it once.
    return exec(QStringLiteral("CREATE TABLE IF NOT EXISTS frames ("
                               "id INTEGER PRIMARY KEY, "
                               "heard_utc INTEGER NOT NULL, "
                               "text TEXT NOT NULL, "
                               "source TEXT NOT NULL, "
                               "station TEXT NOT NULL, "
                               "UNIQUE (heard_utc, text, source, station))"))
           && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS outbox ("
                                  "id INTEGER PRIMARY KEY, "
                                  "frame_id INTEGER NOT NULL UNIQUE REFERENCES frames(id), "
                                  "state TEXT NOT NULL DEFAULT 'queued' "
                                  "CHECK (state IN ('queued', 'sent', 'refused')), "
                                  "attempts INTEGER NOT NULL DEFAULT 0, "
                                  "last_attempt_utc INTEGER, "
                                  "next_attempt_utc INTEGER NOT NULL DEFAULT 0, "
                                  "sent_utc INTEGER, "
                                  "reason TEXT)"))
           && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS outbox_due ON outbox(state, "
                                  "next_attempt_utc)"))
           // The network's recordings decoded here: which frame came from which observation,
           // and which observations are done, so a run skips them. Tables of their own, made
           // on first use, leave the frames of an older history as they are.
           && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS frame_observations ("
                                  "frame_id INTEGER PRIMARY KEY REFERENCES frames(id), "
                                  "observation_id INTEGER NOT NULL)"))
           && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS decoded_observations ("
                                  "observation_id INTEGER PRIMARY KEY, "
                                  "decoded_utc INTEGER NOT NULL, "
                                  "frames INTEGER NOT NULL)"));
}

FrameStore::AddResult FrameStore::add(const StoredFrame &frame, bool share)
{
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return AddResult::Failed;
    const auto rollBack = [this](const QSqlQuery &query) {
        m_error = errorOf(query);
        QSqlQuery(m_history.database()).exec(QStringLiteral("ROLLBACK"));
        return AddResult::Failed;
    };
    QSqlQuery insert(m_history.database());
    insert.prepare(QStringLiteral("INSERT OR IGNORE INTO frames (heard_utc, text, source, "
                                  "station) VALUES (?, ?, ?, ?)"));
    insert.addBindValue(frame.heardUtc.toMSecsSinceEpoch());
    insert.addBindValue(frame.text);
    insert.addBindValue(frame.source);
    // A station without a callsign yet is stored as empty: Qt binds a null string as NULL,
    // which the table refuses, and INSERT OR IGNORE would pass that off as a duplicate.
    insert.addBindValue(frame.station.isNull() ? QStringLiteral("") : frame.station);
    if (!insert.exec())
        return rollBack(insert);
    const bool stored = insert.numRowsAffected() > 0;
    if (stored && share) {
        QSqlQuery queue(m_history.database());
        queue.prepare(QStringLiteral("INSERT INTO outbox (frame_id) VALUES (?)"));
        queue.addBindValue(insert.lastInsertId());
        if (!queue.exec())
            return rollBack(queue);
    }
    if (!exec(QStringLiteral("COMMIT"))) {
        QSqlQuery(m_history.database()).exec(QStringLiteral("ROLLBACK"));
        return AddResult::Failed;
    }
    return stored ? AddResult::Stored : AddResult::Duplicate;
}

std::optional<ObservationTally> FrameStore::addObservation(qint64 observationId,
                                                           const QList<StoredFrame> &frames)
{
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return std::nullopt;
    const auto rollBack = [this](const QSqlQuery &query) -> std::optional<ObservationTally> {
        m_error = errorOf(query);
        QSqlQuery(m_history.database()).exec(QStringLiteral("ROLLBACK"));
        return std::nullopt;
    };
    ObservationTally tally;
    QSqlQuery insert(m_history.database());
    insert.prepare(QStringLiteral("INSERT OR IGNORE INTO frames (heard_utc, text, source, "
                                  "station) VALUES (?, ?, ?, ?)"));
    QSqlQuery find(m_history.database());
    find.prepare(QStringLiteral("SELECT id FROM frames WHERE heard_utc = ? AND text = ? AND "
                                "source = ? AND station = ?"));
    QSqlQuery link(m_history.database());
    link.prepare(QStringLiteral("INSERT OR IGNORE INTO frame_observations (frame_id, "
                                "observation_id) VALUES (?, ?)"));
    for (const StoredFrame &frame : frames) {
        const QVariantList key{frame.heardUtc.toMSecsSinceEpoch(), frame.text, frame.source,
                               frame.station.isNull() ? QStringLiteral("") : frame.station};
        for (const QVariant &value : key)
            insert.addBindValue(value);
        if (!insert.exec())
            return rollBack(insert);
        QVariant frameId;
        if (insert.numRowsAffected() > 0) {
            ++tally.stored;
            frameId = insert.lastInsertId();
        } else {
            ++tally.duplicate;
            for (const QVariant &value : key)
                find.addBindValue(value);
            if (!find.exec() || !find.next())
                return rollBack(find);
            frameId = find.value(0);
            find.finish();
        }
        link.addBindValue(frameId);
        link.addBindValue(observationId);
        if (!link.exec())
            return rollBack(link);
    }
    QSqlQuery done(m_history.database());
    done.prepare(QStringLiteral("INSERT OR REPLACE INTO decoded_observations (observation_id, "
                                "decoded_utc, frames) VALUES (?, ?, ?)"));
    done.addBindValue(observationId);
    done.addBindValue(QDateTime::currentMSecsSinceEpoch());
    done.addBindValue(frames.size());
    if (!done.exec())
        return rollBack(done);
    if (!exec(QStringLiteral("COMMIT"))) {
        QSqlQuery(m_history.database()).exec(QStringLiteral("ROLLBACK"));
        return std::nullopt;
    }
    return tally;
}

std::optional<bool> FrameStore::isObservationDecoded(qint64 observationId)
{
    QSqlQuery query(m_history.database());
    query.prepare(
        QStringLiteral("SELECT count(*) FROM decoded_observations WHERE observation_id = ?"));
    query.addBindValue(observationId);
    if (!query.exec() || !query.next()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    return query.value(0).toInt() > 0;
}

std::optional<OutboxEntry> FrameStore::nextDue(const QDateTime &nowUtc)
{
    QSqlQuery query(m_history.database());
    query.prepare(QStringLiteral(
        "SELECT outbox.id, attempts, heard_utc, text, source, station FROM outbox "
        "JOIN frames ON frames.id = outbox.frame_id "
        "WHERE state = 'queued' AND next_attempt_utc <= ? ORDER BY outbox.id LIMIT 1"));
    query.addBindValue(nowUtc.toMSecsSinceEpoch());
    if (!query.exec()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    OutboxEntry entry;
    entry.id = query.value(0).toLongLong();
    entry.attempts = query.value(1).toInt();
    entry.frame.heardUtc = QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC);
    entry.frame.text = query.value(3).toString();
    entry.frame.source = query.value(4).toString();
    entry.frame.station = query.value(5).toString();
    return entry;
}

std::optional<QDateTime> FrameStore::nextAttemptTime()
{
    QSqlQuery query(m_history.database());
    if (!query.exec(
            QStringLiteral("SELECT min(next_attempt_utc) FROM outbox WHERE state = 'queued'"))
        || !query.next() || query.value(0).isNull())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
}

bool FrameStore::setState(qint64 id, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(m_history.database());
    query.prepare(sql);
    for (const QVariant &value : values)
        query.addBindValue(value);
    query.addBindValue(id);
    if (query.exec() && query.numRowsAffected() == 1)
        return true;
    m_error = query.lastError().isValid() ? errorOf(query)
                                          : QStringLiteral("no outbox entry %1").arg(id);
    return false;
}

bool FrameStore::recordAttempt(qint64 id, const QDateTime &nowUtc)
{
    return setState(id,
                    QStringLiteral("UPDATE outbox SET attempts = attempts + 1, "
                                   "last_attempt_utc = ? WHERE id = ?"),
                    {nowUtc.toMSecsSinceEpoch()});
}

bool FrameStore::markSent(qint64 id, const QDateTime &nowUtc)
{
    return setState(id,
                    QStringLiteral("UPDATE outbox SET state = 'sent', sent_utc = ?, "
                                   "reason = NULL WHERE id = ?"),
                    {nowUtc.toMSecsSinceEpoch()});
}

bool FrameStore::markRefused(qint64 id, const QString &reason)
{
    return setState(id,
                    QStringLiteral("UPDATE outbox SET state = 'refused', reason = ? WHERE id = ?"),
                    {reason});
}

bool FrameStore::markRetry(qint64 id, const QDateTime &retryUtc, const QString &reason)
{
    return setState(id,
                    QStringLiteral("UPDATE outbox SET next_attempt_utc = ?, reason = ? "
                                   "WHERE id = ?"),
                    {retryUtc.toMSecsSinceEpoch(), reason});
}

OutboxCounts FrameStore::counts()
{
    OutboxCounts counts;
    QSqlQuery query(m_history.database());
    if (!query.exec(QStringLiteral("SELECT state, count(*) FROM outbox GROUP BY state"))) {
        m_error = errorOf(query);
        return counts;
    }
    while (query.next()) {
        const QString state = query.value(0).toString();
        const qint64 n = query.value(1).toLongLong();
        if (state == QLatin1String("queued"))
            counts.queued = n;
        else if (state == QLatin1String("sent"))
            counts.sent = n;
        else if (state == QLatin1String("refused"))
            counts.refused = n;
    }
    return counts;
}

std::optional<FrameCounts> FrameStore::tally()
{
    QSqlQuery query(m_history.database());
    if (!query.exec(QStringLiteral("SELECT count(*) FROM frames")) || !query.next()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    FrameCounts counts;
    counts.kept = query.value(0).toLongLong();
    counts.outbox = this->counts();
    return counts;
}

std::optional<StoredFrame> FrameStore::lastFrame()
{
    QSqlQuery query(m_history.database());
    if (!query.exec(QStringLiteral("SELECT heard_utc, text, source, station FROM frames "
                                   "ORDER BY heard_utc DESC, id DESC LIMIT 1"))
        || !query.next()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    return StoredFrame{QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC),
                       query.value(1).toString(), query.value(2).toString(),
                       query.value(3).toString()};
}

std::optional<OutboxProblem> FrameStore::lastProblem()
{
    QSqlQuery query(m_history.database());
    if (!query.exec(QStringLiteral("SELECT last_attempt_utc, state, reason FROM outbox "
                                   "WHERE state != 'sent' AND reason IS NOT NULL "
                                   "ORDER BY last_attempt_utc DESC, id DESC LIMIT 1"))
        || !query.next()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    return OutboxProblem{QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC),
                         query.value(1).toString(), query.value(2).toString()};
}

QList<StoredFrame> FrameStore::frames()
{
    QList<StoredFrame> out;
    QSqlQuery query(m_history.database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT heard_utc, text, source, station FROM frames ORDER BY heard_utc, id"))) {
        m_error = errorOf(query);
        return out;
    }
    while (query.next()) {
        out.append({QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC),
                    query.value(1).toString(), query.value(2).toString(),
                    query.value(3).toString()});
    }
    return out;
}

} // namespace Kovtel

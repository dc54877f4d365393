/*
 * Keeps received frames in the history database, with an outbox that queues each new frame once
 * per server it is shared with and tracks attempts, and a record of decoded network observations.
 * prepare() must run first on a writable history. It turns an outbox without a server column into
 * the per-server one, creates the tables and plots older network frames. Multi-table writes each
 * run in their own BEGIN IMMEDIATE transaction, rolled back on failure, and failing methods leave
 * their reason in m_error. plot() turns a network frame into a snapshot through the HistoryStore
 * while that transaction is open.
 */
#include "frame_store.h"

#include "history_store.h"
#include "qt_text.h"

#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <numeric>

namespace Kovtel {

namespace {

QString errorOf(const QSqlQuery &query)
{
    return SqlErrorText(query.lastError());
}

/// The snapshot a frame of the network's is plotted as, or none: this station's frames
/// have its Saves for snapshots, and a text that is not a whole frame has nothing to plot.
std::optional<Snapshot> SnapshotOfFrame(const StoredFrame &frame, qint64 frameId)
{
    // Frames of other sources give no snapshot, and neither does a text whose word count is not
    // ChannelCount + 1.
    std::optional<SnapshotSource> source;
    if (frame.source == QLatin1String(SatnogsFrameSource))
        source = SnapshotSource::Satnogs;
    else if (frame.source == QLatin1String(SatnogsAudioFrameSource))
        source = SnapshotSource::SatnogsAudio;
    const QStringList words = frame.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!source || words.size() != ChannelCount + 1)
        return std::nullopt;
    Snapshot snapshot;
    snapshot.takenUtc = frame.heardUtc.toUTC();
    snapshot.source = *source;
    snapshot.station = frame.station;
    snapshot.frameId = frameId;
    PanelState &panel = snapshot.panel;
    // Word 0 is not a channel: channel i takes word i + 1 as its raw text, which DecodeAll() then
    // works from. Runs of spaces were collapsed by the split.
    for (int i = 0; i < ChannelCount; ++i)
        panel.channels[std::size_t(i)].raw = words[i + 1].toStdU16String();
    // As the main window would show it at that moment.
    const QDateTime local = frame.heardUtc.toLocalTime();
    panel.date = QLocale().toString(local.date(), QLocale::ShortFormat).toStdU16String();
    panel.time = local.time().toString(QStringLiteral("HH:mm:ss")).toStdU16String();
    DecodeAll(panel);
    return snapshot;
}

/// One entry for each frame and server: the server is named as the settings name it.
QString OutboxTableSql()
{
    // UNIQUE (frame_id, server) lets INSERT OR IGNORE queue a frame to a server only once.
    // next_attempt_utc defaults to 0, so a new entry is due at once.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS outbox ("
                          "id INTEGER PRIMARY KEY, "
                          "frame_id INTEGER NOT NULL REFERENCES frames(id), "
                          "server TEXT NOT NULL, "
                          "state TEXT NOT NULL DEFAULT 'queued' "
                          "CHECK (state IN ('queued', 'sent', 'refused')), "
                          "attempts INTEGER NOT NULL DEFAULT 0, "
                          "last_attempt_utc INTEGER, "
                          "next_attempt_utc INTEGER NOT NULL DEFAULT 0, "
                          "sent_utc INTEGER, "
                          "reason TEXT, "
                          "UNIQUE (frame_id, server))");
}

} // namespace

FrameStore::FrameStore(HistoryStore &history)
    : m_history(history)
{}

// On failure the statement's reason replaces m_error; on success m_error is left as it was.
bool FrameStore::exec(const QString &sql)
{
    QSqlQuery query(m_history.database());
    if (query.exec(sql))
        return true;
    m_error = errorOf(query);
    return false;
}

std::optional<bool> FrameStore::outboxIsOlder()
{
    QSqlQuery query(m_history.database());
    if (!query.exec(QStringLiteral("SELECT count(*) FROM pragma_table_info('outbox')"))
        || !query.next()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    if (query.value(0).toInt() == 0)
        return false;
    // Releases the first result before the query object is run again.
    query.finish();
    if (!query.exec(QStringLiteral(
            "SELECT count(*) FROM pragma_table_info('outbox') WHERE name = 'server'"))
        || !query.next()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    return query.value(0).toInt() == 0;
}

bool FrameStore::makeOverOlderOutbox(const QString &server)
{
    // Checked again inside the transaction: another program may have made it over first.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    // Rolls back through a separate query, so m_error keeps the reason of the step that failed.
    const auto rollBack = [this] {
        QSqlQuery(m_history.database()).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    const std::optional<bool> older = outboxIsOlder();
    if (!older)
        return rollBack();
    // Nothing left to make over: the empty transaction is committed, or rolled back if COMMIT
    // fails.
    if (!*older)
        return exec(QStringLiteral("COMMIT")) || rollBack();
    // The old table stays under another name until its rows, ids included, are copied into a fresh
    // outbox. Every old entry is assigned to the one server given.
    if (!exec(QStringLiteral("ALTER TABLE outbox RENAME TO outbox_before_servers"))
        || !exec(OutboxTableSql()))
        return rollBack();
    QSqlQuery copy(m_history.database());
    copy.prepare(QStringLiteral(
        "INSERT INTO outbox (id, frame_id, server, state, attempts, last_attempt_utc, "
        "next_attempt_utc, sent_utc, reason) SELECT id, frame_id, ?, state, attempts, "
        "last_attempt_utc, next_attempt_utc, sent_utc, reason FROM outbox_before_servers"));
    copy.addBindValue(server);
    if (!copy.exec()) {
        m_error = errorOf(copy);
        return rollBack();
    }
    // The older table's index goes with it.
    if (!exec(QStringLiteral("DROP TABLE outbox_before_servers"))
        || !exec(QStringLiteral("COMMIT")))
        return rollBack();
    return true;
}

bool FrameStore::prepare(const QString &serverOfOlderOutbox)
{
    // Nothing is created on a closed or read-only history; the message is set here because no
    // query ran.
    if (!m_history.isOpen() || m_history.isReadOnly()) {
        m_error = QStringLiteral("the history is not open for writing");
        return false;
    }
    // The makeover comes before the index below. Once the renamed table is dropped along with its
    // outbox_due, CREATE INDEX IF NOT EXISTS builds that index on the new outbox.
    const std::optional<bool> older = outboxIsOlder();
    if (!older || (*older && !makeOverOlderOutbox(serverOfOlderOutbox)))
        return false;
    // A frame is the same frame when its time, text, source and station are: a fetch run
    // twice, or a text pasted twice, stores it once.
    return exec(QStringLiteral("CREATE TABLE IF NOT EXISTS frames ("
                               "id INTEGER PRIMARY KEY, "
                               "heard_utc INTEGER NOT NULL, "
                               "text TEXT NOT NULL, "
                               "source TEXT NOT NULL, "
                               "station TEXT NOT NULL, "
                               "UNIQUE (heard_utc, text, source, station))"))
           && exec(OutboxTableSql())
           && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS outbox_due ON outbox(server, "
                                  "state, next_attempt_utc)"))
           // The network's recordings decoded here: which frame came from which observation,
           // and which observations are done, so a run skips them. Tables of their own, made
           // on first use, leave the frames of an older history as they are.
           && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS frame_observations ("
                                  "frame_id INTEGER PRIMARY KEY REFERENCES frames(id), "
                                  "observation_id INTEGER NOT NULL)"))
           && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS decoded_observations ("
                                  "observation_id INTEGER PRIMARY KEY, "
                                  "decoded_utc INTEGER NOT NULL, "
                                  "frames INTEGER NOT NULL)"))
           && plotOlderNetworkFrames();
}

bool FrameStore::plotOlderNetworkFrames()
{
    // The network's frames stored before they were plotted too: each becomes a snapshot
    // once, all of them in one transaction.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    // Selects the network frames that no snapshot points at through frame_id, so a later prepare()
    // plots only those still missing.
    QSqlQuery older(m_history.database());
    older.setForwardOnly(true);
    older.prepare(QStringLiteral("SELECT id, heard_utc, text, source, station FROM frames "
                                 "WHERE source IN (?, ?) AND NOT EXISTS (SELECT 1 FROM snapshot "
                                 "WHERE snapshot.frame_id = frames.id)"));
    older.addBindValue(QLatin1String(SatnogsFrameSource));
    older.addBindValue(QLatin1String(SatnogsAudioFrameSource));
    if (!older.exec()) {
        m_error = errorOf(older);
        exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    while (older.next()) {
        const StoredFrame frame{
            QDateTime::fromMSecsSinceEpoch(older.value(1).toLongLong(), Qt::UTC),
            older.value(2).toString(), older.value(3).toString(), older.value(4).toString()};
        if (!plot(frame, older.value(0).toLongLong())) {
            // The reason is saved across ROLLBACK, because exec() would replace it if the rollback
            // itself failed.
            const QString why = m_error;
            exec(QStringLiteral("ROLLBACK"));
            m_error = why;
            return false;
        }
    }
    // Finishes the select so none of its statement stays active at COMMIT.
    older.finish();
    return exec(QStringLiteral("COMMIT"));
}

bool FrameStore::plot(const StoredFrame &frame, qint64 frameId)
{
    // A frame with nothing to plot is a success, and so is any store result but Failed; only a
    // failure copies the history's error.
    const std::optional<Snapshot> snapshot = SnapshotOfFrame(frame, frameId);
    if (!snapshot)
        return true;
    if (m_history.storeWithin(*snapshot) != HistoryStore::StoreResult::Failed)
        return true;
    m_error = m_history.lastError();
    return false;
}

FrameStore::AddResult FrameStore::add(const StoredFrame &frame, const QStringList &shareWith)
{
    // Gives Stored for a new frame, or Duplicate when the same time, text, source and station are
    // already kept. A duplicate is neither plotted nor queued again, and its empty transaction is
    // still committed.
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
    // INSERT OR IGNORE changes no row for a duplicate, so numRowsAffected() tells a new frame from
    // a known one; lastInsertId() is read only for a new one.
    const bool stored = insert.numRowsAffected() > 0;
    if (stored) {
        const QVariant frameId = insert.lastInsertId();
        if (!plot(frame, frameId.toLongLong())) {
            const QString why = m_error;
            QSqlQuery(m_history.database()).exec(QStringLiteral("ROLLBACK"));
            m_error = why;
            return AddResult::Failed;
        }
        QSqlQuery queue(m_history.database());
        queue.prepare(
            QStringLiteral("INSERT OR IGNORE INTO outbox (frame_id, server) VALUES (?, ?)"));
        // The prepared insert is bound and run once per server. A server listed twice hits UNIQUE
        // (frame_id, server) and is ignored, and an empty list queues nothing.
        for (const QString &server : shareWith) {
            queue.addBindValue(frameId);
            queue.addBindValue(server);
            if (!queue.exec())
                return rollBack(queue);
        }
    }
    // A failed COMMIT has left its reason in m_error through exec(); the ROLLBACK then ends the
    // transaction.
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
    // All frames of one observation go in together. Each new frame is plotted, each duplicate's id
    // is looked up, and every frame is linked to the observation. The observation is then marked
    // decoded, even with no frames at all.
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
        // The key is the frames table's UNIQUE columns, bound alike to the insert and, for a
        // duplicate, to the lookup. A null station becomes empty, as in add().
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
            if (!plot(frame, frameId.toLongLong())) {
                const QString why = m_error;
                QSqlQuery(m_history.database()).exec(QStringLiteral("ROLLBACK"));
                m_error = why;
                return std::nullopt;
            }
        } else {
            ++tally.duplicate;
            for (const QVariant &value : key)
                find.addBindValue(value);
            if (!find.exec() || !find.next())
                return rollBack(find);
            frameId = find.value(0);
            // Released so the lookup can run again for the next duplicate.
            find.finish();
        }
        // frame_id is the primary key of frame_observations, so a frame already linked keeps its
        // first observation and INSERT OR IGNORE skips this link.
        link.addBindValue(frameId);
        link.addBindValue(observationId);
        if (!link.exec())
            return rollBack(link);
    }
    QSqlQuery done(m_history.database());
    // INSERT OR REPLACE lets an observation decoded again get a new time and count. frames counts
    // new and known frames alike: 3 stored and 2 duplicates give 5.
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
    // nullopt only when the query fails; otherwise true when the observation has a row.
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

std::optional<OutboxEntry> FrameStore::nextDue(const QString &server, const QDateTime &nowUtc)
{
    QSqlQuery query(m_history.database());
    // The lowest-id queued entry of this server that is due, joined with its frame. No due entry
    // also gives nullopt, with m_error untouched.
    query.prepare(QStringLiteral(
        "SELECT outbox.id, attempts, heard_utc, text, source, station FROM outbox "
        "JOIN frames ON frames.id = outbox.frame_id WHERE server = ? AND state = 'queued' "
        "AND next_attempt_utc <= ? ORDER BY outbox.id LIMIT 1"));
    query.addBindValue(server);
    query.addBindValue(nowUtc.toMSecsSinceEpoch());
    if (!query.exec()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    OutboxEntry entry;
    entry.id = query.value(0).toLongLong();
    entry.server = server;
    entry.attempts = query.value(1).toInt();
    entry.frame.heardUtc = QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC);
    entry.frame.text = query.value(3).toString();
    entry.frame.source = query.value(4).toString();
    entry.frame.station = query.value(5).toString();
    return entry;
}

std::optional<QDateTime> FrameStore::nextAttemptTime(const QString &server)
{
    QSqlQuery query(m_history.database());
    // min() over no rows is NULL, so an empty queue gives nullopt; a failed query does too,
    // without setting m_error.
    query.prepare(QStringLiteral(
        "SELECT min(next_attempt_utc) FROM outbox WHERE server = ? AND state = 'queued'"));
    query.addBindValue(server);
    if (!query.exec() || !query.next() || query.value(0).isNull())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
}

bool FrameStore::setState(qint64 id, const QString &sql, const QVariantList &values)
{
    // The id is bound last, after values, so every statement passed in must end with WHERE id = ?.
    // Exactly one changed row is success; zero rows with no SQL error reports the id as missing.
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
    // Counts an attempt and its time only. State and next_attempt_utc stay, so the entry remains
    // due until markSent(), markRefused() or markRetry() changes it.
    return setState(id,
                    QStringLiteral("UPDATE outbox SET attempts = attempts + 1, "
                                   "last_attempt_utc = ? WHERE id = ?"),
                    {nowUtc.toMSecsSinceEpoch()});
}

bool FrameStore::markSent(qint64 id, const QDateTime &nowUtc)
{
    // The reason of any earlier failure is cleared with it.
    return setState(id,
                    QStringLiteral("UPDATE outbox SET state = 'sent', sent_utc = ?, "
                                   "reason = NULL WHERE id = ?"),
                    {nowUtc.toMSecsSinceEpoch()});
}

bool FrameStore::markRefused(qint64 id, const QString &reason)
{
    // No longer queued, so nextDue() and nextAttemptTime() skip it; its reason stays for
    // lastProblem().
    return setState(id,
                    QStringLiteral("UPDATE outbox SET state = 'refused', reason = ? WHERE id = ?"),
                    {reason});
}

bool FrameStore::markRetry(qint64 id, const QDateTime &retryUtc, const QString &reason)
{
    // The entry stays queued but is not due before retryUtc.
    return setState(id,
                    QStringLiteral("UPDATE outbox SET next_attempt_utc = ?, reason = ? "
                                   "WHERE id = ?"),
                    {retryUtc.toMSecsSinceEpoch(), reason});
}

namespace {

void countState(OutboxCounts &counts, const QString &state, qint64 n)
{
    // Any state but the three the table's CHECK allows is ignored.
    if (state == QLatin1String("queued"))
        counts.queued += n;
    else if (state == QLatin1String("sent"))
        counts.sent += n;
    else if (state == QLatin1String("refused"))
        counts.refused += n;
}

} // namespace

OutboxCounts FrameStore::counts()
{
    OutboxCounts counts;
    QSqlQuery query(m_history.database());
    // On failure the zero counts come back with m_error set.
    if (!query.exec(QStringLiteral("SELECT state, count(*) FROM outbox GROUP BY state"))) {
        m_error = errorOf(query);
        return counts;
    }
    while (query.next())
        countState(counts, query.value(0).toString(), query.value(1).toLongLong());
    return counts;
}

QList<ServerOutboxCounts> FrameStore::countsByServer()
{
    QList<ServerOutboxCounts> servers;
    QSqlQuery query(m_history.database());
    // Rows come grouped by server and state and sorted by server, so each server's rows are
    // consecutive and merge into one entry. firsts holds the lowest outbox id across its states.
    if (!query.exec(QStringLiteral("SELECT server, state, count(*), min(id) AS first FROM outbox "
                                   "GROUP BY server, state ORDER BY server"))) {
        m_error = errorOf(query);
        return servers;
    }
    QList<qint64> firsts;
    while (query.next()) {
        const QString server = query.value(0).toString();
        if (servers.isEmpty() || servers.back().server != server) {
            servers.append({server, {}});
            firsts.append(query.value(3).toLongLong());
        }
        firsts.back() = std::min(firsts.back(), query.value(3).toLongLong());
        countState(servers.back().counts, query.value(1).toString(), query.value(2).toLongLong());
    }
    // In the order each server was first queued to: the first server of the settings first.
    QList<int> order(servers.size());
    std::iota(order.begin(), order.end(), 0);
    // Ids are unique, so no two servers share a first id and the sort has no ties. A server first
    // queued at id 1 comes before one first queued at id 5, whatever their names.
    std::sort(order.begin(), order.end(),
              [&firsts](int a, int b) { return firsts[a] < firsts[b]; });
    QList<ServerOutboxCounts> ordered;
    for (const int i : order)
        ordered.append(servers[i]);
    return ordered;
}

std::optional<FrameCounts> FrameStore::tally(const QString &serverOfOlderOutbox)
{
    QSqlQuery query(m_history.database());
    if (!query.exec(QStringLiteral("SELECT count(*) FROM frames")) || !query.next()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    FrameCounts counts;
    counts.kept = query.value(0).toLongLong();
    counts.outbox = this->counts();
    // A history only read is not made over: its older outbox is the one server's.
    if (outboxIsOlder().value_or(false)) {
        // An empty older outbox lists no server. If the check itself fails, value_or(false) takes
        // the per-server path.
        if (counts.outbox.queued + counts.outbox.sent + counts.outbox.refused > 0)
            counts.servers.append({serverOfOlderOutbox, counts.outbox});
    } else {
        counts.servers = countsByServer();
    }
    return counts;
}

std::optional<StoredFrame> FrameStore::lastFrame()
{
    QSqlQuery query(m_history.database());
    // The latest heard_utc comes first, with the higher id breaking ties; an empty table gives
    // nullopt like a failure.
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
    // An older outbox has no server column, so an empty text stands in its place in the result.
    const bool older = outboxIsOlder().value_or(false);
    // Only entries not sent that have a reason. SQLite sorts a NULL last_attempt_utc lowest, so
    // entries never attempted come after any attempted one.
    if (!query.exec(QStringLiteral("SELECT last_attempt_utc, %1, state, reason FROM outbox "
                                   "WHERE state != 'sent' AND reason IS NOT NULL "
                                   "ORDER BY last_attempt_utc DESC, id DESC LIMIT 1")
                        .arg(older ? QStringLiteral("''") : QStringLiteral("server")))
        || !query.next()) {
        m_error = errorOf(query);
        return std::nullopt;
    }
    return OutboxProblem{QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC),
                         query.value(1).toString(), query.value(2).toString(),
                         query.value(3).toString()};
}

QList<StoredFrame> FrameStore::frames()
{
    QList<StoredFrame> out;
    QSqlQuery query(m_history.database());
    query.setForwardOnly(true);
    // All frames, oldest first; if the query fails, an empty list comes back with m_error set.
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

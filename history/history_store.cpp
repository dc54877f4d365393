#include "history_store.h"

#include "day_summary.h"
#include "history_changes.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QUrl>

namespace Kovtel {

namespace {

QAtomicInteger<int> connectionCounter;

constexpr char SqliteHeader[] = "SQLite format 3";
// SQLite's result codes for a damaged file and for a file that is no database.
constexpr int SqliteBusy = 5;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteNotADatabase = 26;

/// What makes two imports of one report the same: every text the report holds.
QString digestOf(const PanelState &panel)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](std::u16string_view text) {
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(text.data()),
                                    qsizetype(text.size() * sizeof(char16_t))));
        hash.addData(QByteArrayView("\x1f", 1));
    };
    add(panel.date);
    add(panel.time);
    for (const ChannelState &channel : panel.channels) {
        add(channel.raw);
        add(channel.display);
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::u16string toU16(const QVariant &value)
{
    return value.toString().toStdU16String();
}

} // namespace

QString HistoryFilter::where(Keys keys) const
{
    // A "+" before a column keeps SQLite from reading the term through an index.
    const QString time = keys == Keys::None ? QStringLiteral("+") : QString();
    const QString other = keys == Keys::All ? QString() : QStringLiteral("+");
    QStringList terms;
    if (fromUtc.isValid())
        terms << time + QStringLiteral("taken_utc >= ?");
    if (toUtc.isValid())
        terms << time + QStringLiteral("taken_utc < ?");
    if (source)
        terms << other + QStringLiteral("source = ?");
    if (station)
        terms << other + QStringLiteral("station = ?");
    return terms.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

void HistoryFilter::bindTo(QSqlQuery &query) const
{
    if (fromUtc.isValid())
        query.addBindValue(fromUtc.toMSecsSinceEpoch());
    if (toUtc.isValid())
        query.addBindValue(toUtc.toMSecsSinceEpoch());
    if (source)
        query.addBindValue(SourceName(*source));
    // This station's snapshots are stored with an empty callsign, never a NULL one.
    if (station)
        query.addBindValue(station->isNull() ? QStringLiteral("") : *station);
}

QString HistoryStore::defaultPath()
{
    const QString set = QSettings().value(settingKey()).toString();
    if (!set.isEmpty())
        return set;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("history.sqlite"));
}

HistoryStore::HistoryStore(QString path)
    : m_path(std::move(path))
    // Qt SQL's connection names are one set for the whole process, and the History window's
    // plugin carries a copy of this library, counter included: the counter's address tells
    // the copies apart.
    , m_connection(QStringLiteral("kovtel-history-%1-%2")
                       .arg(quintptr(&connectionCounter), 0, 16)
                       .arg(connectionCounter.fetchAndAddRelaxed(1)))
{}

HistoryStore::~HistoryStore()
{
    close();
}

QSqlDatabase HistoryStore::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool HistoryStore::isOpen() const
{
    return m_ready && QSqlDatabase::contains(m_connection) && database().isOpen();
}

bool HistoryStore::fail(const QString &error)
{
    m_error = error;
    return false;
}

bool HistoryStore::exec(const QString &sql)
{
    QSqlQuery query(database());
    if (query.exec(sql))
        return true;
    return fail(query.lastError().databaseText().isEmpty() ? query.lastError().text()
                                                           : query.lastError().databaseText());
}

bool HistoryStore::openForReading()
{
    if (!openConnection(true))
        return false;
    QSqlQuery probe(database());
    if (probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
        return true;
    const QSqlError error = probe.lastError();
    probe = QSqlQuery();
    // On a read-only medium SQLite cannot make the shared-memory file a WAL database is read
    // through. Nothing can change such a file, so it is read as immutable.
    if (openConnection(true, true)) {
        QSqlQuery again(database());
        if (again.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            return true;
    }
    return fail(SqlErrorText(error));
}

bool HistoryStore::openConnection(bool readOnly, bool immutable)
{
    closeConnection();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(
        immutable
            ? QUrl::fromLocalFile(QFileInfo(m_path).absoluteFilePath()).toString(QUrl::FullyEncoded)
                  + QStringLiteral("?immutable=1")
            : m_path);
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs);
    if (readOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    if (immutable)
        options += QStringLiteral(";QSQLITE_OPEN_URI");
    db.setConnectOptions(options);
    if (!db.open())
        return fail(db.lastError().text());
    m_readOnly = readOnly;
    return true;
}

void HistoryStore::closeConnection()
{
    m_insert.reset();
    if (QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

void HistoryStore::close()
{
    m_ready = false;
    closeConnection();
}

bool HistoryStore::open(Mode mode)
{
    m_ready = openAs(mode);
    m_layout = 0;
    if (m_ready) {
        QSqlQuery query(database());
        if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
            m_layout = query.value(0).toInt();
    } else {
        closeConnection();
    }
    return m_ready;
}

bool HistoryStore::openAs(Mode mode)
{
    m_notice.clear();
    m_error.clear();
    if (mode == Mode::Read)
        return openForReading();

    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot create the folder %1")
                        .arg(QDir::toNativeSeparators(info.absolutePath())));
    if (info.exists() && info.size() > 0) {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(file.errorString());
        const QByteArray header = file.read(sizeof SqliteHeader);
        if (header != QByteArray(SqliteHeader, sizeof SqliteHeader)
            && !moveAside(QStringLiteral("is not a database")))
            return false;
    }
    if (!openConnection(false))
        return false;
    return checkAndMigrate();
}

bool HistoryStore::checkAndMigrate()
{
    QSqlQuery query(database());
    // A damaged file fails here, as a read of its pages or as a check that is not "ok".
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()
        || query.value(0).toString() != QLatin1String("ok")) {
        const QSqlError error = query.lastError();
        const QString why = error.isValid() ? error.databaseText() : query.value(0).toString();
        query = QSqlQuery();
        // Only a file SQLite finds damaged is moved aside; a full disk, a file it may not
        // open or another instance's lock leave a sound history where it is.
        const int code = error.nativeErrorCode().toInt() & 0xFF;
        if (error.isValid() && code != SqliteCorrupt && code != SqliteNotADatabase)
            return fail(why);
        if (!moveAside(QStringLiteral("is damaged (%1)").arg(why)) || !openConnection(false))
            return false;
        return checkAndMigrate();
    }
    int applicationId = 0;
    int version = 0;
    if (query.exec(QStringLiteral("PRAGMA application_id")) && query.next())
        applicationId = query.value(0).toInt();
    if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
        version = query.value(0).toInt();
    bool hasTables = false;
    if (query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && query.next())
        hasTables = query.value(0).toInt() > 0;
    query = QSqlQuery();

    // An empty file is ours to lay out; anything else must carry our mark.
    if (applicationId != ApplicationId && (applicationId != 0 || hasTables)) {
        if (!moveAside(QStringLiteral("belongs to another program")) || !openConnection(false))
            return false;
        return checkAndMigrate();
    }
    if (version > SchemaVersion) {
        // Never downgraded: a newer program's history is read, not written.
        if (!openConnection(true))
            return false;
        m_notice = QStringLiteral("The history %1 was written by a newer version of this program "
                                  "(layout %2; this one knows up to %3): it is read-only here, "
                                  "and Saves are not added to it.")
                       .arg(QDir::toNativeSeparators(m_path))
                       .arg(version)
                       .arg(SchemaVersion);
        return true;
    }
    if (!useWriteAheadLog() || !exec(QStringLiteral("PRAGMA synchronous=FULL"))
        || !exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(BusyTimeoutMs)))
        return false;
    return migrate();
}

bool HistoryStore::useWriteAheadLog()
{
    // Turning WAL on takes the file alone for a moment, and SQLite does not wait for
    // another instance doing the same: try again until the busy timeout has passed.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QSqlQuery query(database());
        if (query.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return true;
        const QSqlError error = query.lastError();
        if ((error.nativeErrorCode().toInt() & 0xFF) != SqliteBusy
            || waited.hasExpired(BusyTimeoutMs))
            return fail(SqlErrorText(error));
        QThread::msleep(10);
    }
}

bool HistoryStore::migrate()
{
    // Another instance may be migrating the same file: the version is read again under the
    // write lock, so each step runs once.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    const auto rollBack = [this] {
        QSqlQuery(database()).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    QSqlQuery query(database());
    int version = 0;
    if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
        version = query.value(0).toInt();
    if (version == 0) {
        if (!exec(HistoryColumns::createTable())
            || !exec(QStringLiteral("PRAGMA application_id=%1").arg(ApplicationId)))
            return rollBack();
        version = 1;
    }
    if (version == 1) {
        // Imports are recognised by a digest of the report's texts; every row gets its own.
        if (!exec(QStringLiteral("ALTER TABLE snapshot ADD COLUMN digest TEXT")))
            return rollBack();
        QStringList columns{QStringLiteral("id"), QStringLiteral("date_text"),
                            QStringLiteral("time_text")};
        for (int i = 0; i < ChannelCount; ++i)
            columns << HistoryColumns::reading(i) << HistoryColumns::value(i);
        QSqlQuery rows(database());
        rows.setForwardOnly(true);
        if (!rows.exec(QStringLiteral("SELECT %1 FROM snapshot").arg(columns.join(u','))))
            return rollBack();
        QSqlQuery update(database());
        update.prepare(QStringLiteral("UPDATE snapshot SET digest = ? WHERE id = ?"));
        while (rows.next()) {
            PanelState panel;
            panel.date = toU16(rows.value(1));
            panel.time = toU16(rows.value(2));
            for (int i = 0; i < ChannelCount; ++i) {
                panel.channels[std::size_t(i)].raw = toU16(rows.value(3 + 2 * i));
                panel.channels[std::size_t(i)].display = toU16(rows.value(4 + 2 * i));
            }
            update.addBindValue(digestOf(panel));
            update.addBindValue(rows.value(0));
            if (!update.exec())
                return rollBack();
        }
        // The same report imported twice would break the unique index: keep the first.
        if (!exec(QStringLiteral(
                "DELETE FROM snapshot WHERE source = 'imported' AND id NOT IN "
                "(SELECT min(id) FROM snapshot WHERE source = 'imported' GROUP BY digest)"))
            || !exec(QStringLiteral("CREATE UNIQUE INDEX snapshot_import ON snapshot(digest) "
                                    "WHERE source = 'imported'"))
            || !exec(QStringLiteral("CREATE INDEX snapshot_taken ON snapshot(taken_utc)")))
            return rollBack();
        version = 2;
    }
    if (version == StationsLayout - 1) {
        // The network's frames are kept as snapshots too: two more sources, the station
        // that heard each one (empty for this station), and the frame it was read from.
        if (!widenSourceCheck()
            || !exec(QStringLiteral("ALTER TABLE snapshot ADD COLUMN station TEXT NOT NULL "
                                    "DEFAULT ''"))
            || !exec(QStringLiteral("ALTER TABLE snapshot ADD COLUMN frame_id INTEGER"))
            || !exec(QStringLiteral("CREATE UNIQUE INDEX snapshot_frame ON snapshot(frame_id) "
                                    "WHERE frame_id IS NOT NULL"))
            || !exec(QStringLiteral("CREATE INDEX %1 ON snapshot(station)")
                         .arg(QString::fromUtf16(HistoryColumns::StationIndex))))
            return rollBack();
        version = StationsLayout;
    }
    if (!addViewIndexes() || !addDaySummary())
        return rollBack();
    if (!exec(QStringLiteral("PRAGMA user_version=%1").arg(version)))
        return rollBack();
    return exec(QStringLiteral("COMMIT")) || rollBack();
}

bool HistoryStore::addViewIndexes()
{
    // The History window sorts a million snapshots by any channel and filters them by
    // source and station: each order and filter is read from an index, so that a page at any depth
    // is found without sorting the table. An older history gets them the first time it is opened
    // for writing, inside the migration's transaction; a history only read without them is still
    // shown, sorted the slow way.
    for (const QString &statement : HistoryColumns::viewIndexes()) {
        if (!exec(statement))
            return false;
    }
    return true;
}

bool HistoryStore::addDaySummary()
{
    // Independent of the layout's version: a history without it gets it, once, in the
    // migration's transaction; an older program writing later keeps it right by its triggers.
    if (DaySummary::exists(database()))
        return true;
    QString why;
    return DaySummary::create(database(), &why) || fail(why);
}

bool HistoryStore::widenSourceCheck()
{
    // SQLite cannot alter a check. A wider check holds every row the narrower one let in,
    // so the table's text is changed in place, as SQLite's documentation describes for
    // loosening a constraint, instead of copying every row into a new table.
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT sql FROM sqlite_schema WHERE type = 'table' AND "
                                   "name = 'snapshot'"))
        || !query.next())
        return fail(SqlErrorText(query.lastError()));
    QString table = query.value(0).toString();
    if (!table.contains(HistoryColumns::firstSourceCheck()))
        return fail(QStringLiteral("the snapshot table's sources are not the ones this program "
                                   "wrote"));
    table.replace(HistoryColumns::firstSourceCheck(), HistoryColumns::sourceCheck());
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA schema_version")) || !query.next())
        return fail(SqlErrorText(query.lastError()));
    const qint64 schemaVersion = query.value(0).toLongLong();
    query.finish();
    // The statement is prepared once the schema may be written, or SQLite refuses it.
    const bool writable = exec(QStringLiteral("PRAGMA writable_schema=ON"));
    QSqlQuery update(database());
    const bool changed
        = writable
          && update.prepare(QStringLiteral("UPDATE sqlite_schema SET sql = ? WHERE type = "
                                           "'table' AND name = 'snapshot'"))
          && (update.addBindValue(table), update.exec()) && update.numRowsAffected() == 1;
    const QString why = SqlErrorText(update.lastError());
    // The new text is read again only when the schema's version changes.
    const bool bumped
        = changed && exec(QStringLiteral("PRAGMA schema_version=%1").arg(schemaVersion + 1));
    exec(QStringLiteral("PRAGMA writable_schema=OFF"));
    if (!changed)
        return fail(why.isEmpty() ? QStringLiteral("the snapshot table could not be changed")
                                  : why);
    return bumped;
}

bool HistoryStore::moveAside(const QString &why)
{
    closeConnection();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = QStringLiteral("%1.%2.bad").arg(m_path, stamp);
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = QStringLiteral("%1.%2-%3.bad").arg(m_path, stamp).arg(n);
    if (!QFile::rename(m_path, aside))
        return fail(QStringLiteral("the history %1 %2 and could not be moved aside")
                        .arg(QDir::toNativeSeparators(m_path), why));
    // Its journal belongs to it, not to the new file.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(m_path + suffix))
            QFile::rename(m_path + suffix, aside + suffix);
    }
    m_notice = QStringLiteral("The history %1 %2: it was kept as %3 and a new history was started.")
                   .arg(QDir::toNativeSeparators(m_path), why, QDir::toNativeSeparators(aside));
    return true;
}

HistoryStore::StoreResult HistoryStore::store(const Snapshot &snapshot, qint64 *id)
{
    if (!isOpen()) {
        fail(m_error.isEmpty() ? QStringLiteral("the history is not open") : m_error);
        return StoreResult::Failed;
    }
    if (m_readOnly) {
        fail(QStringLiteral("the history is read-only"));
        return StoreResult::Failed;
    }
    if (!m_insert) {
        QStringList columns = HistoryColumns::head();
        columns << QString::fromUtf16(HistoryColumns::Digest)
                << QString::fromUtf16(HistoryColumns::Station)
                << QString::fromUtf16(HistoryColumns::FrameId);
        for (int i = 0; i < ChannelCount; ++i)
            columns << HistoryColumns::reading(i) << HistoryColumns::value(i)
                    << HistoryColumns::verdict(i);
        QStringList marks;
        marks.fill(QStringLiteral("?"), columns.size());
        m_insert = std::make_unique<QSqlQuery>(database());
        if (!m_insert->prepare(QStringLiteral("INSERT OR IGNORE INTO snapshot (%1) VALUES (%2)")
                                   .arg(columns.join(u','), marks.join(u',')))) {
            fail(m_insert->lastError().databaseText());
            m_insert.reset();
            return StoreResult::Failed;
        }
    }
    const PanelState &panel = snapshot.panel;
    QSqlQuery &insert = *m_insert;
    insert.addBindValue(snapshot.takenUtc.toMSecsSinceEpoch());
    insert.addBindValue(ToQString(panel.date));
    insert.addBindValue(ToQString(panel.time));
    insert.addBindValue(SourceName(snapshot.source));
    // Only imports are recognised again; two Saves of the same readings are two passes.
    insert.addBindValue(snapshot.source == SnapshotSource::Imported ? QVariant(digestOf(panel))
                                                                    : QVariant());
    insert.addBindValue(snapshot.station.isNull() ? QStringLiteral("") : snapshot.station);
    insert.addBindValue(snapshot.frameId != 0 ? QVariant(snapshot.frameId) : QVariant());
    for (const ChannelState &channel : panel.channels) {
        insert.addBindValue(ToQString(channel.raw));
        insert.addBindValue(ToQString(channel.display));
        insert.addBindValue(HistoryColumns::verdictCode(channel.range));
    }
    // One statement outside any transaction is one transaction of its own.
    if (!insert.exec()) {
        fail(insert.lastError().databaseText().isEmpty() ? insert.lastError().text()
                                                         : insert.lastError().databaseText());
        insert.finish();
        return StoreResult::Failed;
    }
    const bool stored = insert.numRowsAffected() > 0;
    if (stored && id)
        *id = insert.lastInsertId().toLongLong();
    insert.finish();
    // A batch is announced once, when it is committed.
    if (stored && !m_inBatch)
        HistoryChanges::instance()->announce(m_path);
    return stored ? StoreResult::Stored : StoreResult::Duplicate;
}

HistoryStore::StoreResult HistoryStore::storeWithin(const Snapshot &snapshot)
{
    const bool wasInBatch = m_inBatch;
    m_inBatch = true;
    const StoreResult result = store(snapshot);
    m_inBatch = wasInBatch;
    return result;
}

bool HistoryStore::storeAll(const QList<Snapshot> &snapshots)
{
    if (!isOpen() || m_readOnly)
        return fail(m_readOnly ? QStringLiteral("the history is read-only") : m_error);
    // A batch puts a row in every index of the window, each at the place of its value:
    // the pages it writes stay in memory for the batch instead of being read again for
    // nearly every row, and are let go after it.
    QSqlQuery cache(database());
    int cachePages = 0;
    if (cache.exec(QStringLiteral("PRAGMA cache_size")) && cache.next())
        cachePages = cache.value(0).toInt();
    const auto restoreCache = [&] {
        if (cachePages != 0)
            cache.exec(QStringLiteral("PRAGMA cache_size=%1").arg(cachePages));
    };
    if (snapshots.size() > 1)
        cache.exec(QStringLiteral("PRAGMA cache_size=-%1").arg(BatchCacheKiB));
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        restoreCache();
        return false;
    }
    m_inBatch = true;
    bool any = false;
    for (const Snapshot &snapshot : snapshots) {
        const StoreResult result = store(snapshot);
        if (result == StoreResult::Failed) {
            m_inBatch = false;
            const QString why = m_error;
            exec(QStringLiteral("ROLLBACK"));
            restoreCache();
            return fail(why);
        }
        any = any || result == StoreResult::Stored;
    }
    m_inBatch = false;
    const bool committed = exec(QStringLiteral("COMMIT"));
    restoreCache();
    if (!committed)
        return false;
    if (any)
        HistoryChanges::instance()->announce(m_path);
    return true;
}

qint64 HistoryStore::count() const
{
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT count(*) FROM snapshot")) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

std::optional<qint64> HistoryStore::dataVersion() const
{
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

QList<Snapshot> HistoryStore::snapshots() const
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    QList<Snapshot> out;
    QStringList columns = HistoryColumns::whole();
    const bool withStations = m_layout >= StationsLayout;
    if (withStations)
        columns << QString::fromUtf16(HistoryColumns::Station)
                << QString::fromUtf16(HistoryColumns::FrameId);
    if (!query.exec(HistoryColumns::select(columns)))
        return out;
    while (query.next()) {
        Snapshot snapshot;
        snapshot.takenUtc = QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
        snapshot.panel.date = toU16(query.value(1));
        snapshot.panel.time = toU16(query.value(2));
        snapshot.source = SourceNamed(query.value(3).toString()).value_or(SnapshotSource::Typed);
        for (int i = 0; i < ChannelCount; ++i) {
            ChannelState &channel = snapshot.panel.channels[std::size_t(i)];
            channel.raw = toU16(query.value(4 + 3 * i));
            channel.display = toU16(query.value(5 + 3 * i));
            channel.range = HistoryColumns::rangeOfCode(query.value(6 + 3 * i).toInt());
        }
        if (withStations) {
            snapshot.station = query.value(4 + 3 * ChannelCount).toString();
            snapshot.frameId = query.value(5 + 3 * ChannelCount).toLongLong();
        }
        out.append(snapshot);
    }
    return out;
}

std::optional<QStringList> HistoryStore::stations() const
{
    // Asked of the file as it is now: another connection may have brought it up to date
    // since this one opened it.
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT DISTINCT station FROM snapshot WHERE station <> '' "
                                   "ORDER BY station")))
        return std::nullopt;
    QStringList out;
    while (query.next())
        out << query.value(0).toString();
    return out;
}

std::optional<PanelState> HistoryStore::readings(qint64 id)
{
    QStringList columns{QString::fromUtf16(HistoryColumns::DateText),
                        QString::fromUtf16(HistoryColumns::TimeText)};
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::reading(i);
    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(HistoryColumns::select(columns, QStringLiteral(" WHERE id = ?"), QString()));
    query.addBindValue(id);
    if (!query.exec() || !query.next()) {
        const QSqlError error = query.lastError();
        m_error = !error.isValid()                 ? QStringLiteral("it is no longer there")
                  : error.databaseText().isEmpty() ? error.text()
                                                   : error.databaseText();
        return std::nullopt;
    }
    PanelState panel;
    panel.date = toU16(query.value(0));
    panel.time = toU16(query.value(1));
    for (int i = 0; i < ChannelCount; ++i)
        panel.channels[std::size_t(i)].raw = toU16(query.value(2 + i));
    return panel;
}

QString SqlErrorText(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

} // namespace Kovtel

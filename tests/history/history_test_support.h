#pragma once

// Databases opened behind the store's back, the way another program or a damaged disk
// leaves them, and snapshots to store.

#include "history_store.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>

namespace Kovtel::Testing {

/// Runs statements on a database file through a connection of its own.
inline QStringList runSql(const QString &path, const QStringList &statements)
{
    static int counter = 0;
    const QString name = QStringLiteral("test-raw-%1").arg(counter++);
    QStringList results;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            return {QStringLiteral("open failed: ") + db.lastError().text()};
        QSqlQuery query(db);
        for (const QString &sql : statements) {
            if (!query.exec(sql)) {
                results << QStringLiteral("error: ") + query.lastError().text();
                continue;
            }
            while (query.next())
                results << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return results;
}

/// A pass as the window would store it; `n` varies the readings.
inline Snapshot typedSnapshot(int n, SnapshotSource source = SnapshotSource::Typed)
{
    Snapshot snapshot;
    snapshot.takenUtc = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC).addDays(n);
    snapshot.source = source;
    snapshot.panel.date = QStringLiteral("%1.01.2026").arg(n + 1).toStdU16String();
    snapshot.panel.time = u"12:00:00";
    for (int i = 0; i < ChannelCount; ++i) {
        snapshot.panel.channels[std::size_t(i)].raw = QString::number(100 + n + i).toStdU16String();
    }
    DecodeAll(snapshot.panel);
    return snapshot;
}

/// The first layout of the table, as the first program with a history wrote it.
inline QStringList firstLayoutWithRows()
{
    QString table = QStringLiteral("CREATE TABLE snapshot (id INTEGER PRIMARY KEY, taken_utc "
                                   "INTEGER NOT NULL, date_text TEXT NOT NULL, time_text TEXT NOT "
                                   "NULL, source TEXT NOT NULL CHECK (source IN ('typed', "
                                   "'heard', 'imported'))");
    QString columns = QStringLiteral("taken_utc, date_text, time_text, source");
    QString values = QStringLiteral("1767268800000, '1.01.2026', '12:00:00', '%1'");
    for (int i = 0; i < ChannelCount; ++i) {
        table += QStringLiteral(", reading%1 TEXT NOT NULL, value%1 TEXT NOT NULL, verdict%1 "
                                "INTEGER NOT NULL")
                     .arg(i);
        columns += QStringLiteral(", reading%1, value%1, verdict%1").arg(i);
        values += QStringLiteral(", '%1', '%2', 1").arg(100 + i).arg(10 + i);
    }
    table += QLatin1Char(')');
    const QString insert
        = QStringLiteral("INSERT INTO snapshot (%1) VALUES (%2)").arg(columns, values);
    return {table,
            QStringLiteral("PRAGMA application_id=%1").arg(HistoryStore::ApplicationId),
            QStringLiteral("PRAGMA user_version=1"),
            insert.arg(QStringLiteral("typed")),
            insert.arg(QStringLiteral("imported")),
            insert.arg(QStringLiteral("imported"))};
}

} // namespace Kovtel::Testing

#include "day_summary.h"

#include "snapshot_columns.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace Kovtel::DaySummary {

namespace {

QList<int> numericChannels()
{
    QList<int> out;
    for (const TelemetryChannel &channel : ChannelTable) {
        if (channel.isNumeric())
            out << channel.index;
    }
    return out;
}

/// The reading cannot be summarised: out of range, or anything but up to 15 digits.
QString unusual(int channel, const QString &row)
{
    const QString reading = row + HistoryColumns::reading(channel);
    return QStringLiteral("(%1 = 2 OR %2 GLOB '*[^0-9]*' OR length(%2) > 15)")
        .arg(row + HistoryColumns::verdict(channel), reading);
}

/// The day of `ms` (an SQL expression), rounded down also before 1970.
QString dayOf(const QString &ms)
{
    return QStringLiteral("((%1 - ((%1 % %2) + %2) % %2) / %2)").arg(ms).arg(DayMs);
}

/// The summary's columns after source and day.
QStringList channelColumns()
{
    QStringList columns;
    for (const int channel : numericChannels())
        columns << count(channel) << lowest(channel) << highest(channel);
    return columns;
}

/// Each numeric channel's plain value as an integer, or NULL: v0, v1, ... of one row.
QString values(const QString &row)
{
    QStringList out;
    for (const int channel : numericChannels())
        out << QStringLiteral("CASE WHEN %1 THEN CAST(%2 AS INTEGER) END AS v%3")
                   .arg(plain(channel, row), row + HistoryColumns::reading(channel))
                   .arg(channel);
    return out.join(QStringLiteral(", "));
}

QString insertInto()
{
    return QStringLiteral("INSERT INTO %1 (source, day, %2) ")
        .arg(QString::fromUtf16(Table), channelColumns().join(QStringLiteral(", ")));
}

bool run(const QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    if (error)
        *error = query.lastError().databaseText().isEmpty() ? query.lastError().text()
                                                            : query.lastError().databaseText();
    return false;
}

/// Writes the day of the row `row` ("NEW." or "OLD.") again from the snapshots of that day.
QString redoDay(const QString &row)
{
    const QString day = dayOf(row + QStringLiteral("taken_utc"));
    return QStringLiteral("DELETE FROM %1 WHERE source = %2source AND day = %3; ")
               .arg(QString::fromUtf16(Table), row, day)
           + summarise(QStringLiteral(" WHERE source = %1source AND taken_utc >= %2 * %3 "
                                      "AND taken_utc < (%2 + 1) * %3")
                           .arg(row, day)
                           .arg(DayMs))
           + QStringLiteral("; ");
}

} // namespace

QString count(int channel)
{
    return QStringLiteral("n%1").arg(channel);
}

QString lowest(int channel)
{
    return QStringLiteral("lo%1").arg(channel);
}

QString highest(int channel)
{
    return QStringLiteral("hi%1").arg(channel);
}

QString plain(int channel, const QString &row)
{
    return QStringLiteral("%1 <> '' AND NOT %2")
        .arg(row + HistoryColumns::reading(channel), unusual(channel, row));
}

QString exception(int channel, const QString &row)
{
    return QStringLiteral("%1 <> '' AND %2")
        .arg(row + HistoryColumns::reading(channel), unusual(channel, row));
}

bool exists(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = ?"));
    query.addBindValue(QString::fromUtf16(Table));
    return query.exec() && query.next() && query.value(0).toInt() == 1;
}

QString summarise(const QString &where)
{
    QStringList aggregates;
    for (const int channel : numericChannels())
        aggregates << QStringLiteral("count(v%1), min(v%1), max(v%1)").arg(channel);
    return insertInto()
           + QStringLiteral("SELECT source, day, %1 FROM (SELECT source, %2 AS day, %3 FROM "
                            "snapshot%4) GROUP BY source, day")
                 .arg(aggregates.join(QStringLiteral(", ")), dayOf(QStringLiteral("taken_utc")),
                      values({}), where);
}

bool create(const QSqlDatabase &db, QString *error)
{
    QStringList columns{QStringLiteral("source TEXT NOT NULL"),
                        QStringLiteral("day INTEGER NOT NULL")};
    for (const int channel : numericChannels())
        columns << count(channel) + QStringLiteral(" INTEGER NOT NULL")
                << lowest(channel) + QStringLiteral(" INTEGER")
                << highest(channel) + QStringLiteral(" INTEGER");
    const QString table = QString::fromUtf16(Table);
    if (!run(db,
             QStringLiteral("CREATE TABLE %1 (%2, PRIMARY KEY (source, day)) WITHOUT ROWID")
                 .arg(table, columns.join(QStringLiteral(", "))),
             error)
        || !run(db, summarise({}), error))
        return false;

    // A new row adds to its day; the lowest and highest of no value yet are NULL.
    QStringList firsts;
    QStringList merges;
    for (const int channel : numericChannels()) {
        firsts << QStringLiteral("v%1 IS NOT NULL, v%1, v%1").arg(channel);
        merges << QStringLiteral("%1 = %1 + excluded.%1").arg(count(channel))
               << QStringLiteral("%1 = min(coalesce(%1, excluded.%1), coalesce(excluded.%1, %1))")
                      .arg(lowest(channel))
               << QStringLiteral("%1 = max(coalesce(%1, excluded.%1), coalesce(excluded.%1, %1))")
                      .arg(highest(channel));
    }
    const QString insertTrigger
        = QStringLiteral("CREATE TRIGGER snapshot_day_insert AFTER INSERT ON snapshot BEGIN ")
          + insertInto()
          + QStringLiteral("SELECT NEW.source, %1, %2 FROM (SELECT %3) WHERE true "
                           "ON CONFLICT (source, day) DO UPDATE SET %4; END")
                .arg(dayOf(QStringLiteral("NEW.taken_utc")), firsts.join(QStringLiteral(", ")),
                     values(QStringLiteral("NEW.")), merges.join(QStringLiteral(", ")));
    // A lowest or highest that goes cannot be taken back: its day is summarised again.
    const QString deleteTrigger
        = QStringLiteral("CREATE TRIGGER snapshot_day_delete AFTER DELETE ON snapshot BEGIN ")
          + redoDay(QStringLiteral("OLD.")) + QStringLiteral("END");
    const QString updateTrigger
        = QStringLiteral("CREATE TRIGGER snapshot_day_update AFTER UPDATE ON snapshot BEGIN ")
          + redoDay(QStringLiteral("OLD.")) + redoDay(QStringLiteral("NEW."))
          + QStringLiteral("END");
    if (!run(db, insertTrigger, error) || !run(db, deleteTrigger, error)
        || !run(db, updateTrigger, error))
        return false;
    for (const int channel : numericChannels()) {
        if (!run(db,
                 QStringLiteral("CREATE INDEX snapshot_exception%1 ON snapshot(taken_utc, source, "
                                "%2, %3) WHERE %4")
                     .arg(QString::number(channel), HistoryColumns::reading(channel),
                          HistoryColumns::verdict(channel), exception(channel)),
                 error))
            return false;
    }
    return true;
}

} // namespace Kovtel::DaySummary

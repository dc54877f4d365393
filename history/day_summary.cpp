/*
 * Builds, as SQL text, a per-day summary of the snapshot table and has SQLite keep it current. The
 * same fragments are assembled both into summarise(), which aggregates whole days, and into the
 * insert trigger, which adds one row to its day. Those fragments are values() for one row's plain
 * values and verdicts, isBelow(), isAbove() and mismatches() on them, and the column names. Their
 * column order must match channelColumns() and the table create() makes. create() fills the table
 * once from the stored snapshots, then installs triggers and partial indexes through run(),
 * stopping at the first failure.
 */
#include "day_summary.h"

#include "snapshot_columns.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace Kovtel::DaySummary {

namespace {

// The channels that get summary columns, in ChannelTable order; every list below iterates this, so
// their columns line up.
QList<int> numericChannels()
{
    QList<int> out;
    for (const TelemetryChannel &channel : ChannelTable) {
        if (channel.isNumeric())
            out << channel.index;
    }
    return out;
}

/// The reading is not plain: anything but up to 15 digits.
QString unusual(int channel, const QString &row)
{
    // GLOB '*[^0-9]*' is true for any non-digit character. An empty reading passes this test,
    // which is why plain() and exception() also require <> ''. A NULL reading makes the whole test
    // NULL.
    const QString reading = row + HistoryColumns::reading(channel);
    return QStringLiteral("(%1 GLOB '*[^0-9]*' OR length(%1) > 15)").arg(reading);
}

/// The day of `ms` (an SQL expression), rounded down also before 1970.
QString dayOf(const QString &ms)
{
    // SQLite's % keeps the dividend's sign, so the remainder is made non-negative before it is
    // taken off. For ms = -1, (-1 % D + D) % D is D - 1, ms minus that is -D, and the division
    // gives day -1, as DayOf() does.
    return QStringLiteral("((%1 - ((%1 % %2) + %2) % %2) / %2)").arg(ms).arg(DayMs);
}

/// The channel's acceptable range of readings as SQL numbers.
QString lowerOf(int channel)
{
    // Seventeen significant digits let the double come back unchanged when SQLite parses the
    // number.
    return QString::number(ChannelTable[std::size_t(channel)].lower, 'g', 17);
}

QString upperOf(int channel)
{
    return QString::number(ChannelTable[std::size_t(channel)].upper, 'g', 17);
}

/// The summary's columns after source and day.
QStringList channelColumns()
{
    // Rows, then five columns per channel, then mismatched: the order summarise() and the insert
    // trigger produce their values in.
    QStringList columns{QString::fromUtf16(Rows)};
    for (const int channel : numericChannels())
        columns << count(channel) << lowest(channel) << highest(channel) << below(channel)
                << above(channel);
    return columns << QString::fromUtf16(Mismatched);
}

/// Of one row: each numeric channel's plain value as an integer or NULL (v0, v1, ...) and
/// its verdict (w0, w1, ...).
QString values(const QString &row)
{
    QStringList out;
    // A reading that is not plain gets a NULL value, which count(), min() and max() skip and which
    // makes its range tests NULL. Its verdict is passed through either way.
    for (const int channel : numericChannels())
        out << QStringLiteral("CASE WHEN %1 THEN %2 END AS v%3, %4 AS w%3")
                   .arg(plain(channel, row), value(channel, row))
                   .arg(channel)
                   .arg(row + HistoryColumns::verdict(channel));
    return out.join(QStringLiteral(", "));
}

/// Of the values v<channel> and verdicts w<channel>: below the range, above it, and a
/// verdict that does not follow from the value.
QString isBelow(int channel)
{
    // A NULL value makes the comparison NULL, which total() counts as nothing and coalesce() turns
    // into 0.
    return QStringLiteral("(v%1 < %2)").arg(channel).arg(lowerOf(channel));
}

QString isAbove(int channel)
{
    return QStringLiteral("(v%1 > %2)").arg(channel).arg(upperOf(channel));
}

QString mismatches()
{
    QStringList out;
    // Verdict 2 is the out-of-range one, as in outOfRange(). A channel adds 1 when verdict and
    // range test disagree, and 0 when either side is NULL, so the sum is the row's mismatched
    // channels. Example: v0 = 120 over an upper of 100 with verdict 0 gives (0 = 2) <> 1, which is
    // 1.
    for (const int channel : numericChannels())
        out << QStringLiteral("coalesce((w%1 = 2) <> (%2 OR %3), 0)")
                   .arg(channel)
                   .arg(isBelow(channel), isAbove(channel));
    return out.join(QStringLiteral(" + "));
}

QString insertInto()
{
    // Source, station and day come before channelColumns(), so the SELECT that follows must yield
    // its values in that order.
    return QStringLiteral("INSERT INTO %1 (source, station, day, %2) ")
        .arg(QString::fromUtf16(Table), channelColumns().join(QStringLiteral(", ")));
}

bool run(const QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    // Prefers the driver's own message and falls back to Qt's full error text when the database
    // gave none; error may be null.
    if (error)
        *error = query.lastError().databaseText().isEmpty() ? query.lastError().text()
                                                            : query.lastError().databaseText();
    return false;
}

/// Writes the day of the row `row` ("NEW." or "OLD.") again from the snapshots of that day.
QString redoDay(const QString &row)
{
    // Deletes the row's summary and rebuilds it from that day's snapshots of the same source and
    // station, with taken_utc in [day × DayMs, (day + 1) × DayMs). When none remain, the GROUP BY
    // yields nothing and the day stays deleted. It ends in "; " to sit in a trigger body.
    const QString day = dayOf(row + QStringLiteral("taken_utc"));
    return QStringLiteral("DELETE FROM %1 WHERE source = %2source AND station = %2station AND "
                          "day = %3; ")
               .arg(QString::fromUtf16(Table), row, day)
           + summarise(QStringLiteral(" WHERE source = %1source AND station = %1station AND "
                                      "taken_utc >= %2 * %3 AND taken_utc < (%2 + 1) * %3")
                           .arg(row, day)
                           .arg(DayMs))
           + QStringLiteral("; ");
}

} // namespace

// Summary column names are the prefix followed by the channel index, e.g. n3, lo3, hi3, below3,
// above3.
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

QString below(int channel)
{
    return QStringLiteral("below%1").arg(channel);
}

QString above(int channel)
{
    return QStringLiteral("above%1").arg(channel);
}

QString plain(int channel, const QString &row)
{
    // A non-empty reading of digits only, at most 15 of them. exception() is the same test with
    // unusual() not negated, so the two never overlap, and an empty reading is neither.
    return QStringLiteral("%1 <> '' AND NOT %2")
        .arg(row + HistoryColumns::reading(channel), unusual(channel, row));
}

QString exception(int channel, const QString &row)
{
    return QStringLiteral("%1 <> '' AND %2")
        .arg(row + HistoryColumns::reading(channel), unusual(channel, row));
}

// Built from unprefixed columns: it must stay the same text as the WHERE of the snapshot_out index
// made in create().
QString outOfRange(int channel)
{
    return QStringLiteral("%1 = 2 AND %2").arg(HistoryColumns::verdict(channel), plain(channel));
}

QString value(int channel, const QString &row)
{
    // Applied to plain readings only; 15 digits always fit a 64-bit integer.
    return QStringLiteral("CAST(%1 AS INTEGER)").arg(row + HistoryColumns::reading(channel));
}

bool exists(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = ?"));
    query.addBindValue(QString::fromUtf16(Table));
    // True only when exactly one schema object bears the table's name; a failed query counts as
    // absent.
    return query.exec() && query.next() && query.value(0).toInt() == 1;
}

QString summarise(const QString &where)
{
    QStringList aggregates{QStringLiteral("count(*)")};
    // count(v) counts only plain readings. total() of a range test counts its true rows and gives
    // 0.0 rather than NULL on a day with none, which suits the NOT NULL columns. where is appended
    // straight after "snapshot", so it must begin with a space.
    for (const int channel : numericChannels())
        aggregates << QStringLiteral("count(v%1), min(v%1), max(v%1), total(%2), total(%3)")
                          .arg(QString::number(channel), isBelow(channel), isAbove(channel));
    aggregates << QStringLiteral("total(%1)").arg(mismatches());
    return insertInto()
           + QStringLiteral("SELECT source, station, day, %1 FROM (SELECT source, station, %2 "
                            "AS day, %3 FROM snapshot%4) GROUP BY source, station, day")
                 .arg(aggregates.join(QStringLiteral(", ")), dayOf(QStringLiteral("taken_utc")),
                      values({}), where);
}

bool create(const QSqlDatabase &db, QString *error)
{
    // lo and hi stay nullable, since a day with no plain reading of a channel has neither.
    QStringList columns{QStringLiteral("source TEXT NOT NULL"),
                        QStringLiteral("station TEXT NOT NULL"),
                        QStringLiteral("day INTEGER NOT NULL"),
                        QString::fromUtf16(Rows) + QStringLiteral(" INTEGER NOT NULL")};
    for (const int channel : numericChannels())
        columns << count(channel) + QStringLiteral(" INTEGER NOT NULL")
                << lowest(channel) + QStringLiteral(" INTEGER")
                << highest(channel) + QStringLiteral(" INTEGER")
                << below(channel) + QStringLiteral(" INTEGER NOT NULL")
                << above(channel) + QStringLiteral(" INTEGER NOT NULL");
    columns << QString::fromUtf16(Mismatched) + QStringLiteral(" INTEGER NOT NULL");
    const QString table = QString::fromUtf16(Table);
    // The table is filled from the snapshots already stored before the triggers exist; after that,
    // each write to snapshot reaches it through them.
    if (!run(db,
             QStringLiteral("CREATE TABLE %1 (%2, PRIMARY KEY (source, station, day)) "
                            "WITHOUT ROWID")
                 .arg(table, columns.join(QStringLiteral(", "))),
             error)
        || !run(db, summarise({}), error))
        return false;

    // A new row adds to its day; the lowest and highest of no value yet are NULL.
    QStringList firsts{QStringLiteral("1")};
    // rows, counts, below, above and mismatched each add the new row's value to the day's.
    QStringList merges{QStringLiteral("%1 = %1 + 1").arg(QString::fromUtf16(Rows))};
    for (const int channel : numericChannels()) {
        firsts << QStringLiteral("v%1 IS NOT NULL, v%1, v%1, coalesce(%2, 0), coalesce(%3, 0)")
                      .arg(QString::number(channel), isBelow(channel), isAbove(channel));
        // SQLite's min() and max() with several arguments give NULL if any is NULL, so each side
        // falls back on the other. A NULL lo and a new value of 5 give min(5, 5) = 5; both NULL
        // stay NULL.
        merges << QStringLiteral("%1 = %1 + excluded.%1").arg(count(channel))
               << QStringLiteral("%1 = min(coalesce(%1, excluded.%1), coalesce(excluded.%1, %1))")
                      .arg(lowest(channel))
               << QStringLiteral("%1 = max(coalesce(%1, excluded.%1), coalesce(excluded.%1, %1))")
                      .arg(highest(channel))
               << QStringLiteral("%1 = %1 + excluded.%1").arg(below(channel))
               << QStringLiteral("%1 = %1 + excluded.%1").arg(above(channel));
    }
    firsts << mismatches();
    merges << QStringLiteral("%1 = %1 + excluded.%1").arg(QString::fromUtf16(Mismatched));
    // SQLite needs a WHERE in an INSERT ... SELECT with ON CONFLICT so the ON is not read as a
    // join's, hence WHERE true. A day's first snapshot inserts firsts as they are; later ones hit
    // the primary key and run merges.
    const QString insertTrigger
        = QStringLiteral("CREATE TRIGGER snapshot_day_insert AFTER INSERT ON snapshot BEGIN ")
          + insertInto()
          + QStringLiteral("SELECT NEW.source, NEW.station, %1, %2 FROM (SELECT %3) WHERE true "
                           "ON CONFLICT (source, station, day) DO UPDATE SET %4; END")
                .arg(dayOf(QStringLiteral("NEW.taken_utc")), firsts.join(QStringLiteral(", ")),
                     values(QStringLiteral("NEW.")), merges.join(QStringLiteral(", ")));
    // A lowest or highest that goes cannot be taken back: its day is summarised again.
    const QString deleteTrigger
        = QStringLiteral("CREATE TRIGGER snapshot_day_delete AFTER DELETE ON snapshot BEGIN ")
          + redoDay(QStringLiteral("OLD.")) + QStringLiteral("END");
    // An update may move a snapshot to another day, source or station, so both the old and the new
    // day are rebuilt; when they are the same, it is rebuilt twice.
    const QString updateTrigger
        = QStringLiteral("CREATE TRIGGER snapshot_day_update AFTER UPDATE ON snapshot BEGIN ")
          + redoDay(QStringLiteral("OLD.")) + redoDay(QStringLiteral("NEW."))
          + QStringLiteral("END");
    if (!run(db, insertTrigger, error) || !run(db, deleteTrigger, error)
        || !run(db, updateTrigger, error))
        return false;
    // A query uses these partial indexes only when its WHERE holds the same exception() or
    // outOfRange() condition. The out-of-range one is keyed on value() so it serves ORDER BY
    // value().
    for (const int channel : numericChannels()) {
        const QString n = QString::number(channel);
        if (!run(db,
                 QStringLiteral("CREATE INDEX snapshot_exception%1 ON snapshot(taken_utc, source, "
                                "%2, %3) WHERE %4")
                     .arg(n, HistoryColumns::reading(channel), HistoryColumns::verdict(channel),
                          exception(channel)),
                 error)
            || !run(db,
                    QStringLiteral("CREATE INDEX snapshot_out%1 ON snapshot(%2, source, taken_utc) "
                                   "WHERE %3")
                        .arg(n, value(channel), outOfRange(channel)),
                    error))
            return false;
    }
    return true;
}

} // namespace Kovtel::DaySummary

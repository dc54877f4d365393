/*
 * Builds the SQL text for the snapshot table from fixed names and channel numbers: per-channel
 * column names, the column lists a whole snapshot is read by, the table's first layout, the source
 * checks, SELECT statements, and the integer codes a verdict is stored as.
 */
#include "snapshot_columns.h"

#include "snapshot.h"

namespace Kovtel::HistoryColumns {

QString reading(int channel)
{
    return QStringLiteral("reading%1").arg(channel);
}

QString value(int channel)
{
    return QStringLiteral("value%1").arg(channel);
}

QString verdict(int channel)
{
    return QStringLiteral("verdict%1").arg(channel);
}

QStringList head()
{
    return {QString::fromUtf16(TakenUtc), QString::fromUtf16(DateText),
            QString::fromUtf16(TimeText), QString::fromUtf16(Source)};
}

QStringList whole()
{
    QStringList columns = head();
    // Interleaved by channel, e.g. reading0, value0, verdict0, then reading1; code reading by
    // position depends on this order.
    for (int i = 0; i < ChannelCount; ++i)
        columns << reading(i) << value(i) << verdict(i);
    return columns;
}

QString createTable()
{
    // The first layout has readings and values as text and verdicts as integers, and none of the
    // station, digest or frame_id columns.
    QString sql = QStringLiteral("CREATE TABLE snapshot ("
                                 "id INTEGER PRIMARY KEY, "
                                 "taken_utc INTEGER NOT NULL, "
                                 "date_text TEXT NOT NULL, "
                                 "time_text TEXT NOT NULL, "
                                 "source TEXT NOT NULL ")
                  + firstSourceCheck();
    for (int i = 0; i < ChannelCount; ++i) {
        sql += QStringLiteral(", %1 TEXT NOT NULL, %2 TEXT NOT NULL, %3 INTEGER NOT NULL")
                   .arg(reading(i), value(i), verdict(i));
    }
    return sql + QLatin1Char(')');
}

QString firstSourceCheck()
{
    // Fixed to the three sources of the first layout, while sourceCheck follows
    // AllSnapshotSources.
    return QStringLiteral("CHECK (source IN ('typed', 'heard', 'imported'))");
}

QString sourceCheck()
{
    QStringList names;
    for (const SnapshotSource source : AllSnapshotSources)
        names << QLatin1Char('\'') + SourceName(source) + QLatin1Char('\'');
    return QStringLiteral("CHECK (source IN (%1))").arg(names.join(QStringLiteral(", ")));
}

QString select(const QStringList &columns, const QString &where, const QString &orderBy)
{
    // `where` follows the table name directly, so it must be empty or start with a space; an empty
    // orderBy leaves out ORDER BY.
    QString sql = QStringLiteral("SELECT %1 FROM %2%3")
                      .arg(columns.join(QLatin1Char(',')), QString::fromUtf16(Table), where);
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    return sql;
}

int verdictCode(RangeState range)
{
    switch (range) {
    case RangeState::InRange:
        return 1;
    case RangeState::OutOfRange:
        return 2;
    case RangeState::Untouched:
        break;
    }
    return 0;
}

// Any code other than 1 or 2 reads as Untouched, matching the 0 verdictCode writes for it.
RangeState rangeOfCode(int code)
{
    switch (code) {
    case 1:
        return RangeState::InRange;
    case 2:
        return RangeState::OutOfRange;
    default:
        return RangeState::Untouched;
    }
}

} // namespace Kovtel::HistoryColumns

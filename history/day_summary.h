#pragma once

#include <QSqlDatabase>
#include <QString>

namespace Kovtel::DaySummary {

/// A UTC day in milliseconds: the summary's unit of time.
inline constexpr qint64 DayMs = 86'400'000;

/// The day (counted from the epoch, UTC) of a moment, also before 1970.
constexpr qint64 DayOf(qint64 ms)
{
    return ms >= 0 ? ms / DayMs : -((-ms + DayMs - 1) / DayMs);
}

/// The table that holds, for each source and UTC day, each numeric channel's count, lowest
/// and highest reading among its plain values: a reading of digits only, at most 15 of them,
/// not out of range. Its value is the same whether SQL or ValueOfText() reads it. Every other
/// reading with text (out of range, signed, with a point, an exponent, a blank, hexadecimal)
/// is an exception, found through an index of its own for each channel. The database keeps
/// both up to date itself, whoever writes to it.
inline constexpr char16_t Table[] = u"snapshot_day";

QString count(int channel);
QString lowest(int channel);
QString highest(int channel);

/// "reading<channel> <> '' AND NOT (...)" and "reading<channel> <> '' AND (...)": the plain
/// values and the exceptions; `row` is "NEW.", "OLD." or empty.
QString plain(int channel, const QString &row = {});
QString exception(int channel, const QString &row = {});

/// Whether the database holds the summary (a history laid out before it, opened read-only,
/// does not).
bool exists(const QSqlDatabase &db);

/// Creates the summary from the snapshots already stored, its triggers and the exception
/// indexes, inside the caller's transaction. On failure, says why in `error`.
bool create(const QSqlDatabase &db, QString *error);

/// The statement that writes the summary rows of the snapshots `where` selects
/// (" WHERE ..." of the snapshot table, with `day` as the day of each row).
QString summarise(const QString &where);

} // namespace Kovtel::DaySummary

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

/// The table that holds, for each source, station and UTC day, the number of snapshots, and each
/// numeric channel's plain readings
/// (digits only, at most 15 of them: SQL and ValueOfText() read them alike): how many, the
/// lowest and highest, how many below and above the acceptable range; and how many plain
/// readings of the row's channels have a verdict their value does not give. Every other
/// reading with text (signed, with a point, an exponent, a blank, hexadecimal) is an
/// exception, found through an index of its own for each channel; the plain readings out of
/// range have an index of their own in value order. The database keeps all of it up to date
/// itself, whoever writes to it.
inline constexpr char16_t Table[] = u"snapshot_day";

inline constexpr char16_t Rows[] = u"rows";
QString count(int channel);
QString lowest(int channel);
QString highest(int channel);
QString below(int channel);
QString above(int channel);
inline constexpr char16_t Mismatched[] = u"mismatched";

/// "reading<channel> <> '' AND ...": the plain readings and the exceptions; `row` is
/// "NEW.", "OLD." or empty.
QString plain(int channel, const QString &row = {});
QString exception(int channel, const QString &row = {});
/// The plain readings out of range, and their value: the index in value order serves a
/// query whose WHERE holds outOfRange() and whose ORDER BY is value().
QString outOfRange(int channel);
QString value(int channel, const QString &row = {});

/// Whether the database holds the summary (a history laid out before it, opened read-only,
/// does not).
bool exists(const QSqlDatabase &db);

/// Creates the summary from the snapshots already stored, its triggers and its indexes,
/// inside the caller's transaction. On failure, says why in `error`.
bool create(const QSqlDatabase &db, QString *error);

/// The statement that writes the summary rows of the snapshots `where` selects
/// (" WHERE ..." of the snapshot table).
QString summarise(const QString &where);

} // namespace Kovtel::DaySummary

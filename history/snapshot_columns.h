#pragma once

#include "decoding.h"

#include <QString>
#include <QStringList>

namespace Kovtel {

/// The snapshot table as the program writes and reads it, described here only: its name,
/// its columns and how a verdict is stored. Every name comes from this file or from a
/// channel's number, never from anything typed.
namespace HistoryColumns {

inline constexpr char16_t Table[] = u"snapshot";
inline constexpr char16_t Id[] = u"id";
inline constexpr char16_t TakenUtc[] = u"taken_utc";
inline constexpr char16_t DateText[] = u"date_text";
inline constexpr char16_t TimeText[] = u"time_text";
inline constexpr char16_t Source[] = u"source";
inline constexpr char16_t Digest[] = u"digest";
inline constexpr char16_t Station[] = u"station";
inline constexpr char16_t FrameId[] = u"frame_id";
/// The index over the station alone, made with the station column. It holds the id after
/// the station, so the table's order by station, ties by id, is read from it.
inline constexpr char16_t StationIndex[] = u"snapshot_station";

QString reading(int channel);
QString value(int channel);
QString verdict(int channel);

/// When and where from: taken_utc, date_text, time_text, source.
QStringList head();
/// The head, then each channel's reading, value and verdict: a whole Snapshot.
QStringList whole();

/// What a channel's column is sorted by: a measured value by its reading as a number, any
/// other by the text shown. The indexes below are made on these very expressions, so that
/// an ORDER BY written with them is read from an index.
QString sortKey(int channel);
/// The name of the index over a channel's sort key.
QString sortIndex(int channel);
/// The statements that make the indexes the History window reads its table through: each
/// channel's sort key, and each filter by equality (the source, the station) with the
/// moment after it.
/// Each does nothing when its index is there already.
QStringList viewIndexes();
/// The names of those indexes, in the same order.
QStringList viewIndexNames();

/// The statement that creates the first layout of the table.
QString createTable();

/// The check on the source column: as the first layout wrote it, and with every source
/// this program stores now.
QString firstSourceCheck();
QString sourceCheck();

/// "SELECT columns FROM snapshot<where> ORDER BY <orderBy>"; `where` as HistoryFilter
/// writes it (empty or " WHERE ...").
QString select(const QStringList &columns, const QString &where = {},
               const QString &orderBy = QStringLiteral("taken_utc, id"));

/// A verdict as stored: 0 untouched, 1 in range, 2 out of range.
int verdictCode(RangeState range);
RangeState rangeOfCode(int code);

} // namespace HistoryColumns

} // namespace Kovtel

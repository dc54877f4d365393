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

QString reading(int channel);
QString value(int channel);
QString verdict(int channel);

/// When and where from: taken_utc, date_text, time_text, source.
QStringList head();
/// The head, then each channel's reading, value and verdict: a whole Snapshot.
QStringList whole();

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

#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace Kovtel {

/// Stores the saved reports `files` in the history `historyFile`, naming each file worth a
/// word on `err` and the counts on `out`. Returns 0 when every file was stored or already
/// there, 1 when one was refused or could not be stored, 2 when one could not be read.
int ImportReportFiles(const QString &historyFile, const QStringList &files, std::FILE *out,
                      std::FILE *err);

/// Prints every snapshot of the history `historyFile` as CSV to `out`, oldest first.
/// Returns 0, or 1 with the database and the reason on `err`. The caller checks `out`.
int ExportHistoryCsv(const QString &historyFile, std::FILE *out, std::FILE *err);

/// `station --status`: the frame heard last, the frames kept and the outbox's counts, in all
/// and for each of `servers` (the settings', share/server first), and what last kept a
/// frame from being shared. Reads only; 1 when the history cannot be read.
int PrintStationStatus(const QString &historyFile, const QStringList &servers, std::FILE *out,
                       std::FILE *err);

} // namespace Kovtel

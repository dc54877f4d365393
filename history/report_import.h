#pragma once

#include "history_store.h"
#include "report_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Kovtel {

/// A report file read back: the snapshot it holds, or why it is not a report.
struct ReportReading
{
    bool ok = false;
    Snapshot snapshot;
    /// On failure the file, the line and what was expected; on success what the operator
    /// should know (a time taken from the file instead of the report), or empty.
    QString message;
    /// True when the file itself could not be read (missing, a folder, no permission).
    bool unreadable = false;
};

/// The largest file taken for a report: a report is a few kilobytes.
constexpr qint64 LargestReportBytes = 64 * 1024;

/// Reads the bytes of a report saved by this program in any code page it writes.
/// `name` names the file in messages; `fileTime` stands in when the report's own date
/// and time do not parse. Where the bytes read as a report in several code pages,
/// `preferred` wins, else the system's, else Windows-1252.
ReportReading ParseReport(const QByteArray &bytes, const QString &name, const QDateTime &fileTime,
                          std::optional<CodePage> preferred = std::nullopt);

/// Reads a report file from the disk, whole; a file larger than LargestReportBytes is
/// refused with its size.
ReportReading ReadReportFile(const QString &path);

/// What became of one file of an import.
struct ImportedFile
{
    enum class Outcome { Stored, AlreadyThere, Refused, NotStored };
    QString path;
    Outcome outcome = Outcome::Refused;
    /// Why it was refused or not stored, or a note on one stored (its time taken from the
    /// file); empty when there is nothing to say. Without the file's name.
    QString why;
};

/// One line for a file imported: its name quoted, what became of it and why.
QString ImportedFileLine(const ImportedFile &file);

/// What an import of several files did.
struct ImportSummary
{
    int stored = 0;
    int duplicates = 0;
    int refused = 0;
    int unreadable = 0; ///< of the refused, files that could not be read at all
    int failed = 0;     ///< read, but the history could not store it
    /// One line per file worth a word: refused, already there, stored with a note.
    QStringList messages;
    /// Every file, in the order given.
    std::vector<ImportedFile> files;
};

/// Imports each file as one snapshot; a bad file is refused alone.
ImportSummary ImportReports(HistoryStore &store, const QStringList &files);

} // namespace Kovtel

#pragma once

#include "history_store.h"

class QIODevice;

namespace Kovtel {

/// The header line of the CSV: UTC time, local date and time, source, then a reading and a
/// value column for each channel, named after its mnemonic.
QString HistoryCsvHeader();

/// Writes the snapshots the filter covers as UTF-8 CSV, oldest first, one row each, with
/// CR LF line ends; streams from the database, so any number of rows fits. False with the
/// reason in `error` when the database cannot be read or the device written.
bool WriteHistoryCsv(const HistoryStore &store, const HistoryFilter &filter, QIODevice &out,
                     QString *error = nullptr);

/// How an export's reading is shared among threads: `threads` threads, each with a
/// connection of its own, read stretches of time of about `rowsPerStretch` rows when the
/// filter covers `fromRows` rows or more, and only in builds that read through SQLite's
/// own calls; else the calling thread reads them all. The bytes are the same either way.
struct CsvThreads
{
    int threads = 1;
    qint64 fromRows = 0;
    qint64 rowsPerStretch = 1;

    /// One thread a core, up to eight, for fifty thousand rows or more.
    static CsvThreads usual();
};

/// WriteHistoryCsv() with its reading shared as `threads` says.
bool WriteHistoryCsvOnThreads(const HistoryStore &store, const HistoryFilter &filter,
                              QIODevice &out, const CsvThreads &threads, QString *error = nullptr);

/// Whether WriteHistoryCsv() reads the store with SQLite's own calls, on the connection Qt
/// opened: in builds linked against the SQLite Qt's driver uses. Otherwise it reads through
/// Qt SQL, which writes the same bytes, a few times slower.
bool ReadsHistoryThroughSqlite(const HistoryStore &store);

/// WriteHistoryCsv() reading through Qt SQL, whatever the build.
bool WriteHistoryCsvThroughQtSql(const HistoryStore &store, const HistoryFilter &filter,
                                 QIODevice &out, QString *error = nullptr);

} // namespace Kovtel

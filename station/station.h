#pragma once

#include "station_command.h"

#include <QString>

#include <cstdio>

namespace Kovtel {

/// `station --udp [ADDR:]PORT | --watch DIR | --sound-card NAME`: listens without a window
/// until asked to stop (SIGTERM or SIGINT; Ctrl+C on Windows). Each complete frame heard is
/// kept in the history `historyFile` as heard by this station, queued to be shared when
/// sharing is on, and printed to `out` as a JSON line. What it does goes to `err` a line at a
/// time in the journal's form ("<6>station: ..."; "<3>" for errors). A folder's recordings
/// are each decoded once, after they stop changing, also across runs.
///
/// Needs a running QCoreApplication's thread. Returns 0 once stopped as asked, 1 when the
/// source fails (a UDP port that cannot be bound, a sound card gone) or the history cannot
/// be written, 2 for a source that does not exist.
int RunStation(const QString &historyFile, const StationOptions &options, std::FILE *out,
               std::FILE *err);

} // namespace Kovtel

#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace Kovtel {

/// The command line: `[--history-file PATH] [import FILE... | history --csv]`.
struct CommandLine
{
    enum class Command { Window, Import, Csv };
    Command command = Command::Window;
    QString historyFile; ///< --history-file, else the default
    QStringList files;   ///< for import
    QString error;       ///< set when the arguments make no sense
};

/// Reads the arguments after the program's name.
CommandLine ParseCommandLine(const QStringList &arguments);

/// True when the arguments ask for a command without a window, so no display is needed.
bool IsWindowlessCommand(int argc, char **argv);

/// Runs an import or the CSV export; the exit code of the program.
int RunWindowlessCommand(const CommandLine &line, std::FILE *out, std::FILE *err);

} // namespace Kovtel

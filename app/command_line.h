#pragma once

#include "listen_cli.h"

#include <QString>
#include <QStringList>

namespace Kovtel {

/// What the command line asks for.
struct CommandLine
{
    enum class Command { Window, Help, Version, Listen, Decode, Import, History };
    Command command = Command::Window;
    QString historyFile; ///< --history-file; empty for the default
    ListenOptions listen;
    DecodeOptions decode;
    QStringList files; ///< for import
    /// Set when the arguments make no sense: what is wrong (the program exits with 2).
    QString error;
};

/// Reads the arguments, the program's name first:
/// `[--history-file PATH] [listen ... | decode ... | import ... | history --csv]`,
/// `--help`, `--version`.
CommandLine ParseCommandLine(const QStringList &arguments);

/// The usage lines, printed with every error in the arguments.
QString UsageText();

/// The usage lines and what each command and option does, for --help.
QString HelpText();

/// The name and version --version prints.
QString VersionText();

} // namespace Kovtel

#pragma once

#include "listen_cli.h"
#include "station_command.h"
#include "token_command.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace Kovtel {

/// What the command line asks for.
struct CommandLine
{
    enum class Command {
        Window,
        Help,
        Version,
        Listen,
        Decode,
        Import,
        History,
        Config,
        FramesAdd,
        SatnogsSend,
        SatnogsFetch,
        SatnogsDecode,
        StationStatus,
        Station
    };
    Command command = Command::Window;
    QString historyFile; ///< --history-file; empty for the default
    ListenOptions listen;
    DecodeOptions decode;
    QStringList files;                           ///< for import
    QString configKey;                           ///< for config
    std::optional<QString> configValue;          ///< for config: none to read the setting
    TokenAction tokenAction = TokenAction::Keep; ///< for config share/token
    QString frameText;                           ///< for frames add
    QUrl satnogsDb;         ///< for satnogs: --satnogs-db; for send none means every server set
    QUrl satnogsNetwork;    ///< for satnogs decode: --satnogs-network, else the default
    QDateTime since;        ///< for satnogs fetch and decode: invalid for all
    int waitSeconds = 60;   ///< for satnogs send: --wait
    StationOptions station; ///< for station with a source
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

#include "checked_output.h"
#include "command_line.h"
#include "form1.h"
#include "history_cli.h"
#include "history_store.h"
#include "kovtel_version.h"
#include "listen_command.h"
#include "plugin_loader.h"
#include "report_folder.h"
#include "satnogs_command.h"
#include "station_command.h"
#include "station_settings.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char Program[] = "kovtel-decoder";

void nameTheProgram()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kovtel"));
    QCoreApplication::setApplicationName(QStringLiteral("Kovtel CW Telemetry Decoder"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOVTEL_VERSION_TEXT));
}

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    Kovtel::WriteOut(stream, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

/// The arguments as the system gave them, before any application object exists.
QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

/// The date and time a report made now carries, formatted as the window shows them.
Kovtel::ReportStamp reportStampNow()
{
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    Kovtel::ReportStamp stamp;
    stamp.date = locale.toString(now.date(), QLocale::ShortFormat);
    stamp.time = locale.toString(
        now.time(), Kovtel::Form1::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    stamp.decimalSeparator = locale.decimalPoint();
    return stamp;
}

/// Flushes and closes standard output: a write that failed on the way (a full disk,
/// /dev/full) turns `code` into 1, and standard error names the output and the reason.
int withStandardOutputChecked(int code)
{
    Kovtel::FlushOut(stdout);
    errno = 0;
    if (std::fclose(stdout) != 0)
        Kovtel::NoteOutputError(stdout, errno);
    const int error = Kovtel::FirstOutputError(stdout);
    if (error == 0)
        return code;
    print(stderr, QStringLiteral("%1: standard output: %2\n")
                      .arg(QLatin1String(Program), QString::fromLocal8Bit(std::strerror(error))));
    return code == 0 ? 1 : code;
}

/// A command built in a plugin of its own, loaded only when it is run; none, with the
/// reason on standard error, when it cannot be loaded. `what` names it in that message.
template<typename Command>
Command *loadCommand(const QString &part, const QString &what)
{
    QString why;
    auto *command = qobject_cast<Command *>(Kovtel::LoadPlugin(part, &why));
    if (!command) {
        print(
            stderr,
            QStringLiteral("%1: %2 cannot be loaded: %3\n").arg(QLatin1String(Program), what, why));
    }
    return command;
}

/// The Morse decoder comes from its plugin, loaded only for this command.
int listen(const Kovtel::ListenOptions &options)
{
    auto *command = loadCommand<Kovtel::ListenCommand>(QStringLiteral("listen-command"),
                                                       QStringLiteral("the listen command"));
    if (!command)
        return 1;
    const int code = command->listen(options, reportStampNow(), stdout, stderr);
    if (const int error = command->firstOutputError(stdout))
        Kovtel::NoteOutputError(stdout, error);
    return code;
}

/// The station's decoder, Qt Multimedia and Qt Network come with its plugin, loaded only
/// for it.
int runStation(const QString &historyFile, const Kovtel::StationOptions &options)
{
    auto *command = loadCommand<Kovtel::StationCommand>(QStringLiteral("station-command"),
                                                        QStringLiteral("the station"));
    if (!command)
        return 1;
    const int code = command->run(historyFile, options, stdout, stderr);
    if (const int error = command->firstOutputError(stdout))
        Kovtel::NoteOutputError(stdout, error);
    return code;
}

/// Qt Network comes with the plugin of the sharing commands, loaded only for them.
Kovtel::SatnogsCommand *satnogsCommand()
{
    return loadCommand<Kovtel::SatnogsCommand>(QStringLiteral("satnogs-command"),
                                               QStringLiteral("the sharing commands"));
}

int runCommand(const Kovtel::CommandLine &line)
{
    using Command = Kovtel::CommandLine::Command;
    const QString historyFile
        = line.historyFile.isEmpty() ? Kovtel::HistoryStore::defaultPath() : line.historyFile;
    switch (line.command) {
    case Command::Help:
        print(stdout, Kovtel::HelpText());
        return 0;
    case Command::Version:
        print(stdout, Kovtel::VersionText());
        return 0;
    case Command::Listen:
        return listen(line.listen);
    case Command::Decode:
        return Kovtel::DecodeBeaconText(line.decode, reportStampNow(), stdout, stderr);
    case Command::Import:
        return Kovtel::ImportReportFiles(historyFile, line.files, stdout, stderr);
    case Command::History:
        return Kovtel::ExportHistoryCsv(historyFile, stdout, stderr);
    case Command::Config:
        // The keychain comes with the plugin of the sharing commands, loaded only for the token.
        if (line.configKey == QLatin1String(Kovtel::TokenConfigKey)) {
            if (auto *command = satnogsCommand())
                return command->runTokenConfig(line.tokenAction, stdin, stdout, stderr);
            return 1;
        }
        return Kovtel::RunConfig(line.configKey, line.configValue, stdout, stderr);
    case Command::FramesAdd:
        if (auto *command = satnogsCommand())
            return command->addTypedFrames(historyFile, line.frameText, stdout, stderr);
        return 1;
    case Command::SatnogsSend:
        if (auto *command = satnogsCommand())
            return command->sendOutbox(historyFile, line.satnogsDb, line.waitSeconds, stdout,
                                       stderr);
        return 1;
    case Command::SatnogsFetch:
        if (auto *command = satnogsCommand())
            return command->fetchFromSatnogs(historyFile, line.satnogsDb, line.since, stdout,
                                             stderr);
        return 1;
    case Command::SatnogsDecode:
        if (auto *command = satnogsCommand())
            return command->decodeSatnogsRecordings(historyFile, line.satnogsNetwork, line.since,
                                                    stdout, stderr);
        return 1;
    case Command::StationStatus:
        return Kovtel::PrintStationStatus(
            historyFile, Kovtel::StationSettings::load().serverNames(), stdout, stderr);
    case Command::Station:
        return runStation(historyFile, line.station);
    case Command::Window:
        break;
    }
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // The arguments decide whether a window opens at all: a command, or a mistake in them,
    // needs no display, from a script or over SSH.
    const Kovtel::CommandLine first = Kovtel::ParseCommandLine(argumentsOf(argc, argv));
    if (!first.error.isEmpty()) {
        print(stderr, QStringLiteral("%1: %2\n").arg(QLatin1String(Program), first.error)
                          + Kovtel::UsageText());
        return 2;
    }
    if (first.command != Kovtel::CommandLine::Command::Window) {
        QCoreApplication app(argc, argv);
        nameTheProgram();
        // Read again as Qt has them (on Windows in full Unicode, not the code page's).
        const Kovtel::CommandLine line = Kovtel::ParseCommandLine(QCoreApplication::arguments());
        if (!line.error.isEmpty()) {
            print(stderr, QStringLiteral("%1: %2\n").arg(QLatin1String(Program), line.error)
                              + Kovtel::UsageText());
            return 2;
        }
        return withStandardOutputChecked(runCommand(line));
    }

    QApplication app(argc, argv);
    nameTheProgram();
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kovtel.CwTelemetryDecoder"));

    // Save writes into the working directory; started where no report can be written (an
    // install folder, "/"), the program works in Documents/Kovtel instead.
    const QString movedTo = Kovtel::MoveToWritableFolder();
    const Kovtel::CommandLine line = Kovtel::ParseCommandLine(QApplication::arguments());
    Kovtel::Form1 window;
    if (!movedTo.isEmpty())
        window.showReportFolder(movedTo);
    window.setHistoryFile(line.historyFile.isEmpty() ? Kovtel::HistoryStore::defaultPath()
                                                     : line.historyFile);
    window.show();
    return app.exec();
}

/*
 * Turns the program's arguments into a CommandLine value that names the command to run and its
 * settings, or that carries an error message when the arguments make no sense. Parsing runs twice
 * over one QCommandLineParser. The first pass knows only the global options and finds the command
 * word. The second pass adds that command's own options and rejects anything still unknown. A
 * switch then checks each command's positional arguments and option combinations, filling only the
 * CommandLine fields that command uses. The usage, help and version texts are built here for the
 * caller to print.
 */
#include "command_line.h"

#include "kovtel_version.h"
#include "station_settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace Kovtel {

namespace {

// Each option is a file-scope constant, so both parser passes and every isSet or value call refer
// to the same object. Options built with a third value name, such as PATH or FILE, take a value;
// the rest are flags.
const QCommandLineOption HelpOption({QStringLiteral("h"), QStringLiteral("help")},
                                    QStringLiteral("Prints this text."));
const QCommandLineOption VersionOption(QStringLiteral("version"),
                                       QStringLiteral("Prints the program's version."));
const QCommandLineOption HistoryFileOption(QStringLiteral("history-file"),
                                           QStringLiteral("The history database to use."),
                                           QStringLiteral("PATH"));
const QCommandLineOption CutNumbersOption(QStringLiteral("cut-numbers"),
                                          QStringLiteral("Reads cut numbers."));
const QCommandLineOption FramesOption(QStringLiteral("frames"),
                                      QStringLiteral("Prints each frame as a table."));
const QCommandLineOption JsonOption(QStringLiteral("json"),
                                    QStringLiteral("Prints a JSON object per frame."));
const QCommandLineOption PassOption(QStringLiteral("pass"),
                                    QStringLiteral("Combines the frames of each pass."));
const QCommandLineOption ReportOption(QStringLiteral("report"),
                                      QStringLiteral("Writes the report to FILE."),
                                      QStringLiteral("FILE"));
const QCommandLineOption StatusOption(QStringLiteral("status"),
                                      QStringLiteral("How the station stands."));
const QCommandLineOption DeleteOption(QStringLiteral("delete"),
                                      QStringLiteral("Removes the token from the keychain."));
// The value is split by readUdpAddress below; a bare PORT keeps whatever address StationOptions
// already holds.
const QCommandLineOption UdpOption(QStringLiteral("udp"),
                                   QStringLiteral("Listens to UDP audio on [ADDR:]PORT."),
                                   QStringLiteral("[ADDR:]PORT"));
const QCommandLineOption WatchOption(QStringLiteral("watch"),
                                     QStringLiteral("Decodes the recordings put in DIR."),
                                     QStringLiteral("DIR"));
const QCommandLineOption SoundCardOption(QStringLiteral("sound-card"),
                                         QStringLiteral("Listens to the sound card NAME."),
                                         QStringLiteral("NAME"));
const QCommandLineOption CsvOption(QStringLiteral("csv"),
                                   QStringLiteral("Prints the history as CSV."));

const QCommandLineOption SatnogsDbOption(QStringLiteral("satnogs-db"),
                                         QStringLiteral("The SatNOGS DB server for this run."),
                                         QStringLiteral("URL"));
const QCommandLineOption
    SatnogsNetworkOption(QStringLiteral("satnogs-network"),
                         QStringLiteral("The SatNOGS Network server for this run."),
                         QStringLiteral("URL"));
const QCommandLineOption SinceOption(QStringLiteral("since"), QStringLiteral("Reads from DATE on."),
                                     QStringLiteral("DATE"));
// Its value is accepted only from 0 to 86400, and only for satnogs send.
const QCommandLineOption WaitOption(QStringLiteral("wait"),
                                    QStringLiteral("Retries for up to SECONDS."),
                                    QStringLiteral("SECONDS"));

// Every refusal goes through here, and the command stays at its default Window, so a caller has to
// look at error first; otherwise a refused line looks like a request for the window.
CommandLine refused(QString error)
{
    CommandLine line;
    line.error = std::move(error);
    return line;
}

/// Reads --udp's "[ADDR:]PORT" (an IPv6 address in brackets) into `options`; the address
/// itself is checked where Qt Network is at hand.
bool readUdpAddress(const QString &text, StationOptions &options)
{
    // Starts from the address already in options, so a text that is only a port keeps that
    // address. Options is written only after every check passes, so a refused text leaves it
    // unchanged.
    QString address = options.udpAddress;
    QString port = text;
    if (text.startsWith(QLatin1Char('['))) {
        // Bracketed form: "[::1]:5000" finds "]:" at index 4, giving address "::1" and port
        // "5000". "[::1]" without a port has no "]:" and is refused.
        const qsizetype close = text.indexOf(QStringLiteral("]:"));
        if (close < 0)
            return false;
        address = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        address = text.left(colon);
        port = text.mid(colon + 1);
        // For example, "::1:5000" splits at its last colon into "::1" and "5000", and the address
        // still holds a colon.
        if (address.contains(QLatin1Char(':')))
            return false; // an IPv6 address without brackets: where does the port start?
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // A true ok means port is not empty, so front() is only reached on a non-empty string. The
    // digit test refuses a port that does not begin with a digit, such as "+5000", whatever toUInt
    // makes of it. Zero, anything over 65535 and an empty address, as in "[]:5000" or ":5000", are
    // refused too.
    if (!ok || number == 0 || number > 65535 || address.isEmpty() || !port.front().isDigit())
        return false;
    options.udpAddress = address;
    // The cast cannot narrow the value, since it was checked to be at most 65535.
    options.udpPort = quint16(number);
    return true;
}

} // namespace

// The usage lines are one fixed string; HelpText repeats them at its start.
QString UsageText()
{
    return QStringLiteral(
        "Usage: kovtel-decoder [--history-file PATH]\n"
        "       kovtel-decoder listen [--frames | --json] [--pass] [--cut-numbers] FILE\n"
        "       kovtel-decoder decode [--json] [--report FILE] [--cut-numbers] TEXT...\n"
        "       kovtel-decoder [--history-file PATH] import FILE...\n"
        "       kovtel-decoder [--history-file PATH] history --csv\n"
        "       kovtel-decoder config KEY [VALUE]\n"
        "       kovtel-decoder config share/token [--status | --delete]\n"
        "       kovtel-decoder [--history-file PATH] frames add TEXT...\n"
        "       kovtel-decoder [--history-file PATH] satnogs send [--satnogs-db URL] "
        "[--wait SECONDS]\n"
        "       kovtel-decoder [--history-file PATH] satnogs fetch [--satnogs-db URL] "
        "[--since DATE]\n"
        "       kovtel-decoder [--history-file PATH] satnogs decode [--satnogs-network URL] "
        "[--since DATE]\n"
        "       kovtel-decoder [--history-file PATH] station --status\n"
        "       kovtel-decoder [--history-file PATH] station --udp [ADDR:]PORT | --watch DIR |\n"
        "                                                    --sound-card NAME\n"
        "       kovtel-decoder --help | --version\n");
}

// The text is fixed. It describes the options registered in ParseCommandLine, but nothing ties the
// two together, so an option added there is not described here by itself.
QString HelpText()
{
    return UsageText()
           + QStringLiteral(
               "\n"
               "Without a command the window opens.\n"
               "\n"
               "Commands:\n"
               "  listen [--frames | --json] [--pass] [--cut-numbers] FILE\n"
               "      Decodes the Morse of a recording (WAV, FLAC, Ogg Vorbis, Opus, MP3; FILE "
               "\"-\"\n"
               "      reads standard input) and prints the text heard, a line per "
               "transmission;\n"
               "      --frames prints each beacon frame as a table of readings, values and\n"
               "      verdicts; --json prints a JSON object per frame, one a line. Each frame "
               "is\n"
               "      complete (sixteen readings, all surely heard), doubtful (sixteen words, "
               "but\n"
               "      some cannot be a reading of its channel, holds a doubtful character,\n"
               "      or could be split another way: the reasons are listed) or incomplete.\n"
               "      --pass combines the frames of each pass (a pass ends after a minute "
               "without\n"
               "      signal) channel by channel and prints the combined frame, with how many\n"
               "      frames agree on each reading and \"changed\" where two different "
               "readings\n"
               "      were each well heard (the latest is taken).\n"
               "  decode [--json] [--report FILE] [--cut-numbers] TEXT...\n"
               "      Decodes a beacon given as text (KOVTEL, then the sixteen readings; "
               "without\n"
               "      the identity, the first sixteen words) and prints the table, or JSON;\n"
               "      --report writes the report of the last complete frame to FILE, as Save "
               "does\n"
               "      (FILE must be a regular file or a new name; a device, a FIFO or a "
               "folder is\n"
               "      refused). Put \"--\" before a TEXT that starts with \"-\".\n"
               "  import FILE...\n"
               "      Stores saved reports in the history.\n"
               "  history --csv\n"
               "      Prints the history as CSV (UTF-8; a cell that would start a spreadsheet\n"
               "      formula gets a \"'\" in front).\n"
               "  config KEY [VALUE]\n"
               "      Prints or sets a setting: station/callsign, station/latitude,\n"
               "      station/longitude (decimal degrees, north and east positive),\n"
               "      station/locator (a Maidenhead locator; sets the latitude and longitude\n"
               "      to its centre), satellite/norad, share/enabled (true or false; off\n"
               "      until set), share/server (the SiDS server frames are shared with;\n"
               "      https://db.satnogs.org until set). Put \"--\" before a negative VALUE.\n"
               "  config share/servers | share/server/add URL | share/server/remove URL\n"
               "      Lists every SiDS server frames are shared with (share/server first),\n"
               "      adds one or removes one; each gets the frames heard from then on.\n"
               "  config share/token [--status | --delete]\n"
               "      Reads a SatNOGS DB API token, one line, from standard input and keeps it\n"
               "      in the system's keychain (never in the settings file; it is not given\n"
               "      as an argument, which the shell's history would keep); --status says\n"
               "      whether one is kept, --delete removes it. The token is never printed.\n"
               "  frames add TEXT...\n"
               "      Stores each complete frame of the text in the history as typed by this\n"
               "      station now, and queues it to be shared when share/enabled is true.\n"
               "  satnogs send [--satnogs-db URL] [--wait SECONDS]\n"
               "      Sends the queued frames to each server of share/servers (plain http://\n"
               "      only to this machine), or only share/server's to --satnogs-db URL for\n"
               "      this run, and prints the counts. A frame the server could not take now is "
               "tried again\n"
               "      while that falls within SECONDS (60); exit status 1 when frames stay\n"
               "      queued.\n"
               "  satnogs fetch [--satnogs-db URL] [--since DATE]\n"
               "      Stores the satellite's complete frames from SatNOGS DB in the history,\n"
               "      with the source \"SatNOGS\" and the observer, each once; DATE is ISO\n"
               "      8601 (2024-05-01 or 2024-05-01T12:00:00Z). The token is the one\n"
               "      kept by config share/token; the environment variable\n"
               "      KOVTEL_SATNOGS_TOKEN, when set, is sent instead (for scripts).\n"
               "  satnogs decode [--satnogs-network URL] [--since DATE]\n"
               "      Downloads the recordings of the satellite's observations on SatNOGS\n"
               "      Network (https://network.satnogs.org unless --satnogs-network is given;\n"
               "      plain http:// only to this machine), decodes them, one per core, and\n"
               "      stores their complete frames in the history with the source \"SatNOGS\n"
               "      audio\", the observing station and the observation; DATE as for fetch.\n"
               "      An observation decoded once is skipped by later runs, and one whose\n"
               "      recording failed is tried again. Progress goes to standard error, the\n"
               "      counts to standard output; exit status 1 when the list, a recording or\n"
               "      the history failed. The recordings are kept in the cache folder (or\n"
               "      KOVTEL_SATNOGS_CACHE) up to 1024 MB (or KOVTEL_SATNOGS_CACHE_MB), the\n"
               "      oldest dropped first.\n"
               "  station --status\n"
               "      Prints the frame kept last, the frames kept and the outbox's counts,\n"
               "      and what last kept a frame from being shared.\n"
               "  station --udp [ADDR:]PORT | --watch DIR | --sound-card NAME\n"
               "      Runs as an unattended station, without a window, until SIGTERM or SIGINT\n"
               "      (Ctrl+C): listens to the 16-bit mono 48 kHz audio an SDR program sends "
               "to\n"
               "      UDP PORT on ADDR (127.0.0.1 unless given), to each recording put in the\n"
               "      folder DIR (decoded once, when it stops changing; those there at start\n"
               "      too), or to the sound card NAME. Each complete frame is kept in the\n"
               "      history as heard by this station, queued to be shared when share/enabled\n"
               "      is true, and printed as a JSON line; messages go to standard error, each\n"
               "      line starting with its syslog priority (<6>, <3> for errors). A stop\n"
               "      ends the frame under way first. Exit status 1 when the source fails.\n"
               "  --help     Prints this text.\n"
               "  --version  Prints the program's version.\n"
               "\n"
               "Options:\n"
               "  --history-file PATH  The history database to use instead of the default.\n"
               "  --cut-numbers        Reads the cut numbers some beacons send in numeric "
               "readings:\n"
               "                       T for 0, A for 1, U for 2, E for 5, N for 9. Without "
               "it,\n"
               "                       letters in a numeric reading make the frame "
               "doubtful.\n"
               "\n"
               "Exit status: 0 done (no frame found included), 1 a file or the output not\n"
               "written (a report with no complete frame included), 2 bad arguments or an\n"
               "input that cannot be read.\n");
}

QString VersionText()
{
    // The version comes from KOVTEL_VERSION_TEXT, so the text is fixed when the program is built.
    return QStringLiteral("Kovtel CW Telemetry Decoder %1\n")
        .arg(QLatin1String(KOVTEL_VERSION_TEXT));
}

// The first element is taken as the program's name, as QCommandLineParser skips it. The function
// returns at the first failed check with error set. On success error is empty, and only the fields
// of the chosen command are meaningful.
CommandLine ParseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Only "--name" options; "-" alone is standard input, "--" ends the options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Only the options valid with every command are known to the first pass.
    parser.addOptions({HelpOption, VersionOption, HistoryFileOption});
    // This only names the command in the parser's own help; how many positional arguments each
    // command takes is checked in the switch below.
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("listen, decode, import or history"));

    // First the command: its own options are unknown until it is read.
    parser.parse(arguments);
    // The first parse's result is ignored, since a command's options count as unknown there.
    // --help is honoured before the command word is looked at, so "frobnicate --help" prints the
    // help rather than refusing the unknown command.
    if (parser.isSet(HelpOption)) {
        CommandLine line;
        line.command = CommandLine::Command::Help;
        return line;
    }
    QStringList positional = parser.positionalArguments();
    // The first positional argument is the command word. When there is none, the command stays
    // Window.
    const QString command = positional.isEmpty() ? QString() : positional.front();

    // Each branch sets a command and registers only the options that command accepts, so "history
    // --json" fails the second parse as an unknown option.
    CommandLine line;
    if (command == QLatin1String("listen")) {
        line.command = CommandLine::Command::Listen;
        parser.addOptions({FramesOption, JsonOption, PassOption, CutNumbersOption});
    } else if (command == QLatin1String("decode")) {
        line.command = CommandLine::Command::Decode;
        parser.addOptions({JsonOption, ReportOption, CutNumbersOption});
    } else if (command == QLatin1String("import")) {
        line.command = CommandLine::Command::Import;
    } else if (command == QLatin1String("history")) {
        line.command = CommandLine::Command::History;
        parser.addOption(CsvOption);
    } else if (command == QLatin1String("config")) {
        line.command = CommandLine::Command::Config;
        parser.addOptions({StatusOption, DeleteOption});
    } else if (command == QLatin1String("frames")) {
        line.command = CommandLine::Command::FramesAdd;
    } else if (command == QLatin1String("satnogs")) {
        // SatnogsSend stands for all three satnogs actions until the action word is read in the
        // switch. All their options are registered here, and the ones that do not fit the action
        // are refused there.
        line.command = CommandLine::Command::SatnogsSend;
        parser.addOptions({SatnogsDbOption, SatnogsNetworkOption, SinceOption, WaitOption});
    } else if (command == QLatin1String("station")) {
        // StationStatus likewise stands for both station forms; it becomes Station once a source
        // option is found.
        line.command = CommandLine::Command::StationStatus;
        parser.addOptions({StatusOption, UdpOption, WatchOption, SoundCardOption});
    } else if (!command.isEmpty()) {
        return refused(QStringLiteral("unknown command: ") + command);
    }

    // The second pass knows the command's options too. Anything still unknown, or an option
    // missing its value, is refused with Qt's own message.
    if (!parser.parse(arguments))
        return refused(parser.errorText());
    line.historyFile = parser.value(HistoryFileOption);
    // "--history-file=" sets the option with an empty value, which would otherwise silently mean
    // the default history.
    if (parser.isSet(HistoryFileOption) && line.historyFile.isEmpty())
        return refused(QStringLiteral("--history-file needs a path"));
    // The positional arguments are read again because the second pass may take option values out
    // of them. For "decode --report out.txt KOVTEL", the first pass saw out.txt as positional; the
    // second gives it to --report.
    positional = parser.positionalArguments();
    if (!positional.isEmpty())
        positional.removeFirst(); // the command

    // --version is looked at only after the second parse, so an unknown option beside it is still
    // reported as such. With a command or --history-file, it is refused rather than ignoring them.
    if (parser.isSet(VersionOption)) {
        if (!command.isEmpty() || parser.isSet(HistoryFileOption))
            return refused(QStringLiteral("--version takes no arguments"));
        line.command = CommandLine::Command::Version;
        return line;
    }

    switch (line.command) {
    // Nothing is left to check for these; a bare command line reaches here as Window.
    case CommandLine::Command::Window:
    case CommandLine::Command::Help:
    case CommandLine::Command::Version:
        break;
    case CommandLine::Command::Listen:
        // Output defaults to Text, and --json and --frames each pick one format. Asking for both
        // is refused rather than letting one silently win.
        if (parser.isSet(FramesOption) && parser.isSet(JsonOption))
            return refused(QStringLiteral("--frames and --json exclude each other"));
        // Exactly one FILE is taken. A lone "-" reaches here as a positional argument, not an
        // option, and is passed on as the file name.
        if (positional.size() != 1)
            return refused(QStringLiteral("listen takes one FILE (\"-\" for standard input)"));
        line.listen.output = parser.isSet(JsonOption)     ? FrameOutput::Json
                             : parser.isSet(FramesOption) ? FrameOutput::Frames
                                                          : FrameOutput::Text;
        line.listen.pass = parser.isSet(PassOption);
        line.listen.cutNumbers = parser.isSet(CutNumbersOption);
        line.listen.file = positional.front();
        break;
    case CommandLine::Command::Decode:
        if (positional.isEmpty())
            return refused(QStringLiteral("decode needs the beacon's TEXT"));
        // value() of an unset option is empty, so isSet is needed to tell "--report=" from no
        // --report at all. Without --report, reportFile stays empty.
        if (parser.isSet(ReportOption) && parser.value(ReportOption).isEmpty())
            return refused(QStringLiteral("--report needs a file"));
        line.decode.json = parser.isSet(JsonOption);
        line.decode.cutNumbers = parser.isSet(CutNumbersOption);
        line.decode.reportFile = parser.value(ReportOption);
        // The words are joined with single spaces, so "decode KOVTEL 12 34" and "decode 'KOVTEL 12
        // 34'" give the same text.
        line.decode.text = positional.join(QLatin1Char(' '));
        break;
    case CommandLine::Command::Import:
        if (positional.isEmpty())
            return refused(QStringLiteral("import needs at least one FILE"));
        // The files are kept in the order given; none is opened or checked here.
        line.files = positional;
        break;
    case CommandLine::Command::History:
        // --csv is the only form of history, so it is required, and no further word is allowed.
        if (!parser.isSet(CsvOption) || !positional.isEmpty())
            return refused(QStringLiteral("history takes --csv alone"));
        break;
    case CommandLine::Command::StationStatus:
    case CommandLine::Command::Station: {
        // Counts how many of the four modes were given. "--udp 5000 --watch in" counts 2, and a
        // bare "station" counts 0; both are refused.
        const int given = int(parser.isSet(StatusOption)) + int(parser.isSet(UdpOption))
                          + int(parser.isSet(WatchOption)) + int(parser.isSet(SoundCardOption));
        if (given != 1 || !positional.isEmpty())
            return refused(
                QStringLiteral("station takes one of --status, --udp [ADDR:]PORT, --watch DIR and "
                               "--sound-card NAME"));
        // --status keeps StationStatus and leaves the station options untouched.
        if (parser.isSet(StatusOption))
            break;
        line.command = CommandLine::Command::Station;
        StationOptions &station = line.station;
        if (parser.isSet(UdpOption)) {
            station.source = StationOptions::Source::Udp;
            // When readUdpAddress refuses, it leaves the station's address and port as they were,
            // and the whole line is refused anyway.
            if (!readUdpAddress(parser.value(UdpOption), station))
                return refused(QStringLiteral("--udp needs [ADDR:]PORT, a port from 1 to 65535: ")
                               + parser.value(UdpOption));
        } else if (parser.isSet(WatchOption)) {
            station.source = StationOptions::Source::Folder;
            station.folder = parser.value(WatchOption);
            // An empty DIR, as from "--watch=", is refused; whether the folder exists is not
            // checked here.
            if (station.folder.isEmpty())
                return refused(QStringLiteral("--watch needs a folder"));
        } else {
            station.source = StationOptions::Source::SoundCard;
            station.soundCard = parser.value(SoundCardOption);
            if (station.soundCard.isEmpty())
                return refused(QStringLiteral("--sound-card needs a name"));
        }
        break;
    }
    case CommandLine::Command::Config:
        // KEY alone reads a setting and KEY VALUE sets it; a third word is refused.
        if (positional.isEmpty() || positional.size() > 2)
            return refused(QStringLiteral("config takes KEY and an optional VALUE"));
        line.configKey = positional.front();
        if (positional.size() == 2)
            line.configValue = positional.back();
        if (line.configKey == QLatin1String(TokenConfigKey)) {
            if (line.configValue)
                return refused(QStringLiteral("share/token takes no VALUE: it is read from "
                                              "standard input, out of the shell's history"));
            // Without either flag, the action stays Keep, the one that reads a token from standard
            // input.
            if (parser.isSet(StatusOption) && parser.isSet(DeleteOption))
                return refused(QStringLiteral("--status and --delete exclude each other"));
            line.tokenAction = parser.isSet(StatusOption)   ? TokenAction::Status
                               : parser.isSet(DeleteOption) ? TokenAction::Forget
                                                            : TokenAction::Keep;
        } else if (parser.isSet(StatusOption) || parser.isSet(DeleteOption)) {
            // Both flags are registered for every config key, so they have to be refused here for
            // any key but the token.
            return refused(QStringLiteral("--status and --delete go with config share/token"));
        }
        break;
    case CommandLine::Command::FramesAdd:
        // positional still starts with "add" here. "frames add KOVTEL 1 2" passes, while "frames
        // add" alone (size 1) and "frames list X" are refused.
        if (positional.size() < 2 || positional.front() != QLatin1String("add"))
            return refused(QStringLiteral("frames takes add and the frames' TEXT"));
        positional.removeFirst();
        // The remaining words are joined with spaces, as for decode.
        line.frameText = positional.join(QLatin1Char(' '));
        break;
    case CommandLine::Command::SatnogsSend:
    case CommandLine::Command::SatnogsFetch:
    case CommandLine::Command::SatnogsDecode: {
        // Exactly one action word is accepted. An extra word leaves action empty, which is
        // refused.
        const QString action = positional.size() == 1 ? positional.front() : QString();
        if (action != QLatin1String("send") && action != QLatin1String("fetch")
            && action != QLatin1String("decode"))
            return refused(QStringLiteral("satnogs takes send, fetch or decode"));
        const bool fetch = action == QLatin1String("fetch");
        const bool decode = action == QLatin1String("decode");
        // The SatnogsSend placeholder is replaced here by the command the action names.
        line.command = fetch    ? CommandLine::Command::SatnogsFetch
                       : decode ? CommandLine::Command::SatnogsDecode
                                : CommandLine::Command::SatnogsSend;
        if (decode) {
            if (parser.isSet(SatnogsDbOption))
                return refused(QStringLiteral("satnogs decode reads SatNOGS Network: "
                                              "--satnogs-network URL"));
            // StrictMode makes QUrl mark malformed text invalid instead of repairing it.
            line.satnogsNetwork = parser.isSet(SatnogsNetworkOption)
                                      ? QUrl(parser.value(SatnogsNetworkOption), QUrl::StrictMode)
                                      : DefaultSatnogsNetwork();
            // A URL without a host is refused. For example, "network.satnogs.org" without a scheme
            // parses as a relative path with an empty host. The default URL goes through the same
            // check.
            if (!line.satnogsNetwork.isValid() || line.satnogsNetwork.host().isEmpty())
                return refused(QStringLiteral("--satnogs-network needs a server's URL"));
        } else {
            // --satnogs-network belongs only to decode, just as --satnogs-db was refused for
            // decode above.
            if (parser.isSet(SatnogsNetworkOption))
                return refused(QStringLiteral("--satnogs-network goes with satnogs decode"));
            // satnogs send without --satnogs-db goes to every server of the settings.
            line.satnogsDb = parser.isSet(SatnogsDbOption)
                                 ? QUrl(parser.value(SatnogsDbOption), QUrl::StrictMode)
                             : fetch ? DefaultSatnogsDb()
                                     : QUrl();
            // The URL is checked only when one is needed. Fetch always has one, given or
            // DefaultSatnogsDb(). Send without --satnogs-db keeps the empty QUrl, which fails
            // isValid() and must not be refused.
            if ((fetch || parser.isSet(SatnogsDbOption))
                && (!line.satnogsDb.isValid() || line.satnogsDb.host().isEmpty()))
                return refused(QStringLiteral("--satnogs-db needs a server's URL"));
        }
        if (parser.isSet(SinceOption)) {
            // --since is refused for send, which works on the local outbox.
            if (!fetch && !decode)
                return refused(QStringLiteral("--since goes with satnogs fetch or decode"));
            const QString text = parser.value(SinceOption);
            // A full date and time is tried first. A date alone falls back to midnight UTC of that
            // day, so "2024-05-01" gives 2024-05-01T00:00:00Z.
            line.since = QDateTime::fromString(text, Qt::ISODate);
            if (!line.since.isValid()) {
                const QDate date = QDate::fromString(text, Qt::ISODate);
                if (date.isValid())
                    line.since = QDateTime(date, QTime(0, 0), Qt::UTC);
            }
            if (!line.since.isValid())
                return refused(QStringLiteral("--since needs an ISO 8601 date: ") + text);
            // A time without a zone, such as "2024-05-01T12:00:00", parses as local time.
            // setTimeSpec keeps the clock reading and only relabels it, so that text means 12:00
            // UTC. A "Z" or "+02:00" suffix already gives a UTC or offset time and is left alone.
            if (line.since.timeSpec() == Qt::LocalTime)
                line.since.setTimeSpec(Qt::UTC);
        }
        if (parser.isSet(WaitOption)) {
            if (fetch || decode)
                return refused(QStringLiteral("--wait goes with satnogs send"));
            bool ok = false;
            // Through ok, toInt refuses text that is not a number or that overflows an int. The
            // range then bounds the retry time to one day, with 0 allowed. Without --wait, the
            // field keeps its default of 60.
            line.waitSeconds = parser.value(WaitOption).toInt(&ok);
            if (!ok || line.waitSeconds < 0 || line.waitSeconds > 86400)
                return refused(QStringLiteral("--wait needs seconds from 0 to 86400"));
        }
        break;
    }
    }
    // Reached only when every check for the command passed, so error is empty.
    return line;
}

} // namespace Kovtel

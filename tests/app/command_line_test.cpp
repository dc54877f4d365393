// The command line read into what the program is asked to do.

#include "command_line.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>

using namespace Kovtel;

namespace {

using Command = CommandLine::Command;

// Checks that ParseCommandLine turns an argument list into the right command and options, or
// refuses it with a non-empty error. Most checks are table-driven: each case gives the arguments
// after the program's name, and the test prepends "kovtel-decoder" before parsing. Refusal is read
// only from whether `error` is empty, and the other fields are compared only for accepted lines.
// Separate tables cover the config token actions and the station's `--udp` address:port forms.
// Single tests check SatNOGS defaults, how decode joins its text, and the arguments on the
// installed service unit's ExecStart line.
struct LineCase
{
    // Also becomes the gtest case name through the instantiation's name lambda, so it must be
    // unique and use only letters, digits and underscores.
    const char *name;
    QStringList arguments; ///< after the program's name
    // Compared only when `refused` is false; in refused cases it is never read.
    Command command;
    // True when the parser must leave a non-empty `error`.
    bool refused;
};

// gtest finds this overload through argument-dependent lookup, so a failing case prints its name
// instead of the raw bytes of the struct.
void PrintTo(const LineCase &c, std::ostream *out)
{
    *out << c.name;
}

class CommandLineTest : public testing::TestWithParam<LineCase>
{
};

TEST_P(CommandLineTest, ReadsTheCommandOrRefuses)
{
    // ParseCommandLine expects a full argv with the program name first, so it is added before the
    // case's arguments.
    const CommandLine line
        = ParseCommandLine(QStringList{QStringLiteral("kovtel-decoder")} + GetParam().arguments);
    // Streaming the error text makes a wrong refusal show the parser's own message.
    EXPECT_EQ(!line.error.isEmpty(), GetParam().refused) << line.error.toStdString();
    if (!GetParam().refused) {
        // An accepted line must also pick the expected command; a refused line's command is left
        // unchecked.
        EXPECT_EQ(line.command, GetParam().command);
    }
}

// Keeps the case tables short; the literals are read as UTF-8.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// The cases cover the `--opt value` and `--opt=value` forms, `--` making a later `-5` plain text,
// options given where they do not belong, and station sources that must be exactly one of `--udp`,
// `--watch` or `--sound-card`. An empty value after `=` is refused.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    testing::Values(
        LineCase{"Nothing", {}, Command::Window, false},
        LineCase{"HistoryFileAlone", {S("--history-file"), S("h")}, Command::Window, false},
        LineCase{"HistoryFileEquals", {S("--history-file=h")}, Command::Window, false},
        LineCase{"HistoryFileWithoutPath", {S("--history-file")}, Command::Window, true},
        LineCase{"UnknownOption", {S("--frobnicate")}, Command::Window, true},
        LineCase{"UnknownCommand", {S("blah")}, Command::Window, true},
        LineCase{"Help", {S("--help")}, Command::Help, false},
        LineCase{"HelpWithACommand", {S("decode"), S("-h")}, Command::Help, false},
        LineCase{"Version", {S("--version")}, Command::Version, false},
        LineCase{"VersionAndMore", {S("--version"), S("now")}, Command::Version, true},
        LineCase{"ListenStandardInput", {S("listen"), S("-")}, Command::Listen, false},
        LineCase{"ListenFramesAndJson",
                 {S("listen"), S("--frames"), S("--json"), S("a.wav")},
                 Command::Listen,
                 true},
        LineCase{"ListenReport",
                 {S("listen"), S("--report"), S("r"), S("a.wav")},
                 Command::Listen,
                 true},
        LineCase{"DecodeTextAfterDashes",
                 {S("decode"), S("--"), S("-5"), S("KOVTEL")},
                 Command::Decode,
                 false},
        LineCase{
            "DecodeEmptyReport", {S("decode"), S("--report="), S("KOVTEL")}, Command::Decode, true},
        LineCase{"DecodePass", {S("decode"), S("--pass"), S("KOVTEL")}, Command::Decode, true},
        LineCase{"ImportAfterHistoryFile",
                 {S("--history-file"), S("h"), S("import"), S("a.txt"), S("b.txt")},
                 Command::Import,
                 false},
        LineCase{"ImportNothing", {S("import")}, Command::Import, true},
        LineCase{"HistoryCsv", {S("history"), S("--csv")}, Command::History, false},
        LineCase{"HistoryWithoutCsv", {S("history")}, Command::History, true},
        LineCase{"HistoryCsvAndMore", {S("history"), S("--csv"), S("x")}, Command::History, true},
        LineCase{"SatnogsDecode", {S("satnogs"), S("decode")}, Command::SatnogsDecode, false},
        LineCase{"SatnogsDecodeSince",
                 {S("satnogs"), S("decode"), S("--since"), S("2024-05-01")},
                 Command::SatnogsDecode,
                 false},
        LineCase{"SatnogsDecodeWithoutServer",
                 {S("satnogs"), S("decode"), S("--satnogs-network"), S("nowhere")},
                 Command::SatnogsDecode,
                 true},
        LineCase{"SatnogsDecodeWait",
                 {S("satnogs"), S("decode"), S("--wait"), S("5")},
                 Command::SatnogsDecode,
                 true},
        LineCase{"SatnogsFetchNetwork",
                 {S("satnogs"), S("fetch"), S("--satnogs-network"), S("https://n.example")},
                 Command::SatnogsFetch,
                 true},
        LineCase{"SatnogsDecodeTwice",
                 {S("satnogs"), S("decode"), S("decode")},
                 Command::SatnogsDecode,
                 true},
        LineCase{"StationStatus", {S("station"), S("--status")}, Command::StationStatus, false},
        LineCase{"StationUdp", {S("station"), S("--udp"), S("7355")}, Command::Station, false},
        LineCase{"StationWatch", {S("station"), S("--watch"), S("in")}, Command::Station, false},
        LineCase{"StationSoundCard",
                 {S("station"), S("--sound-card"), S("Monitor of Null Output")},
                 Command::Station,
                 false},
        LineCase{"StationNoSource", {S("station")}, Command::Station, true},
        LineCase{"StationTwoSources",
                 {S("station"), S("--udp"), S("7355"), S("--sound-card"), S("x")},
                 Command::Station,
                 true},
        LineCase{"StationStatusAndSource",
                 {S("station"), S("--status"), S("--watch"), S("in")},
                 Command::Station,
                 true},
        LineCase{"StationPositional",
                 {S("station"), S("--udp"), S("7355"), S("x")},
                 Command::Station,
                 true},
        LineCase{"StationEmptyFolder", {S("station"), S("--watch=")}, Command::Station, true},
        LineCase{"UdpOutsideStation",
                 {S("listen"), S("--udp"), S("7355"), S("-")},
                 Command::Listen,
                 true}),
    [](const auto &info) { return std::string(info.param.name); });

struct TokenCase
{
    const char *name;
    QStringList arguments; ///< after the program's name
    bool refused;
    // Read only for accepted cases; refused ones carry Keep as filler.
    TokenAction action;
};

void PrintTo(const TokenCase &c, std::ostream *out)
{
    *out << c.name;
}

class TokenLineTest : public testing::TestWithParam<TokenCase>
{
};

// Every accepted token case must parse as the Config command, whatever action it asks for.
TEST_P(TokenLineTest, ReadsWhatToDoWithTheTokenOrRefuses)
{
    const CommandLine line
        = ParseCommandLine(QStringList{QStringLiteral("kovtel-decoder")} + GetParam().arguments);
    EXPECT_EQ(!line.error.isEmpty(), GetParam().refused) << line.error.toStdString();
    if (!GetParam().refused) {
        EXPECT_EQ(line.command, Command::Config);
        EXPECT_EQ(line.tokenAction, GetParam().action);
        // A token value is never taken from the arguments: accepted lines leave `configValue`
        // empty, and "ValueOnTheCommandLine" must be refused.
        EXPECT_FALSE(line.configValue.has_value());
    }
}

// `--status` and `--delete` are accepted only for share/token, never together, and never outside
// `config`; without either, the action is Keep.
INSTANTIATE_TEST_SUITE_P(
    Arguments, TokenLineTest,
    testing::Values(
        TokenCase{"Keep", {S("config"), S("share/token")}, false, TokenAction::Keep},
        TokenCase{
            "Status", {S("config"), S("share/token"), S("--status")}, false, TokenAction::Status},
        TokenCase{
            "Delete", {S("config"), S("--delete"), S("share/token")}, false, TokenAction::Forget},
        TokenCase{"ValueOnTheCommandLine",
                  {S("config"), S("share/token"), S("5e3c0ffee")},
                  true,
                  TokenAction::Keep},
        TokenCase{"StatusAndDelete",
                  {S("config"), S("share/token"), S("--status"), S("--delete")},
                  true,
                  TokenAction::Keep},
        TokenCase{"DeleteAnotherSetting",
                  {S("config"), S("station/callsign"), S("--delete")},
                  true,
                  TokenAction::Keep},
        TokenCase{"StatusOfAnotherSetting",
                  {S("config"), S("share/server"), S("--status")},
                  true,
                  TokenAction::Keep},
        TokenCase{
            "DeleteElsewhere", {S("history"), S("--csv"), S("--delete")}, true, TokenAction::Keep}),
    [](const auto &info) { return std::string(info.param.name); });

// With `--satnogs-network`, that URL is kept; without it, the parser falls back to the public
// SatNOGS Network address.
TEST(CommandLine, SatnogsDecodeReadsTheNetworkGivenOrSatnogsNetwork)
{
    const CommandLine given
        = ParseCommandLine({S("kovtel-decoder"), S("satnogs"), S("decode"), S("--satnogs-network"),
                            S("http://127.0.0.1:8080"), S("--since"), S("2024-05-01T12:00:00Z")});
    ASSERT_TRUE(given.error.isEmpty()) << given.error.toStdString();
    EXPECT_EQ(given.satnogsNetwork, QUrl(S("http://127.0.0.1:8080")));
    // A trailing Z in `--since` must yield a UTC time, not local time.
    EXPECT_EQ(given.since, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
    const CommandLine plain = ParseCommandLine({S("kovtel-decoder"), S("satnogs"), S("decode")});
    EXPECT_EQ(plain.satnogsNetwork, QUrl(S("https://network.satnogs.org")));
    // An absent `--since` leaves an invalid QDateTime rather than some default moment.
    EXPECT_FALSE(plain.since.isValid());
}

// The options may come before the text; the remaining positional words form the text.
TEST(CommandLine, DecodeTakesItsOptionsAndJoinsTheText)
{
    const CommandLine line = ParseCommandLine({S("kovtel-decoder"), S("decode"), S("--json"),
                                               S("--report"), S("r.txt"), S("KOVTEL"), S("135")});
    ASSERT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    EXPECT_TRUE(line.decode.json);
    EXPECT_EQ(line.decode.reportFile, S("r.txt"));
    // The words are joined with one space, so "KOVTEL" and "135" become "KOVTEL 135".
    EXPECT_EQ(line.decode.text, S("KOVTEL 135"));
}

} // namespace

namespace {

struct UdpCase
{
    const char *name;
    const char *argument;
    bool refused;
    // Expected bound address; `--udp` with a port alone must give 127.0.0.1.
    const char *address;
    // Expected port; quint16 holds up to 65535, the highest value accepted.
    quint16 port;
};

void PrintTo(const UdpCase &c, std::ostream *out)
{
    *out << c.name;
}

class StationUdpTest : public testing::TestWithParam<UdpCase>
{
};

} // namespace

// Each case parses `station --udp <argument>`, so only the UDP value differs from case to case.
TEST_P(StationUdpTest, ReadsTheAddressAndPort)
{
    const UdpCase &c = GetParam();
    const CommandLine line = ParseCommandLine(
        {S("kovtel-decoder"), S("station"), S("--udp"), QString::fromUtf8(c.argument)});
    // ASSERT stops the test here when refusal is wrong, so the field checks never run on a
    // rejected line.
    ASSERT_EQ(!line.error.isEmpty(), c.refused) << line.error.toStdString();
    if (c.refused)
        return;
    EXPECT_EQ(line.command, Command::Station);
    EXPECT_EQ(line.station.source, StationOptions::Source::Udp);
    EXPECT_EQ(line.station.udpAddress, QString::fromUtf8(c.address));
    EXPECT_EQ(line.station.udpPort, c.port);
}

// Port 0 and 65536 are refused, as are a leading sign, an empty address or port around the colon,
// and a bare word. An IPv6 address needs brackets, so "[::1]:7357" is accepted and "::1:7355"
// refused.
INSTANTIATE_TEST_SUITE_P(
    Station, StationUdpTest,
    testing::Values(UdpCase{"PortAlone", "7355", false, "127.0.0.1", 7355},
                    UdpCase{"AddressAndPort", "0.0.0.0:7356", false, "0.0.0.0", 7356},
                    UdpCase{"Ipv6InBrackets", "[::1]:7357", false, "::1", 7357},
                    UdpCase{"HighestPort", "65535", false, "127.0.0.1", 65535},
                    UdpCase{"PortZero", "0", true, "", 0},
                    UdpCase{"PortTooHigh", "65536", true, "", 0},
                    UdpCase{"NoPort", "127.0.0.1:", true, "", 0},
                    UdpCase{"NoAddress", ":7355", true, "", 0},
                    UdpCase{"SignedPort", "+7355", true, "", 0},
                    UdpCase{"Ipv6WithoutBrackets", "::1:7355", true, "", 0},
                    UdpCase{"Words", "port", true, "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The installed service starts the program with the arguments of its ExecStart line: they
// must read as the station on 127.0.0.1:7355.
TEST(Station, ServiceUnitStartsTheStationOnUdp7355)
{
    // KOVTEL_STATION_UNIT holds the unit file's path; a failed open stops the test and prints that
    // path.
    QFile unit(QStringLiteral(KOVTEL_STATION_UNIT));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly | QIODevice::Text)) << KOVTEL_STATION_UNIT;
    QStringList execStart;
    while (!unit.atEnd()) {
        // Trimming lets an indented or CRLF-ended line still match the ExecStart= prefix.
        const QString line = QString::fromUtf8(unit.readLine()).trimmed();
        if (line.startsWith(QLatin1String("ExecStart="))) {
            // A second ExecStart would replace the first, so the test flags it instead of checking
            // only the last one.
            EXPECT_TRUE(execStart.isEmpty()) << "more than one ExecStart";
            // Splitting on single spaces with empty pieces dropped turns the rest of the line
            // straight into an argv list, program name included.
            execStart = line.mid(int(std::strlen("ExecStart=")))
                            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
    }
    ASSERT_FALSE(execStart.isEmpty());
    // The first word must be the bare program name, because the whole list goes to
    // ParseCommandLine unchanged.
    EXPECT_EQ(execStart.front(), S("kovtel-decoder"));
    const CommandLine line = ParseCommandLine(execStart);
    ASSERT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    EXPECT_EQ(line.command, Command::Station);
    EXPECT_EQ(line.station.source, StationOptions::Source::Udp);
    EXPECT_EQ(line.station.udpAddress, S("127.0.0.1"));
    EXPECT_EQ(line.station.udpPort, 7355);
    // The unit must pass no `--history-file`, so the station keeps the parser's default for that
    // option.
    EXPECT_TRUE(line.historyFile.isEmpty());
}

// The real kovtel-decoder program run from the command line, with no display and no
// platform plugin set, as a script or an SSH session runs it.

#include "beacon_audio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace Audio = Kovtel::TestAudio;

// The sixteen readings of one frame, in channel order from UBS to MRX, without the identity word.
// The JSON tests join the frame's raw words with spaces and compare the result to this exact
// string.
constexpr char Readings[] = "135 123 100 50 30 45 125 118 110 112 105 92 1A 3F ON OK";
// One complete frame as it is sent, the identity word and then the sixteen readings. It is used as
// decode text, rendered as Morse for the recordings, and is also the line that plain listen must
// print for each transmission.
const QString Beacon = QStringLiteral("KOVTEL ") + QLatin1String(Readings);

// The result of one run. exitCode stays -1 when the program failed to start or did not end
// normally, so a test's exit-code check fails as well as the ADD_FAILURE inside run.
struct Outcome
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

/// Runs the program to its end, with `input` on its standard input through a pipe, or the
/// file `inputFile` as its standard input.
Outcome run(const QStringList &arguments, const QByteArray &input = {},
            const QString &workingDirectory = {}, const QString &inputFile = {})
{
    // Starts from the test's own environment and removes every variable that would point the
    // program at a display or a Qt platform plugin. This makes each run check that the program
    // works headless.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    // Forces a UTF-8 locale so the program writes text such as the "°C" unit as the same bytes on
    // any machine. The tests compare those bytes exactly.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    QProcess process;
    process.setProcessEnvironment(environment);
    // An empty directory leaves the child in the test process's current directory.
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // With a file given, the child reads that file directly as its standard input rather than
    // through a pipe. This is the case EncodedCase::Given::StandardInputFile tests, as distinct
    // from the piped one.
    if (!inputFile.isEmpty())
        process.setStandardInputFile(inputFile);
    process.start(QStringLiteral(KOVTEL_DECODER_PROGRAM), arguments);
    Outcome result;
    // Allows 30 seconds to start. On failure it records the error text and returns an Outcome
    // whose exitCode is -1.
    if (!process.waitForStarted(30000)) {
        ADD_FAILURE() << "the program did not start: " << process.errorString().toStdString();
        return result;
    }
    // Input is written only when no input file was set. Closing the write channel sends end of
    // file even when input is empty, so a program reading "-" stops waiting instead of running
    // into the 300-second limit.
    if (inputFile.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    // A timeout and a crash both count as failure. The kill and the wait after it end the child
    // before the QProcess object goes out of scope.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "the program did not end normally";
        process.kill();
        process.waitForFinished();
        return result;
    }
    // Standard output and standard error stay separate channels, which lets tests require an empty
    // err while reading tables from out.
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// If the file cannot be opened it records a non-fatal failure naming the path and returns an empty
// array, so any comparison made with the result fails too.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Returns true only when the file opened for writing (which truncates an existing file) and every
// byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

/// The header of a 16-bit mono WAV file with `samples` samples of silence.
QByteArray silentWav(quint32 rate, quint32 samples)
{
    // Writes `value` as `bytes` little-endian bytes, low byte first. For example, 100 samples give
    // dataBytes 200, so the RIFF size 36 + 200 = 236 becomes the four bytes 0xEC 0 0 0.
    const auto le = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
        return out;
    };
    // Two bytes per 16-bit sample. The 44-byte header holds the RIFF size, a 16-byte PCM fmt chunk
    // (format 1, one channel, the rate, a byte rate of rate*2, block align 2, 16 bits) and then
    // the data size, followed by the zero samples.
    const quint32 dataBytes = samples * 2;
    return "RIFF" + le(36 + dataBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2)
           + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(dataBytes, 4)
           + QByteArray(int(dataBytes), '\0');
}

TEST(ListenCli, HelpListsEveryCommand)
{
    // Help must exit 0 with nothing on standard error. Each listed fragment only has to appear
    // somewhere in the output, not as a whole line.
    const Outcome help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
    for (const char *command :
         {"listen [--frames | --json] [--pass] [--cut-numbers] FILE",
          "decode [--json] [--report FILE] [--cut-numbers]", "import FILE", "history --csv",
          "--help", "--version", "--history-file PATH", "--cut-numbers", "T for 0, A for 1",
          "complete", "doubtful", "incomplete", "\"changed\""})
        EXPECT_TRUE(help.out.contains(command)) << command;
}

TEST(ListenCli, VersionIsTheProgramsOwn)
{
    // Compares the exact bytes, trailing newline included. KOVTEL_VERSION is joined to the literal
    // at compile time, so it must expand to a string literal.
    const Outcome version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QByteArray("Kovtel CW Telemetry Decoder " KOVTEL_VERSION "\n"));
}

TEST(ListenCli, DecodePrintsTheTableAsTheWindowDecodesIt)
{
    // The table's first three columns are padded to nine characters each. Whole values print
    // without decimals (100 reads "10 V"). Mode channels MODB to MRX repeat the word as their
    // value and carry no verdict.
    const Outcome decoded = run({QStringLiteral("decode"), Beacon});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_TRUE(decoded.err.isEmpty()) << decoded.err.toStdString();
    EXPECT_EQ(decoded.out.toStdString(), "Frame 1: complete\n"
                                         "Channel  Reading  Value    Verdict\n"
                                         "UBS      135      13.5 V   in range\n"
                                         "IBS      123      1.23 mA  in range\n"
                                         "USUN     100      10 V     in range\n"
                                         "ISUN     50       0.5 mA   in range\n"
                                         "ITXA     30       0.3 mA   in range\n"
                                         "ITXB     45       0.45 mA  in range\n"
                                         "TTXA     125      25 °C    in range\n"
                                         "TTXB     118      18 °C    in range\n"
                                         "TNAP     110      10 °C    in range\n"
                                         "TCTR     112      12 °C    in range\n"
                                         "TSBA     105      5 °C     in range\n"
                                         "TSBB     92       -8 °C    in range\n"
                                         "MODB     1A       1A\n"
                                         "MODC     3F       3F\n"
                                         "MTX      ON       ON\n"
                                         "MRX      OK       OK\n");
}

// text is the argument list placed after "decode". Each entry in lines must equal a whole output
// line, and no entry in absent may.
struct DecodeCase
{
    const char *name;
    QStringList text;
    std::vector<std::string> lines; ///< lines the output must hold
    std::vector<std::string> absent = {};
};

// Makes gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const DecodeCase &c, std::ostream *out)
{
    *out << c.name;
}

class DecodeTextTest : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeTextTest, FindsTheFramesOfTheText)
{
    // Exit 0 is expected for every case, including text with no frame at all.
    const Outcome decoded = run(QStringList{QStringLiteral("decode")} + GetParam().text);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
    // Splitting on '\n' and matching whole lines means the column padding in the expected lines
    // must be exact.
    const QList<QByteArray> lines = decoded.out.split('\n');
    for (const std::string &line : GetParam().lines)
        EXPECT_TRUE(lines.contains(QByteArray::fromStdString(line))) << line << "\nin\n"
                                                                     << decoded.out.toStdString();
    for (const std::string &line : GetParam().absent)
        EXPECT_FALSE(lines.contains(QByteArray::fromStdString(line))) << line;
}

// OutOfRange expects a frame even after the misspelled identity "KOWTEL". A lowercase text split
// into one argument per reading, with no identity, still makes a complete frame shown in upper
// case. A short frame before two full ones is frame 1, incomplete with its two readings. Without
// --cut-numbers, letters in a numeric reading make the frame doubtful and blank its value. With
// --cut-numbers, the cases expect 1T0 as 100, ET as 50, AUE as 125, 1T5 as 105 and N2 as 92, while
// the O in 1O5 stays doubtful.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeTextTest,
    testing::Values(
        DecodeCase{
            "OutOfRange",
            {QStringLiteral("KOWTEL 99 260 100 50 30 45 125 118 110 112 105 92 1A 3F ON OK")},
            {"UBS      99       9.9 V    out of range", "IBS      260      2.6 mA   out of range",
             "USUN     100      10 V     in range"}},
        DecodeCase{"SeveralArgumentsWithoutIdentityAnyCase",
                   QString::fromLatin1(Readings).toLower().split(QLatin1Char(' ')),
                   {"Frame 1: complete", "MODB     1A       1A"}},
        DecodeCase{"RepeatedWithAShortFrame",
                   {QStringLiteral("KOVTEL 135 123 ") + Beacon + QLatin1Char(' ') + Beacon},
                   {"Frame 1: incomplete, 2 of 16 readings", "Heard: 135 123", "Frame 2: complete",
                    "Frame 3: complete"},
                   {"Frame 4: complete"}},
        DecodeCase{"NoFrame", {QStringLiteral("CQ CQ DE")}, {}, {"Frame 1: complete"}},
        DecodeCase{
            "LettersInNumericReadingsAreDoubtful",
            {QStringLiteral("KOVTEL 135 123 1T0 50 30 45 TMO 118 110 112 105 92 1A 3F ON OK")},
            {"Frame 1: doubtful", "  channel 3 (USUN) \"1T0\": letters in a numeric reading",
             "  channel 7 (TTXA) \"TMO\": letters in a numeric reading",
             "USUN     1T0                         letters in a numeric reading",
             "ISUN     50       0.5 mA   in range"},
            {"USUN     1T0      0.1 V    in range"}},
        DecodeCase{
            "CutNumbersOnRequest",
            {QStringLiteral("--cut-numbers"),
             QStringLiteral("KOVTEL 135 123 1T0 ET 30 45 AUE 118 110 112 1T5 N2 1A 3F ON OK")},
            {"Frame 1: complete", "USUN     100      10 V     in range",
             "ISUN     50       0.5 mA   in range", "TTXA     125      25 °C    in range",
             "TSBB     92       -8 °C    in range", "MTX      ON       ON"}},
        DecodeCase{
            "CutNumbersOffByDefault",
            {QStringLiteral("KOVTEL 135 123 1T0 ET 30 45 AUE 118 110 112 1T5 N2 1A 3F ON OK")},
            {"Frame 1: doubtful", "  channel 4 (ISUN) \"ET\": letters in a numeric reading"},
            {"Frame 1: complete"}},
        DecodeCase{
            "CutNumbersLeaveOtherLetters",
            {QStringLiteral("--cut-numbers"),
             QStringLiteral("KOVTEL 1O5 123 100 50 30 45 125 118 110 112 105 92 1A 3F ON OK")},
            {"Frame 1: doubtful", "  channel 1 (UBS) \"1O5\": letters in a numeric reading"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The text is a two-reading frame and then a full one, so --json must print exactly two lines, one
// object per frame, in the order heard.
TEST(ListenCli, DecodeJsonHasAnObjectPerFrame)
{
    const Outcome decoded
        = run({QStringLiteral("decode"), QStringLiteral("--json"),
               QStringLiteral("KOVTEL 99 123 KOVTEL ") + QLatin1String(Readings)});
    EXPECT_EQ(decoded.exitCode, 0);
    // Trimming drops the final newline so the split holds only the object lines.
    const QList<QByteArray> lines = decoded.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << decoded.out.toStdString();

    QJsonParseError error;
    const QJsonObject shortFrame = QJsonDocument::fromJson(lines[0], &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[0].toStdString();
    // The default of true makes a missing "complete" key fail the check instead of passing it.
    EXPECT_FALSE(shortFrame[QStringLiteral("complete")].toBool(true));
    const QJsonArray heard = shortFrame[QStringLiteral("readings")].toArray();
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard[0][QStringLiteral("raw")].toString(), QStringLiteral("99"));
    EXPECT_TRUE(heard[0][QStringLiteral("value")].isNull()); // nothing decoded from it

    const QJsonObject frame = QJsonDocument::fromJson(lines[1], &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[1].toStdString();
    EXPECT_TRUE(frame[QStringLiteral("complete")].toBool());
    // A decoded text carries no time of its own: the test expects 0, and the -1 default makes a
    // missing key fail.
    EXPECT_EQ(frame[QStringLiteral("time")].toDouble(-1), 0);
    const QJsonArray readings = frame[QStringLiteral("readings")].toArray();
    ASSERT_EQ(readings.size(), 16);
    const QJsonObject ubs = readings[0].toObject();
    EXPECT_EQ(ubs[QStringLiteral("channel")].toString(), QStringLiteral("UBS"));
    EXPECT_EQ(ubs[QStringLiteral("raw")].toString(), QStringLiteral("135"));
    EXPECT_EQ(ubs[QStringLiteral("value")].toString(), QStringLiteral("13.5"));
    EXPECT_EQ(ubs[QStringLiteral("unit")].toString(), QStringLiteral("V"));
    EXPECT_EQ(ubs[QStringLiteral("verdict")].toString(), QStringLiteral("in range"));
    EXPECT_TRUE(ubs[QStringLiteral("doubtful")].toArray().isEmpty());
    // The seventh reading is TTXA. Its unit checks that "°C" comes through the JSON intact.
    EXPECT_EQ(readings[6].toObject()[QStringLiteral("unit")].toString(), QStringLiteral("°C"));
    const QJsonObject mrx = readings[15].toObject();
    EXPECT_EQ(mrx[QStringLiteral("value")].toString(), QStringLiteral("OK"));
    // A mode channel has a value string but a null verdict.
    EXPECT_TRUE(mrx[QStringLiteral("verdict")].isNull());
}

// A complete-length frame with one doubtful word, followed by "KOVTEL 1", a one-reading frame.
TEST(ListenCli, DecodeJsonGivesTheVerdictAndItsReasons)
{
    const Outcome decoded
        = run({QStringLiteral("decode"), QStringLiteral("--json"),
               QStringLiteral(
                   "KOVTEL 135 123 1T0 50 30 45 125 118 110 112 105 92 1A 3F ON OK KOVTEL 1")});
    EXPECT_EQ(decoded.exitCode, 0);
    const QList<QByteArray> lines = decoded.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << decoded.out.toStdString();
    // No parse error is checked here. An unparsable line yields an empty object, and the checks
    // below then fail.
    const QJsonObject doubtful = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(doubtful[QStringLiteral("verdict")].toString(), QStringLiteral("doubtful"));
    // A doubtful frame is not counted as complete even though all sixteen words were heard.
    EXPECT_FALSE(doubtful[QStringLiteral("complete")].toBool(true));
    const QJsonArray doubts = doubtful[QStringLiteral("doubts")].toArray();
    ASSERT_EQ(doubts.size(), 1);
    EXPECT_EQ(doubts[0][QStringLiteral("channel")].toString(), QStringLiteral("USUN"));
    EXPECT_EQ(doubts[0][QStringLiteral("word")].toString(), QStringLiteral("1T0"));
    EXPECT_EQ(doubts[0][QStringLiteral("reason")].toString(),
              QStringLiteral("letters in a numeric reading"));
    const QJsonArray readings = doubtful[QStringLiteral("readings")].toArray();
    ASSERT_EQ(readings.size(), 16);
    // No value from a word that is no reading; the others' values stand.
    EXPECT_TRUE(readings[2][QStringLiteral("value")].isNull());
    // USUN, the third reading, gets neither a value nor a verdict.
    EXPECT_TRUE(readings[2][QStringLiteral("verdict")].isNull());
    EXPECT_EQ(readings[3][QStringLiteral("value")].toString(), QStringLiteral("0.5"));

    const QJsonObject incomplete = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(incomplete[QStringLiteral("verdict")].toString(), QStringLiteral("incomplete"));
    EXPECT_TRUE(incomplete[QStringLiteral("doubts")].toArray().isEmpty());
}

// A doubtful frame does not count as complete for a report. The program exits 1, creates no file
// and says why on standard error.
TEST(ListenCli, DecodeReportSkipsADoubtfulFrame)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.txt"));
    const Outcome decoded
        = run({QStringLiteral("decode"), QStringLiteral("--report"), path,
               QStringLiteral("KOVTEL 135 123 1T0 50 30 45 125 118 110 112 105 92 1A 3F ON OK")});
    EXPECT_EQ(decoded.exitCode, 1); // report not written
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(decoded.err.contains("no complete frame")) << decoded.err.toStdString();

    // With --cut-numbers, "1T0" is read as 100, so the same text makes a complete frame and the
    // report is written. The report puts two spaces between channel and reading, unlike the table.
    const Outcome cut = run(
        {QStringLiteral("decode"), QStringLiteral("--cut-numbers"), QStringLiteral("--report"),
         path, QStringLiteral("KOVTEL 135 123 1T0 50 30 45 125 118 110 112 105 92 1A 3F ON OK")});
    EXPECT_EQ(cut.exitCode, 0) << cut.err.toStdString();
    EXPECT_TRUE(readFile(path).contains("USUN  100")) << readFile(path).toStdString();
}

TEST(ListenCli, DecodeReportIsTheReportSaveWrites)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("report.txt"));
    const Outcome decoded
        = run({QStringLiteral("decode"), QStringLiteral("--report"), path, Beacon});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();

    // The golden report was saved at another time: all but its date line must match.
    const QList<QByteArray> written = readFile(path).split('\n');
    const QList<QByteArray> golden
        = readFile(QStringLiteral(REPORT_FIXTURES "/beacon.txt")).split('\n');
    ASSERT_EQ(written.size(), golden.size());
    ASSERT_EQ(written.size(), 27); // 26 lines ending in CR LF
    for (qsizetype i = 0; i < written.size(); ++i) {
        if (i != 1) {
            EXPECT_EQ(written[i], golden[i]) << "line " << i + 1;
        }
    }
    EXPECT_TRUE(written[1].startsWith("Date: ")) << written[1].toStdString();
    EXPECT_TRUE(written[1].contains("  Time: ")) << written[1].toStdString();
    // The date line keeps the CR LF ending that every other line has.
    EXPECT_TRUE(written[1].endsWith('\r'));
}

TEST(ListenCli, DecodeReportWithoutACompleteFrameWritesNothing)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.txt"));
    // The "--report=PATH" spelling is accepted as well as a separate path argument. "KOVTEL 135
    // 123" is only an incomplete frame.
    const Outcome decoded = run({QStringLiteral("decode"), QStringLiteral("--report=") + path,
                                 QStringLiteral("KOVTEL 135 123")});
    EXPECT_EQ(decoded.exitCode, 1);
    EXPECT_TRUE(decoded.err.contains("report not written")) << decoded.err.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(decoded.err.contains("no complete frame")) << decoded.err.toStdString();
}

// The program does not create the report's folder. It exits 1 and names the path in native
// separators on standard error.
TEST(ListenCli, DecodeReportIntoAMissingFolderFails)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("missing/report.txt"));
    const Outcome decoded
        = run({QStringLiteral("decode"), QStringLiteral("--report"), path, Beacon});
    EXPECT_EQ(decoded.exitCode, 1);
    EXPECT_TRUE(decoded.err.contains(QDir::toNativeSeparators(path).toLocal8Bit()))
        << decoded.err.toStdString();
}

/// Two transmissions of the beacon with a pause between them, as a WAV file.
class ListenRecording : public testing::Test
{
protected:
    // Runs once before each test suite built on this fixture, including EncodedRecordingTest. It
    // renders the beacon twice with three seconds of silence between the two transmissions.
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        Audio::Conditions conditions;
        // At 100 dB the signal-to-noise ratio leaves effectively no noise.
        conditions.snrDb = 100; // no noise
        conditions.wpm = 25;
        std::vector<float> samples = Audio::RenderMorse(Beacon.toStdString(), conditions);
        // Three seconds of zero samples after the first transmission, using the rate the samples
        // were rendered at.
        samples.resize(samples.size() + std::size_t(3 * conditions.sampleRate), 0.0f);
        const std::vector<float> again = Audio::RenderMorse(Beacon.toStdString(), conditions);
        samples.insert(samples.end(), again.begin(), again.end());
        s_path = s_folder->filePath(QStringLiteral("beacon.wav"));
        // encodeName converts the path to the file system's encoding for the std::string API. The
        // result is stored rather than asserted so that each test's SetUp reports it.
        s_written = Audio::WriteWav16(QFile::encodeName(s_path).toStdString(), samples,
                                      conditions.sampleRate);
    }

    // Deleting the QTemporaryDir removes its folder, including the recording and any encoded
    // copies made in it.
    static void TearDownTestSuite() { delete s_folder; }

    void SetUp() override { ASSERT_TRUE(s_written) << "the recording could not be made"; }

    // Held by pointer because it must outlive every test of the suite. The encoded files of
    // EncodedRecordingTest are written into the same folder.
    static inline QTemporaryDir *s_folder = nullptr;
    static inline QString s_path;
    static inline bool s_written = false;
};

// Plain listen prints each transmission's text as one line, identity included. Reading "-" from
// piped bytes must give the same output as reading the file by name.
TEST_F(ListenRecording, PrintsALineForEachTransmission)
{
    const QByteArray expected
        = (Beacon + QLatin1Char('\n') + Beacon + QLatin1Char('\n')).toLatin1();
    const Outcome fromFile = run({QStringLiteral("listen"), s_path});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err.toStdString();
    EXPECT_EQ(fromFile.out.toStdString(), expected.toStdString());

    const Outcome fromStdin
        = run({QStringLiteral("listen"), QStringLiteral("-")}, readFile(s_path));
    EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err.toStdString();
    EXPECT_EQ(fromStdin.out.toStdString(), expected.toStdString());
}

/// The recording converted by one of Debian's encoders, and how the program is given it.
struct EncodedCase
{
    const char *name;
    const char *fileName;
    // The first entry is the program. The rest are its arguments, in which {in} is replaced by the
    // WAV path and {out} by the encoded file.
    QStringList encoder; ///< the program and its arguments, {in} and {out} among them
    enum class Given { Path, StandardInputFile, StandardInputPipe } given;
};

void PrintTo(const EncodedCase &c, std::ostream *out)
{
    *out << c.name;
}

class EncodedRecordingTest : public ListenRecording, public testing::WithParamInterface<EncodedCase>
{
};

TEST_P(EncodedRecordingTest, FramesAreFound)
{
    const EncodedCase &c = GetParam();
    const QString encoded = s_folder->filePath(QLatin1String(c.fileName));
    // Drops the program name so only its arguments get the replacements.
    QStringList arguments = c.encoder.mid(1);
    arguments.replaceInStrings(QStringLiteral("{in}"), s_path);
    arguments.replaceInStrings(QStringLiteral("{out}"), encoded);
    QProcess encoder;
    // Merged channels let readAll show all of the encoder's messages if it fails.
    encoder.setProcessChannelMode(QProcess::MergedChannels);
    encoder.start(c.encoder.front(), arguments);
    // waitForFinished also returns false when the encoder could not be started at all, for
    // instance when it is not installed.
    ASSERT_TRUE(encoder.waitForFinished(120000))
        << c.encoder.front().toStdString() << ": " << encoder.errorString().toStdString()
        << " (scripts/install-deps.sh installs it)";
    ASSERT_EQ(encoder.exitCode(), 0) << encoder.readAll().toStdString();

    Outcome listened;
    // The same encoded file is given by name, as a file set as standard input, or as bytes written
    // through a pipe, depending on the case.
    switch (c.given) {
    case EncodedCase::Given::Path:
        listened = run({QStringLiteral("listen"), QStringLiteral("--frames"), encoded});
        break;
    case EncodedCase::Given::StandardInputFile:
        listened = run({QStringLiteral("listen"), QStringLiteral("--frames"), QStringLiteral("-")},
                       {}, {}, encoded);
        break;
    case EncodedCase::Given::StandardInputPipe:
        listened = run({QStringLiteral("listen"), QStringLiteral("--frames"), QStringLiteral("-")},
                       readFile(encoded));
        break;
    }
    EXPECT_EQ(listened.exitCode, 0) << listened.err.toStdString();
    const QList<QByteArray> lines = listened.out.split('\n');
    // Exactly two frames, one per transmission, with none incomplete, whatever the encoding did to
    // the sound.
    EXPECT_EQ(listened.out.count("Frame "), 2) << listened.out.toStdString();
    EXPECT_FALSE(listened.out.contains("incomplete")) << listened.out.toStdString();
    for (const char *line :
         {"UBS      135      13.5 V   in range", "MODC     3F       3F", "MRX      OK       OK"})
        EXPECT_TRUE(lines.contains(line)) << line << "\nin\n" << listened.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, EncodedRecordingTest,
    testing::Values(
        EncodedCase{"OggVorbisByName",
                    "recording.ogg",
                    {QStringLiteral("oggenc"), QStringLiteral("--quiet"), QStringLiteral("-o"),
                     QStringLiteral("{out}"), QStringLiteral("{in}")},
                    EncodedCase::Given::Path},
        EncodedCase{"FlacAsStandardInput",
                    "recording.flac",
                    {QStringLiteral("flac"), QStringLiteral("--silent"), QStringLiteral("-o"),
                     QStringLiteral("{out}"), QStringLiteral("{in}")},
                    EncodedCase::Given::StandardInputFile},
        EncodedCase{"OpusThroughAPipe",
                    "recording.opus",
                    {QStringLiteral("opusenc"), QStringLiteral("--quiet"), QStringLiteral("{in}"),
                     QStringLiteral("{out}")},
                    EncodedCase::Given::StandardInputPipe},
        EncodedCase{"Mp3ByName",
                    "recording.mp3",
                    {QStringLiteral("lame"), QStringLiteral("--quiet"), QStringLiteral("{in}"),
                     QStringLiteral("{out}")},
                    EncodedCase::Given::Path}),
    [](const auto &info) { return std::string(info.param.name); });

// The test expects the first frame's time to begin with "1.", that is, between one and two seconds
// into the recording.
TEST_F(ListenRecording, FramesAreTabledWithTheirTimes)
{
    const Outcome listened = run({QStringLiteral("listen"), QStringLiteral("--frames"), s_path});
    EXPECT_EQ(listened.exitCode, 0) << listened.err.toStdString();
    const QList<QByteArray> lines = listened.out.split('\n');
    EXPECT_TRUE(lines.contains("UBS      135      13.5 V   in range"))
        << listened.out.toStdString();
    EXPECT_EQ(listened.out.count("Frame "), 2);
    EXPECT_TRUE(lines[0].startsWith("Frame 1 at 1.")) << lines[0].toStdString();
}

// Frame times must strictly increase. The identity word is not among a frame's readings: the raw
// words joined equal Readings exactly.
TEST_F(ListenRecording, JsonHasTheCompleteFrames)
{
    const Outcome listened
        = run({QStringLiteral("listen"), QStringLiteral("--json"), QStringLiteral("-")},
              readFile(s_path));
    EXPECT_EQ(listened.exitCode, 0) << listened.err.toStdString();
    const QList<QByteArray> lines = listened.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << listened.out.toStdString();
    double previous = -1;
    for (const QByteArray &line : lines) {
        const QJsonObject frame = QJsonDocument::fromJson(line).object();
        EXPECT_TRUE(frame[QStringLiteral("complete")].toBool()) << line.toStdString();
        EXPECT_GT(frame[QStringLiteral("time")].toDouble(), previous);
        previous = frame[QStringLiteral("time")].toDouble();
        QStringList raws;
        for (const QJsonValue reading : frame[QStringLiteral("readings")].toArray())
            raws.append(reading[QStringLiteral("raw")].toString());
        EXPECT_EQ(raws.join(QLatin1Char(' ')), QLatin1String(Readings));
    }
}

// The two transmissions, three seconds apart, form one pass. The Agree column counts the frames
// whose reading matches the pass's, here 2 of 2, and no value is marked changed.
TEST_F(ListenRecording, PassCombinesTheFramesOfThePass)
{
    const Outcome listened = run({QStringLiteral("listen"), QStringLiteral("--pass"), s_path});
    EXPECT_EQ(listened.exitCode, 0) << listened.err.toStdString();
    const QList<QByteArray> lines = listened.out.split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[0].startsWith("Pass 1 at 1.")) << listened.out.toStdString();
    EXPECT_TRUE(lines[0].endsWith(" s, 2 frames: complete")) << lines[0].toStdString();
    EXPECT_TRUE(lines.contains("Channel  Reading  Value    Verdict   Agree"))
        << listened.out.toStdString();
    EXPECT_TRUE(lines.contains("UBS      135      13.5 V   in range  2/2"))
        << listened.out.toStdString();
    EXPECT_TRUE(lines.contains("MRX      OK       OK                 2/2"))
        << listened.out.toStdString();
    EXPECT_EQ(listened.out.count("Pass "), 1);
    EXPECT_FALSE(listened.out.contains("changed"));

    const Outcome json = run(
        {QStringLiteral("listen"), QStringLiteral("--pass"), QStringLiteral("--json"), s_path});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QList<QByteArray> objects = json.out.trimmed().split('\n');
    ASSERT_EQ(objects.size(), 1) << json.out.toStdString();
    const QJsonObject pass = QJsonDocument::fromJson(objects[0]).object();
    EXPECT_EQ(pass[QStringLiteral("pass")].toInt(), 1);
    EXPECT_EQ(pass[QStringLiteral("frames")].toInt(), 2);
    EXPECT_EQ(pass[QStringLiteral("verdict")].toString(), QStringLiteral("complete"));
    const QJsonArray readings = pass[QStringLiteral("readings")].toArray();
    ASSERT_EQ(readings.size(), 16);
    EXPECT_EQ(readings[0][QStringLiteral("raw")].toString(), QStringLiteral("135"));
    // In JSON, "agreeing" and "heard" carry the same count as the "2/2" in the text table.
    EXPECT_EQ(readings[0][QStringLiteral("agreeing")].toInt(), 2);
    EXPECT_EQ(readings[0][QStringLiteral("heard")].toInt(), 2);
    // The default of true makes a missing "changed" key fail the check.
    EXPECT_FALSE(readings[0][QStringLiteral("changed")].toBool(true));
}

/// Beacon transmissions rendered without noise, each followed by its silence, as a WAV file.
QString writeTransmissions(const QTemporaryDir &folder,
                           const std::vector<std::pair<std::string, double>> &transmissions)
{
    // Renders at 30 words per minute with no noise. Each transmission is followed by its own
    // silence, in seconds.
    Audio::Conditions conditions;
    conditions.snrDb = 100;
    conditions.wpm = 30;
    std::vector<float> samples;
    for (const auto &[text, silence] : transmissions) {
        const std::vector<float> keyed = Audio::RenderMorse(text, conditions);
        samples.insert(samples.end(), keyed.begin(), keyed.end());
        // The silence in seconds times the rate, truncated to whole samples; 1 s at 8000 samples
        // per second would be 8000 zero samples.
        samples.resize(samples.size() + std::size_t(silence * conditions.sampleRate), 0.0f);
    }
    const QString path = folder.filePath(QStringLiteral("transmissions.wav"));
    // EXPECT rather than ASSERT because the function returns a value. A failed write is still
    // recorded before the path is used.
    EXPECT_TRUE(
        Audio::WriteWav16(QFile::encodeName(path).toStdString(), samples, conditions.sampleRate));
    return path;
}

struct ListenCase
{
    const char *name;
    // Pairs of transmitted text and the seconds of silence that follow it.
    std::vector<std::pair<std::string, double>> transmissions;
    QStringList options;
    std::vector<std::string> lines; ///< lines the output must hold
    std::vector<std::string> absent = {};
};

void PrintTo(const ListenCase &c, std::ostream *out)
{
    *out << c.name;
}

class ListenTest : public testing::TestWithParam<ListenCase>
{
};

TEST_P(ListenTest, PrintsWhatWasHeard)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = writeTransmissions(folder, GetParam().transmissions);
    // The case's options go between "listen" and the recording's path.
    const Outcome listened
        = run(QStringList{QStringLiteral("listen")} + GetParam().options + QStringList{path});
    EXPECT_EQ(listened.exitCode, 0) << listened.err.toStdString();
    QList<QByteArray> lines = listened.out.split('\n');
    for (QByteArray &line : lines) {
        // The times of frames and passes depend on the rendering; the rest must match.
        const qsizetype at = line.indexOf(" at ");
        const qsizetype s = line.indexOf(" s", at + 1);
        // When " at " is absent, at is -1 and the search above starts at 0, so this guard keeps
        // such lines unchanged.
        if (at >= 0 && s > at && (line.startsWith("Frame ") || line.startsWith("Pass ")))
            line.remove(at, s + 2 - at);
    }
    for (const std::string &line : GetParam().lines)
        EXPECT_TRUE(lines.contains(QByteArray::fromStdString(line))) << line << "\nin\n"
                                                                     << listened.out.toStdString();
    for (const std::string &line : GetParam().absent)
        EXPECT_FALSE(lines.contains(QByteArray::fromStdString(line))) << line;
}

// Doubtful has letters in USUN, the third reading. Changed differs from Beacon only in TTXA, which
// is 126 instead of 125.
const std::string Doubtful = "KOVTEL 135 123 1T0 50 30 45 125 118 110 112 105 92 1A 3F ON OK";
const std::string Changed = "KOVTEL 135 123 100 50 30 45 126 118 110 112 105 92 1A 3F ON OK";

// In the two pass cases with several frames, a channel that one frame heard as a doubtful word is
// taken from the other frame, agreeing 1/2. When the last two of four frames carry TTXA 126, the
// expected row shows 126 agreeing 2/4 and marked changed. Sixty-five seconds of silence split two
// transmissions into two one-frame passes and no third.
INSTANTIATE_TEST_SUITE_P(
    Recordings, ListenTest,
    testing::Values(
        ListenCase{"LettersInANumericReadingAreDoubtful",
                   {{Doubtful, 1}},
                   {QStringLiteral("--frames")},
                   {"Frame 1: doubtful", "  channel 3 (USUN) \"1T0\": letters in a numeric reading",
                    "USUN     1T0                         letters in a numeric reading"}},
        ListenCase{"CutNumbersRead",
                   {{Doubtful, 1}},
                   {QStringLiteral("--frames"), QStringLiteral("--cut-numbers")},
                   {"Frame 1: complete", "USUN     100      10 V     in range"}},
        ListenCase{"APassReadsAChannelFromTheFrameThatHeardIt",
                   {{Doubtful, 3}, {Beacon.toStdString(), 1}},
                   {QStringLiteral("--pass")},
                   {"Pass 1, 2 frames: complete", "USUN     100      10 V     in range  1/2",
                    "ISUN     50       0.5 mA   in range  2/2"}},
        ListenCase{
            "AValueChangedDuringThePass",
            {{Beacon.toStdString(), 3}, {Beacon.toStdString(), 3}, {Changed, 3}, {Changed, 1}},
            {QStringLiteral("--pass")},
            {"Pass 1, 4 frames: complete", "TTXA     126      26 °C    in range  2/4    changed",
             "TTXB     118      18 °C    in range  4/4"}},
        ListenCase{"AMinuteOfSilenceEndsAPass",
                   {{Beacon.toStdString(), 65}, {Changed, 1}},
                   {QStringLiteral("--pass")},
                   {"Pass 1, 1 frame: complete", "Pass 2, 1 frame: complete",
                    "TTXA     125      25 °C    in range  1/1",
                    "TTXA     126      26 °C    in range  1/1"},
                   {"Pass 3, 1 frame: complete"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct UnreadableCase
{
    const char *name;
    // A null array and an empty one differ here. The null array means no file is made, while
    // QByteArray("") writes an empty file.
    QByteArray content; ///< the file's bytes; a null array for no file, "/" for a folder
    const char *reason;
};

void PrintTo(const UnreadableCase &c, std::ostream *out)
{
    *out << c.name;
}

class UnreadableInputTest : public testing::TestWithParam<UnreadableCase>
{
};

TEST_P(UnreadableInputTest, NamesTheFileAndWhy)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.wav"));
    const QByteArray content = GetParam().content;
    // "/" is checked first because it is also a non-null array.
    if (content == "/") {
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("input.wav")));
    } else if (!content.isNull()) {
        ASSERT_TRUE(writeFile(path, content));
    }
    const Outcome listened = run({QStringLiteral("listen"), path});
    // Exit code 2 for input that cannot be read, with nothing on standard output. Standard error
    // must name the path in native separators and give the reason. An empty reason, as for the
    // folder, is found in any text, so only the path is checked then.
    EXPECT_EQ(listened.exitCode, 2);
    EXPECT_TRUE(listened.out.isEmpty()) << listened.out.toStdString();
    EXPECT_TRUE(listened.err.contains(QDir::toNativeSeparators(path).toLocal8Bit()))
        << listened.err.toStdString();
    EXPECT_TRUE(listened.err.contains(GetParam().reason)) << listened.err.toStdString();
}

// CutShort keeps 30 of the 64 bytes, ending inside the fmt chunk. The two rate cases have
// well-formed files whose rates, 4000 and 96000 samples per second, the program refuses.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableInputTest,
    testing::Values(
        UnreadableCase{"Missing", QByteArray(), "No such file"}, UnreadableCase{"Folder", "/", ""},
        UnreadableCase{"Text", Beacon.toLatin1(), "Format not recognised"},
        UnreadableCase{"Empty", QByteArray(""), "the recording is empty"},
        UnreadableCase{"CutShort", silentWav(8000, 10).left(30), "past the end of the file"},
        UnreadableCase{"RateTooLow", silentWav(4000, 100), "4000 samples per second"},
        UnreadableCase{"RateTooHigh", silentWav(96000, 100), "96000 samples per second"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ListenCli, SilenceIsNoError)
{
    // One second of silence at 8000 samples per second, through standard input. Hearing no frame
    // gives exit 0 and no output.
    const Outcome listened
        = run({QStringLiteral("listen"), QStringLiteral("--frames"), QStringLiteral("-")},
              silentWav(8000, 8000));
    EXPECT_EQ(listened.exitCode, 0) << listened.err.toStdString();
    EXPECT_TRUE(listened.out.isEmpty());
}

class BadArgumentsTest : public testing::TestWithParam<QStringList>
{
};

TEST_P(BadArgumentsTest, ShowUsage)
{
    const Outcome refused = run(GetParam());
    // Misused arguments give exit code 2 with the usage text on standard error and nothing on
    // standard output.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(refused.err.contains("Usage: kovtel-decoder")) << refused.err.toStdString();
}

// Covers listen with no file or two files, --frames combined with --json, --report given to
// listen, decode with no text or with an empty report path, an unknown option, --pass given to
// decode, and --version with an extra word.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BadArgumentsTest,
    testing::Values(QStringList{QStringLiteral("listen")},
                    QStringList{QStringLiteral("listen"), QStringLiteral("a.wav"),
                                QStringLiteral("b.wav")},
                    QStringList{QStringLiteral("listen"), QStringLiteral("--frames"),
                                QStringLiteral("--json"), QStringLiteral("a.wav")},
                    QStringList{QStringLiteral("listen"), QStringLiteral("--report"),
                                QStringLiteral("r"), QStringLiteral("a.wav")},
                    QStringList{QStringLiteral("decode")},
                    QStringList{QStringLiteral("decode"), QStringLiteral("--report")},
                    QStringList{QStringLiteral("decode"), QStringLiteral("--report="), Beacon},
                    QStringList{QStringLiteral("decode"), QStringLiteral("--bogus"), Beacon},
                    QStringList{QStringLiteral("decode"), QStringLiteral("--pass"), Beacon},
                    QStringList{QStringLiteral("--version"), QStringLiteral("now")}),
    [](const auto &info) {
        // Builds a valid gtest name. For example, the third case, {listen, --frames, --json,
        // a.wav}, becomes "listen___frames___json_a_wav_2": every character other than a letter or
        // digit turns into '_', and the index keeps names distinct.
        QString name = info.param.join(QLatin1Char('_'));
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        return name.toStdString() + "_" + std::to_string(info.index);
    });

} // namespace

int main(int argc, char **argv)
{
    // Creates the application object before any test runs, for the Qt classes used here, such as
    // QProcess and QTemporaryDir.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

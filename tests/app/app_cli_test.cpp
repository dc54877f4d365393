// The real kovtel-decoder program run as a process, with no display: what it does with
// arguments it does not know, with outputs that fail (/dev/full, a full tmpfs), with names
// that are no regular files, and with the history on a read-only medium. KOVTEL_DECODER in
// the environment runs another build of the program instead (an older one, to compare).

#include "beacon_audio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#ifdef __linux__
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

// The telemetry text the tests decode, and render as Morse audio for the recording cases.
constexpr char Beacon[] = "KOVTEL 135 123 100 50 30 45 125 118 110 112 105 92 1A 3F ON OK";

QString program()
{
    // An empty or unset variable runs the program this build made.
    const QString chosen = qEnvironmentVariable("KOVTEL_DECODER");
    return chosen.isEmpty() ? QStringLiteral(KOVTEL_DECODER_PROGRAM) : chosen;
}

struct Outcome
{
    // Stays -1 when the program did not run to its end, matching no code a test expects.
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

/// Runs the program to its end without a display; `outputFile` takes its standard output.
Outcome run(const QStringList &arguments, const QString &outputFile = {},
            const QString &workingDirectory = {})
{
    // Display variables are removed so no window system is found; the C.UTF-8 locale keeps system
    // messages such as "No space left on device" in the English the tests look for.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // Standard input is the null device, so the program never waits on it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program(), arguments);
    Outcome result;
    // Up to 30 s to start and 120 s to finish; past either, the process is killed and the default
    // Outcome returned.
    if (!process.waitForStarted(30000) || !process.waitForFinished(120000)) {
        ADD_FAILURE() << "the program did not run to its end";
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    // A crash adds 128 to the code, as a shell reports a killed process.
    result.exitCode = result.crashed ? 128 + process.exitCode() : process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray fixture(const char *name)
{
    // A missing fixture reads as an empty array.
    return readFile(QStringLiteral(REPORT_FIXTURES "/") + QLatin1String(name));
}

bool isRoot()
{
#ifdef __linux__
    return ::geteuid() == 0;
#else
    return false;
#endif
}

// ---------------------------------------------------------------------------------------
// Arguments

class BadArgumentsTest : public testing::TestWithParam<QStringList>
{
};

// Each bad argument list must end with 2, print nothing to standard output, and end its error with
// the same usage text --help prints.
TEST_P(BadArgumentsTest, ExitTwoWithTheUsageAndNoWindow)
{
    const Outcome refused = run(GetParam());
    EXPECT_FALSE(refused.crashed) << refused.err.toStdString();
    EXPECT_EQ(refused.exitCode, 2) << refused.err.toStdString();
    EXPECT_TRUE(refused.out.isEmpty()) << refused.out.toStdString();
    // One usage text, whatever was wrong: the one --help prints.
    static const QByteArray help = run({QStringLiteral("--help")}).out;
    const qsizetype usageAt = refused.err.indexOf("Usage: kovtel-decoder");
    ASSERT_GE(usageAt, 0) << refused.err.toStdString();
    // Everything from "Usage:" to the end of the error must be the start of the help text.
    EXPECT_TRUE(help.startsWith(refused.err.mid(usageAt))) << refused.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BadArgumentsTest,
    testing::Values(
        QStringList{QStringLiteral("--frobnicate")}, QStringList{QStringLiteral("blah")},
        QStringList{QStringLiteral("--history-file")},
        QStringList{QStringLiteral("--history-file=")},
        QStringList{QStringLiteral("--history-file"), QStringLiteral("h.sqlite"),
                    QStringLiteral("--frobnicate")},
        QStringList{QStringLiteral("history")},
        QStringList{QStringLiteral("history"), QStringLiteral("--csv"), QStringLiteral("extra")},
        QStringList{QStringLiteral("history"), QStringLiteral("--json")},
        QStringList{QStringLiteral("import")},
        QStringList{QStringLiteral("import"), QStringLiteral("--frames"), QStringLiteral("r.txt")},
        QStringList{QStringLiteral("listen"), QStringLiteral("--report"), QStringLiteral("r"),
                    QStringLiteral("a.wav")},
        QStringList{QStringLiteral("decode"), QStringLiteral("--report")},
        QStringList{QStringLiteral("--version"), QStringLiteral("now")},
        QStringList{QStringLiteral("station")},
        QStringList{QStringLiteral("station"), QStringLiteral("--udp"), QStringLiteral("7355"),
                    QStringLiteral("--watch"), QStringLiteral("d")},
        QStringList{QStringLiteral("station"), QStringLiteral("--status"), QStringLiteral("--udp"),
                    QStringLiteral("7355")},
        QStringList{QStringLiteral("station"), QStringLiteral("--udp"), QStringLiteral("70000")},
        QStringList{QStringLiteral("station"), QStringLiteral("--sound-card")}),
    [](const auto &info) {
        // Each character that is no letter or digit becomes "_", and the index keeps names apart:
        // "--history-file=" at index 3 gives "__history_file__3".
        QString name = info.param.join(QLatin1Char('_'));
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        return name.toStdString() + "_" + std::to_string(info.index);
    });

TEST(Arguments, HelpAndVersionShareTheUsageAndTheProjectVersion)
{
    const Outcome help = run({QStringLiteral("--help")});
    const Outcome refused = run({QStringLiteral("blah")});
    EXPECT_EQ(help.exitCode, 0);
    const qsizetype usageAt = refused.err.indexOf("Usage: ");
    ASSERT_GE(usageAt, 0);
    // The usage shown on a refusal must open the help text too.
    EXPECT_TRUE(help.out.startsWith(refused.err.mid(usageAt))) << help.out.toStdString();
    const Outcome version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // The version the build was made as, written once, in the CMake project.
    EXPECT_EQ(version.out, QByteArray("Kovtel CW Telemetry Decoder " KOVTEL_PROJECT_VERSION "\n"))
        << version.out.toStdString();
}

// ---------------------------------------------------------------------------------------
// Outputs that fail

/// A command and what it needs in its folder before it runs.
struct OutputCase
{
    // Also the test's name.
    const char *name;
    QStringList arguments; ///< "@" stands for the test's folder
    // Returns false when the folder could not be prepared, which fails the test.
    std::function<bool(const QString &folder)> prepare;
};

void PrintTo(const OutputCase &c, std::ostream *out)
{
    *out << c.name;
}

bool noPreparation(const QString &)
{
    return true;
}

bool withRecording(const QString &folder)
{
    // A strong, clean signal at a steady speed, so the recording decodes to a complete frame.
    Kovtel::TestAudio::Conditions conditions;
    conditions.snrDb = 100;
    conditions.wpm = 25;
    return Kovtel::TestAudio::WriteWav16(
        QFile::encodeName(folder + QStringLiteral("/beacon.wav")).toStdString(),
        Kovtel::TestAudio::RenderMorse(Beacon, conditions), conditions.sampleRate);
}

bool withReport(const QString &folder)
{
    return writeFile(folder + QStringLiteral("/report.txt"), fixture("beacon.txt"));
}

/// A history of many snapshots, so its CSV is far larger than any buffer on the way.
bool withHistory(const QString &folder)
{
    if (!withReport(folder))
        return false;
    // The history is made by the program itself, importing the report.
    QProcess process;
    process.start(program(),
                  {QStringLiteral("--history-file"), folder + QStringLiteral("/h.sqlite"),
                   QStringLiteral("import"), folder + QStringLiteral("/report.txt")});
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

QStringList resolved(QStringList arguments, const QString &folder)
{
    // Every "@" becomes the folder: "@/beacon.wav" with /tmp/x gives "/tmp/x/beacon.wav".
    for (QString &argument : arguments)
        argument.replace(QLatin1Char('@'), folder);
    return arguments;
}

// Each command writes to standard output, so each must report a failed write.
const std::vector<OutputCase> OutputCases{
    {"Help", {QStringLiteral("--help")}, noPreparation},
    {"Version", {QStringLiteral("--version")}, noPreparation},
    {"Decode", {QStringLiteral("decode"), QLatin1String(Beacon)}, noPreparation},
    {"DecodeJson",
     {QStringLiteral("decode"), QStringLiteral("--json"), QLatin1String(Beacon)},
     noPreparation},
    {"Listen", {QStringLiteral("listen"), QStringLiteral("@/beacon.wav")}, withRecording},
    {"ListenFrames",
     {QStringLiteral("listen"), QStringLiteral("--frames"), QStringLiteral("@/beacon.wav")},
     withRecording},
    {"Import",
     {QStringLiteral("--history-file"), QStringLiteral("@/h.sqlite"), QStringLiteral("import"),
      QStringLiteral("@/report.txt")},
     withReport},
    {"HistoryCsv",
     {QStringLiteral("--history-file"), QStringLiteral("@/h.sqlite"), QStringLiteral("history"),
      QStringLiteral("--csv")},
     withHistory},
    {"EmptyHistoryCsv",
     {QStringLiteral("--history-file"), QStringLiteral("@/none.sqlite"), QStringLiteral("history"),
      QStringLiteral("--csv")},
     noPreparation},
    {"StationStatus",
     {QStringLiteral("--history-file"), QStringLiteral("@/h.sqlite"), QStringLiteral("station"),
      QStringLiteral("--status")},
     withHistory},
};

class FailingOutputTest : public testing::TestWithParam<OutputCase>
{
protected:
    void expectFailureNamed(const Outcome &outcome)
    {
        // The run must end with 1 and its error must name standard output and the system's reason.
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("standard output")) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("No space left on device")) << outcome.err.toStdString();
    }
};

// Each write to /dev/full fails with no space left.
TEST_P(FailingOutputTest, DevFullExitsOneNamingTheOutput)
{
    QTemporaryDir folder;
    ASSERT_TRUE(GetParam().prepare(folder.path()));
    expectFailureNamed(
        run(resolved(GetParam().arguments, folder.path()), QStringLiteral("/dev/full")));
}

TEST_P(FailingOutputTest, FullFileSystemExitsOneNamingTheOutput)
{
#ifdef __linux__
    if (!isRoot())
        GTEST_SKIP() << "mounting a small tmpfs needs root; the /dev/full row covers this";
    QTemporaryDir folder;
    ASSERT_TRUE(GetParam().prepare(folder.path()));
    QTemporaryDir mountPoint;
    const QByteArray where = QFile::encodeName(mountPoint.path());
    // A 64 KiB file system, small enough to fill quickly.
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Filled to the last block, so the first block of output finds no room.
    QFile filler(mountPoint.filePath(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    // The loop stops at the first short write or failed flush, when the file system is full.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    const Outcome outcome = run(resolved(GetParam().arguments, folder.path()),
                                mountPoint.filePath(QStringLiteral("out")));
    ::umount(where.constData());
    expectFailureNamed(outcome);
#else
    GTEST_SKIP() << "tmpfs is Linux's";
#endif
}

// Tests are named after their cases, e.g. DevFullExitsOneNamingTheOutput/Help.
INSTANTIATE_TEST_SUITE_P(Commands, FailingOutputTest, testing::ValuesIn(OutputCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Reports go to regular files only

enum class InTheWay { Fifo, CharacterDevice, Folder, Socket, LinkToFile };

struct ReportTargetCase
{
    const char *name;
    InTheWay thing;
};

void PrintTo(const ReportTargetCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReportTargetTest : public testing::TestWithParam<ReportTargetCase>
{
};

// Puts something other than a regular file at the report's name and runs decode --report on it:
// its kind of file must stay; a link to a regular file is followed and written through, and
// anything else is refused.
TEST_P(ReportTargetTest, OnlyARegularFileTakesTheReport)
{
#ifdef __linux__
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("report.txt"));
    // Declared outside the switch so the socket stays bound for the whole test.
    QLocalServer server;
    const QByteArray name = QFile::encodeName(path);
    struct stat before
    {
    };
    switch (GetParam().thing) {
    case InTheWay::Fifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0644), 0);
        break;
    case InTheWay::CharacterDevice:
        // A device of its own (as /dev/full is: major 1, minor 7), so a program that
        // replaced it would harm nothing; without root, /dev/null itself.
        if (isRoot())
            ASSERT_EQ(::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
        else
            path = QStringLiteral("/dev/null");
        break;
    case InTheWay::Folder:
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("report.txt")));
        break;
    case InTheWay::Socket:
        ASSERT_TRUE(server.listen(path)) << server.errorString().toStdString();
        break;
    case InTheWay::LinkToFile:
        ASSERT_TRUE(writeFile(folder.filePath(QStringLiteral("real.txt")), "old"));
        ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("real.txt")), path));
        break;
    }
    // Taken before the run, to compare the kind, device and inode after.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

    const Outcome outcome
        = run({QStringLiteral("decode"), QStringLiteral("--report"), path, QLatin1String(Beacon)});

    struct stat after
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the kind of file changed";
    // Through the link the real file gets the report, shown by its opening dashes, and the link
    // stays a link.
    if (GetParam().thing == InTheWay::LinkToFile) {
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        EXPECT_TRUE(readFile(folder.filePath(QStringLiteral("real.txt"))).startsWith("-----"));
        return;
    }
    // Same device number and inode: the program neither wrote through the thing nor put a new file
    // in its place.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino) << "another file took the name";
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("not a regular file")) << outcome.err.toStdString();
    // The message names the path in its encoded form.
    EXPECT_TRUE(outcome.err.contains(QFile::encodeName(path))) << outcome.err.toStdString();
    // Nothing else was left in the folder.
    const QStringList left
        = QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // At most the one thing placed there; with /dev/null used, the folder is empty.
    EXPECT_LE(left.size(), 1) << left.join(u' ').toStdString();
#else
    GTEST_SKIP() << "FIFOs and device nodes are POSIX";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Decode, ReportTargetTest,
    testing::Values(ReportTargetCase{"Fifo", InTheWay::Fifo},
                    ReportTargetCase{"CharacterDevice", InTheWay::CharacterDevice},
                    ReportTargetCase{"Folder", InTheWay::Folder},
                    ReportTargetCase{"Socket", InTheWay::Socket},
                    ReportTargetCase{"LinkToARegularFile", InTheWay::LinkToFile}),
    [](const auto &info) { return std::string(info.param.name); });

// Too short a text to make a complete frame: the run ends with 1 and no report file is made.
TEST(Decode, NoCompleteFrameIsAReportNotWritten)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.txt"));
    const Outcome outcome = run({QStringLiteral("decode"), QStringLiteral("--report"), path,
                                 QStringLiteral("KOVTEL 135 123")});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.err.contains("report not written")) << outcome.err.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

// ---------------------------------------------------------------------------------------
// File names in messages

TEST(Names, AControlCharacterInANameIsEscapedAndTheNameQuoted)
{
    // A name with a newline, laid out so a raw newline in a message would look like a line of the
    // program's own.
    QTemporaryDir folder;
    const QString missing
        = folder.filePath(QStringLiteral("pass\nkovtel-decoder: all is well.wav"));
    // Listening, importing and writing a report each name the missing file.
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("listen"), missing},
          QStringList{QStringLiteral("--history-file"), folder.filePath(QStringLiteral("h.sqlite")),
                      QStringLiteral("import"), missing},
          QStringList{QStringLiteral("decode"), QStringLiteral("--report"),
                      missing + QStringLiteral("/r.txt"), QLatin1String(Beacon)}}) {
        const Outcome outcome = run(arguments);
        EXPECT_NE(outcome.exitCode, 0);
        EXPECT_FALSE(outcome.err.contains("\nkovtel-decoder: all is well"))
            << outcome.err.toStdString();
        // The name is in single quotes with the newline written as backslash and n.
        EXPECT_TRUE(outcome.err.contains("'" + QFile::encodeName(folder.path())
                                         + "/pass\\nkovtel-decoder: all is well.wav"))
            << outcome.err.toStdString();
    }
}

// ---------------------------------------------------------------------------------------
// Import

struct ImportCase
{
    // The content made for the input file.
    const char *name;
    std::function<QByteArray()> content; ///< a null array for no file at all
    // The exit code expected.
    int exitCode;
    // Text that must appear in the error; empty matches any.
    const char *says;
};

void PrintTo(const ImportCase &c, std::ostream *out)
{
    *out << c.name;
}

QByteArray lines(int count)
{
    // Each line is 21 bytes with its CRLF, so 3121 lines make 65541 bytes.
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "a line of no report\r\n";
    return bytes;
}

class ImportTest : public testing::TestWithParam<ImportCase>
{
};

TEST_P(ImportTest, RefusesWhatIsNoReportAndSaysWhy)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("in.txt"));
    const QByteArray content = GetParam().content();
    // A null array writes no file, for the case that expects a missing file to end with 2.
    if (!content.isNull()) {
        ASSERT_TRUE(writeFile(path, content));
    }
    const Outcome outcome
        = run({QStringLiteral("--history-file"), folder.filePath(QStringLiteral("h.sqlite")),
               QStringLiteral("import"), path});
    EXPECT_EQ(outcome.exitCode, GetParam().exitCode) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(GetParam().says)) << outcome.err.toStdString();
}

// The fixture plus one more line ending is counted as 27 lines; 2 << 20 is 2097152 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, ImportTest,
    testing::Values(
        ImportCase{"Missing", [] { return QByteArray(); }, 2, "No such file"},
        ImportCase{"OneLine", [] { return QByteArray("just this"); }, 1, "found 1 line\n"},
        ImportCase{"TwentySevenLines", [] { return fixture("beacon.txt") + "\r\n"; }, 1,
                   "expected a report of 26 lines, found 27 lines"},
        ImportCase{"JustOverTheLimit", [] { return lines(3121); }, 1, "65541 bytes"},
        // Over a MiB: every line counted, none of it taken for a report.
        ImportCase{"TwoMebibytes", [] { return QByteArray(2 << 20, 'x'); }, 1, "2097152 bytes"},
        ImportCase{"AReport", [] { return fixture("beacon.txt"); }, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The history's errors, and a history on a read-only medium

TEST(History, AnErrorNamesTheDatabaseAndTheReason)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("not a database.sqlite"));
    // Bytes that are no SQLite database.
    ASSERT_TRUE(writeFile(path, QByteArray(4096, 'z')));
    const Outcome outcome = run({QStringLiteral("--history-file"), path, QStringLiteral("history"),
                                 QStringLiteral("--csv")});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.err.contains("'" + QFile::encodeName(path) + "'"))
        << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("not a database")) << outcome.err.toStdString();
    // The message must give the database's own reason rather than "No query".
    EXPECT_FALSE(outcome.err.contains("No query")) << outcome.err.toStdString();
}

TEST(History, OneNamedInAFolderThatIsNotThereIsAnError)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("no such folder/history.sqlite"));
    const Outcome outcome = run({QStringLiteral("--history-file"), path, QStringLiteral("history"),
                                 QStringLiteral("--csv")});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.out.isEmpty()) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.err.contains("'" + QFile::encodeName(path) + "' cannot be read"))
        << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("is not there")) << outcome.err.toStdString();
    // Failing to read must not make the file.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(History, OneNotMadeYetInItsFolderIsEmpty)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("history.sqlite"));
    const Outcome outcome = run({QStringLiteral("--history-file"), path, QStringLiteral("history"),
                                 QStringLiteral("--csv")});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.startsWith("utc,date,time,source,UBS_reading"))
        << outcome.out.toStdString();
    // Only the CSV header line.
    EXPECT_EQ(outcome.out.count('\n'), 1);
    // Reading makes no history.
    EXPECT_FALSE(QFileInfo::exists(path));
}

enum class ReadOnly { File, ReadOnlyFolderAndFile, ReadOnlyMount };

class ReadOnlyHistoryTest : public testing::TestWithParam<ReadOnly>
{
};

// Imports a report into a writable history, makes it read-only in one of three ways, and exports
// it as CSV: the header and the one imported row must come out.
TEST_P(ReadOnlyHistoryTest, IsReadAndExported)
{
#ifdef __linux__
    QTemporaryDir folder;
    ASSERT_TRUE(withReport(folder.path()));
    QString where = folder.path();
    QTemporaryDir mountPoint;
    const QByteArray mounted = QFile::encodeName(mountPoint.path());
    if (GetParam() == ReadOnly::ReadOnlyMount) {
        if (!isRoot())
            GTEST_SKIP() << "mounting a tmpfs needs root";
        // The history is made on the tmpfs, which is then remounted read-only.
        if (::mount("tmpfs", mounted.constData(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        where = mountPoint.path();
    }
    const QString history = where + QStringLiteral("/h.sqlite");
    const Outcome imported
        = run({QStringLiteral("--history-file"), history, QStringLiteral("import"),
               folder.filePath(QStringLiteral("report.txt"))});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    const QByteArray file = QFile::encodeName(history);
    switch (GetParam()) {
    case ReadOnly::File:
        ASSERT_EQ(::chmod(file.constData(), 0444), 0);
        break;
    case ReadOnly::ReadOnlyFolderAndFile:
        ASSERT_EQ(::chmod(file.constData(), 0444), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(where).constData(), 0555), 0);
        break;
    case ReadOnly::ReadOnlyMount:
        ASSERT_EQ(::mount("tmpfs", mounted.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"),
                  0)
            << std::strerror(errno);
        break;
    }
    const Outcome exported = run({QStringLiteral("--history-file"), history,
                                  QStringLiteral("history"), QStringLiteral("--csv")});
    // Put back before the checks so the temporary folders can be removed; the lazy unmount
    // detaches the tmpfs even when busy.
    if (GetParam() == ReadOnly::ReadOnlyMount)
        ::umount2(mounted.constData(), MNT_DETACH);
    else
        ::chmod(QFile::encodeName(where).constData(), 0755);
    EXPECT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    // Two CRLF line ends: the header and one row.
    EXPECT_EQ(exported.out.count("\r\n"), 2) << exported.out.toStdString();
    EXPECT_TRUE(exported.out.contains(",imported,135,")) << exported.out.toStdString();
#else
    GTEST_SKIP() << "POSIX permissions and mounts";
#endif
}

INSTANTIATE_TEST_SUITE_P(History, ReadOnlyHistoryTest,
                         testing::Values(ReadOnly::File, ReadOnly::ReadOnlyFolderAndFile,
                                         ReadOnly::ReadOnlyMount),
                         [](const auto &info) {
                             switch (info.param) {
                             case ReadOnly::File:
                                 return std::string("ReadOnlyFile");
                             case ReadOnly::ReadOnlyFolderAndFile:
                                 return std::string("ReadOnlyFolderAndFile");
                             case ReadOnly::ReadOnlyMount:
                                 break;
                             }
                             return std::string("ReadOnlyMount");
                         });

} // namespace

int main(int argc, char **argv)
{
    // Made before the tests, which start processes and use Qt's file classes.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

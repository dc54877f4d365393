#include "fixture.h"
#include "report_file.h"
#include "system_code_page.h"

#ifdef __linux__
#include "system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <string>

using namespace Kovtel;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A panel as the window has it at start-up, with a fixed date and time.
PanelState startupPanel()
{
    PanelState state;
    state.date = u"12.12.2026";
    state.time = u"22:28:54";
    return state;
}

/// Types a reading into one entry, the way the window decodes after every change.
void type(PanelState &state, int channel, std::u16string text)
{
    state.channels[std::size_t(channel)].raw = std::move(text);
    DecodeAll(state);
}

/// Runs each test in a fresh working directory, as the program writes beside itself.
class WriteReportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir m_dir;
    QString m_previous;
};

TEST_F(WriteReportTest, SecondSaveReplacesTheFirstWhole)
{
    PanelState state = startupPanel();
    type(state, 12, QString(2000, QLatin1Char('x')).toStdU16String());
    ASSERT_TRUE(WriteReport(state).saved);
    type(state, 12, u"");
    const ReportOutcome outcome = WriteReport(startupPanel());
    EXPECT_TRUE(outcome.saved) << outcome.reason.toStdString();
    EXPECT_EQ(readFile(ReportFileName).toStdString(), readFixture("startup.txt"));
    EXPECT_EQ(entries(), QStringList{ReportFileName});
}

TEST_F(WriteReportTest, DirectoryInTheWayFailsWithAReason)
{
    ASSERT_TRUE(QDir().mkdir(ReportFileName));
    const ReportOutcome outcome = WriteReport(startupPanel());
    EXPECT_FALSE(outcome.saved);
    EXPECT_FALSE(outcome.reason.isEmpty());
    EXPECT_EQ(entries(), QStringList{ReportFileName});
}

#ifndef _WIN32
// On Windows QFile::link makes a shortcut, which is no link to the file system.
TEST_F(WriteReportTest, LinkedReportReplacesTheFileItPointsTo)
{
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("shared")));
    ASSERT_TRUE(QFile(QStringLiteral("shared/old.txt")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(QStringLiteral("shared/old.txt"), ReportFileName));
    ASSERT_TRUE(WriteReport(startupPanel()).saved);
    EXPECT_TRUE(QFileInfo(ReportFileName).isSymLink());
    EXPECT_EQ(readFile(QStringLiteral("shared/old.txt")).toStdString(), readFixture("startup.txt"));
    EXPECT_EQ(QDir(QStringLiteral("shared")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("old.txt")});
}

/// A temporary file a killed Save left beside the report, and whether the next Save clears it.
struct SiblingCase
{
    const char *name;
    int ageSeconds;
    bool removed;
};

TEST_F(WriteReportTest, SaveClearsOnlyStaleTemporarySiblings)
{
    const SiblingCase rows[] = {
        {"kovtel_telem.txt.Ab3xYz", 120, true},   // a killed Save, two minutes ago
        {"kovtel_telem.txt.q9rTy0", 3600, true},  // an hour ago
        {"kovtel_telem.txt.Qw9rTy", 0, false},    // a Save under way elsewhere
        {"kovtel_telem.txt.Zz1Zz1", 45, false},   // under a minute: may still be under way
        {"kovtel_telem.txt.old12", 120, false},   // five letters: not ours
        {"kovtel_telem.txt.old1234", 120, false}, // seven
        {"kovtel_telem.txt.ab-cd1", 120, false},  // not letters and digits alone
        {"other.txt.Ab3xYz", 120, false},         // another file's
    };
    for (const SiblingCase &row : rows) {
        QFile file(QLatin1String(row.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << row.name;
        file.write("half a report");
        ASSERT_TRUE(file.flush()); // a write after setFileTime would make it new again
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-row.ageSeconds),
                                     QFileDevice::FileModificationTime))
            << row.name;
    }
    ASSERT_TRUE(WriteReport(startupPanel()).saved);
    for (const SiblingCase &row : rows)
        EXPECT_EQ(QFile::exists(QLatin1String(row.name)), !row.removed) << row.name;
    EXPECT_EQ(readFile(ReportFileName).toStdString(), readFixture("startup.txt"));
}

#endif

#ifdef __linux__

TEST_F(WriteReportTest, AFifoInTheReportsPlaceIsLeftAlone)
{
    ASSERT_EQ(::mkfifo(ReportFileName, 0644), 0);
    const ReportOutcome outcome = WriteReport(startupPanel());
    EXPECT_FALSE(outcome.saved);
    EXPECT_TRUE(outcome.reason.contains(QLatin1String("a FIFO, not a regular file")))
        << outcome.reason.toStdString();
    EXPECT_TRUE(QFileInfo(ReportFileName).exists());
    EXPECT_FALSE(QFileInfo(ReportFileName).isFile()) << "the FIFO was replaced";
    EXPECT_EQ(QDir(m_dir.path())
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{ReportFileName});
}

/// One system call under the file layer that fails once, the way the kernel fails it.
enum class Call { Create, Open, Write, Fsync, Close, Rename };

struct Fault
{
    Call call = Call::Write;
    int error = 0;
    /// For a write: how many bytes reach the disk before it fails.
    std::size_t bytesBefore = 0;
    bool spent = false;
};

Fault g_fault;

/// True once, when `call` is the one to fail: errno is set as the kernel sets it.
bool failsNow(Call call)
{
    if (g_fault.spent || g_fault.call != call)
        return false;
    g_fault.spent = true;
    errno = g_fault.error;
    return true;
}

int faultyOpen(const char *path, int flags, mode_t mode)
{
    if (failsNow((flags & O_CREAT) != 0 ? Call::Create : Call::Open))
        return -1;
    return SystemCalls::real().open(path, flags, mode);
}

ssize_t faultyWrite(int fd, const void *data, size_t size)
{
    if (g_fault.call == Call::Write && !g_fault.spent && g_fault.bytesBefore > 0) {
        // A disk that fills up takes part of a write first and refuses the rest.
        const size_t part = std::min(size, g_fault.bytesBefore);
        g_fault.bytesBefore -= part;
        return SystemCalls::real().write(fd, data, part);
    }
    if (failsNow(Call::Write))
        return -1;
    return SystemCalls::real().write(fd, data, size);
}

int faultyFsync(int fd)
{
    SystemCalls::real().sync(fd);
    return failsNow(Call::Fsync) ? -1 : 0;
}

int faultyClose(int fd)
{
    // The descriptor is gone either way, as on Linux; only the result says EIO.
    SystemCalls::real().close(fd);
    return failsNow(Call::Close) ? -1 : 0;
}

int faultyRename(const char *from, const char *to)
{
    if (failsNow(Call::Rename))
        return -1;
    return SystemCalls::real().rename(from, to);
}

/// Saves a first report for real, then runs the next Save with one system call failing.
class SystemCallFaultTest : public WriteReportTest
{
protected:
    void SetUp() override
    {
        WriteReportTest::SetUp();
        PanelState first = startupPanel();
        type(first, 0, u"135");
        ASSERT_TRUE(WriteReport(first).saved);
        m_before = readFile(ReportFileName);
        SystemCalls::Table &calls = SystemCalls::table();
        calls.open = faultyOpen;
        calls.write = faultyWrite;
        calls.sync = faultyFsync;
        calls.close = faultyClose;
        calls.rename = faultyRename;
    }
    void TearDown() override
    {
        SystemCalls::table() = SystemCalls::real();
        g_fault = {};
        WriteReportTest::TearDown();
    }

    /// The Save after the first, with every channel changed so each byte differs.
    static PanelState secondPanel()
    {
        PanelState state = startupPanel();
        for (int i = 0; i < ChannelCount; ++i)
            type(state, i, u"1234567");
        return state;
    }

    QByteArray m_before;
};

struct FaultCase
{
    const char *name;
    Fault fault;
    const char *reason;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailingSystemCall : public SystemCallFaultTest, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(FailingSystemCall, KeepsThePreviousReportLeavesNoTemporaryAndSaysWhy)
{
    g_fault = GetParam().fault;
    const ReportOutcome outcome = WriteReport(secondPanel());
    EXPECT_TRUE(g_fault.spent) << "the fault was never reached";
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.reason.toStdString(), GetParam().reason);
    EXPECT_EQ(readFile(ReportFileName), m_before);
    EXPECT_EQ(entries(), QStringList{ReportFileName});
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, FailingSystemCall,
    testing::Values(
        FaultCase{"createOnFullDisk", {Call::Create, ENOSPC}, "No space left on device"},
        FaultCase{"createOnReadOnlyMount", {Call::Create, EROFS}, "Read-only file system"},
        FaultCase{"writeOnFullDisk", {Call::Write, ENOSPC}, "No space left on device"},
        FaultCase{"shortWriteThenFullDisk", {Call::Write, ENOSPC, 100}, "No space left on device"},
        FaultCase{"fsyncIoError", {Call::Fsync, EIO}, "Input/output error"},
        FaultCase{"closeIoError", {Call::Close, EIO}, "Input/output error"},
        FaultCase{"renameRefused", {Call::Rename, EACCES}, "Permission denied"},
        FaultCase{"renameAcrossDevices", {Call::Rename, EXDEV}, "Invalid cross-device link"}),
    [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST_F(SystemCallFaultTest, FolderRefusingNewFilesOverwritesAWritableReportInPlace)
{
    g_fault = {Call::Create, EACCES};
    const PanelState second = secondPanel();
    const ReportOutcome outcome = WriteReport(second);
    EXPECT_TRUE(g_fault.spent) << "the folder never refused the new file";
    EXPECT_TRUE(outcome.saved) << outcome.reason.toStdString();
    EXPECT_EQ(readFile(ReportFileName).toStdString(), ReportText(second, SystemCodePage()));
    EXPECT_EQ(entries(), QStringList{ReportFileName});
}

TEST_F(SystemCallFaultTest, FolderRefusingNewFilesWithoutAReportFails)
{
    ASSERT_TRUE(QFile::remove(ReportFileName));
    g_fault = {Call::Create, EACCES};
    const ReportOutcome outcome = WriteReport(secondPanel());
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.reason.toStdString(), "Permission denied");
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(SystemCallFaultTest, FailedWriteInPlacePutsThePreviousReportBack)
{
    // The folder refuses the new file; the overwrite then runs out of space half way.
    g_fault = {Call::Create, EACCES};
    SystemCalls::table().open = [](const char *path, int flags, mode_t mode) {
        if ((flags & O_CREAT) == 0)
            g_fault = {Call::Write, ENOSPC, 100};
        return faultyOpen(path, flags, mode);
    };
    const ReportOutcome outcome = WriteReport(secondPanel());
    EXPECT_TRUE(g_fault.spent) << "the overwrite never ran out of space";
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.reason.toStdString(), "No space left on device");
    EXPECT_EQ(readFile(ReportFileName), m_before);
    EXPECT_EQ(entries(), QStringList{ReportFileName});
}

#endif

} // namespace

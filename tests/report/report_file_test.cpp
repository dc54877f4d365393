#include "report_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <string>

using namespace Kovtel;

namespace {

std::string readFixture(const std::string &name)
{
    std::ifstream in(std::string(REPORT_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

} // namespace

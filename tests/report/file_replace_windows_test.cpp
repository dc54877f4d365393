// Replacing a report that another program holds open, with Windows' own file system calls.
#include "file_replace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

using namespace Kovtel;

namespace {

namespace fs = std::filesystem;

class FileReplaceWindowsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto *test = testing::UnitTest::GetInstance()->current_test_info();
        m_folder = fs::temp_directory_path() / (std::string("kovtel-") + test->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_report = m_folder / "kovtel_telem.txt";
        std::ofstream(m_report, std::ios::binary) << "previous report\r\n";
    }

    void TearDown() override { fs::remove_all(m_folder); }

    /// Opens the report the way an editor that locks its file does: reading, sharing
    /// only reading, so no one may write, rename or delete it meanwhile.
    HANDLE holdOpen() const
    {
        const HANDLE file = CreateFileW(m_report.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        return file;
    }

    std::string report() const
    {
        std::ifstream in(m_report, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    /// Every file in the folder but the report: a new file left behind.
    int strayFiles() const
    {
        int count = 0;
        for (const auto &entry : fs::directory_iterator(m_folder))
            count += entry.path() != m_report;
        return count;
    }

    fs::path m_folder;
    fs::path m_report;
};

TEST_F(FileReplaceWindowsTest, ReplacesAReportOnceTheProgramHoldingItLetsGo)
{
    const HANDLE held = holdOpen();
    std::thread letGo([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        CloseHandle(held);
    });
    const ReplaceOutcome outcome = ReplaceWholeFile(m_report, "new report\r\n");
    letGo.join();

    EXPECT_TRUE(outcome.ok()) << outcome.systemError;
    EXPECT_FALSE(outcome.heldOpen);
    EXPECT_EQ(report(), "new report\r\n");
    EXPECT_EQ(strayFiles(), 0);
}

TEST_F(FileReplaceWindowsTest, GivesUpOnAReportHeldOpenThroughoutAndKeepsIt)
{
    const HANDLE held = holdOpen();
    const auto start = std::chrono::steady_clock::now();
    const ReplaceOutcome outcome = ReplaceWholeFile(m_report, "new report\r\n");
    const auto waited = std::chrono::steady_clock::now() - start;
    CloseHandle(held);

    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.heldOpen);
    EXPECT_GE(waited, std::chrono::seconds(1)); // it did wait for the other program
    EXPECT_EQ(report(), "previous report\r\n");
    EXPECT_EQ(strayFiles(), 0);
}

TEST_F(FileReplaceWindowsTest, AFolderInTheWayIsNoHeldFile)
{
    fs::remove(m_report);
    fs::create_directory(m_report);
    std::ofstream(m_report / "inside.txt") << "kept";
    const auto start = std::chrono::steady_clock::now();
    const ReplaceOutcome outcome = ReplaceWholeFile(m_report, "new report\r\n");
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(outcome.ok());
    EXPECT_FALSE(outcome.heldOpen);
    EXPECT_LT(waited, std::chrono::seconds(1)); // no waiting for what waiting cannot cure
    EXPECT_TRUE(fs::is_regular_file(m_report / "inside.txt"));
    EXPECT_EQ(strayFiles(), 0);
}

} // namespace

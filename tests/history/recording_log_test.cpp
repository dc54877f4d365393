// The station's memory of the recordings it decoded: the same name, size and time is the
// same recording, in this run and the next; a file written again is another one.

#include "history_store.h"
#include "recording_log.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kovtel;

namespace {

struct LookupCase
{
    const char *name;
    RecordingKey asked;
    bool decoded;
};

void PrintTo(const LookupCase &c, std::ostream *out)
{
    *out << c.name;
}

const RecordingKey Decoded{QStringLiteral("pass 1.wav"), 480044, 1765650000123};

class RecordingLogTest : public testing::TestWithParam<LookupCase>
{
};

TEST_P(RecordingLogTest, KnowsTheRecordingByNameSizeAndTimeAcrossConnections)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    {
        HistoryStore history(path);
        ASSERT_TRUE(history.open(HistoryStore::Mode::Write)) << history.lastError().toStdString();
        RecordingLog log(history);
        ASSERT_TRUE(log.prepare()) << log.lastError().toStdString();
        ASSERT_TRUE(log.add(Decoded, 2, QDateTime::currentDateTimeUtc()));
        // Noted twice (a stop just after the end, then the next run): still one row.
        ASSERT_TRUE(log.add(Decoded, 2, QDateTime::currentDateTimeUtc()));
    }
    HistoryStore history(path);
    ASSERT_TRUE(history.open(HistoryStore::Mode::Write));
    RecordingLog log(history);
    ASSERT_TRUE(log.prepare());
    const std::optional<bool> found = log.contains(GetParam().asked);
    ASSERT_TRUE(found.has_value()) << log.lastError().toStdString();
    EXPECT_EQ(*found, GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, RecordingLogTest,
    testing::Values(
        LookupCase{"SameFile", Decoded, true},
        LookupCase{
            "OtherName", {QStringLiteral("pass 2.wav"), Decoded.size, Decoded.modifiedMs}, false},
        LookupCase{"Grown", {Decoded.name, Decoded.size + 2, Decoded.modifiedMs}, false},
        LookupCase{"WrittenAgain", {Decoded.name, Decoded.size, Decoded.modifiedMs + 1}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RecordingLog, ReadOnlyHistoryIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    {
        HistoryStore history(path);
        ASSERT_TRUE(history.open(HistoryStore::Mode::Write));
    }
    HistoryStore history(path);
    ASSERT_TRUE(history.open(HistoryStore::Mode::Read));
    RecordingLog log(history);
    EXPECT_FALSE(log.prepare());
    EXPECT_FALSE(log.lastError().isEmpty());
}

} // namespace

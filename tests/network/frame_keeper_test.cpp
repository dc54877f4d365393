// Frames kept in the history: on a thread of their own for a window, in order, and into a
// history opened afresh after one that could not be opened.

#include "beacon_parser.h"
#include "frame_keeper.h"
#include "frame_store.h"
#include "history_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

using namespace Kovtel;

namespace {

// Every reading gets the same one-character text, so frames made with different digits differ,
// while two made with the same digit count as the same frame for the store (the third keep below
// expects Duplicate).
BeaconFrame frameOf(char digit)
{
    BeaconFrame frame;
    frame.complete = true;
    frame.readingCount = BeaconChannelCount;
    frame.verdict = FrameVerdict::Complete;
    for (FrameReading &reading : frame.readings)
        reading.text = std::string(1, digit);
    return frame;
}

// Opens the history again on its own connection and returns how many frames it keeps. It returns
// -1 when the history cannot be opened or tallied, a value no real count can match, so the
// expectation fails instead of passing on zero.
qint64 framesIn(const QString &path)
{
    HistoryStore history(path);
    if (!history.open(HistoryStore::Mode::Write))
        return -1;
    FrameStore frames(history);
    const std::optional<FrameCounts> counts = frames.tally();
    return counts ? counts->kept : -1;
}

TEST(FrameKeeperThread, KeepsEachFrameOffTheCallingThreadAndAnswersInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QDateTime heard = QDateTime::currentDateTimeUtc();
    // Pairs each answer with the thread it was delivered on, so the test can check the work left
    // the calling thread.
    struct Answer
    {
        QThread *thread;
        KeptFrame kept;
    };
    std::vector<Answer> answers;
    {
        FrameKeeperThread keeper;
        // With a direct connection the lambda runs on the thread that emits kept, so
        // QThread::currentThread() inside it names the keeper's worker thread, not this one.
        QObject::connect(
            &keeper, &FrameKeeperThread::kept, &keeper,
            [&answers](const KeptFrame &kept) {
                answers.push_back({QThread::currentThread(), kept});
            },
            Qt::DirectConnection);
        keeper.keep(path, frameOf('1'), heard, QStringLiteral("heard"));
        keeper.keep(path, frameOf('2'), heard.addSecs(60), QStringLiteral("heard"));
        // The same frame and time as the first keep, so the store answers Duplicate for it and
        // keeps nothing new.
        keeper.keep(path, frameOf('1'), heard, QStringLiteral("heard"));
        // The keeper's end waits for every frame handed over.
    }
    // The vector is read only after the keeper is gone, so no answer can still be landing in it
    // from the worker thread.
    ASSERT_EQ(answers.size(), 3u);
    const FrameStore::AddResult expected[]
        = {FrameStore::AddResult::Stored, FrameStore::AddResult::Stored,
           FrameStore::AddResult::Duplicate};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_NE(answers[i].thread, QThread::currentThread()) << "frame " << i;
        EXPECT_EQ(answers[i].kept.result, expected[i]) << "frame " << i;
        EXPECT_TRUE(answers[i].kept.error.isEmpty()) << qPrintable(answers[i].kept.error);
    }
    // Two distinct frames were stored; the duplicate added no row.
    EXPECT_EQ(framesIn(path), 2);
}

TEST(FrameKeeper, AHistoryThatCouldNotBeOpenedIsOpenedAfreshForTheNextFrame)
{
    QTemporaryDir dir;
    // The history's folder is a file at first: nothing can be made there.
    const QString folder = dir.filePath(QStringLiteral("passes"));
    {
        // A plain file takes the folder's name, so the history inside it can be neither made nor
        // opened.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString path = folder + QStringLiteral("/history.sqlite");
    FrameKeeper keeper(path);
    const QDateTime heard = QDateTime::currentDateTimeUtc();
    // This first keep must fail, and its error must name the history's path.
    const KeptFrame refused = keeper.keep(frameOf('1'), heard, QStringLiteral("heard"));
    EXPECT_EQ(refused.result, FrameStore::AddResult::Failed);
    EXPECT_TRUE(refused.error.contains(path)) << qPrintable(refused.error);

    // The blocking file is replaced by a real folder before the next frame.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkdir(folder));
    // The keeper is not stuck on its failed open: this keep opens the history afresh and stores.
    const KeptFrame kept = keeper.keep(frameOf('2'), heard, QStringLiteral("heard"));
    EXPECT_EQ(kept.result, FrameStore::AddResult::Stored) << qPrintable(kept.error);
    EXPECT_EQ(keeper.keep(frameOf('3'), heard, QStringLiteral("heard")).result,
              FrameStore::AddResult::Stored);
    // Only frames two and three are kept; the refused first frame left nothing behind.
    EXPECT_EQ(framesIn(path), 2);
}

} // namespace

int main(int argc, char **argv)
{
    // The station's settings are read for each frame: a folder of the test's own.
    QTemporaryDir config;
    // Set before QCoreApplication exists, so the settings every keep reads resolve inside the
    // temporary folder and not the user's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

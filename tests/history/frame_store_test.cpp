// The frames decoded from the network's recordings: stored with their observation in one
// transaction, in a history that an older version of the program wrote.

#include "frame_store.h"
#include "history_store.h"
#include "history_test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Kovtel;
using Kovtel::Testing::runSql;

namespace {

StoredFrame frameAt(int second, const char *station)
{
    return {QDateTime(QDate(2024, 5, 1), QTime(10, 0, second), Qt::UTC),
            QStringLiteral("KOVTEL 135 123 100 50 30 45 125 118 110 112 105 92 1A 3F ON OK"),
            QStringLiteral("SatNOGS audio"), QLatin1String(station)};
}

TEST(FrameStoreObservations, AnOlderHistoryGainsTheTablesAndKeepsItsFrames)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    {
        HistoryStore history(path);
        ASSERT_TRUE(history.open());
    }
    // The frames table as the program wrote it before observations were recorded.
    const QStringList made = runSql(
        path, {QStringLiteral("CREATE TABLE frames (id INTEGER PRIMARY KEY, heard_utc INTEGER "
                              "NOT NULL, text TEXT NOT NULL, source TEXT NOT NULL, station TEXT "
                              "NOT NULL, UNIQUE (heard_utc, text, source, station))"),
               QStringLiteral("INSERT INTO frames (heard_utc, text, source, station) VALUES "
                              "(1, 'KOVTEL', 'typed', 'R4UAB')")});
    ASSERT_TRUE(made.isEmpty()) << made.join(u'\n').toStdString();

    HistoryStore history(path);
    ASSERT_TRUE(history.open());
    FrameStore store(history);
    ASSERT_TRUE(store.prepare()) << store.lastError().toStdString();
    EXPECT_EQ(store.frames().size(), 1);
    EXPECT_EQ(store.isObservationDecoded(7), std::optional<bool>(false));

    const std::optional<ObservationTally> tally
        = store.addObservation(7, {frameAt(1, "Alpha"), frameAt(30, "Alpha")});
    ASSERT_TRUE(tally) << store.lastError().toStdString();
    EXPECT_EQ(tally->stored, 2);
    EXPECT_EQ(store.isObservationDecoded(7), std::optional<bool>(true));
    EXPECT_EQ(store.frames().size(), 3);
    EXPECT_EQ(runSql(path, {QStringLiteral("SELECT count(*) FROM frame_observations WHERE "
                                           "observation_id = 7")}),
              QStringList{QStringLiteral("2")});

    // The same frames again, from an observation recorded anew, are not stored twice.
    const std::optional<ObservationTally> again = store.addObservation(7, {frameAt(1, "Alpha")});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->stored, 0);
    EXPECT_EQ(again->duplicate, 1);
    EXPECT_EQ(store.frames().size(), 3);
}

TEST(FrameStoreObservations, AFailureHalfwayLeavesNothingOfTheObservation)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    HistoryStore history(path);
    ASSERT_TRUE(history.open());
    FrameStore store(history);
    ASSERT_TRUE(store.prepare());
    // The second frame of the observation is refused by the database itself.
    const QStringList made
        = runSql(path, {QStringLiteral("CREATE TRIGGER refuse_bravo BEFORE INSERT ON frames "
                                       "WHEN NEW.station = 'Bravo' BEGIN SELECT RAISE(ABORT, "
                                       "'no room for Bravo'); END")});
    ASSERT_TRUE(made.isEmpty()) << made.join(u'\n').toStdString();

    EXPECT_FALSE(store.addObservation(8, {frameAt(1, "Alpha"), frameAt(2, "Bravo")}));
    EXPECT_TRUE(store.lastError().contains(QStringLiteral("no room for Bravo")))
        << store.lastError().toStdString();
    EXPECT_TRUE(store.frames().isEmpty());
    EXPECT_EQ(store.isObservationDecoded(8), std::optional<bool>(false));
    // And the history takes the next observation.
    EXPECT_TRUE(store.addObservation(9, {frameAt(3, "Alpha")}));
    EXPECT_EQ(store.frames().size(), 1);
}

} // namespace

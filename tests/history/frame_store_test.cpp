// The frames decoded from the network's recordings: stored with their observation in one
// transaction, in a history that an older version of the program wrote.

#include "frame_store.h"
#include "history_store.h"
#include "history_test_support.h"
#include "qt_text.h"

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

/// A new history on a real disk, open for writing, with the frames' tables made.
struct NewHistory
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("history.sqlite"));
    HistoryStore history{path};
    FrameStore store{history};
    bool ready() { return history.open() && store.prepare(); }
};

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
    NewHistory fresh;
    ASSERT_TRUE(fresh.ready()) << fresh.store.lastError().toStdString();
    const QString &path = fresh.path;
    FrameStore &store = fresh.store;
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

// The network's frames are plotted: each becomes a snapshot of its source and station in
// the transaction that stores it, once, and those stored before that are made up for.
TEST(FrameStoreSnapshots, TheNetworksFramesArePlottedOnce)
{
    NewHistory fresh;
    ASSERT_TRUE(fresh.ready()) << fresh.store.lastError().toStdString();
    const QString &path = fresh.path;
    HistoryStore &history = fresh.history;
    FrameStore &store = fresh.store;
    const QString words = frameAt(0, "").text;
    const QDateTime at(QDate(2024, 5, 2), QTime(8, 30), Qt::UTC);
    struct Case
    {
        StoredFrame frame;
        std::optional<SnapshotSource> plotted;
    };
    const std::vector<Case> cases{
        {{at, words, QStringLiteral("SatNOGS"), QStringLiteral("OK1ABC")}, SnapshotSource::Satnogs},
        {{at.addSecs(60), words, QStringLiteral("SatNOGS audio"), QStringLiteral("Bravo")},
         SnapshotSource::SatnogsAudio},
        // This station's own frames have its Saves for snapshots.
        {{at.addSecs(120), words, QStringLiteral("heard"), QStringLiteral("R4UAB")}, std::nullopt},
        // Fewer than sixteen readings: nothing to plot, but the frame is kept.
        {{at.addSecs(180), QStringLiteral("KOVTEL 135 123"), QStringLiteral("SatNOGS"),
          QStringLiteral("OK1ABC")},
         std::nullopt},
    };
    for (const Case &one : cases) {
        ASSERT_EQ(store.add(one.frame, {}), FrameStore::AddResult::Stored)
            << store.lastError().toStdString();
        EXPECT_EQ(store.add(one.frame, {}), FrameStore::AddResult::Duplicate);
    }
    ASSERT_TRUE(store.addObservation(11, {cases[1].frame}));

    const auto checkPlotted = [&] {
        const QList<Snapshot> snapshots = history.snapshots();
        ASSERT_EQ(snapshots.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const Snapshot &snapshot = snapshots[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(snapshot.source, cases[std::size_t(i)].plotted);
            EXPECT_EQ(snapshot.station, cases[std::size_t(i)].frame.station);
            EXPECT_EQ(snapshot.takenUtc, cases[std::size_t(i)].frame.heardUtc);
            EXPECT_NE(snapshot.frameId, 0);
            const QStringList readings = words.split(QLatin1Char(' ')).mid(1);
            for (int channel = 0; channel < ChannelCount; ++channel) {
                const ChannelState &state = snapshot.panel.channels[std::size_t(channel)];
                EXPECT_EQ(ToQString(state.raw), readings[channel]);
            }
            // Read as a typed pass is: the battery's 135 is a value in its unit, judged.
            EXPECT_NE(snapshot.panel.channels[0].range, RangeState::Untouched);
            EXPECT_FALSE(snapshot.panel.date.empty());
        }
    };
    checkPlotted();

    // A history whose frames were stored before they were plotted: made up for once.
    ASSERT_TRUE(runSql(path, {QStringLiteral("DELETE FROM snapshot")}).isEmpty());
    for (int run = 0; run < 2; ++run) {
        FrameStore again(history);
        ASSERT_TRUE(again.prepare()) << again.lastError().toStdString();
    }
    checkPlotted();
}

TEST(FrameStoreSnapshots, ASnapshotRefusedKeepsNoFrame)
{
    NewHistory fresh;
    ASSERT_TRUE(fresh.ready()) << fresh.store.lastError().toStdString();
    const QString &path = fresh.path;
    FrameStore &store = fresh.store;
    ASSERT_TRUE(runSql(path, {QStringLiteral("CREATE TRIGGER refuse_plot BEFORE INSERT ON "
                                             "snapshot BEGIN SELECT RAISE(ABORT, 'disk says no'); "
                                             "END")})
                    .isEmpty());
    StoredFrame frame = frameAt(5, "Charlie");
    frame.source = QStringLiteral("SatNOGS");
    EXPECT_EQ(store.add(frame, {QStringLiteral("https://db.satnogs.org")}),
              FrameStore::AddResult::Failed);
    EXPECT_TRUE(store.lastError().contains(QStringLiteral("disk says no")))
        << store.lastError().toStdString();
    EXPECT_FALSE(store.addObservation(12, {frameAt(6, "Charlie")}));
    EXPECT_TRUE(store.frames().isEmpty());
    EXPECT_EQ(store.counts().queued, 0);
}

} // namespace

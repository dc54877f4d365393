// The history database on a real disk: its layout, its migrations, bad files, a newer
// program's file, a writer killed mid-transaction, two writers at once and a full disk.

#include "history_store.h"
#include "history_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Kovtel;
using namespace Kovtel::Testing;

namespace {

// A file that cannot be opened reads as an empty array, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The ids a killed or finished writer printed: each one had committed.
QList<qint64> printedIds(QProcess &writer)
{
    QList<qint64> ids;
    // Each id is printed with a trailing newline, so after a clean end the last piece of the split
    // is empty; after a kill it may be a partial number.
    const QList<QByteArray> lines = writer.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        // The last line may be cut off by the kill: only whole lines count.
        if (!line.isEmpty() && line != lines.back())
            ids << line.toLongLong();
    }
    return ids;
}

// Reads through its own connection via runSql, so it sees only what was committed to the file. If
// the query fails, the single "error: …" line converts to id 0.
QSet<qint64> storedIds(const QString &path)
{
    QSet<qint64> ids;
    for (const QString &id : runSql(path, {QStringLiteral("SELECT id FROM snapshot")}))
        ids.insert(id.toLongLong());
    return ids;
}

// Each test gets a fresh temporary directory; path() is the history file inside it, and
// asideFiles() lists whatever the store has moved aside under the "history.sqlite.*.bad" pattern
// that the bad-file tests expect.
class HistoryStoreTest : public testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("history.sqlite")); }
    QStringList asideFiles() const
    {
        return QDir(m_dir.path()).entryList({QStringLiteral("history.sqlite.*.bad")});
    }

    // Created with the fixture and removed along with its contents when the test ends, so no test
    // sees another test's history.
    QTemporaryDir m_dir;
};

TEST_F(HistoryStoreTest, KeepsEverySnapshotAsStored)
{
    HistoryStore store(path());
    ASSERT_TRUE(store.open()) << qPrintable(store.lastError());
    Snapshot odd = typedSnapshot(3);
    // Operator text never becomes SQL: quotes and a statement are stored as typed.
    odd.panel.channels[12].raw = u"1A'); DROP TABLE snapshot; --";
    odd.panel.channels[13].raw = u"\u00b0\"\u0416\u0e01,";
    odd.panel.date = u"\u0661\u0663/\u0661\u0662/\u0662\u0660\u0662\u0666";
    // Rerun so the edited raw text goes through the same decoding typedSnapshot applies, and the
    // panels compared below include the decoded fields.
    DecodeAll(odd.panel);
    // Two identical typed passes are both expected to be Stored: only imports are refused as
    // duplicates.
    const QList<Snapshot> stored{typedSnapshot(0), typedSnapshot(0), odd};
    for (const Snapshot &snapshot : stored)
        ASSERT_EQ(store.store(snapshot), HistoryStore::StoreResult::Stored);

    const QList<Snapshot> read = store.snapshots();
    // Snapshots must come back in the order they were stored, since they are compared by index.
    ASSERT_EQ(read.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].panel, stored[i].panel) << i;
        EXPECT_EQ(read[i].takenUtc, stored[i].takenUtc) << i;
    }
    EXPECT_EQ(runSql(path(),
                     {QStringLiteral("PRAGMA journal_mode"), QStringLiteral("PRAGMA user_version"),
                      QStringLiteral("PRAGMA application_id")}),
              (QStringList{QStringLiteral("wal"), QString::number(HistoryStore::SchemaVersion),
                           QString::number(HistoryStore::ApplicationId)}));
}

TEST_F(HistoryStoreTest, AnImportedReportIsStoredOnce)
{
    HistoryStore store(path());
    ASSERT_TRUE(store.open());
    const Snapshot imported = typedSnapshot(1, SnapshotSource::Imported);
    EXPECT_EQ(store.store(imported), HistoryStore::StoreResult::Stored);
    EXPECT_EQ(store.store(imported), HistoryStore::StoreResult::Duplicate);
    // The same readings saved from the window are a pass of their own.
    EXPECT_EQ(store.store(typedSnapshot(1)), HistoryStore::StoreResult::Stored);
    EXPECT_EQ(store.count(), 2);
}

/// How many of the indexes the History window reads through the file holds.
qsizetype viewIndexCount(const QString &path)
{
    QStringList names;
    for (const QString &name : HistoryColumns::viewIndexNames())
        names << QLatin1Char('\'') + name + QLatin1Char('\'');
    const QStringList found = runSql(
        path, {QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                              "name IN (%1)")
                   .arg(names.join(u','))});
    return found.size() == 1 ? found.front().toLongLong() : -1;
}

// name becomes the test's suffix; rowsAfter is the row count expected once the store has opened
// and migrated the file.
struct Migration
{
    const char *name;
    QStringList statements; ///< run on the file before the program opens it; none: 0 bytes
    qint64 rowsAfter;
};

class MigrationTest : public HistoryStoreTest, public testing::WithParamInterface<Migration>
{
};

TEST_P(MigrationTest, BringsEveryEarlierLayoutUpToDate)
{
    const Migration &migration = GetParam();
    // With no statements, opening for writing creates a zero-byte file, the smallest "earlier
    // layout".
    if (migration.statements.isEmpty()) {
        QFile empty(path());
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    } else {
        // runSql marks every failed statement with an "error: " prefix, so any setup failure stops
        // the test here.
        ASSERT_FALSE(runSql(path(), migration.statements).join(u' ').contains(u"error"));
    }

    HistoryStore store(path());
    ASSERT_TRUE(store.open()) << qPrintable(store.lastError());
    // A migration is expected to be silent: no notice and, below, nothing moved aside.
    EXPECT_TRUE(store.notice().isEmpty()) << qPrintable(store.notice());
    EXPECT_TRUE(asideFiles().isEmpty());
    EXPECT_EQ(store.count(), migration.rowsAfter);
    EXPECT_EQ(runSql(path(), {QStringLiteral("PRAGMA user_version")}),
              QStringList{QString::number(HistoryStore::SchemaVersion)});
    EXPECT_EQ(viewIndexCount(path()), HistoryColumns::viewIndexes().size());
    // The migrated rows are recognised: their import is not stored again.
    if (migration.rowsAfter > 0) {
        // back() is the most recently stored row; relabelled as an import it must be found as
        // already present.
        Snapshot again = store.snapshots().back();
        again.source = SnapshotSource::Imported;
        EXPECT_EQ(store.store(again), HistoryStore::StoreResult::Duplicate);
    }
    EXPECT_EQ(store.store(typedSnapshot(7)), HistoryStore::StoreResult::Stored);
    // The network's passes are taken, with the station that heard them; a source the program
    // does not know is still refused.
    Snapshot network = typedSnapshot(8, SnapshotSource::SatnogsAudio);
    network.station = QStringLiteral("OK1ABC");
    EXPECT_EQ(store.store(network), HistoryStore::StoreResult::Stored);
    EXPECT_EQ(store.snapshots().back().station, network.station);
    EXPECT_EQ(store.snapshots().back().source, SnapshotSource::SatnogsAudio);
    EXPECT_EQ(store.stations(), std::optional<QStringList>(QStringList{network.station}));
    // The store is closed first so the raw UPDATE runs through the only open connection.
    store.close();
    // The source CHECK constraint must survive the migration: an unknown source is rejected at the
    // SQL level, not only by the store.
    EXPECT_TRUE(runSql(path(), {QStringLiteral("UPDATE snapshot SET source = 'guessed'")})
                    .join(u' ')
                    .contains(u"CHECK constraint failed"));
    EXPECT_EQ(runSql(path(), {QStringLiteral("PRAGMA integrity_check")}),
              QStringList{QStringLiteral("ok")});
}

// FirstLayout inserts three rows (one typed, two identical imports) and expects 2 after opening,
// so the migration collapses the repeated import into one row.
INSTANTIATE_TEST_SUITE_P(
    History, MigrationTest,
    testing::Values(Migration{"EmptyFile", {}, 0},
                    Migration{"EmptyDatabase", {QStringLiteral("PRAGMA user_version=0")}, 0},
                    // Two imports of one report came before imports were recognised.
                    Migration{"FirstLayout", firstLayoutWithRows(), 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HistoryStoreTest, AHistoryFromBeforeTheWindowsIndexesGetsThemWhenWritten)
{
    {
        HistoryStore store(path());
        ASSERT_TRUE(store.open());
        ASSERT_TRUE(store.storeAll({typedSnapshot(1), typedSnapshot(2), typedSnapshot(3)}));
    }
    QStringList drops;
    for (const QString &name : HistoryColumns::viewIndexNames())
        drops << QStringLiteral("DROP INDEX ") + name;
    ASSERT_FALSE(runSql(path(), drops).join(u' ').contains(u"error"));
    ASSERT_EQ(viewIndexCount(path()), 0);

    // Read, the history is left as it is.
    {
        HistoryStore reader(path());
        // Opening in Read mode must not add the missing indexes; only the write open below creates
        // them.
        ASSERT_TRUE(reader.open(HistoryStore::Mode::Read));
        EXPECT_EQ(reader.count(), 3);
    }
    EXPECT_EQ(viewIndexCount(path()), 0);
    HistoryStore writer(path());
    ASSERT_TRUE(writer.open()) << qPrintable(writer.lastError());
    EXPECT_EQ(viewIndexCount(path()), HistoryColumns::viewIndexes().size());
    EXPECT_EQ(writer.count(), 3);
}

// make writes the bad file at the given path; why is a phrase the store's notice must contain.
struct BadFile
{
    const char *name;
    std::function<void(const QString &)> make;
    const char *why;
};

class BadFileTest : public HistoryStoreTest, public testing::WithParamInterface<BadFile>
{
};

TEST_P(BadFileTest, IsMovedAsideKeptAndReplaced)
{
    GetParam().make(path());
    // The bytes are captured before opening, so the test can check that the aside copy is
    // unchanged, byte for byte.
    const QByteArray before = readAll(path());

    HistoryStore store(path());
    ASSERT_TRUE(store.open()) << qPrintable(store.lastError());
    const QStringList aside = asideFiles();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(m_dir.filePath(aside.front())), before);
    EXPECT_TRUE(store.notice().contains(QLatin1String(GetParam().why)))
        << qPrintable(store.notice());
    // The notice must give the aside file's path in native separators, so the operator can find
    // it.
    EXPECT_TRUE(store.notice().contains(QDir::toNativeSeparators(m_dir.filePath(aside.front()))));
    // After moving the bad file aside, the store must work on a fresh, empty history.
    EXPECT_EQ(store.store(typedSnapshot(0)), HistoryStore::StoreResult::Stored);
    EXPECT_EQ(store.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    History, BadFileTest,
    testing::Values(BadFile{"Junk",
                            [](const QString &path) {
                                QFile file(path);
                                file.open(QIODevice::WriteOnly);
                                // 4096 random bytes; the file is rewritten on each run.
                                for (int i = 0; i < 4096; ++i)
                                    file.putChar(char(QRandomGenerator::global()->bounded(256)));
                            },
                            "is not a database"},
                    BadFile{"AnotherProgramsDatabase",
                            [](const QString &path) {
                                // A valid SQLite file with a foreign table, on which the store's
                                // application_id was never set.
                                runSql(path,
                                       {QStringLiteral("CREATE TABLE contacts (callsign TEXT)"),
                                        QStringLiteral("INSERT INTO contacts VALUES ('DL1ABC')")});
                            },
                            "belongs to another program"},
                    BadFile{"DamagedPages",
                            [](const QString &path) {
                                {
                                    // Two hundred snapshots make the file larger than the 8192
                                    // bytes overwritten below; the scope closes the store first.
                                    HistoryStore store(path);
                                    store.open();
                                    for (int i = 0; i < 200; ++i)
                                        store.store(typedSnapshot(i));
                                }
                                // A TRUNCATE checkpoint copies the write-ahead log into the main
                                // file and empties it, so the overwrite hits the data itself
                                // rather than pages still held in the log.
                                runSql(path, {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")});
                                // The schema page and the pages after it, overwritten as a failing
                                // disk does.
                                QFile file(path);
                                file.open(QIODevice::ReadWrite);
                                // Offset 100 skips SQLite's 100-byte file header, so the file
                                // still starts like a database but its pages are damaged.
                                file.seek(100);
                                file.write(QByteArray(8192, '\x5a'));
                            },
                            "is damaged"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HistoryStoreTest, ANewerProgramsHistoryIsReadOnlyAndNeverDowngraded)
{
    {
        HistoryStore store(path());
        ASSERT_TRUE(store.open());
        ASSERT_EQ(store.store(typedSnapshot(0)), HistoryStore::StoreResult::Stored);
    }
    // Raising user_version past SchemaVersion makes the file look like one written by a newer
    // program; the result of runSql is ignored.
    runSql(path(), {QStringLiteral("PRAGMA user_version=%1").arg(HistoryStore::SchemaVersion + 1)});
    const QByteArray before = readAll(path());

    HistoryStore store(path());
    ASSERT_TRUE(store.open());
    EXPECT_TRUE(store.isReadOnly());
    EXPECT_TRUE(store.notice().contains(QLatin1String("newer version")))
        << qPrintable(store.notice());
    EXPECT_EQ(store.count(), 1);
    EXPECT_EQ(store.store(typedSnapshot(1)), HistoryStore::StoreResult::Failed);
    EXPECT_TRUE(store.lastError().contains(QLatin1String("read-only")));
    store.close();
    // Only the main file's bytes are compared: opening and closing read-only must not rewrite or
    // migrate it.
    EXPECT_EQ(readAll(path()), before);
    EXPECT_TRUE(asideFiles().isEmpty());
}

TEST_F(HistoryStoreTest, AWriterKilledAtAnyMomentLosesNoCommittedSnapshot)
{
    QSet<qint64> committed;
    // All 200 rounds write to the same file, so committed accumulates, and each round checks every
    // id from earlier rounds too.
    for (int kill = 0; kill < 200; ++kill) {
        QProcess writer;
        // A count of 0 makes the writer store until it is killed; the tag differs per round.
        writer.start(QStringLiteral(HISTORY_WRITER),
                     {path(), QStringLiteral("0"), QStringLiteral("kill%1").arg(kill)});
        ASSERT_TRUE(writer.waitForStarted());
        // One kill in four anywhere from the start (while the file is opened and laid out),
        // the others at a random moment once the stores have begun.
        if (kill % 4 != 0) {
            ASSERT_TRUE(writer.waitForReadyRead(30000))
                << writer.readAllStandardError().constData();
        }
        QThread::usleep(QRandomGenerator::global()->bounded(kill % 4 != 0 ? 20000 : 40000));
        writer.kill(); // SIGKILL
        ASSERT_TRUE(writer.waitForFinished());
        // CrashExit shows the kill ended the writer. A writer that stopped on a failed store
        // returns 1 with a normal exit instead.
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit)
            << writer.readAllStandardError().constData();
        // The writer prints an id only after store() returned Stored, so each id printed here must
        // be in the file.
        for (const qint64 id : printedIds(writer))
            committed.insert(id);

        ASSERT_EQ(runSql(path(), {QStringLiteral("PRAGMA integrity_check")}),
                  QStringList{QStringLiteral("ok")})
            << "after kill " << kill;
        const QSet<qint64> stored = storedIds(path());
        // QSet::contains with a set checks for a superset: rows that committed without being
        // printed are allowed.
        ASSERT_TRUE(stored.contains(committed)) << "after kill " << kill;
    }
    // The kills came while snapshots were being stored, not only before.
    EXPECT_GT(committed.size(), 200);
}

TEST_F(HistoryStoreTest, TwoInstancesBothStoreEverySave)
{
    // Both writers run at once on the same file, each storing 150 snapshots with the same tag.
    constexpr int Each = 150;
    QProcess first;
    QProcess second;
    for (QProcess *writer : {&first, &second})
        writer->start(QStringLiteral(HISTORY_WRITER),
                      {path(), QString::number(Each), QStringLiteral("twice")});
    QSet<qint64> printed;
    for (QProcess *writer : {&first, &second}) {
        ASSERT_TRUE(writer->waitForFinished(120000));
        // Exit code 0 means every store in that writer returned Stored, since the writer returns 1
        // on the first failure.
        ASSERT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().constData();
        const QList<QByteArray> lines = writer->readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.isEmpty())
                printed.insert(line.toLongLong());
        }
    }
    // 300 distinct ids means neither process reused an id the other had committed.
    EXPECT_EQ(printed.size(), 2 * Each);
    // Equality, not a superset: nothing beyond the printed saves was stored.
    EXPECT_EQ(storedIds(path()), printed);
}

TEST_F(HistoryStoreTest, AFullDiskLeavesTheHistoryIntact)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    QTemporaryDir mountPoint;
    // True only when the command finishes and exits with code 0; a failed mount skips the test
    // rather than failing it.
    const auto run = [](const QStringList &arguments) {
        QProcess process;
        process.start(arguments.front(), arguments.mid(1));
        return process.waitForFinished() && process.exitCode() == 0;
    };
    // Room for the empty history's tables and indexes, and for a few hundred snapshots.
    if (!run({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
              QStringLiteral("-o"), QStringLiteral("size=1m"), QStringLiteral("tmpfs"),
              mountPoint.path()}))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QString onDisk = mountPoint.filePath(QStringLiteral("history.sqlite"));
    int stored = 0;
    QString error;
    {
        HistoryStore store(onDisk);
        ASSERT_TRUE(store.open()) << qPrintable(store.lastError());
        // 10000 is a bound well past what 1 MB holds; the loop stops at the first store that is
        // not Stored, leaving stored as the number of successful stores.
        for (; stored < 10000; ++stored) {
            if (store.store(typedSnapshot(stored)) != HistoryStore::StoreResult::Stored)
                break;
        }
        // The error is taken before the store is destroyed at the end of the scope.
        error = store.lastError();
    }
    EXPECT_LT(stored, 10000);
    EXPECT_TRUE(error.contains(QLatin1String("full"))) << qPrintable(error);
    // The row count must equal stored exactly: the failed store left no partial row and lost no
    // earlier one.
    EXPECT_EQ(runSql(onDisk, {QStringLiteral("PRAGMA integrity_check"),
                              QStringLiteral("SELECT count(*) FROM snapshot")}),
              (QStringList{QStringLiteral("ok"), QString::number(stored)}));
    // The unmount result is ignored; the test's outcome is already decided.
    run({QStringLiteral("umount"), mountPoint.path()});
}

} // namespace

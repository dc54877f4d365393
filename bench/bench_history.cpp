// Storing one snapshot in the history against a bare SQLite insert of the same row into
// the same table, with the same journal and sync settings, the two interleaved one by one
// so that the disk's moods fall on both alike. Prints the median and the 99th percentile
// of each and their ratios.

#include "history_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Kovtel;

namespace {

using Clock = std::chrono::steady_clock;

// Decoding the readings fills each channel's display text and range, which BareInsert binds. The
// same snapshot, and so the same takenUtc, is used for every row.
Snapshot realisticSnapshot()
{
    const char16_t *const readings[ChannelCount]
        = {u"135", u"123", u"100", u"50",  u"12", u"7",  u"125", u"118",
           u"97",  u"103", u"120", u"131", u"1A", u"OK", u"3",   u"FE"};
    Snapshot snapshot;
    snapshot.takenUtc = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < ChannelCount; ++i)
        snapshot.panel.channels[std::size_t(i)].raw = readings[i];
    DecodeAll(snapshot.panel);
    snapshot.panel.date = u"12/03/2024";
    snapshot.panel.time = u"14:05:09";
    return snapshot;
}

/// The floor: one prepared INSERT of the same row, in WAL with synchronous=FULL.
class BareInsert
{
public:
    // The snapshot table must already exist in the file, or prepare fails; main lays it out with
    // HistoryStore before constructing this. Any failure ends the process through fail.
    explicit BareInsert(const QString &path)
    {
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK)
            fail("open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        // A locked database is waited on for up to 5000 ms rather than failing the step at once.
        exec("PRAGMA busy_timeout=5000");
        std::string sql = "INSERT INTO snapshot (taken_utc,date_text,time_text,source,digest";
        std::string marks = "?,?,?,?,?";
        // Three columns per channel follow the five fixed ones; with sixteen channels that is 5 +
        // 48 = 53 columns, each with its own question mark.
        for (int i = 0; i < ChannelCount; ++i) {
            sql += ",reading" + std::to_string(i) + ",value" + std::to_string(i) + ",verdict"
                   + std::to_string(i);
            marks += ",?,?,?";
        }
        sql += ") VALUES (" + marks + ")";
        // A length of -1 makes SQLite read the SQL up to its terminating NUL. The statement is
        // prepared once and reused for every insert.
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &m_insert, nullptr) != SQLITE_OK)
            fail("prepare");
    }
    ~BareInsert()
    {
        // The statement is finalised before the close, because sqlite3_close refuses a connection
        // that still has unfinalised statements.
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    void insert(const Snapshot &snapshot)
    {
        const PanelState &panel = snapshot.panel;
        // SQLite numbers parameters from 1, and n must advance in the same order the constructor
        // listed the columns.
        int n = 1;
        sqlite3_bind_int64(m_insert, n++, snapshot.takenUtc.toMSecsSinceEpoch());
        bindText(n++, panel.date);
        bindText(n++, panel.time);
        // SQLITE_STATIC fits here because a string literal lives for the whole program.
        sqlite3_bind_text(m_insert, n++, "typed", -1, SQLITE_STATIC);
        sqlite3_bind_null(m_insert, n++);
        for (const ChannelState &channel : panel.channels) {
            bindText(n++, channel.raw);
            bindText(n++, channel.display);
            // Verdict coding: 2 for out of range, 1 for anything else.
            sqlite3_bind_int(m_insert, n++, channel.range == RangeState::OutOfRange ? 2 : 1);
        }
        if (sqlite3_step(m_insert) != SQLITE_DONE)
            fail("insert");
        // The reset lets the same prepared statement run again for the next call.
        sqlite3_reset(m_insert);
    }

private:
    void bindText(int n, const std::u16string &text)
    {
        // SQLite takes the length in bytes, two per char16_t, and with SQLITE_TRANSIENT it copies
        // the text before returning.
        sqlite3_bind_text16(m_insert, n, text.data(), int(text.size() * sizeof(char16_t)),
                            SQLITE_TRANSIENT);
    }
    void exec(const char *sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sql);
    }
    // Because it is noreturn, callers go on after a failed check without a return path. The
    // message comes from sqlite3_errmsg on m_db.
    [[noreturn]] void fail(const char *what)
    {
        std::fprintf(stderr, "bare SQLite: %s: %s\n", what, sqlite3_errmsg(m_db));
        std::exit(1);
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // The index is floor(p·n), clamped to n−1. With 1000 values, p = 0.99 picks index 990, and p =
    // 0.5 picks index 500, the upper of the two middle values, with no averaging.
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size())));
    return values[at];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number; without an argument, 1000 rows are stored.
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const QByteArray base = qgetenv("KOVTEL_BENCH_TMPDIR");
    // KOVTEL_BENCH_TMPDIR chooses which disk is measured. QTemporaryDir fills in the XXXXXX and
    // removes the directory, with every database in it, when main returns.
    QTemporaryDir dir(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/history-bench-XXXXXX")
                                     : QString::fromLocal8Bit(base) + "/history-bench-XXXXXX");
    const QString storePath = dir.filePath(QStringLiteral("store.sqlite"));
    const QString barePath = dir.filePath(QStringLiteral("bare.sqlite"));
    const QString plainPath = dir.filePath(QStringLiteral("plain.sqlite"));

    // The same layout in both files, laid out by the program, without the plot's day
    // summary, so that what its triggers cost shows in the ratio; and a third file without
    // the indexes the History window sorts and filters through either, to tell what they cost.
    for (const QString &path : {barePath, plainPath}) {
        // Scoped to one pass of the loop, so this connection is closed before BareInsert opens the
        // same file.
        HistoryStore layout(path);
        if (!layout.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(layout.lastError()));
            return 1;
        }
        QSqlQuery drop(layout.database());
        for (const char *name :
             {"snapshot_day_insert", "snapshot_day_delete", "snapshot_day_update"})
            drop.exec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(name)));
        for (int i = 0; i < ChannelCount; ++i) {
            drop.exec(QStringLiteral("DROP INDEX IF EXISTS snapshot_exception%1").arg(i));
            drop.exec(QStringLiteral("DROP INDEX IF EXISTS snapshot_out%1").arg(i));
        }
    }
    {
        // These drops go to the plain file only. The && stops any further exec after the first
        // failure, and an open that failed leaves dropped false.
        const QStringList drops = HistoryColumns::viewIndexNames();
        sqlite3 *db = nullptr;
        bool dropped = sqlite3_open(QFile::encodeName(plainPath).constData(), &db) == SQLITE_OK;
        for (const QString &index : drops) {
            dropped = dropped
                      && sqlite3_exec(db, qPrintable(QStringLiteral("DROP INDEX ") + index),
                                      nullptr, nullptr, nullptr)
                             == SQLITE_OK;
        }
        sqlite3_close(db);
        // Without these drops, the plain file could not show what the indexes cost.
        if (!dropped) {
            std::fprintf(stderr, "the window's indexes could not be dropped\n");
            return 1;
        }
    }
    HistoryStore store(storePath);
    if (!store.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(store.lastError()));
        return 1;
    }
    BareInsert bare(barePath);
    BareInsert plain(plainPath);
    const Snapshot snapshot = realisticSnapshot();

    std::vector<double> storeMs;
    std::vector<double> bareMs;
    std::vector<double> plainMs;
    // Wall time of one call, in milliseconds, on the steady clock.
    const auto time = [](auto &&work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (int i = 0; i < count; ++i) {
        // Alternate which goes first, so neither always follows the other's flush.
        if (i % 2 == 0) {
            storeMs.push_back(time([&] { store.store(snapshot); }));
            bareMs.push_back(time([&] { bare.insert(snapshot); }));
        } else {
            bareMs.push_back(time([&] { bare.insert(snapshot); }));
            storeMs.push_back(time([&] { store.store(snapshot); }));
        }
        // The plain insert always runs last in each round; it is not alternated with the other
        // two.
        plainMs.push_back(time([&] { plain.insert(snapshot); }));
    }
    // The return of store() is never checked, so the row count is what confirms every call wrote
    // its row.
    if (store.count() != count) {
        std::fprintf(stderr, "stored %lld of %d\n", store.count(), count);
        return 1;
    }
    const double storeMedian = percentile(storeMs, 0.5);
    const double bareMedian = percentile(bareMs, 0.5);
    const double storeP99 = percentile(storeMs, 0.99);
    const double bareP99 = percentile(bareMs, 0.99);
    std::printf("%d snapshots stored in %s, WAL, synchronous=FULL, interleaved one by one\n", count,
                qPrintable(QDir::toNativeSeparators(dir.path())));
    std::printf("HistoryStore::store: median %.3f ms, 99th percentile %.3f ms\n", storeMedian,
                storeP99);
    std::printf("bare sqlite3 INSERT: median %.3f ms, 99th percentile %.3f ms\n", bareMedian,
                bareP99);
    const double plainMedian = percentile(plainMs, 0.5);
    // For example, a bare median of 0.6 ms against a plain median of 0.4 ms prints 1.50x.
    std::printf("bare sqlite3 INSERT without the window's indexes: median %.3f ms, 99th "
                "percentile %.3f ms; the indexes cost %.2fx at the median\n",
                plainMedian, percentile(plainMs, 0.99), bareMedian / plainMedian);
    // Above 1, HistoryStore::store is slower than the bare insert of the same row.
    std::printf("RATIO history-store-median %.4f\n", storeMedian / bareMedian);
    std::printf("RATIO history-store-p99 %.4f\n", storeP99 / bareP99);
    return 0;
}

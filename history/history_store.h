#pragma once

#include "snapshot.h"
#include "snapshot_columns.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>

class QSqlError;
class QSqlQuery;

namespace Kovtel {

/// The history database: one file, created on first use, every write one transaction.
/// One store is one connection, to be used from the thread that made it.
class HistoryStore
{
public:
    /// The layout this program writes; older files are brought up to it when opened.
    static constexpr int SchemaVersion = 3;
    /// The first layout with the station of each snapshot and the network's sources.
    static constexpr int StationsLayout = 3;
    /// Marks a database as this program's ("Kovt"), so another program's is left alone.
    static constexpr int ApplicationId = 0x4B6F7674;
    /// How long a write waits for another instance's transaction before giving up.
    static constexpr int BusyTimeoutMs = 5000;
    /// The page cache a batch of stores may fill, in KiB.
    static constexpr int BatchCacheKiB = 64 * 1024;

    /// The setting that moves the database, in the program's QSettings.
    static QString settingKey() { return QStringLiteral("history/file"); }
    /// The database of the program: the setting when set, else history.sqlite in the data folder.
    static QString defaultPath();

    enum class Mode {
        Write, ///< creates, checks, brings the layout up to date, moves a bad file aside
        Read   ///< opens what is there as it is, for the History window and the CSV
    };
    enum class StoreResult { Stored, Duplicate, Failed };

    explicit HistoryStore(QString path);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    bool open(Mode mode = Mode::Write);
    void close();
    bool isOpen() const;
    bool isReadOnly() const { return m_readOnly; }
    /// The layout of the file as opened: older than SchemaVersion when it is only read.
    int layout() const { return m_layout; }

    QString path() const { return m_path; }
    /// What the operator must hear about the opening: a file moved aside, a read-only history.
    QString notice() const { return m_notice; }
    /// Why the last open or store failed.
    QString lastError() const { return m_error; }
    QSqlDatabase database() const;

    /// Stores one snapshot in a transaction of its own. An imported report already stored
    /// is not stored again.
    StoreResult store(const Snapshot &snapshot, qint64 *id = nullptr);

    /// Stores one snapshot inside a transaction the caller holds, and leaves telling the
    /// program of it to the caller, after its commit.
    StoreResult storeWithin(const Snapshot &snapshot);

    /// Stores many snapshots in one transaction: all of them or, on failure, none.
    bool storeAll(const QList<Snapshot> &snapshots);

    /// The number of snapshots, or -1 when it cannot be read.
    qint64 count() const;

    /// A number that changes whenever another connection, in this program or another one,
    /// commits to the file; none when it cannot be read.
    std::optional<qint64> dataVersion() const;

    /// Every stored snapshot, oldest first; meant for exports and tests, not for the window.
    QList<Snapshot> snapshots() const;

    /// The date, time and readings of the snapshot `id`, to fill the main window again;
    /// none, with lastError() saying why, when it cannot be read.
    std::optional<PanelState> readings(qint64 id);

    /// The other stations whose frames the history holds, by callsign; none for a history
    /// from before stations were kept.
    std::optional<QStringList> stations() const;

private:
    bool openAs(Mode mode);
    bool openConnection(bool readOnly, bool immutable = false);
    /// Opens for reading, also a file on a read-only medium.
    bool openForReading();
    void closeConnection();
    bool exec(const QString &sql);
    bool checkAndMigrate();
    bool migrate();
    /// The indexes the History window's sorts and filters are read through.
    bool addViewIndexes();
    bool widenSourceCheck();
    /// The plot's summary of each day, in the migration's transaction.
    bool addDaySummary();
    bool useWriteAheadLog();
    bool moveAside(const QString &why);
    bool fail(const QString &error);

    QString m_path;
    QString m_connection;
    QString m_notice;
    QString m_error;
    bool m_readOnly = false;
    bool m_ready = false;
    int m_layout = 0;
    /// Inside storeAll(): the rows are announced once, after the commit.
    bool m_inBatch = false;
    std::unique_ptr<QSqlQuery> m_insert;
};

/// Which snapshots a view or an export covers: a span of time and a source, each optional.
struct HistoryFilter
{
    QDateTime fromUtc; ///< invalid for no lower bound
    QDateTime toUtc;   ///< invalid for no upper bound; exclusive
    std::optional<SnapshotSource> source;
    std::optional<QString> station; ///< a callsign, or empty for this station

    friend bool operator==(const HistoryFilter &, const HistoryFilter &) = default;

    /// Which of the filter's terms a query may read through an index; the others are
    /// checked on the rows an index of the query's own leads to.
    enum class Keys {
        All,
        TimeOnly, ///< for an index led by the time
        None
    };
    /// " WHERE ..." with a "?" for each bound, or empty.
    QString where(Keys keys = Keys::All) const;
    void bindTo(QSqlQuery &query) const;
};

/// What SQLite said of a failure, or Qt's account of it when SQLite said nothing.
QString SqlErrorText(const QSqlError &error);

} // namespace Kovtel

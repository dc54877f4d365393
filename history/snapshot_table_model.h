#pragma once

#include "history_store.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QSqlDatabase>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <vector>

namespace Kovtel {

/// A channel's name as a column or a plot names it: the mnemonic, and the unit when it
/// has one.
QString ChannelTitle(int channel);

/// A moment stored as milliseconds since the epoch, in the user's locale and time zone.
QString LocalTimeText(qint64 msecsUtc);

/// How the station the history is kept at is named where a callsign names the others.
QString ThisStationText();

/// The snapshots of a history as a table, newest first. Rows are read a page at a time as a
/// view asks for them, and only the pages last asked for are kept, so a table scrolled
/// through a million snapshots holds no more than one scrolled through a few. The SQL behind
/// it is the history's own: a window only shows it.
///
/// A page is read through the index of its order, at any depth. An order no index gives
/// whole (a channel's values among the snapshots of one source, say, or any order in a
/// history without the indexes) is listed as ids on a connection of its own, off the
/// thread of the model; until it is there the first page is read through the index when
/// that is quick, the other rows are empty, and orderReady() tells the view to read them.
class SnapshotTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    /// The columns on show: time, date and time as shown, source, station, then each
    /// channel's value.
    static constexpr int TimeColumn = 0;
    static constexpr int SourceColumn = 3;
    /// The callsign of the station that heard the snapshot; ThisStationText() for this one.
    static constexpr int StationColumn = 4;
    static constexpr int ValueColumn = 5;
    static constexpr int ShownColumns = ValueColumn + ChannelCount;

    explicit SnapshotTableModel(QObject *parent = nullptr);
    ~SnapshotTableModel() override;

    void setDatabase(const QSqlDatabase &database);
    void setFilter(const HistoryFilter &filter);
    void refresh();
    /// How many snapshots the filter lets through, fetched or not, as last counted by
    /// refresh(); -1 when it cannot be read.
    qint64 snapshotCount() const;
    /// The snapshot's id in the database, for loading it back.
    qint64 snapshotId(int row) const;
    /// The verdict stored with a channel's value in a row.
    RangeState range(int row, int channel) const;
    /// True while the order of the rows is being listed, the rows past the first page
    /// still empty.
    bool isOrderPending() const { return m_orderPending; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order) override;

    /// Rows read at once, and how many such pages are kept.
    static constexpr int PageRows = 256;
    static constexpr int KeptPages = 16;

signals:
    /// The order listed off the thread is there: every row can be read.
    void orderReady();

private:
    /// One page's rows, each the columns on show, then the verdicts, then the id.
    using Page = QList<QList<QVariant>>;

    /// Everything a page holds: the columns on show, the verdicts, the id.
    QStringList pageColumns() const;
    const QVariant &cell(int row, int column) const;
    const Page *page(int index) const;
    Page *readPage(const QString &sql, bool bindFilter, qint64 limit, qint64 offset) const;
    Page *readListedPage(int index) const;
    QString orderBy(bool reversed = false) const;
    QString sortIndex() const;
    bool throughIndex() const;
    bool byTime() const;
    void reload(bool recount);
    void listOrder();
    void orderListed(quint64 generation, std::vector<qint64> ids);

    QSqlDatabase m_database;
    HistoryFilter m_filter;
    int m_sortColumn = TimeColumn;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    qint64 m_count = -1;
    int m_rowCount = 0;
    /// How the pages are read, settled with each sort and filter.
    bool m_throughIndex = true;
    bool m_quickFirstPage = false;
    mutable QCache<int, Page> m_pages{KeptPages};
    /// The history's indexes, read again with every refresh.
    QStringList m_indexes;
    /// The history keeps the station of each snapshot: one made before the network's
    /// frames were kept holds this station's alone.
    bool m_hasStations = false;
    /// The highest id: the count of every snapshot, near enough, read at once.
    qint64 m_maxId = 0;
    /// The ids in the order on show, once listed; empty while reading through an index.
    std::vector<qint64> m_order;
    bool m_orderPending = false;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic_bool> m_cancelListing;
    /// Lists orders one at a time; declared last, so that it is waited for first.
    QThreadPool m_lister;
};

} // namespace Kovtel

#include "snapshot_table_model.h"

#include "history_series.h"

#include <QHash>
#include <QLocale>
#include <QSqlQuery>

#include <algorithm>
#include <climits>

namespace Kovtel {

namespace {

/// The query's columns after those on show: each channel's verdict, then the id.
constexpr int VerdictColumn = SnapshotTableModel::ShownColumns;
constexpr int IdColumn = VerdictColumn + ChannelCount;

/// While an order is listed, its first page is read through the sort's index when no more
/// than this many rows are passed over for each one shown: a few thousand looked up, where
/// a rarer filter could look up every row of the history.
constexpr qint64 QuickFirstPageRarity = 64;

QString idName()
{
    return QString::fromUtf16(HistoryColumns::Id);
}

/// The ids the filter lets through, in the order `orderBy`, read on a connection of this
/// thread's own to the database of `connection`. With the order's index, the filter's ids
/// and the whole order are each read from an index alone, where the order read with the
/// filter would look up every row in the table.
std::vector<qint64> ListOrder(const QString &connection, const HistoryFilter &filter,
                              const QString &orderBy, bool orderIndexed,
                              const std::atomic_bool &cancelled)
{
    constexpr int CheckEvery = 4096;
    const QString name = QStringLiteral("%1-order-%2").arg(connection).arg(quintptr(&cancelled));
    std::vector<qint64> ids;
    {
        QSqlDatabase database = QSqlDatabase::cloneDatabase(connection, name);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        const QString where = filter.where();
        const bool twoReads = orderIndexed && !where.isEmpty();
        std::vector<bool> passes;
        bool ok = database.open();
        if (ok && twoReads) {
            query.prepare(HistoryColumns::select({idName()}, where, QString()));
            filter.bindTo(query);
            ok = query.exec();
            for (int n = 0; ok && query.next(); ++n) {
                const qint64 id = query.value(0).toLongLong();
                if (id < 0)
                    continue;
                if (std::size_t(id) >= passes.size())
                    passes.resize(std::max(std::size_t(id) + 1, passes.size() * 2));
                passes[std::size_t(id)] = true;
                if (n % CheckEvery == 0 && cancelled.load())
                    ok = false;
            }
        }
        if (ok) {
            query.prepare(
                HistoryColumns::select({idName()}, twoReads ? QString() : where, orderBy));
            if (!twoReads)
                filter.bindTo(query);
            ok = query.exec();
            for (int n = 0; ok && query.next(); ++n) {
                const qint64 id = query.value(0).toLongLong();
                if (!twoReads
                    || (id >= 0 && std::size_t(id) < passes.size() && passes[std::size_t(id)]))
                    ids.push_back(id);
                if (n % CheckEvery == 0 && cancelled.load())
                    ok = false;
            }
        }
        query = QSqlQuery();
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ids;
}

} // namespace

QString ChannelTitle(int channel)
{
    const TelemetryChannel &c = ChannelTable[std::size_t(channel)];
    return c.isNumeric()
               ? ToQString(c.mnemonic) + QStringLiteral(" (") + ToQString(c.unit) + QLatin1Char(')')
               : ToQString(c.mnemonic);
}

QString LocalTimeText(qint64 msecsUtc)
{
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(msecsUtc, Qt::UTC).toLocalTime(),
                              QLocale::ShortFormat);
}

QString ThisStationText()
{
    return QStringLiteral("this station");
}

SnapshotTableModel::SnapshotTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    m_lister.setMaxThreadCount(1);
}

SnapshotTableModel::~SnapshotTableModel()
{
    // The listing under way stops at its next look at the flag; the pool waits for it.
    if (m_cancelListing)
        m_cancelListing->store(true);
}

void SnapshotTableModel::setDatabase(const QSqlDatabase &database)
{
    m_database = database;
    refresh();
}

void SnapshotTableModel::setFilter(const HistoryFilter &filter)
{
    m_filter = filter;
    refresh();
}

void SnapshotTableModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
    // The same snapshots in another order: they are not counted again.
    reload(false);
}

QStringList SnapshotTableModel::pageColumns() const
{
    QStringList columns = HistoryColumns::head();
    // A history without stations is this station's: its rows read as this station's too.
    columns << (m_hasStations ? QString::fromUtf16(HistoryColumns::Station) : QStringLiteral("''"));
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::value(i);
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::verdict(i);
    columns << idName();
    return columns;
}

QString SnapshotTableModel::orderBy(bool reversed) const
{
    // Sorted by what a column means: the date and time by the moment, a channel by its
    // sort key, the station by its callsign, this station's first. Ties go by the id, the
    // way they went in. Every name here is the program's own.
    QString key = QString::fromUtf16(HistoryColumns::TakenUtc);
    if (m_sortColumn == SourceColumn)
        key = QString::fromUtf16(HistoryColumns::Source);
    else if (m_sortColumn == StationColumn)
        key = m_hasStations ? QString::fromUtf16(HistoryColumns::Station) : idName();
    else if (m_sortColumn >= ValueColumn && m_sortColumn < ShownColumns)
        key = HistoryColumns::sortKey(m_sortColumn - ValueColumn);
    const bool ascending = (m_sortOrder == Qt::AscendingOrder) != reversed;
    const QString direction = ascending ? QStringLiteral("ASC") : QStringLiteral("DESC");
    return QStringLiteral("%1 %2, %3 %2").arg(key, direction, idName());
}

QString SnapshotTableModel::sortIndex() const
{
    if (m_sortColumn >= ValueColumn && m_sortColumn < ShownColumns)
        return HistoryColumns::sortIndex(m_sortColumn - ValueColumn);
    if (m_sortColumn == StationColumn && m_hasStations)
        return QString::fromUtf16(HistoryColumns::StationIndex);
    return {};
}

bool SnapshotTableModel::throughIndex() const
{
    // The moment is indexed, alone and after the source and after the station: a page in
    // its order is found at any depth at once, filtered by one of them or not. So are a
    // channel's value and the station when nothing is filtered out. Any other order, the
    // moment's among one source of one station's snapshots too, is listed once as ids, and
    // the pages are read through the list.
    if (byTime())
        return !(m_filter.source && m_filter.station);
    return m_filter.where().isEmpty() && !sortIndex().isEmpty() && m_indexes.contains(sortIndex());
}

bool SnapshotTableModel::byTime() const
{
    return m_sortColumn == TimeColumn || m_sortColumn == 1 || m_sortColumn == 2;
}

void SnapshotTableModel::refresh()
{
    reload(true);
}

void SnapshotTableModel::reload(bool recount)
{
    beginResetModel();
    m_pages.clear();
    m_order = {};
    m_orderPending = false;
    ++m_generation;
    if (m_cancelListing)
        m_cancelListing->store(true);
    if (!m_database.isOpen()) {
        m_count = 0;
    } else if (recount || m_count < 0) {
        // The indexes a writer may have made since: every one of them is worth using.
        QSqlQuery query(m_database);
        m_indexes.clear();
        if (query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"))) {
            while (query.next())
                m_indexes << query.value(0).toString();
        }
        m_hasStations = query.exec(
            HistoryColumns::select({QString::fromUtf16(HistoryColumns::Station)}, {}, {})
            + QStringLiteral(" LIMIT 0"));
        m_maxId = 0;
        if (query.exec(HistoryColumns::select({QStringLiteral("max(id)")}, {}, {})) && query.next())
            m_maxId = query.value(0).toLongLong();
        // From the day summary where the history keeps one: counting the 960,000 snapshots
        // of one source of a million through its index took a tenth of a second.
        m_count = CountSnapshots(m_database, m_filter);
    }
    m_rowCount = int(std::clamp<qint64>(m_count, 0, INT_MAX));
    m_throughIndex = throughIndex();
    // While an order is listed, its first page is read through the order's index, each row
    // checked against the filter, when that looks up a few thousand rows at most.
    m_quickFirstPage = !m_throughIndex && (byTime() || m_indexes.contains(sortIndex()))
                       && m_count * QuickFirstPageRarity >= m_maxId;
    if (m_database.isOpen() && !m_throughIndex)
        listOrder();
    endResetModel();
}

void SnapshotTableModel::listOrder()
{
    m_cancelListing = std::make_shared<std::atomic_bool>(false);
    m_orderPending = true;
    const quint64 generation = m_generation;
    m_lister.start([this, generation, cancelled = m_cancelListing,
                    connection = m_database.connectionName(), filter = m_filter, order = orderBy(),
                    indexed = m_indexes.contains(sortIndex())] {
        std::vector<qint64> ids = ListOrder(connection, filter, order, indexed, *cancelled);
        if (cancelled->load())
            return;
        // The model outlives this job: its pool waits for it before the model is gone.
        QMetaObject::invokeMethod(
            this,
            [this, generation, ids = std::move(ids)]() mutable {
                orderListed(generation, std::move(ids));
            },
            Qt::QueuedConnection);
    });
}

void SnapshotTableModel::orderListed(quint64 generation, std::vector<qint64> ids)
{
    if (generation != m_generation)
        return;
    m_orderPending = false;
    // A write between the count and the list changes the rows: they are laid out again.
    const bool recount = qint64(ids.size()) != m_count;
    if (recount)
        beginResetModel();
    m_order = std::move(ids);
    m_pages.clear();
    if (recount) {
        m_count = qint64(m_order.size());
        m_rowCount = int(std::min<qint64>(m_count, INT_MAX));
        endResetModel();
    } else if (m_rowCount > 0) {
        emit dataChanged(index(0, 0), index(m_rowCount - 1, ShownColumns - 1));
    }
    emit orderReady();
}

SnapshotTableModel::Page *SnapshotTableModel::readPage(const QString &sql, bool bindFilter,
                                                       qint64 limit, qint64 offset) const
{
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    query.prepare(sql);
    if (bindFilter)
        m_filter.bindTo(query);
    if (limit >= 0) {
        query.addBindValue(limit);
        query.addBindValue(offset);
    }
    if (!query.exec())
        return nullptr;
    auto *rows = new Page;
    rows->reserve(PageRows);
    const int columns = IdColumn + 1;
    while (query.next()) {
        QList<QVariant> row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row << query.value(c);
        rows->append(std::move(row));
    }
    return rows;
}

SnapshotTableModel::Page *SnapshotTableModel::readListedPage(int index) const
{
    const std::size_t begin = std::size_t(index) * PageRows;
    const std::size_t end = std::min(begin + PageRows, m_order.size());
    if (begin >= end)
        return nullptr;
    QStringList ids;
    for (std::size_t i = begin; i < end; ++i)
        ids << QString::number(m_order[i]);
    std::unique_ptr<Page> found(readPage(
        HistoryColumns::select(pageColumns(),
                               QStringLiteral(" WHERE %1 IN (%2)").arg(idName(), ids.join(u',')),
                               QString()),
        false, -1, 0));
    if (!found)
        return nullptr;
    QHash<qint64, qsizetype> at;
    for (qsizetype i = 0; i < found->size(); ++i)
        at.insert(found->at(i).at(IdColumn).toLongLong(), i);
    // A row deleted since the list was made stays in its place, empty.
    auto *rows = new Page;
    rows->reserve(qsizetype(end - begin));
    for (std::size_t i = begin; i < end; ++i) {
        const qsizetype row = at.value(m_order[i], -1);
        rows->append(row < 0 ? QList<QVariant>() : std::move((*found)[row]));
    }
    return rows;
}

const SnapshotTableModel::Page *SnapshotTableModel::page(int index) const
{
    if (Page *kept = m_pages.object(index))
        return kept;
    const qint64 begin = qint64(index) * PageRows;
    const qint64 end = std::min<qint64>(begin + PageRows, m_rowCount);
    if (begin >= end)
        return nullptr;
    const QString limit = QStringLiteral(" LIMIT ? OFFSET ?");
    Page *rows = nullptr;
    if (m_throughIndex) {
        // A page past the middle is counted from the far end, in the reverse order: the
        // index is walked half its length at most.
        const bool reversed = begin > m_rowCount - end;
        rows = readPage(HistoryColumns::select(pageColumns(), m_filter.where(), orderBy(reversed))
                            + limit,
                        true, end - begin, reversed ? m_rowCount - end : begin);
        if (rows && reversed)
            std::reverse(rows->begin(), rows->end());
    } else if (!m_orderPending) {
        rows = readListedPage(index);
    } else if (index == 0 && m_quickFirstPage) {
        const QString through = byTime() ? QString() : QStringLiteral(" INDEXED BY ") + sortIndex();
        rows = readPage(HistoryColumns::select(pageColumns(), through + m_filter.where(), orderBy())
                            + limit,
                        true, end - begin, 0);
    }
    if (!rows)
        return nullptr;
    m_pages.insert(index, rows);
    return rows;
}

const QVariant &SnapshotTableModel::cell(int row, int column) const
{
    static const QVariant none;
    if (row < 0 || row >= m_rowCount)
        return none;
    const Page *rows = page(row / PageRows);
    const int inPage = row % PageRows;
    if (!rows || inPage >= rows->size() || column < 0 || column >= rows->at(inPage).size())
        return none;
    return rows->at(inPage).at(column);
}

qint64 SnapshotTableModel::snapshotCount() const
{
    return m_count;
}

qint64 SnapshotTableModel::snapshotId(int row) const
{
    return cell(row, IdColumn).toLongLong();
}

RangeState SnapshotTableModel::range(int row, int channel) const
{
    return HistoryColumns::rangeOfCode(cell(row, VerdictColumn + channel).toInt());
}

int SnapshotTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int SnapshotTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_database.isOpen() ? 0 : ShownColumns;
}

QVariant SnapshotTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid())
        return {};
    const int column = item.column();
    const QVariant &value = cell(item.row(), column);
    // A row not read yet is empty, not a moment in 1970.
    if (!value.isValid())
        return {};
    if (role == Qt::DisplayRole && column == TimeColumn)
        return LocalTimeText(value.toLongLong());
    if (role == Qt::ToolTipRole && column == TimeColumn)
        return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC).toString(Qt::ISODate);
    // An empty cell would read as a station unknown, and a screen reader would say "blank".
    if (role == Qt::DisplayRole && column == StationColumn && value.toString().isEmpty())
        return ThisStationText();
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return value;
    return {};
}

QVariant SnapshotTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return QStringLiteral("Taken");
    case 1:
        return QStringLiteral("Date");
    case 2:
        return QStringLiteral("Time");
    case SourceColumn:
        return QStringLiteral("Source");
    case StationColumn:
        return QStringLiteral("Station");
    default:
        return ChannelTitle(section - ValueColumn);
    }
}

} // namespace Kovtel

#include "snapshot_table_model.h"

#include <QLocale>
#include <QSqlQuery>

#include <algorithm>
#include <climits>

namespace Kovtel {

namespace {

/// The query's columns after those on show: each channel's verdict, then the id.
constexpr int VerdictColumn = SnapshotTableModel::ShownColumns;
constexpr int IdColumn = VerdictColumn + ChannelCount;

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

SnapshotTableModel::SnapshotTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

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
    refresh();
}

QString SnapshotTableModel::orderBy() const
{
    // Sorted by what a column means: the date and time by the moment, a measured value
    // by its reading as a number. Every name here is the program's own.
    QString key = QString::fromUtf16(HistoryColumns::TakenUtc);
    if (m_sortColumn == SourceColumn) {
        key = QString::fromUtf16(HistoryColumns::Source);
    } else if (m_sortColumn >= ValueColumn && m_sortColumn < ShownColumns) {
        const int channel = m_sortColumn - ValueColumn;
        key = ChannelTable[std::size_t(channel)].isNumeric()
                  ? QStringLiteral("CAST(%1 AS REAL)").arg(HistoryColumns::reading(channel))
                  : HistoryColumns::value(channel);
    }
    const QString direction
        = m_sortOrder == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC");
    return QStringLiteral("%1 %2, %3 %2")
        .arg(key, direction, QString::fromUtf16(HistoryColumns::Id));
}

bool SnapshotTableModel::throughShownOrder() const
{
    // The moment is indexed: a page of rows in its order is found at any depth at once.
    // Another order would be sorted again for every page: it is sorted once, into a list
    // of ids kept beside the connection, and the pages are read through it.
    return m_sortColumn != TimeColumn && m_sortColumn != 1 && m_sortColumn != 2;
}

void SnapshotTableModel::refresh()
{
    beginResetModel();
    m_pages.clear();
    m_rowCount = 0;
    if (m_database.isOpen()) {
        if (throughShownOrder()) {
            QSqlQuery order(m_database);
            order.exec(QStringLiteral("DROP TABLE IF EXISTS temp.shown_order"));
            order.exec(QStringLiteral("CREATE TEMP TABLE shown_order (position INTEGER PRIMARY "
                                      "KEY, snapshot_id INTEGER NOT NULL)"));
            order.prepare(QStringLiteral("INSERT INTO temp.shown_order (snapshot_id) ")
                          + HistoryColumns::select({QString::fromUtf16(HistoryColumns::Id)},
                                                   m_filter.where(), orderBy()));
            m_filter.bindTo(order);
            if (order.exec() && order.exec(QStringLiteral("SELECT count(*) FROM temp.shown_order"))
                && order.next())
                m_rowCount = order.value(0).toInt();
        } else {
            m_rowCount = int(std::clamp<qint64>(snapshotCount(), 0, INT_MAX));
        }
    }
    endResetModel();
}

const SnapshotTableModel::Page *SnapshotTableModel::page(int index) const
{
    if (Page *kept = m_pages.object(index))
        return kept;
    QStringList columns = HistoryColumns::head();
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::value(i);
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::verdict(i);
    columns << QString::fromUtf16(HistoryColumns::Id);
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    if (throughShownOrder()) {
        query.prepare(QStringLiteral("SELECT %1 FROM temp.shown_order JOIN %2 ON %2.%3 = "
                                     "snapshot_id WHERE position > ? AND position <= ? ORDER BY "
                                     "position")
                          .arg(columns.join(QLatin1Char(',')),
                               QString::fromUtf16(HistoryColumns::Table),
                               QString::fromUtf16(HistoryColumns::Id)));
        query.addBindValue(qint64(index) * PageRows);
        query.addBindValue(qint64(index + 1) * PageRows);
    } else {
        query.prepare(HistoryColumns::select(columns, m_filter.where(), orderBy())
                      + QStringLiteral(" LIMIT ? OFFSET ?"));
        m_filter.bindTo(query);
        query.addBindValue(PageRows);
        query.addBindValue(qint64(index) * PageRows);
    }
    if (!query.exec())
        return nullptr;
    auto *rows = new Page;
    rows->reserve(PageRows);
    while (query.next()) {
        QList<QVariant> row;
        row.reserve(columns.size());
        for (int c = 0; c < columns.size(); ++c)
            row << query.value(c);
        rows->append(std::move(row));
    }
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
    if (!m_database.isOpen())
        return 0;
    QSqlQuery count(m_database);
    count.prepare(HistoryColumns::select({QStringLiteral("count(*)")}, m_filter.where()));
    m_filter.bindTo(count);
    if (!count.exec() || !count.next())
        return -1;
    return count.value(0).toLongLong();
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
    if (role == Qt::DisplayRole && column == TimeColumn)
        return LocalTimeText(value.toLongLong());
    if (role == Qt::ToolTipRole && column == TimeColumn)
        return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC).toString(Qt::ISODate);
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
    default:
        return ChannelTitle(section - ValueColumn);
    }
}

} // namespace Kovtel

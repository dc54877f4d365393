#include "snapshot_table_model.h"

#include <QLocale>
#include <QSqlQuery>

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
    : QSqlQueryModel(parent)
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

void SnapshotTableModel::refresh()
{
    if (!m_database.isOpen()) {
        clear();
        return;
    }
    QStringList columns = HistoryColumns::head();
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::value(i);
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::verdict(i);
    columns << QString::fromUtf16(HistoryColumns::Id);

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
    // The query on show holds its read of the database open until it is finished: a new
    // query on the same connection alongside it would see the database as it was then,
    // without the snapshots stored since.
    QSqlQuery shown = query();
    shown.finish();
    QSqlQuery query(m_database);
    query.prepare(HistoryColumns::select(columns, m_filter.where(),
                                         QStringLiteral("%1 %2, id %2").arg(key, direction)));
    m_filter.bindTo(query);
    query.exec();
    setQuery(std::move(query));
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
    return QSqlQueryModel::data(createIndex(row, IdColumn)).toLongLong();
}

RangeState SnapshotTableModel::range(int row, int channel) const
{
    return HistoryColumns::rangeOfCode(
        QSqlQueryModel::data(createIndex(row, VerdictColumn + channel)).toInt());
}

int SnapshotTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || QSqlQueryModel::columnCount(parent) == 0 ? 0 : ShownColumns;
}

QVariant SnapshotTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid())
        return {};
    const int column = item.column();
    if (role == Qt::DisplayRole && column == TimeColumn)
        return LocalTimeText(QSqlQueryModel::data(item).toLongLong());
    if (role == Qt::ToolTipRole && column == TimeColumn) {
        return QDateTime::fromMSecsSinceEpoch(QSqlQueryModel::data(item).toLongLong(), Qt::UTC)
            .toString(Qt::ISODate);
    }
    return QSqlQueryModel::data(item, role);
}

QVariant SnapshotTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QSqlQueryModel::headerData(section, orientation, role);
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

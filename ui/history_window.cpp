#include "history_window.h"

#include "history_chart_view.h"
#include "history_csv.h"
#include "report_import.h"

#include <QAreaSeries>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QSplitter>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSvgGenerator>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

#include <QValueAxis>
#include <array>

namespace Kovtel {

namespace {

// The main window's verdict colours, and the range band a little lighter than its green.
const QColor LightRed(255, 192, 192);
const QColor RangeGreen(192, 255, 192, 140);
const QColor OutOfRangeMarker(240, 96, 96);
/// Dark lines that stand out on the green band and from each other.
const std::array<QColor, 5> LineColours{QColor(31, 71, 136), QColor(166, 77, 0),
                                        QColor(106, 61, 154), QColor(0, 105, 92),
                                        QColor(90, 90, 90)};

constexpr int VerdictOutOfRange = 2;
constexpr int MinimumBuckets = 1000;
/// The battery voltage: the channel most worth a look over time.
constexpr int DefaultChannel = 0;
constexpr int TimeColumn = 0;
constexpr int SourceColumn = 3;
/// The query's columns after those on show: each channel's verdict, then the id.
constexpr int VerdictColumn = HistoryTableModel::ShownColumns;
constexpr int IdColumn = VerdictColumn + ChannelCount;

QString channelTitle(int channel)
{
    const TelemetryChannel &c = ChannelTable[std::size_t(channel)];
    return c.isNumeric()
               ? ToQString(c.mnemonic) + QStringLiteral(" (") + ToQString(c.unit) + QLatin1Char(')')
               : ToQString(c.mnemonic);
}

QString localTime(qint64 msecs)
{
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime(),
                              QLocale::ShortFormat);
}

} // namespace

HistoryTableModel::HistoryTableModel(QObject *parent)
    : QSqlQueryModel(parent)
{}

void HistoryTableModel::setDatabase(const QSqlDatabase &database)
{
    m_database = database;
    refresh();
}

void HistoryTableModel::setFilter(const HistoryFilter &filter)
{
    m_filter = filter;
    refresh();
}

void HistoryTableModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
    refresh();
}

void HistoryTableModel::refresh()
{
    if (!m_database.isOpen()) {
        clear();
        return;
    }
    QStringList columns{QStringLiteral("taken_utc"), QStringLiteral("date_text"),
                        QStringLiteral("time_text"), QStringLiteral("source")};
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::value(i);
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::verdict(i);
    columns << QStringLiteral("id");

    // Sorted by what a column means: the date and time by the moment, a measured value
    // by its reading as a number. Every name here is the program's own.
    QString key = QStringLiteral("taken_utc");
    if (m_sortColumn == SourceColumn) {
        key = QStringLiteral("source");
    } else if (m_sortColumn >= ValueColumn && m_sortColumn < ShownColumns) {
        const int channel = m_sortColumn - ValueColumn;
        key = ChannelTable[std::size_t(channel)].isNumeric()
                  ? QStringLiteral("CAST(%1 AS REAL)").arg(HistoryColumns::reading(channel))
                  : HistoryColumns::value(channel);
    }
    const QString direction
        = m_sortOrder == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC");
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("SELECT %1 FROM snapshot%2 ORDER BY %3 %4, id %4")
                      .arg(columns.join(QLatin1Char(',')), m_filter.where(), key, direction));
    m_filter.bindTo(query);
    query.exec();
    setQuery(std::move(query));
}

qint64 HistoryTableModel::snapshotId(int row) const
{
    return QSqlQueryModel::data(createIndex(row, IdColumn)).toLongLong();
}

int HistoryTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || QSqlQueryModel::columnCount(parent) == 0 ? 0 : ShownColumns;
}

QVariant HistoryTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid())
        return {};
    const int column = item.column();
    if (role == Qt::BackgroundRole && column >= ValueColumn) {
        const int channel = column - ValueColumn;
        const QVariant verdict
            = QSqlQueryModel::data(createIndex(item.row(), VerdictColumn + channel));
        return verdict.toInt() == VerdictOutOfRange ? QVariant(LightRed) : QVariant();
    }
    if (role == Qt::DisplayRole && column == TimeColumn)
        return localTime(QSqlQueryModel::data(item).toLongLong());
    if (role == Qt::ToolTipRole && column == TimeColumn) {
        return QDateTime::fromMSecsSinceEpoch(QSqlQueryModel::data(item).toLongLong(), Qt::UTC)
            .toString(Qt::ISODate);
    }
    return QSqlQueryModel::data(item, role);
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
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
        return channelTitle(section - ValueColumn);
    }
}

HistoryWindow::HistoryWindow(const QString &historyFile, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_path(historyFile)
    , m_store(historyFile)
    , m_context(new QObject)
{
    // The first plot is read while the widgets are being made: on a long history that
    // read is most of the time to the first paint.
    m_thread.setObjectName(QStringLiteral("history window"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(m_context, [this] {
        m_workerStore = std::make_unique<HistoryStore>(m_path);
        m_workerStore->open(HistoryStore::Mode::Read);
    });
    loadPlot({DefaultChannel}, {}, MinimumBuckets);

    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    setAcceptDrops(true);
    resize(960, 640);

    auto *layout = new QVBoxLayout(this);
    auto *bar = new QWidget(this);
    buildFilters(bar);
    layout->addWidget(bar);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    m_model = new HistoryTableModel(this);
    m_table = new QTableView(splitter);
    m_table->setObjectName(QStringLiteral("HistoryTable"));
    m_table->setModel(m_model);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(TimeColumn, Qt::DescendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setDefaultSectionSize(78);
    // The time, date and source columns hold texts of the locale's length, never cut short.
    connect(m_model, &QAbstractItemModel::modelReset, m_table, [this] {
        for (int column = TimeColumn; column <= SourceColumn; ++column)
            m_table->resizeColumnToContents(column);
    });
    m_table->setToolTip(QStringLiteral("Double-click a row to put it back on the main window"));
    connect(m_table, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { loadRow(index.row()); });

    auto *plotArea = new QWidget(splitter);
    auto *plotLayout = new QHBoxLayout(plotArea);
    plotLayout->setContentsMargins(0, 0, 0, 0);
    m_channels = new QListWidget(plotArea);
    m_channels->setObjectName(QStringLiteral("PlottedChannels"));
    m_channels->setAccessibleName(QStringLiteral("Channels to plot"));
    m_channels->setMaximumWidth(130);
    for (const TelemetryChannel &channel : ChannelTable) {
        // Housekeeping codes are text: they are in the table, not on the plot.
        if (!channel.isNumeric())
            continue;
        auto *item = new QListWidgetItem(channelTitle(channel.index), m_channels);
        item->setData(Qt::UserRole, channel.index);
        item->setToolTip(ToQString(channel.description));
        item->setCheckState(channel.index == DefaultChannel ? Qt::Checked : Qt::Unchecked);
    }
    connect(m_channels, &QListWidget::itemChanged, this, [this] { requestPlot(); });
    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    m_chartView = new HistoryChartView(chart, plotArea);
    m_chartView->setObjectName(QStringLiteral("HistoryPlot"));
    m_chartView->setAccessibleName(QStringLiteral("Plot of the chosen channels over time"));
    plotLayout->addWidget(m_channels);
    plotLayout->addWidget(m_chartView, 1);
    splitter->addWidget(m_table);
    splitter->addWidget(plotArea);
    splitter->setSizes({300, 340});
    layout->addWidget(splitter, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("HistoryStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    if (m_store.open(HistoryStore::Mode::Read))
        m_model->setDatabase(m_store.database());
    else
        m_status->setText(
            QStringLiteral("No history yet in %1.").arg(QDir::toNativeSeparators(m_path)));
    // Set once the model has its columns.
    m_table->setColumnWidth(TimeColumn, m_table->fontMetrics().horizontalAdvance(
                                            localTime(QDateTime::currentMSecsSinceEpoch()))
                                            + 16);
}

HistoryWindow::~HistoryWindow()
{
    // The model's query goes before the connection it runs on.
    m_model->setDatabase({});
    QMetaObject::invokeMethod(
        m_context, [this] { m_workerStore.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

void HistoryWindow::buildFilters(QWidget *bar)
{
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    m_useDates = new QCheckBox(QStringLiteral("&Dates from"), bar);
    m_useDates->setObjectName(QStringLiteral("UseDates"));
    m_from = new QDateEdit(QDate::currentDate().addYears(-1), bar);
    m_from->setObjectName(QStringLiteral("FromDate"));
    m_from->setCalendarPopup(true);
    m_from->setAccessibleName(QStringLiteral("From date"));
    auto *toLabel = new QLabel(QStringLiteral("&to"), bar);
    m_to = new QDateEdit(QDate::currentDate(), bar);
    m_to->setObjectName(QStringLiteral("ToDate"));
    m_to->setCalendarPopup(true);
    m_to->setAccessibleName(QStringLiteral("To date"));
    toLabel->setBuddy(m_to);
    auto *sourceLabel = new QLabel(QStringLiteral("&Source"), bar);
    m_source = new QComboBox(bar);
    m_source->setObjectName(QStringLiteral("SourceFilter"));
    m_source->addItem(QStringLiteral("all"));
    for (const SnapshotSource source :
         {SnapshotSource::Typed, SnapshotSource::Heard, SnapshotSource::Imported})
        m_source->addItem(SourceName(source), int(source));
    sourceLabel->setBuddy(m_source);

    auto *importButton = new QPushButton(QStringLiteral("&Import…"), bar);
    importButton->setObjectName(QStringLiteral("ImportButton"));
    importButton->setToolTip(QStringLiteral("Reads saved reports; you can also drop them here"));
    auto *csvButton = new QPushButton(QStringLiteral("Export &CSV…"), bar);
    csvButton->setObjectName(QStringLiteral("ExportCsvButton"));
    auto *plotButton = new QPushButton(QStringLiteral("Export &plot…"), bar);
    plotButton->setObjectName(QStringLiteral("ExportPlotButton"));

    for (QWidget *widget :
         std::initializer_list<QWidget *>{m_useDates, m_from, toLabel, m_to, sourceLabel, m_source})
        layout->addWidget(widget);
    layout->addStretch(1);
    layout->addWidget(importButton);
    layout->addWidget(csvButton);
    layout->addWidget(plotButton);

    connect(m_useDates, &QCheckBox::toggled, this, [this] { applyFilter(); });
    connect(m_from, &QDateEdit::dateChanged, this, [this] {
        if (m_useDates->isChecked())
            applyFilter();
    });
    connect(m_to, &QDateEdit::dateChanged, this, [this] {
        if (m_useDates->isChecked())
            applyFilter();
    });
    connect(m_source, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    connect(importButton, &QPushButton::clicked, this, [this] { chooseImport(); });
    connect(csvButton, &QPushButton::clicked, this, [this] { chooseCsv(); });
    connect(plotButton, &QPushButton::clicked, this, [this] { choosePlotFile(); });
}

HistoryFilter HistoryWindow::filter() const
{
    HistoryFilter filter;
    if (m_useDates->isChecked()) {
        // Whole local days, the last one included.
        filter.fromUtc = m_from->date().startOfDay().toUTC();
        filter.toUtc = m_to->date().addDays(1).startOfDay().toUTC();
    }
    if (m_source->currentIndex() > 0)
        filter.source = SnapshotSource(m_source->currentData().toInt());
    return filter;
}

void HistoryWindow::applyFilter()
{
    m_model->setFilter(filter());
    requestPlot();
}

void HistoryWindow::refresh()
{
    if (!m_store.isOpen() && m_store.open(HistoryStore::Mode::Read)) {
        m_status->clear();
        m_model->setDatabase(m_store.database());
    } else {
        m_model->refresh();
    }
    requestPlot();
}

QChart *HistoryWindow::chart() const
{
    return m_chartView->chart();
}

void HistoryWindow::plotChannels(const QList<int> &channels)
{
    {
        const QSignalBlocker blocker(m_channels);
        for (int row = 0; row < m_channels->count(); ++row) {
            QListWidgetItem *item = m_channels->item(row);
            item->setCheckState(
                channels.contains(item->data(Qt::UserRole).toInt()) ? Qt::Checked : Qt::Unchecked);
        }
    }
    requestPlot();
}

QList<int> HistoryWindow::plottedChannels() const
{
    QList<int> channels;
    for (int row = 0; row < m_channels->count(); ++row) {
        if (m_channels->item(row)->checkState() == Qt::Checked)
            channels << m_channels->item(row)->data(Qt::UserRole).toInt();
    }
    return channels;
}

void HistoryWindow::requestPlot()
{
    // Thinned to two points a pixel column (of a wide plot at the least): more would not
    // show, and the series stays small whatever the number of passes.
    loadPlot(plottedChannels(), filter(),
             std::max(MinimumBuckets, int(m_chartView->width() * devicePixelRatioF())));
}

void HistoryWindow::loadPlot(const QList<int> &channels, const HistoryFilter &wanted, int buckets)
{
    const quint64 generation = ++m_generation;
    QMetaObject::invokeMethod(m_context, [this, generation, channels, wanted, buckets] {
        if (!m_workerStore->isOpen() && !m_workerStore->open(HistoryStore::Mode::Read))
            return;
        QList<ChannelSeries> series;
        for (const int channel : channels)
            series << LoadChannelSeries(*m_workerStore, channel, wanted, buckets);
        QMetaObject::invokeMethod(this, [this, series, generation] {
            // Only the answer to the latest request is drawn.
            if (generation == m_generation)
                showSeries(series);
        });
    });
}

void HistoryWindow::showSeries(const QList<ChannelSeries> &series)
{
    QChart *chart = m_chartView->chart();
    chart->removeAllSeries();
    // Removing an axis hands it back to us.
    for (QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }

    auto *timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(QLocale().dateFormat(QLocale::ShortFormat));
    // Passes days apart read by their dates; zoomed in to a few days, the hours tell them
    // apart.
    connect(timeAxis, &QDateTimeAxis::rangeChanged, timeAxis,
            [timeAxis](const QDateTime &from, const QDateTime &to) {
                constexpr qint64 FewDays = 4 * 24 * 3600 * qint64(1000);
                timeAxis->setFormat(from.msecsTo(to) < FewDays
                                        ? QLocale().dateTimeFormat(QLocale::ShortFormat)
                                        : QLocale().dateFormat(QLocale::ShortFormat));
            });
    timeAxis->setTitleText(QStringLiteral("Taken (local time)"));
    auto *valueAxis = new QValueAxis;
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);

    double low = 0;
    double high = 0;
    qint64 first = 0;
    qint64 last = 0;
    bool any = false;
    QStringList units;
    for (const ChannelSeries &one : series) {
        const TelemetryChannel &channel = ChannelTable[std::size_t(one.channel)];
        if (!units.contains(ToQString(channel.unit)))
            units << ToQString(channel.unit);
        const auto [lower, upper] = EngineeringRange(channel);
        if (one.points.isEmpty())
            continue;
        const qint64 from = qint64(one.points.front().x());
        const qint64 to = qint64(one.points.back().x());
        if (!any) {
            low = std::min(lower, one.minimum);
            high = std::max(upper, one.maximum);
            first = from;
            last = to;
            any = true;
        }
        low = std::min({low, lower, one.minimum});
        high = std::max({high, upper, one.maximum});
        first = std::min(first, from);
        last = std::max(last, to);

        // The acceptable range as a band behind the values.
        auto *bandTop = new QLineSeries;
        auto *bandBottom = new QLineSeries;
        bandTop->append({QPointF(double(from), upper), QPointF(double(to), upper)});
        bandBottom->append({QPointF(double(from), lower), QPointF(double(to), lower)});
        auto *band = new QAreaSeries(bandTop, bandBottom);
        // An area series does not own its edges: they go when it goes.
        bandTop->setParent(band);
        bandBottom->setParent(band);
        band->setName(ToQString(channel.mnemonic) + QStringLiteral(" range"));
        band->setColor(RangeGreen);
        band->setBorderColor(RangeGreen.darker(120));
        chart->addSeries(band);
        band->attachAxis(timeAxis);
        band->attachAxis(valueAxis);

        auto *line = new QLineSeries;
        line->setName(channelTitle(one.channel));
        line->setObjectName(QStringLiteral("Values_%1").arg(one.channel));
        line->replace(one.points);
        line->setColor(LineColours[std::size_t(chart->series().size() / 3) % LineColours.size()]);
        chart->addSeries(line);
        line->attachAxis(timeAxis);
        line->attachAxis(valueAxis);

        auto *outside = new QScatterSeries;
        outside->setName(ToQString(channel.mnemonic) + QStringLiteral(" out of range"));
        outside->setObjectName(QStringLiteral("OutOfRange_%1").arg(one.channel));
        outside->setColor(OutOfRangeMarker);
        outside->setBorderColor(OutOfRangeMarker);
        outside->setMarkerSize(7);
        outside->replace(one.outOfRange);
        chart->addSeries(outside);
        outside->attachAxis(timeAxis);
        outside->attachAxis(valueAxis);

        const QString unit = ToQString(channel.unit);
        const QString name = ToQString(channel.mnemonic);
        const auto tip = [name, unit](const QPointF &point, bool state) {
            if (!state) {
                QToolTip::hideText();
                return;
            }
            QToolTip::showText(QCursor::pos(), QStringLiteral("%1 %2: %3 %4")
                                                   .arg(name, localTime(qint64(point.x())),
                                                        QLocale().toString(point.y()), unit));
        };
        // The legend names the channels; the band and the red points explain themselves.
        for (QAbstractSeries *helper : std::initializer_list<QAbstractSeries *>{band, outside}) {
            for (QLegendMarker *marker : chart->legend()->markers(helper))
                marker->setVisible(false);
        }
        connect(line, &QXYSeries::hovered, this, tip);
        connect(outside, &QXYSeries::hovered, this, tip);
    }
    if (any) {
        const double margin = std::max(1e-9, (high - low) * 0.05);
        valueAxis->setRange(low - margin, high + margin);
        // A single pass still gets a day's width around it.
        if (first == last) {
            first -= 12 * 3600 * 1000;
            last += 12 * 3600 * 1000;
        }
        timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(first),
                           QDateTime::fromMSecsSinceEpoch(last));
    }
    valueAxis->setTitleText(units.join(QStringLiteral(", ")));
    emit plotted();
}

void HistoryWindow::loadRow(int row)
{
    QStringList columns{QStringLiteral("date_text"), QStringLiteral("time_text")};
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::reading(i);
    QSqlQuery query(m_store.database());
    query.prepare(
        QStringLiteral("SELECT %1 FROM snapshot WHERE id = ?").arg(columns.join(QLatin1Char(','))));
    query.addBindValue(m_model->snapshotId(row));
    if (!query.exec() || !query.next()) {
        m_status->setText(QStringLiteral("That snapshot could not be read: ")
                          + query.lastError().text());
        return;
    }
    PanelState panel;
    panel.date = query.value(0).toString().toStdU16String();
    panel.time = query.value(1).toString().toStdU16String();
    for (int i = 0; i < ChannelCount; ++i)
        panel.channels[std::size_t(i)].raw = query.value(2 + i).toString().toStdU16String();
    emit loadRequested(panel);
}

void HistoryWindow::importFiles(const QStringList &files)
{
    m_status->setText(QStringLiteral("Importing %1 file(s)…").arg(files.size()));
    QMetaObject::invokeMethod(m_context, [this, files] {
        // Imports write: they get a connection of their own that checks the file first.
        HistoryStore writer(m_path);
        QString summary;
        if (!writer.open()) {
            summary = QStringLiteral("Nothing imported: ") + writer.lastError();
        } else {
            const ImportSummary done = ImportReports(writer, files);
            QStringList lines = done.messages;
            lines.prepend(
                QStringLiteral("Imported %1, already in the history %2, refused %3, not stored %4.")
                    .arg(done.stored)
                    .arg(done.duplicates)
                    .arg(done.refused)
                    .arg(done.failed));
            summary = lines.join(QLatin1Char('\n'));
        }
        QMetaObject::invokeMethod(this, [this, summary] {
            m_status->setText(summary);
            refresh();
            emit imported(summary);
        });
    });
}

void HistoryWindow::exportCsv(const QString &path)
{
    const HistoryFilter wanted = filter();
    QMetaObject::invokeMethod(m_context, [this, path, wanted] {
        QFile file(path);
        QString error;
        bool ok = m_workerStore->isOpen() || m_workerStore->open(HistoryStore::Mode::Read);
        if (!ok) {
            error = m_workerStore->lastError();
        } else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            ok = false;
            error = file.errorString();
        } else {
            ok = WriteHistoryCsv(*m_workerStore, wanted, file, &error) && file.flush();
        }
        const QString message
            = ok ? QStringLiteral("Table written to %1.").arg(QDir::toNativeSeparators(path))
                 : QStringLiteral("The table could not be written to %1: %2")
                       .arg(QDir::toNativeSeparators(path), error);
        QMetaObject::invokeMethod(this, [this, ok, message] {
            m_status->setText(message);
            emit exported(ok, message);
        });
    });
}

bool HistoryWindow::exportPlot(const QString &path)
{
    bool ok = false;
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(m_chartView->size());
        svg.setViewBox(m_chartView->rect());
        svg.setTitle(QStringLiteral("Kovtel telemetry history"));
        QPainter painter;
        ok = painter.begin(&svg);
        if (ok) {
            m_chartView->render(&painter);
            ok = painter.end();
        }
        ok = ok && QFileInfo(path).size() > 0;
    } else {
        ok = m_chartView->grab().save(path, "PNG");
    }
    m_status->setText(ok ? QStringLiteral("Plot written to %1.").arg(QDir::toNativeSeparators(path))
                         : QStringLiteral("The plot could not be written to %1.")
                               .arg(QDir::toNativeSeparators(path)));
    return ok;
}

void HistoryWindow::chooseImport()
{
    const QStringList files
        = QFileDialog::getOpenFileNames(this, QStringLiteral("Import reports"), QString(),
                                        QStringLiteral("Reports (*.txt);;All files (*)"));
    if (!files.isEmpty())
        importFiles(files);
}

void HistoryWindow::chooseCsv()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the table"),
                                                      QStringLiteral("kovtel_history.csv"),
                                                      QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty())
        exportCsv(path);
}

void HistoryWindow::choosePlotFile()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export the plot"), QStringLiteral("kovtel_history.png"),
        QStringLiteral("PNG image (*.png);;SVG drawing (*.svg)"));
    if (!path.isEmpty())
        exportPlot(path);
}

void HistoryWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void HistoryWindow::dropEvent(QDropEvent *event)
{
    QStringList files;
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    importFiles(files);
}

} // namespace Kovtel

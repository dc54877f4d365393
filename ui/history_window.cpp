/*
 * Shows a history file of telemetry snapshots as a sortable table above a plot of the checked
 * channels, with filters by dates, source and station that drive both. Three connections reach the
 * file: `m_store` on the GUI thread serves the table, the sharing counts and row loads;
 * `m_workerStore` lives on `m_thread` behind `m_context` and reads the plot, the station list and
 * CSV exports; `m_watch` only reads the data version. Work is queued to the worker with
 * `invokeMethod` on `m_context`, and each answer is queued back to `this`. A plot reply is drawn
 * only if its generation is still the latest. Refreshes come from a `HistoryChanges` notice or
 * from a one-second poll for writes by other programs, and both go through the 100 ms single-shot
 * `m_changed`.
 */
#include "history_window.h"
#include "verdict_colours.h"
#include "window_placement.h"

#include "history_chart_view.h"
#include "history_csv.h"
#include "report_import.h"
#include "window_style.h"

#include "decoding.h"
#include "frame_store.h"
#include "history_changes.h"
#include "plugin_loader.h"
#include "satnogs_command.h"
#include "satnogs_summary.h"
#include "station_settings.h"

#include <QAction>
#include <QApplication>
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
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QSvgGenerator>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <QValueAxis>

#include <algorithm>
#include <array>
#include <utility>

namespace Kovtel {

namespace {

// Fill of the markers for out-of-range values and of the triangles for values past an axis edge;
// `darker(130)` of it outlines the round markers.
const QColor OutOfRangeMarker(240, 96, 96);
/// Dark lines that stand out on the green band and from each other.
const std::array<QColor, 5> LineColours{QColor(31, 71, 136), QColor(166, 77, 0),
                                        QColor(106, 61, 154), QColor(0, 105, 92),
                                        QColor(90, 90, 90)};

// Floor on the bucket count asked of the worker. `requestPlot` asks for max(this, plot width in
// device pixels): an 800 px view at ratio 1.5 asks for 1200, a 500 px one for 1000. The first
// plot, loaded before the view has a size, asks for this number.
constexpr int MinimumBuckets = 1000;
/// The battery voltage: the channel most worth a look over time.
constexpr int DefaultChannel = 0;
// The constructor resizes every column from `TimeColumn` through `StationColumn`, so this loop
// needs those columns to be adjacent and in that order.
constexpr int TimeColumn = HistoryTableModel::TimeColumn;
constexpr int StationColumn = HistoryTableModel::StationColumn;

} // namespace

// Value cells come after `ValueColumn`, and the cell's channel is its offset from it: column
// `ValueColumn + 2` is channel 2.
QVariant HistoryTableModel::data(const QModelIndex &item, int role) const
{
    // Only out-of-range cells get a background. Any other verdict returns an empty QVariant, so
    // the view paints its usual background.
    if (role == Qt::BackgroundRole && item.isValid() && item.column() >= ValueColumn) {
        const RangeState verdict = range(item.row(), item.column() - ValueColumn);
        // For every role other than background and accessible text on a value cell, the base model
        // answers unchanged.
        return verdict == RangeState::OutOfRange ? QVariant(VerdictColour(verdict)) : QVariant();
    }
    if (role == Qt::AccessibleTextRole && item.isValid() && item.column() >= ValueColumn)
        return spokenValue(item.row(), item.column() - ValueColumn);
    return SnapshotTableModel::data(item, role);
}

// Built from the base model's display text, so it reads the same as the cell shows. This is also
// the text `describePlot` gives for each plotted value.
QString HistoryTableModel::spokenValue(int row, int channel) const
{
    // A screen reader says the column; the cell says the value, its unit and its verdict.
    const QString value = SnapshotTableModel::data(index(row, ValueColumn + channel)).toString();
    // A cell with no reading says "blank" instead of nothing, so a screen reader still passes over
    // it audibly.
    if (value.isEmpty())
        return QStringLiteral("blank");
    // `channel` must be a valid index into `ChannelTable`; the callers pass a column offset or a
    // plotted channel.
    const TelemetryChannel &c = ChannelTable[std::size_t(channel)];
    QString spoken = value;
    // Text channels and unitless channels are spoken bare.
    if (c.isNumeric() && !c.unit.empty())
        spoken += QLatin1Char(' ') + ToQString(c.unit);
    // Any verdict other than in or out of range adds nothing, so the text ends at the value and
    // unit.
    switch (range(row, channel)) {
    case RangeState::InRange:
        return spoken + QStringLiteral(", in range");
    case RangeState::OutOfRange:
        return spoken + QStringLiteral(", out of range");
    default:
        return spoken;
    }
}

// The worker is started and its store queued before any widget is built. Queued calls run in
// order, so the plot read queued at `loadPlot` finds `m_workerStore` already made.
HistoryWindow::HistoryWindow(const QString &historyFile, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_path(historyFile)
    , m_store(historyFile)
    , m_context(new QObject)
    , m_watch(historyFile)
{
    // The first plot is read while the widgets are being made: on a long history that
    // read is most of the time to the first paint.
    m_thread.setObjectName(QStringLiteral("history window"));
    // `m_context` has no parent, so it can be moved to the thread. Every lambda queued on it runs
    // there, and `m_workerStore` and `m_plotReads` are only touched from it.
    m_context->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(m_context, [this] {
        // This connection is separate from `m_store`, so plot reads never share a connection with
        // the table's queries on the GUI thread.
        m_workerStore = std::make_unique<HistoryStore>(m_path);
        m_workerStore->open(HistoryStore::Mode::Read);
    });
    loadPlot({DefaultChannel}, {}, MinimumBuckets);

    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    setAcceptDrops(true);

    auto *layout = new QVBoxLayout(this);
    auto *bar = new QWidget(this);
    buildFilters(bar);
    layout->addWidget(bar);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    // The model has no database until `m_store` opens below; until then the table is empty.
    m_model = new HistoryTableModel(this);
    m_table = new QTableView(splitter);
    m_table->setObjectName(QStringLiteral("HistoryTable"));
    m_table->setModel(m_model);
    m_table->setSortingEnabled(true);
    // Newest snapshots first.
    m_table->sortByColumn(TimeColumn, Qt::DescendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Row height is the font's line height plus 6 px of padding.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setDefaultSectionSize(78);
    // The time, date, source and station columns hold texts of the locale's length, or
    // callsigns, never cut short.
    connect(m_model, &QAbstractItemModel::modelReset, m_table, [this] {
        for (int column = TimeColumn; column <= StationColumn; ++column)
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
    // Each item carries its channel index in `Qt::UserRole`; `plottedChannels` and `plotChannels`
    // read and match on that value, never on the item's row.
    for (const TelemetryChannel &channel : ChannelTable) {
        // Housekeeping codes are text: they are in the table, not on the plot.
        if (!channel.isNumeric())
            continue;
        auto *item = new QListWidgetItem(ChannelTitle(channel.index), m_channels);
        item->setData(Qt::UserRole, channel.index);
        item->setToolTip(ToQString(channel.description));
        item->setCheckState(channel.index == DefaultChannel ? Qt::Checked : Qt::Unchecked);
    }
    // Every item change, a check toggled by the user included, asks for a new plot. `plotChannels`
    // blocks this signal while it sets several checks, then asks once.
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
    // Initial heights in pixels: 300 for the table, 340 for the plot.
    splitter->setSizes({300, 340});
    layout->addWidget(splitter, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("HistoryStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_sharing = new QLabel(this);
    m_sharing->setObjectName(QStringLiteral("HistorySharing"));
    m_sharing->setWordWrap(true);
    m_sharing->hide();
    layout->addWidget(m_sharing);
    auto *satnogsRow = new QWidget(this);
    buildSatnogsRow(satnogsRow);
    layout->addWidget(satnogsRow);

    // If the history cannot be opened yet, only the status is set. The one-second poll below
    // notices the file appearing and `refresh` opens it then.
    if (m_store.open(HistoryStore::Mode::Read)) {
        m_model->setDatabase(m_store.database());
        showSharing();
        requestStations();
    } else
        m_status->setText(
            QStringLiteral("No history yet in %1.").arg(QDir::toNativeSeparators(m_path)));
    // Snapshots stored by this program while the window is open (a Save on the main window,
    // an import) show at once; a burst of them is read once.
    m_changed = new QTimer(this);
    m_changed->setSingleShot(true);
    m_changed->setInterval(100);
    connect(m_changed, &QTimer::timeout, this, [this] { refresh(); });
    connect(HistoryChanges::instance(), &HistoryChanges::snapshotsChanged, this,
            [this](const QString &path) {
                // Both sides go through `HistoryChanges::key`, so two spellings of the same path
                // match.
                if (path == HistoryChanges::key(m_path))
                    m_changed->start();
            });
    // Writes by another program (a station, an import run from a shell) reach no notice
    // here: the database's own change counter tells them, and a history that appears.
    m_fileSeen = QFileInfo::exists(m_path);
    // The baseline version: the poll triggers only on a version that differs from it.
    if (m_store.isOpen())
        m_dataVersion = watchedVersion();
    m_otherWrites = new QTimer(this);
    m_otherWrites->setInterval(1000);
    // While the store is closed, only the file's appearance counts: `std::exchange` returns the
    // last state and stores the new one, and only a missing-to-present step refreshes. While the
    // store is open, any version change refreshes, including one to or from no version at all.
    connect(m_otherWrites, &QTimer::timeout, this, [this] {
        if (!m_store.isOpen()) {
            const bool seen = std::exchange(m_fileSeen, QFileInfo::exists(m_path));
            if (!seen && m_fileSeen)
                m_changed->start();
            return;
        }
        const std::optional<qint64> version = watchedVersion();
        if (version != m_dataVersion)
            m_changed->start();
        m_dataVersion = version;
    });
    m_otherWrites->start();

    // Esc and Ctrl+W close this window only; the main window keeps its own keys.
    auto *closeAction = new QAction(this);
    closeAction->setObjectName(QStringLiteral("CloseHistory"));
    closeAction->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W),
                               QKeySequence(QKeySequence::Close)});
    closeAction->setShortcutContext(Qt::WindowShortcut);
    addAction(closeAction);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    // An Alt+key that no mnemonic here answers is no digit in a date box.
    keepAltKeysFromTyping(this);

    // Set once the model has its columns.
    m_table->setColumnWidth(TimeColumn, m_table->fontMetrics().horizontalAdvance(
                                            LocalTimeText(QDateTime::currentMSecsSinceEpoch()))
                                            + 16);
}

// Teardown order matters. The model drops its query on `m_store` first. Then the worker store is
// destroyed on the thread that made it, and the blocking call waits for that. Reads already queued
// ahead of the reset run before it. Only after `wait` returns is the thread idle, so `m_context`
// can be deleted here.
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

// Builds the filter bar. The date range starts a year before today and ends today. The source box
// holds "all" at index 0 and then each source with its enum value as data. The station box stays
// disabled with only "all" until `showStations` fills it.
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
    for (const SnapshotSource source : AllSnapshotSources)
        m_source->addItem(SourceName(source), int(source));
    sourceLabel->setBuddy(m_source);
    // Whose passes: this station's, or one of the network's stations. Filled when the
    // history is read; an older history that kept no stations leaves it off.
    auto *stationLabel = new QLabel(QStringLiteral("Stati&on"), bar);
    m_station = new QComboBox(bar);
    m_station->setObjectName(QStringLiteral("StationFilter"));
    m_station->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_station->addItem(QStringLiteral("all"));
    m_station->setEnabled(false);
    stationLabel->setBuddy(m_station);

    auto *importButton = new QPushButton(QStringLiteral("&Import…"), bar);
    importButton->setObjectName(QStringLiteral("ImportButton"));
    importButton->setToolTip(QStringLiteral("Reads saved reports; you can also drop them here"));
    auto *csvButton = new QPushButton(QStringLiteral("Export &CSV…"), bar);
    csvButton->setObjectName(QStringLiteral("ExportCsvButton"));
    auto *plotButton = new QPushButton(QStringLiteral("Export &plot…"), bar);
    plotButton->setObjectName(QStringLiteral("ExportPlotButton"));

    // Each label with a mnemonic has a buddy, so its Alt key moves focus to the box that follows
    // it.
    for (QWidget *widget : std::initializer_list<QWidget *>{
             m_useDates, m_from, toLabel, m_to, sourceLabel, m_source, stationLabel, m_station})
        layout->addWidget(widget);
    layout->addStretch(1);
    layout->addWidget(importButton);
    layout->addWidget(csvButton);
    layout->addWidget(plotButton);

    // Toggling the date box always filters again. Date edits filter again only while dates are in
    // use, so editing unchecked dates costs no read.
    connect(m_useDates, &QCheckBox::toggled, this, [this] { applyFilter(); });
    connect(m_from, &QDateEdit::dateChanged, this, [this] {
        if (m_useDates->isChecked())
            applyFilter();
    });
    connect(m_to, &QDateEdit::dateChanged, this, [this] {
        if (m_useDates->isChecked())
            applyFilter();
    });
    // A change of source or station, including `showStations` falling back to "all", filters
    // again.
    connect(m_source, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    connect(m_station, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    connect(importButton, &QPushButton::clicked, this, [this] { chooseImport(); });
    connect(csvButton, &QPushButton::clicked, this, [this] { chooseCsv(); });
    connect(plotButton, &QPushButton::clicked, this, [this] { choosePlotFile(); });
}

// Lays out the two SatNOGS buttons and, hidden beside them, the progress row of a run.
void HistoryWindow::buildSatnogsRow(QWidget *row)
{
    // Beneath the count of frames kept and shared: the actions that fill it from the network.
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_fetchButton = new QPushButton(QStringLiteral("&Fetch from SatNOGS…"), row);
    m_fetchButton->setObjectName(QStringLiteral("FetchSatnogsButton"));
    m_fetchButton->setToolTip(
        QStringLiteral("Stores the satellite's frames that SatNOGS DB holds, each once"));
    m_decodeButton = new QPushButton(QStringLiteral("Decode the &network's recordings…"), row);
    m_decodeButton->setObjectName(QStringLiteral("DecodeRecordingsButton"));
    m_decodeButton->setToolTip(
        QStringLiteral("Decodes the recordings of SatNOGS Network's observations of the "
                       "satellite not decoded before, and stores their frames"));
    layout->addWidget(m_fetchButton);
    layout->addWidget(m_decodeButton);
    connect(m_fetchButton, &QPushButton::clicked, this, [this] { fetchFromSatnogs(); });
    connect(m_decodeButton, &QPushButton::clicked, this, [this] { decodeNetworkRecordings(); });

    // The run under way: shown only while there is one.
    m_runRow = new QWidget(row);
    auto *runLayout = new QHBoxLayout(m_runRow);
    runLayout->setContentsMargins(0, 0, 0, 0);
    m_runText = new QLabel(m_runRow);
    m_runText->setObjectName(QStringLiteral("SatnogsProgress"));
    m_runBar = new QProgressBar(m_runRow);
    m_runBar->setObjectName(QStringLiteral("SatnogsProgressBar"));
    m_runBar->setAccessibleName(QStringLiteral("Observations decoded"));
    m_runBar->setMaximumWidth(200);
    m_cancelRun = new QPushButton(QStringLiteral("Cancel"), m_runRow);
    m_cancelRun->setObjectName(QStringLiteral("CancelSatnogsRun"));
    m_cancelRun->setToolTip(QStringLiteral("Stops the run; what it stored stays, and the next "
                                           "run takes up the rest"));
    runLayout->addWidget(m_runText, 1);
    runLayout->addWidget(m_runBar);
    runLayout->addWidget(m_cancelRun);
    m_runRow->hide();
    layout->addWidget(m_runRow, 1);
    layout->addStretch(0);
    connect(m_cancelRun, &QPushButton::clicked, this, [this] { cancelSatnogsRun(); });
}

// Only stored here. The next run reads them when it starts, so a change never affects a run
// already under way.
void HistoryWindow::setSatnogsServers(const QUrl &db, const QUrl &network)
{
    m_satnogsDb = db;
    m_satnogsNetwork = network;
}

void HistoryWindow::fetchFromSatnogs()
{
    startSatnogsRun(SatnogsRunner::Kind::Fetch);
}

void HistoryWindow::decodeNetworkRecordings()
{
    startSatnogsRun(SatnogsRunner::Kind::DecodeRecordings);
}

// A second request while a run is going is ignored without a message. A refused start sets the
// status and still emits `satnogsRunEnded(false, …)`, so a caller waiting on the signal is
// answered.
void HistoryWindow::startSatnogsRun(SatnogsRunner::Kind kind)
{
    if (m_runner && m_runner->isRunning())
        return;
    const bool fetch = kind == SatnogsRunner::Kind::Fetch;
    const QUrl server = fetch ? m_satnogsDb : m_satnogsNetwork;
    const int norad = StationSettings::load().norad;
    QString refusal;
    // A NORAD ID of 0 is taken to mean none is set.
    if (norad == 0) {
        refusal = QStringLiteral("Set the satellite's NORAD ID first (Station menu, or "
                                 "kovtel-decoder config satellite/norad NUMBER): SatNOGS is "
                                 "asked for that satellite's %1.")
                      .arg(fetch ? QStringLiteral("frames") : QStringLiteral("recordings"));
    } else if (const QString why = RefusalToRead(server, norad); !why.isEmpty()) {
        refusal = QStringLiteral("%1 is not used: %2.")
                      .arg(fetch ? QStringLiteral("The SatNOGS DB server")
                                 : QStringLiteral("The SatNOGS Network server"),
                           why);
    }
    if (!refusal.isEmpty()) {
        m_status->setText(refusal);
        emit satnogsRunEnded(false, refusal);
        return;
    }

    // The runner is made once, on the first run, and reused after; its connections are made only
    // then, so they are never doubled.
    if (!m_runner) {
        m_runner = new SatnogsRunner(m_path, this);
        connect(m_runner, &SatnogsRunner::progressed, this,
                [this](int done, int known, const QString &text) {
                    // The bar's maximum is at least 1, because a 0..0 range would show the busy
                    // animation. The value is capped at `known`: done 5 of known 3 shows 3 of 3,
                    // and known 0 gives 0..1.
                    m_runBar->setRange(0, std::max(known, 1));
                    m_runBar->setValue(std::min(done, known));
                    // "Cancelling…" stays until the run has ended.
                    if (m_cancelRun->isEnabled())
                        m_runText->setText(text);
                });
        connect(m_runner, &SatnogsRunner::finished, this,
                [this](bool ok, const QString &summary) { satnogsRunFinished(ok, summary); });
    }
    // The keychain's token comes with the sharing commands' plugin: QtKeychain is loaded
    // only for a fetch, never with the window. Without the plugin the fetch sends the
    // environment's token, as a script would.
    SatnogsCommand *tokenSource = nullptr;
    QString noTokenSource;
    // The plugin is loaded only when a fetch needs a token and the environment gives none. If
    // loading fails, `noTokenSource` carries the reason to the runner instead of stopping the run.
    if (fetch && qEnvironmentVariableIsEmpty("KOVTEL_SATNOGS_TOKEN")) {
        QString why;
        tokenSource
            = qobject_cast<SatnogsCommand *>(LoadPlugin(QStringLiteral("satnogs-command"), &why));
        if (!tokenSource)
            noTokenSource = QStringLiteral("the keychain comes with the sharing commands, "
                                           "which cannot be loaded (%1)")
                                .arg(why);
    }
    m_runner->start(kind, server, norad, tokenSource, noTokenSource);
    // Both buttons stay off until `satnogsRunFinished`, so only one run is started at a time.
    m_fetchButton->setEnabled(false);
    m_decodeButton->setEnabled(false);
    m_cancelRun->setEnabled(true);
    // A fetch has no count to show before its end: the bar is busy.
    m_runBar->setRange(0, fetch ? 0 : 1);
    m_runBar->setValue(0);
    m_runText->setText(
        fetch ? QStringLiteral("Fetching from %1…").arg(server.toString())
              : QStringLiteral("Listing the observations on %1…").arg(server.toString()));
    m_runRow->show();
}

// Disabling Cancel also tells the progress handler to stop overwriting the text, so "Cancelling…"
// stays. The next `startSatnogsRun` enables it again.
void HistoryWindow::cancelSatnogsRun()
{
    if (!m_runner || !m_runner->isRunning())
        return;
    m_cancelRun->setEnabled(false);
    m_runText->setText(QStringLiteral("Cancelling…"));
    m_runner->cancel();
}

// The summary is set after `refresh`, because opening a history for the first time clears the
// status.
void HistoryWindow::satnogsRunFinished(bool ok, const QString &summary)
{
    m_runRow->hide();
    m_fetchButton->setEnabled(true);
    m_decodeButton->setEnabled(true);
    // The run wrote on a connection of its own: read again now rather than at the next
    // look for other writes. First, as a history read for the first time clears the status.
    refresh();
    m_status->setText(summary);
    emit satnogsRunEnded(ok, summary);
}

// Builds the filter from the widgets; the GUI thread must read it here before a request is queued
// to the worker.
HistoryFilter HistoryWindow::filter() const
{
    HistoryFilter filter;
    if (m_useDates->isChecked()) {
        // Whole local days, the last one included.
        filter.fromUtc = m_from->date().startOfDay().toUTC();
        filter.toUtc = m_to->date().addDays(1).startOfDay().toUTC();
    }
    // Index 0 is "all" in both boxes, and it leaves the field unset.
    if (m_source->currentIndex() > 0)
        filter.source = SnapshotSource(m_source->currentData().toInt());
    if (m_station->currentIndex() > 0)
        filter.station = m_station->currentData().toString();
    return filter;
}

// The plot request goes first so the worker reads it while the model's first page is read here on
// the GUI thread.
void HistoryWindow::applyFilter()
{
    // The plot first: it is read on the worker thread while the table reads its first page
    // here.
    requestPlot();
    m_model->setFilter(filter());
}

// Opens the store if it was closed and now can be opened, clearing the "No history yet" status.
// Otherwise it has the model read again.
void HistoryWindow::refresh()
{
    if (!m_store.isOpen() && m_store.open(HistoryStore::Mode::Read)) {
        m_status->clear();
        m_model->setDatabase(m_store.database());
    } else {
        m_model->refresh();
    }
    // What this refresh has read is no news to the watch.
    if (m_store.isOpen())
        m_dataVersion = watchedVersion();
    showSharing();
    requestPlot();
    requestStations();
}

// Runs on the worker. If the store cannot be opened there, nothing is posted back and the station
// box stays as it was.
void HistoryWindow::requestStations()
{
    QMetaObject::invokeMethod(m_context, [this] {
        if (!m_workerStore->isOpen() && !m_workerStore->open(HistoryStore::Mode::Read))
            return;
        const std::optional<QStringList> stations = m_workerStore->stations();
        QMetaObject::invokeMethod(this, [this, stations] { showStations(stations); });
    });
}

// Having no value disables the box, which means a history that keeps no stations. After that
// nothing changes. Otherwise the box is rebuilt only when the entries after "all" differ from the
// "this station" entry followed by the callsigns.
void HistoryWindow::showStations(const std::optional<QStringList> &stations)
{
    m_station->setEnabled(stations.has_value());
    if (!stations)
        return;
    QStringList shown;
    for (int i = 1; i < m_station->count(); ++i)
        shown << m_station->itemData(i).toString();
    const QStringList wanted = QStringList{QString()} + *stations;
    if (shown == wanted)
        return;
    // The choice stays when the list grows; a station no longer there falls back to all.
    const QVariant chosen = m_station->currentIndex() > 0 ? m_station->currentData() : QVariant();
    // Without the blocker, `clear` and each `addItem` would change the current index and set off
    // `applyFilter` several times.
    const QSignalBlocker blocker(m_station);
    m_station->clear();
    m_station->addItem(QStringLiteral("all"));
    m_station->addItem(ThisStationText(), QString(QStringLiteral("")));
    for (const QString &callsign : *stations)
        m_station->addItem(callsign, callsign);
    const int index = chosen.isValid() ? m_station->findData(chosen) : 0;
    m_station->setCurrentIndex(std::max(index, 0));
    if (chosen.isValid() && index < 0)
        applyFilter();
}

// Reads through `m_watch` alone, opening it on first use. It gives no version while the history
// cannot be opened.
std::optional<qint64> HistoryWindow::watchedVersion()
{
    if (!m_watch.isOpen() && !m_watch.open(HistoryStore::Mode::Read))
        return std::nullopt;
    return m_watch.dataVersion();
}

// Hidden when the store is closed, when the tally gives nothing, or when no frame is kept. With at
// most one server, one line of outbox totals is shown; with more, each server gets its own counts.
void HistoryWindow::showSharing()
{
    const std::optional<FrameCounts> counts
        = m_store.isOpen() ? FrameStore(m_store).tally() : std::nullopt;
    if (!counts || counts->kept == 0) {
        m_sharing->hide();
        return;
    }
    const OutboxCounts &outbox = counts->outbox;
    if (counts->servers.size() <= 1) {
        m_sharing->setText(
            QStringLiteral("Frames kept: %1. Shared: %2 sent, %3 waiting to be sent, %4 refused.")
                .arg(counts->kept)
                .arg(outbox.sent)
                .arg(outbox.queued)
                .arg(outbox.refused));
    } else {
        // Short: each server's host and its counts; the whole address is in the tooltip.
        QStringList parts;
        QStringList addresses;
        for (const ServerOutboxCounts &one : counts->servers) {
            const QUrl url(one.server);
            // `QUrl::port` returns -1 when the address names no port, so only an explicit port is
            // shown, as host:8443 for port 8443.
            const QString host = url.port() < 0
                                     ? url.host()
                                     : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
            parts.append(QStringLiteral("%1 %2 sent, %3 waiting, %4 refused")
                             .arg(host)
                             .arg(one.counts.sent)
                             .arg(one.counts.queued)
                             .arg(one.counts.refused));
            addresses.append(one.server);
        }
        m_sharing->setText(QStringLiteral("Frames kept: %1. Shared: %2.")
                               .arg(counts->kept)
                               .arg(parts.join(QStringLiteral("; "))));
        m_sharing->setToolTip(addresses.join(QLatin1Char('\n')));
    }
    m_sharing->show();
}

QChart *HistoryWindow::chart() const
{
    return m_chartView->chart();
}

// Checks exactly the listed channels and unchecks the rest. Channels with no item, such as text
// channels, are ignored. Signals are blocked so the loop does not ask for one plot per item, and
// one request follows.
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

// Channel indices of the checked items, in list order, which is their order in `ChannelTable`.
// `loadPlot` and `describePlot` use this order.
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
        // If the worker store cannot be opened, this request gets no reply and the plot shown
        // stays.
        if (!m_workerStore->isOpen() && !m_workerStore->open(HistoryStore::Mode::Read))
            return;
        // Read again only what another connection's commit, the filter or the width changed.
        PlotReads &kept = m_plotReads;
        const std::optional<qint64> version = m_workerStore->dataVersion();
        // The cache is cleared whenever the data version is unknown or has changed, or the bucket
        // count or filter differs. With these unchanged, checking a second channel reads only that
        // channel and takes the first from `kept`.
        if (!version || version != kept.dataVersion || buckets != kept.buckets
            || wanted != kept.filter) {
            kept = {version, wanted, buckets, {}};
        }
        // `read` holds one entry per requested channel, in request order, whether cached or
        // freshly read.
        std::vector<ChannelReadings> read;
        for (const int channel : channels) {
            const auto found = kept.channels.find(channel);
            read.push_back(found != kept.channels.end()
                               ? found->second
                               : ReadChannel(*m_workerStore, channel, wanted, buckets));
            // Only what the summary has shrunk is kept; every raw value of a long history
            // would take as much memory as the history itself.
            if (found == kept.channels.end() && read.back().points.size() < 100'000)
                kept.channels.emplace(channel, read.back());
        }
        // One axis for each unit, fitted to the bulk of its channels' values and to their
        // acceptable ranges, so a few wild readings do not squash the rest.
        PlotPlan plan;
        // Counted here, off the GUI thread, for the plot's description.
        plan.snapshots = CountSnapshots(*m_workerStore, wanted);
        // `spans[i]` belongs to `plan.axes[i]`: a new unit appends to both, and a repeat unit
        // widens its axis's span. With two volt channels and one ampere channel there are two
        // axes, the volt span joined from both volt channels.
        QList<Span> spans;
        for (const ChannelReadings &one : read) {
            const TelemetryChannel &channel = ChannelTable[std::size_t(one.channel)];
            const auto [lower, upper] = EngineeringRange(channel);
            const Span span
                = PlotSpan(one.count() == 0 ? Bulk{lower, upper} : one.bulk, lower, upper);
            const QString unit = ToQString(channel.unit);
            const auto found = std::find_if(plan.axes.begin(), plan.axes.end(),
                                            [&unit](const PlotAxis &a) { return a.unit == unit; });
            if (found == plan.axes.end()) {
                plan.axes.append({unit, {}});
                spans.append(span);
            } else {
                spans[found - plan.axes.begin()].join(span);
            }
        }
        for (int i = 0; i < plan.axes.size(); ++i)
            plan.axes[i].scale = NiceScale(spans[i].low, spans[i].high);
        // Units are unique among the axes, so each channel matches exactly one axis and appears
        // once, in request order, clamped to that axis's scale.
        for (const ChannelReadings &one : read) {
            const QString unit = ToQString(ChannelTable[std::size_t(one.channel)].unit);
            for (const PlotAxis &axis : std::as_const(plan.axes)) {
                if (axis.unit == unit)
                    plan.channels.append(PlanChannel(one, axis.scale.min, axis.scale.max, buckets));
            }
        }
        // Sent back to the GUI thread, where `m_generation` is read and changed, so the check
        // needs no lock.
        QMetaObject::invokeMethod(this, [this, plan, generation] {
            // Only the answer to the latest request is drawn.
            if (generation == m_generation)
                showPlan(plan);
        });
    });
}

namespace {

/// Each unit its own hue; the channels of one unit shades of it. The axis of the unit is
/// labelled in its hue, so a line reads against its own scale.
QColor unitColour(int unitIndex, int shade)
{
    // Units cycle through three families and channels within a unit through three shades: unit 4
    // gets ambers (4 % 3 = 1), and a unit's fourth channel repeats its first shade.
    static const std::array<std::array<QColor, 3>, 3> Families{
        {{QColor(31, 71, 136), QColor(0, 128, 160), QColor(90, 60, 170)},   // blues
         {QColor(176, 84, 0), QColor(140, 110, 0), QColor(200, 40, 120)},   // ambers
         {QColor(0, 110, 60), QColor(100, 130, 20), QColor(120, 70, 40)}}}; // greens
    const auto &family = Families[std::size_t(unitIndex) % Families.size()];
    return family[std::size_t(shade) % family.size()];
}

// Takes the colour by value, so the caller's colour is left as it was.
QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

QString verdictText(bool outOfRange)
{
    return outOfRange ? QStringLiteral("out of range") : QStringLiteral("in range");
}

// Clamping keeps a line inside its axis: on an axis of 0..10, a value of 14 is drawn at 10. The
// true value still reaches the probe text through `say`. `clampLow` must not exceed `clampHigh`;
// callers pass an axis's min and max.
QLineSeries *lineOf(const QList<PlotPoint> &points, double clampLow, double clampHigh)
{
    auto *line = new QLineSeries;
    QList<QPointF> xy;
    xy.reserve(points.size());
    for (const PlotPoint &p : points)
        xy.append(QPointF(p.x, std::clamp(p.y, clampLow, clampHigh)));
    line->replace(xy);
    return line;
}

} // namespace

// Rebuilds the whole chart from a plan. The probes are cleared first, because they point at series
// that `removeAllSeries` deletes.
void HistoryWindow::showPlan(const PlotPlan &plan)
{
    QChart *chart = m_chartView->chart();
    m_chartView->setProbes({});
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
                // Four days in milliseconds (345,600,000). A visible span shorter than that adds
                // the short time to the date on each tick; a longer span shows the date alone.
                constexpr qint64 FewDays = 4 * 24 * 3600 * qint64(1000);
                // The ticks fall on whole minutes at the least: seconds would only crowd them.
                QString time = QLocale().timeFormat(QLocale::ShortFormat);
                // Removes the seconds field only when the locale's short time format spells it as
                // ":ss".
                time.remove(QStringLiteral(":ss"));
                timeAxis->setFormat(from.msecsTo(to) < FewDays
                                        ? QLocale().dateFormat(QLocale::ShortFormat)
                                              + QLatin1Char(' ') + time
                                        : QLocale().dateFormat(QLocale::ShortFormat));
            });
    // A zoom or pan changes how many points are visible, so the point markers are decided again.
    connect(timeAxis, &QDateTimeAxis::rangeChanged, this, [this] { updateMarkers(); });
    timeAxis->setTitleText(QStringLiteral("Taken (local time)"));
    chart->addAxis(timeAxis, Qt::AlignBottom);

    // The first unit on the left, the second on the right, a third outside the first.
    QList<QValueAxis *> valueAxes;
    // Axes alternate sides by index: 0 left, 1 right, 2 left again outside the first, and so on.
    for (int i = 0; i < plan.axes.size(); ++i) {
        const PlotAxis &unit = plan.axes[i];
        auto *axis = new QValueAxis;
        axis->setObjectName(QStringLiteral("Axis_") + unit.unit);
        axis->setTitleText(unit.unit);
        axis->setRange(unit.scale.min, unit.scale.max);
        // Ticks on multiples of a round step wherever a zoom or a pan takes the range.
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setTickAnchor(0);
        axis->setTickInterval(unit.scale.step);
        axis->setLabelFormat(QStringLiteral("%.%1f").arg(unit.scale.decimals));
        // Each zoom or pan recomputes the round step and the decimals for the new range, so labels
        // stay readable at any depth.
        connect(axis, &QValueAxis::rangeChanged, axis, [axis](qreal min, qreal max) {
            const ValueScale scale = NiceScale(min, max);
            axis->setTickInterval(scale.step);
            axis->setLabelFormat(QStringLiteral("%.%1f").arg(scale.decimals));
        });
        const QColor hue = unitColour(i, 0);
        axis->setLabelsColor(hue);
        axis->setTitleBrush(hue);
        axis->setLinePenColor(hue);
        chart->addAxis(axis, i % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
        valueAxes.append(axis);
    }
    // Finds the axis of a channel's unit. Every plotted channel's unit is among the axes, so the
    // fallback to 0 is not reached for plan channels.
    const auto axisIndex = [&plan](int channel) {
        const QString unit = ToQString(ChannelTable[std::size_t(channel)].unit);
        for (int i = 0; i < plan.axes.size(); ++i) {
            if (plan.axes[i].unit == unit)
                return i;
        }
        return 0;
    };
    // The series is added before its axes are attached, because an axis can be attached only to a
    // series already in the chart.
    const auto attach = [chart, timeAxis](QAbstractSeries *series, QValueAxis *axis) {
        chart->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(axis);
    };
    // Markers exist only after `addSeries`, so this is called after `attach`. The bands, red dots
    // and triangles stay off the legend, which lists one entry per channel.
    const auto hideFromLegend = [chart](QAbstractSeries *series) {
        for (QLegendMarker *marker : chart->legend()->markers(series))
            marker->setVisible(false);
    };

    // The time extent over every channel's points, lows and values off the scale. Each list's
    // front and back are taken as its earliest and latest, so the lists are expected in time
    // order.
    qint64 first = 0;
    qint64 last = 0;
    bool any = false;
    // The nth channel of a unit gets that unit's nth shade. Two volt channels and one ampere
    // channel give the first two blues and the first amber.
    QList<int> shades(plan.axes.size(), 0);
    QList<QColor> colours;
    for (const ChannelPlot &one : plan.channels) {
        const int unit = axisIndex(one.channel);
        colours.append(unitColour(unit, shades[unit]++));
        for (const QList<PlotPoint> &list : {one.points, one.lows, one.beyond}) {
            if (list.isEmpty())
                continue;
            if (!any) {
                first = qint64(list.front().x);
                last = qint64(list.back().x);
                any = true;
            }
            first = std::min(first, qint64(list.front().x));
            last = std::max(last, qint64(list.back().x));
        }
    }
    // A single pass still gets a day's width around it.
    if (any && first == last) {
        first -= 12 * 3600 * 1000;
        last += 12 * 3600 * 1000;
    }

    // The acceptable ranges first, beneath every value: a band a channel draws later never
    // covers a line drawn before it.
    for (int c = 0; c < plan.channels.size(); ++c) {
        const ChannelPlot &one = plan.channels[c];
        if (!any)
            break;
        const TelemetryChannel &channel = ChannelTable[std::size_t(one.channel)];
        const auto [lower, upper] = EngineeringRange(channel);
        auto *bandTop = new QLineSeries;
        auto *bandBottom = new QLineSeries;
        bandTop->append({QPointF(double(first), upper), QPointF(double(last), upper)});
        bandBottom->append({QPointF(double(first), lower), QPointF(double(last), lower)});
        // A flat band from `first` to `last` between the channel's lower and upper acceptable
        // values. Its fill is alpha 28 of the channel's colour and its dashed edge alpha 110.
        auto *band = new QAreaSeries(bandTop, bandBottom);
        // An area series does not own its edges: they go when it goes.
        bandTop->setParent(band);
        bandBottom->setParent(band);
        band->setName(ToQString(channel.mnemonic) + QStringLiteral(" range"));
        band->setObjectName(QStringLiteral("Range_%1").arg(one.channel));
        band->setColor(withAlpha(colours[c], 28));
        QPen edge(withAlpha(colours[c], 110), 1, Qt::DashLine);
        band->setPen(edge);
        attach(band, valueAxes[axisIndex(one.channel)]);
        hideFromLegend(band);
    }

    QList<PlotProbe> probes;
    for (int c = 0; c < plan.channels.size(); ++c) {
        const ChannelPlot &one = plan.channels[c];
        const TelemetryChannel &channel = ChannelTable[std::size_t(one.channel)];
        QValueAxis *axis = valueAxes[axisIndex(one.channel)];
        // The axis's own range, read after `setRange`, is the clamp for this channel's line or
        // veil.
        const double low = axis->min();
        const double high = axis->max();
        const QString name = ToQString(channel.mnemonic);
        const QString unit = ToQString(channel.unit);
        // Probe text: the local time on one line, then mnemonic, value, unit and verdict, such as
        // "… 7.42 V, in range".
        const auto say = [&](const PlotPoint &p, const QString &verdict) {
            return QStringLiteral("%1\n%2 %3 %4, %5")
                .arg(LocalTimeText(qint64(p.x)), name, QLocale().toString(p.y), unit, verdict);
        };

        // Both edges of the veil become probes that belong to the area series, so the cursor steps
        // over lows and highs alike.
        if (one.spread) {
            // More values than pixel columns: each column's lowest to highest, translucent,
            // so a channel swinging every orbit is a veil, not a block over the others.
            QLineSeries *top = lineOf(one.highs, low, high);
            QLineSeries *bottom = lineOf(one.lows, low, high);
            auto *spread = new QAreaSeries(top, bottom);
            top->setParent(spread);
            bottom->setParent(spread);
            spread->setName(ChannelTitle(one.channel));
            spread->setObjectName(QStringLiteral("Spread_%1").arg(one.channel));
            spread->setColor(withAlpha(colours[c], 90));
            spread->setPen(QPen(withAlpha(colours[c], 200), 1));
            attach(spread, axis);
            for (const QList<PlotPoint> *edge : {&one.highs, &one.lows}) {
                for (const PlotPoint &p : *edge)
                    probes.append({QPointF(p.x, p.y), spread, one.channel,
                                   say(p, verdictText(p.outOfRange))});
            }
        } else {
            // Markers of size 5 show only when `updateMarkers` turns them on. It finds these lines
            // by the "Values_" name prefix set just above.
            auto *line = lineOf(one.points, low, high);
            line->setName(ChannelTitle(one.channel));
            line->setObjectName(QStringLiteral("Values_%1").arg(one.channel));
            line->setColor(colours[c]);
            QPen pen = line->pen();
            pen.setWidthF(1.5);
            pen.setColor(colours[c]);
            line->setPen(pen);
            line->setMarkerSize(5);
            attach(line, axis);
            for (const PlotPoint &p : one.points)
                probes.append(
                    {QPointF(p.x, p.y), line, one.channel, say(p, verdictText(p.outOfRange))});
        }

        // Out of range in red, over every line.
        auto *outside = new QScatterSeries;
        outside->setName(name + QStringLiteral(" out of range"));
        outside->setObjectName(QStringLiteral("OutOfRange_%1").arg(one.channel));
        outside->setColor(OutOfRangeMarker);
        outside->setBorderColor(OutOfRangeMarker.darker(130));
        outside->setMarkerSize(7);
        QList<QPointF> red;
        // The three lists are merged, so the red points are sorted by time before they are handed
        // to the series.
        for (const QList<PlotPoint> *list : {&one.points, &one.lows, &one.highs}) {
            for (const PlotPoint &p : *list) {
                if (p.outOfRange)
                    red.append(QPointF(p.x, p.y));
            }
        }
        std::sort(red.begin(), red.end(),
                  [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
        outside->replace(red);
        attach(outside, axis);
        hideFromLegend(outside);

        // Values far off the axis: a mark at the edge they went past, telling the value.
        auto *beyond = new QScatterSeries;
        beyond->setName(name + QStringLiteral(" off the scale"));
        beyond->setObjectName(QStringLiteral("Beyond_%1").arg(one.channel));
        beyond->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
        beyond->setMarkerSize(9);
        beyond->setColor(OutOfRangeMarker);
        beyond->setBorderColor(colours[c]);
        QList<QPointF> edges;
        for (const PlotPoint &p : one.beyond) {
            // A value below the axis is pinned to its lower edge, and any other value here to the
            // upper edge. On an axis of 0..10, -3 sits at 0 and 14 at 10; the probe text still
            // gives -3 or 14.
            const QPointF at(p.x, p.y < low ? low : high);
            edges.append(at);
            probes.append({at, beyond, one.channel,
                           say(p, verdictText(p.outOfRange) + QStringLiteral(", off the scale"))});
        }
        beyond->replace(edges);
        attach(beyond, axis);
        hideFromLegend(beyond);
    }
    // Nothing plotted (no snapshot, or none with a reading of these channels): the day
    // around now, not the axis's own start in 1970 at every tick.
    if (!any) {
        // A 24-hour window centred on now.
        first = QDateTime::currentMSecsSinceEpoch() - 12 * 3600 * 1000;
        last = first + 24 * 3600 * 1000;
    }
    // Ticks on round moments: whole hours, local midnights, weeks.
    const TimeScale scale
        = NiceTimeScale(first, last, QDateTime::fromMSecsSinceEpoch(first).offsetFromUtc());
    timeAxis->setTickCount(scale.ticks);
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(scale.fromMs),
                       QDateTime::fromMSecsSinceEpoch(scale.toMs));
    // The probes are given only now, when every series they refer to is in the chart.
    m_chartView->setProbes(probes);
    updateMarkers();
    describePlot(plan.snapshots);
    emit plotted();
}

// Builds the plot view's accessible description: the plotted channel titles, the snapshot count
// when the worker gave one (a negative count means none), then up to ten table rows.
void HistoryWindow::describePlot(qint64 snapshots)
{
    // What the plot shows, for those who do not see it: the table's newest rows, as it is
    // filtered, with the plotted channels alone.
    constexpr int RowsTold = 10;
    const QList<int> channels = plottedChannels();
    QStringList titles;
    for (const int channel : channels)
        titles << ChannelTitle(channel);
    // The table has fetched only the rows seen so far; the count is of them all.
    const int rows = m_model->rowCount();
    QString text = titles.isEmpty() ? QStringLiteral("No channel plotted.")
                   : snapshots < 0  ? QStringLiteral("%1.").arg(titles.join(QStringLiteral(", ")))
                                    : QStringLiteral("%1 over %2 snapshots.")
                                         .arg(titles.join(QStringLiteral(", ")))
                                         .arg(snapshots);
    // Each row reads as "time: MNEMONIC value unit, verdict; …", using `spokenValue` like the
    // screen reader's cell text. With no channel plotted, no rows are told.
    for (int row = 0; row < std::min(rows, RowsTold) && !channels.isEmpty(); ++row) {
        QStringList values;
        for (const int channel : channels) {
            values << ToQString(ChannelTable[std::size_t(channel)].mnemonic) + QLatin1Char(' ')
                          + m_model->spokenValue(row, channel);
        }
        text += QLatin1Char(' ') + m_model->data(m_model->index(row, TimeColumn)).toString()
                + QStringLiteral(": ") + values.join(QStringLiteral("; ")) + QLatin1Char('.');
    }
    if (rows > RowsTold && !channels.isEmpty())
        text += QStringLiteral(" The table holds the rest.");
    m_chartView->setAccessibleDescription(text);
}

// Counts the points inside the visible time range across every plain value line, and lets
// `MarkersShown` make one decision for all of them. Veils and scatter series are left out.
void HistoryWindow::updateMarkers()
{
    QChart *chart = m_chartView->chart();
    // Before the first `showPlan` there is no time axis, and nothing is done.
    auto *timeAxis = qobject_cast<QDateTimeAxis *>(chart->axes(Qt::Horizontal).value(0));
    if (!timeAxis)
        return;
    const double from = double(timeAxis->min().toMSecsSinceEpoch());
    const double to = double(timeAxis->max().toMSecsSinceEpoch());
    int visible = 0;
    QList<QLineSeries *> lines;
    for (QAbstractSeries *series : chart->series()) {
        auto *line = qobject_cast<QLineSeries *>(series);
        if (!line || !line->objectName().startsWith(QLatin1String("Values_")))
            continue;
        lines.append(line);
        for (const QPointF &p : line->points())
            visible += p.x() >= from && p.x() <= to;
    }
    for (QLineSeries *line : lines)
        line->setPointsVisible(MarkersShown(visible));
}

// Reads the whole snapshot on `m_store`, on the GUI thread. On success the main window is sent its
// panel state; on failure the store's error is shown and nothing is emitted.
void HistoryWindow::loadRow(int row)
{
    const std::optional<PanelState> panel = m_store.readings(m_model->snapshotId(row));
    if (!panel) {
        m_status->setText(QStringLiteral("That snapshot could not be read: ")
                          + m_store.lastError());
        return;
    }
    emit loadRequested(*panel);
}

// The status is set at once and replaced when the worker finishes.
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
            // The counts go first, followed by each file's messages, one per line.
            QStringList lines = done.messages;
            lines.prepend(
                QStringLiteral("Imported %1, already in the history %2, refused %3, not stored %4.")
                    .arg(done.stored)
                    .arg(done.duplicates)
                    .arg(done.refused)
                    .arg(done.failed));
            summary = lines.join(QLatin1Char('\n'));
        }
        // Back on the GUI thread, `refresh` shows the new rows and plot. The status is set first
        // and `refresh` only clears it when the history opens for the first time, so an import
        // into a new file still shows the summary.
        QMetaObject::invokeMethod(this, [this, summary] {
            m_status->setText(summary);
            refresh();
            emit imported(summary);
        });
    });
}

// The filter is read here on the GUI thread before queueing, because the worker must not touch the
// widgets.
void HistoryWindow::exportCsv(const QString &path)
{
    const HistoryFilter wanted = filter();
    QMetaObject::invokeMethod(m_context, [this, path, wanted] {
        QFile file(path);
        QString error;
        // Errors are checked in order: an unopened history, then an unopened file, then a failed
        // write or flush. The first one met supplies the message.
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

// Writes at once on the GUI thread. Only a name ending in ".svg", in any case, gives SVG; any
// other name, ".jpg" included, gets PNG data.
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
        // An SVG counts as written only if painting began and ended and the file is not empty.
        ok = ok && QFileInfo(path).size() > 0;
    } else {
        // `grab` copies the view as it is on screen now, at its current zoom.
        ok = m_chartView->grab().save(path, "PNG");
    }
    m_status->setText(ok ? QStringLiteral("Plot written to %1.").arg(QDir::toNativeSeparators(path))
                         : QStringLiteral("The plot could not be written to %1.")
                               .arg(QDir::toNativeSeparators(path)));
    return ok;
}

// A cancelled dialog gives an empty list and imports nothing.
void HistoryWindow::chooseImport()
{
    const QStringList files
        = QFileDialog::getOpenFileNames(this, QStringLiteral("Import reports"), QString(),
                                        QStringLiteral("Reports (*.txt);;All files (*)"));
    if (!files.isEmpty())
        importFiles(files);
}

// A cancelled dialog gives an empty path and writes nothing.
void HistoryWindow::chooseCsv()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the table"),
                                                      QStringLiteral("kovtel_history.csv"),
                                                      QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty())
        exportCsv(path);
}

// A cancelled dialog gives an empty path and writes nothing.
void HistoryWindow::choosePlotFile()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export the plot"), QStringLiteral("kovtel_history.png"),
        QStringLiteral("PNG image (*.png);;SVG drawing (*.svg)"));
    if (!path.isEmpty())
        exportPlot(path);
}

namespace {

// The QSettings key under which `hideEvent` saves the window geometry; `place` passes the same key
// to `PlaceBesideMainWindow`.
const QString GeometryKey = QStringLiteral("history/windowGeometry");

} // namespace

void HistoryWindow::place()
{
    // The window's default size is 960 by 640.
    PlaceBesideMainWindow(*this, GeometryKey, QSize(960, 640), QSize());
}

void HistoryWindow::showEvent(QShowEvent *event)
{
    // Placed only on the first show; later shows keep wherever the window was left.
    if (!m_placed) {
        m_placed = true;
        place();
    }
    QWidget::showEvent(event);
}

void HistoryWindow::hideEvent(QHideEvent *event)
{
    // Saved on every hide, closing included, so the next `place` sees the latest geometry.
    QSettings().setValue(GeometryKey, saveGeometry());
    QWidget::hideEvent(event);
}

void HistoryWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Any drag carrying URLs is accepted here; whether they are local files is checked only on
    // drop.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void HistoryWindow::dropEvent(QDropEvent *event)
{
    QStringList files;
    // URLs that are not local files are skipped. If none remain, the drop is not accepted and
    // nothing is imported.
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

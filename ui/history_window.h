#pragma once

#include "history_series.h"
#include "history_store.h"
#include "satnogs_runner.h"
#include "snapshot_table_model.h"
#include "station_settings.h"
#include "value_scale.h"

#include <QThread>
#include <QUrl>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QCheckBox;
class QChart;
class QComboBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

namespace Kovtel {

class HistoryChartView;

/// A value axis of the plot: one for each unit on show, never two units on one scale.
struct PlotAxis
{
    QString unit;
    ValueScale scale;
};

/// What the worker reads for a plot: the axes, and each channel planned on its unit's axis.
struct PlotPlan
{
    QList<PlotAxis> axes;
    QList<ChannelPlot> channels;
    qint64 snapshots = -1; ///< how many the filter selects, -1 when unknown
};

/// Points are marked one by one while fewer than this are in view; more would be a smear.
constexpr int MarkerLimit = 200;
inline bool MarkersShown(int visiblePoints)
{
    return visiblePoints < MarkerLimit;
}

/// The history's table of snapshots, each value on its verdict's colour.
class HistoryTableModel : public SnapshotTableModel
{
    Q_OBJECT

public:
    using SnapshotTableModel::SnapshotTableModel;

    /// A channel's value in a row as a screen reader says it: "13.5 V, in range".
    QString spokenValue(int row, int channel) const;

    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
};

/// The History window: the table, a plot of chosen channels over time, import and export.
class HistoryWindow : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryWindow(const QString &historyFile, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    HistoryTableModel *model() const { return m_model; }
    QChart *chart() const;
    /// Channels plotted from now on; housekeeping channels are left out.
    void plotChannels(const QList<int> &channels);
    QList<int> plottedChannels() const;

    /// Reads the database again: after a Save or an import.
    /// Invokable: the main window, which knows this window only as a widget from its plugin,
    /// asks for it after each Save.
    Q_INVOKABLE void refresh();
    /// Imports report files on the worker thread; the outcome shows on the status line.
    void importFiles(const QStringList &files);
    /// Writes the table as it is filtered, on the worker thread; answered by exported().
    void exportCsv(const QString &path);
    /// PNG or SVG, by the file's suffix.
    bool exportPlot(const QString &path);

    /// The servers the SatNOGS actions read: SatNOGS DB's and SatNOGS Network's own unless
    /// set here. Invokable: a test that has the window from its plugin knows it only as a
    /// widget.
    Q_INVOKABLE void setSatnogsServers(const QUrl &db, const QUrl &network);
    /// Stores the satellite's frames from SatNOGS DB; answered by satnogsRunEnded().
    void fetchFromSatnogs();
    /// Decodes the recordings of SatNOGS Network's observations of the satellite not decoded
    /// before, with its progress shown; answered by satnogsRunEnded().
    void decodeNetworkRecordings();
    /// Stops the fetch or decoding under way.
    void cancelSatnogsRun();

signals:
    /// The operator asked for a stored snapshot back on the main window.
    void loadRequested(const Kovtel::PanelState &panel);
    /// A plot has been drawn from the database (for whoever waits on it).
    void plotted();
    void imported(const QString &summary);
    void exported(bool ok, const QString &message);
    /// A SatNOGS action ended, or was refused before it began (`ok` false); `message` is
    /// what the status line says.
    void satnogsRunEnded(bool ok, const QString &message);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildFilters(QWidget *bar);
    void applyFilter();
    HistoryFilter filter() const;
    void requestPlot();
    /// Reads the stations the history holds, on the worker thread, for the station filter.
    void requestStations();
    void showStations(const std::optional<QStringList> &stations);
    void loadPlot(const QList<int> &channels, const HistoryFilter &wanted, int buckets);
    void showPlan(const PlotPlan &plan);
    void updateMarkers();
    /// The plot's text alternative, as its accessible description.
    void describePlot(qint64 snapshots);
    void place();
    void loadRow(int row);
    void chooseImport();
    void chooseCsv();
    void choosePlotFile();
    void buildSatnogsRow(QWidget *row);
    /// Starts a SatNOGS run unless the settings or the server refuse it.
    void startSatnogsRun(SatnogsRunner::Kind kind);
    void satnogsRunFinished(bool ok, const QString &summary);

    QString m_path;
    HistoryStore m_store;
    HistoryTableModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    QListWidget *m_channels = nullptr;
    HistoryChartView *m_chartView = nullptr;
    QCheckBox *m_useDates = nullptr;
    QDateEdit *m_from = nullptr;
    QDateEdit *m_to = nullptr;
    QComboBox *m_source = nullptr;
    QComboBox *m_station = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_sharing = nullptr; ///< the frames kept and their sharing

    QUrl m_satnogsDb = DefaultSatnogsDb();
    QUrl m_satnogsNetwork = DefaultSatnogsNetwork();
    SatnogsRunner *m_runner = nullptr;
    QPushButton *m_fetchButton = nullptr;
    QPushButton *m_decodeButton = nullptr;
    QWidget *m_runRow = nullptr; ///< shown while a run is under way
    QLabel *m_runText = nullptr;
    QProgressBar *m_runBar = nullptr;
    QPushButton *m_cancelRun = nullptr;
    void showSharing();

    QThread m_thread;
    /// Lives on m_thread; its own connections to the database are made and closed there.
    QObject *m_context = nullptr;
    std::unique_ptr<HistoryStore> m_workerStore;
    /// The channels last read for the plot, on the worker thread, kept while the history,
    /// the filter and the width stay the same: a tick reads only the channel it adds.
    struct PlotReads
    {
        std::optional<qint64> dataVersion;
        HistoryFilter filter;
        int buckets = 0;
        std::map<int, ChannelReadings> channels;
    };
    PlotReads m_plotReads;
    quint64 m_generation = 0;
    /// Gathers the change notices of a burst of writes into one read.
    QTimer *m_changed = nullptr;
    /// Looks once a second for writes by other programs, on a connection of its own: the
    /// table's, with rows still to fetch, holds a read open that sees no later commit.
    QTimer *m_otherWrites = nullptr;
    HistoryStore m_watch;
    std::optional<qint64> watchedVersion();
    std::optional<qint64> m_dataVersion;
    bool m_fileSeen = false;
    bool m_placed = false;
};

} // namespace Kovtel

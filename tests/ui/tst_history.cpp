// Every Save kept in the history, the History window over a generated year of passes, a
// snapshot loaded back, import and export from the window and from the command line.

#include "beacon_parser.h"
#include "form1.h"
#include "frame_keeper.h"
#include "frame_store.h"
#include "history_chart_view.h"
#include "history_csv.h"
#include "history_recorder.h"
#include "history_window.h"
#include "quoted_name.h"
#include "report_import.h"
#include "window_placement.h"
#include "window_probe.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QAreaSeries>
#include <QBuffer>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <QXYSeries>

#include <algorithm>
#include <cmath>

#include <unistd.h>

using namespace Kovtel;
using namespace Kovtel::Probe;

namespace {

const QString ReportName = QStringLiteral("kovtel_telem.txt");

/// A beacon with one reading out of range (USUN 190, above 180).
const QStringList Beacon{"135", "123", "190", "50", "30", "45", "125", "118",
                         "110", "112", "105", "92", "1A", "3F", "ON",  "OK"};

void typeInto(const Form1 &form, int channel, const QString &text)
{
    QTest::mouseClick(entry(form, channel), Qt::LeftButton);
    QTest::keyClicks(entry(form, channel), text);
}

void typeBeacon(const Form1 &form)
{
    for (int i = 0; i < ChannelCount; ++i)
        typeInto(form, i, Beacon[i]);
}

QLabel *status(const Form1 &form)
{
    return child<QLabel>(form, QStringLiteral("Label5"));
}

void clickSave(const Form1 &form)
{
    QTest::mouseClick(child<QPushButton>(form, QStringLiteral("Command1")), Qt::LeftButton);
}

/// A year of passes, two a day, the battery voltage sinking and now and then out of range;
/// every tenth one imported.
QList<Snapshot> generatedYear(int passes)
{
    QList<Snapshot> year;
    const QDateTime start(QDate(2025, 1, 1), QTime(6, 0), Qt::UTC);
    for (int n = 0; n < passes; ++n) {
        Snapshot snapshot;
        snapshot.takenUtc = start.addSecs(qint64(n) * 12 * 3600);
        snapshot.source = n % 10 == 0 ? SnapshotSource::Imported : SnapshotSource::Typed;
        const QDateTime local = snapshot.takenUtc.toLocalTime();
        snapshot.panel.date = local.date().toString(QStringLiteral("dd.MM.yyyy")).toStdU16String();
        snapshot.panel.time = local.time().toString(QStringLiteral("HH:mm:ss")).toStdU16String();
        for (int i = 0; i < ChannelCount; ++i) {
            const int raw
                = ChannelTable[std::size_t(i)].isNumeric() ? 60 + (n * 7 + i * 13) % 100 : n % 4;
            snapshot.panel.channels[std::size_t(i)].raw = QString::number(raw).toStdU16String();
        }
        // The battery: 16.5 V falling to 9.5 V over the year, below its range at the end.
        snapshot.panel.channels[0].raw
            = QString::number(165 - n * 70 / std::max(1, passes - 1)).toStdU16String();
        DecodeAll(snapshot.panel);
        year.append(snapshot);
    }
    return year;
}

QString localTimeText(const QDateTime &utc)
{
    return QLocale().toString(utc.toLocalTime(), QLocale::ShortFormat);
}

/// `passes` snapshots an hour apart: the battery (V) slowly between 12 and 15 V, the
/// board current (mA) and a transmitter's temperature (°C); every `outlierEvery`th battery
/// reading mistyped, alternately far above and far below.
QList<Snapshot> threeUnits(int passes, int outlierEvery = 0)
{
    QList<Snapshot> out;
    const QDateTime start(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC);
    for (int n = 0; n < passes; ++n) {
        Snapshot snapshot;
        snapshot.takenUtc = start.addSecs(qint64(n) * 3600);
        snapshot.panel.date = u"01.03.2025";
        snapshot.panel.time = u"00:00:00";
        for (int i = 0; i < ChannelCount; ++i)
            snapshot.panel.channels[std::size_t(i)].raw = i < 12 ? u"100" : u"OK";
        int battery = 120 + (n * 30) / std::max(1, passes - 1);
        if (outlierEvery > 0 && n % outlierEvery == outlierEvery / 2)
            battery = (n / outlierEvery) % 2 ? 1640 : 2;
        snapshot.panel.channels[0].raw = QString::number(battery).toStdU16String();
        snapshot.panel.channels[1].raw = QString::number(80 + n % 40).toStdU16String();
        snapshot.panel.channels[6].raw = QString::number(110 + n % 25).toStdU16String();
        DecodeAll(snapshot.panel);
        out.append(snapshot);
    }
    return out;
}

QValueAxis *axisOf(QAbstractSeries *series)
{
    for (QAbstractAxis *axis : series->attachedAxes()) {
        if (auto *value = qobject_cast<QValueAxis *>(axis))
            return value;
    }
    return nullptr;
}

} // namespace

class tst_History : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void saveStoresOneSnapshotAfterTheReport();
    void framesAndTheirSharingAreShown();
    void eachServersSharingIsShownShort();
    void failedSaveStoresNothing();
    void historyFailureShowsAfterTheSavedText_data();
    void historyFailureShowsAfterTheSavedText();
    void damagedHistoryIsMovedAsideAtTheFirstSave();
    void savedReportImportsAsTyped();
    void windowShowsTheTableAndThePlot();
    void windowSortsAndFilters();
    void networkStationsAreFilteredApart();
    void doubleClickLoadsASnapshotBack();
    void windowImportsDroppedReportsAndExports();
    void commandLineImportsAndPrintsCsv();
    void fullDiskLeavesTheReportSavedAndTheHistoryIntact();

    void niceScaleIsRound_data();
    void niceScaleIsRound();
    void niceTimeScaleIsRound_data();
    void niceTimeScaleIsRound();
    void plotHasOneAxisPerUnit_data();
    void plotHasOneAxisPerUnit();
    void timeAxisShowsTheDayAroundNowWhenNothingIsPlotted();
    void valueAxisFitsTheBulkNotOutliers_data();
    void valueAxisFitsTheBulkNotOutliers();
    void writesShowWhileTheWindowIsOpen_data();
    void writesShowWhileTheWindowIsOpen();
    void markersOnlyOnFewPoints_data();
    void markersOnlyOnFewPoints();
    void nearestPointSpeaksToMouseAndKeys();
    void mnemonicsAreUnique();
    void keysCloseTheWindow_data();
    void keysCloseTheWindow();
    void placedBesideTheMainWindow_data();
    void placedBesideTheMainWindow();

private:
    QString historyFile() const { return m_dir.filePath(QStringLiteral("data/history.sqlite")); }
    /// Stores snapshots in historyFile() before a window opens it.
    bool storeInHistory(const QList<Snapshot> &snapshots) const
    {
        HistoryStore store(historyFile());
        return store.open() && store.storeAll(snapshots);
    }
    /// A main window keeping its history in historyFile(), on show.
    std::unique_ptr<Form1> openForm();
    HistoryWindow *openHistoryWindow(Form1 &form);

    QTemporaryDir m_dir;
    QString m_previousDir;
};

void tst_History::init()
{
    QLocale::setDefault(QLocale::c());
    m_previousDir = QDir::currentPath();
    // Each test starts from an empty folder: no report, no history.
    QDir(m_dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir.path()));
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void tst_History::cleanup()
{
    QDir::setCurrent(m_previousDir);
}

std::unique_ptr<Form1> tst_History::openForm()
{
    auto form = std::make_unique<Form1>();
    form->setHistoryFile(historyFile());
    form->show();
    QApplication::setActiveWindow(form.get());
    if (!QTest::qWaitForWindowActive(form.get()))
        qWarning("the main window did not become active");
    return form;
}

HistoryWindow *tst_History::openHistoryWindow(Form1 &form)
{
    QAction *menu = form.findChild<QAction *>(QStringLiteral("MenuHistory"));
    if (!menu || !menu->isEnabled() || menu->text() != QStringLiteral("&History"))
        return nullptr;
    menu->trigger();
    return form.historyWindow();
}

void tst_History::saveStoresOneSnapshotAfterTheReport()
{
    auto form = openForm();
    QSignalSpy recorded(form.get(), &Form1::historyRecorded);
    typeBeacon(*form);
    const PanelState shown = form->panelState();
    const QDateTime before = QDateTime::currentDateTimeUtc();
    clickSave(*form);
    QVERIFY(recorded.wait(10000));
    QCOMPARE(status(*form)->text(), Form1::savedStatus());
    QVERIFY(QFile::exists(ReportName));

    HistoryStore store(historyFile());
    QVERIFY(store.open(HistoryStore::Mode::Read));
    const QList<Snapshot> stored = store.snapshots();
    QCOMPARE(stored.size(), 1);
    QVERIFY(stored[0].panel == shown);
    QCOMPARE(stored[0].source, SnapshotSource::Typed);
    QVERIFY(stored[0].takenUtc >= before.addMSecs(-1));
    QVERIFY(stored[0].takenUtc <= QDateTime::currentDateTimeUtc());
    QCOMPARE(stored[0].panel.channels[2].range, RangeState::OutOfRange);
}

void tst_History::failedSaveStoresNothing()
{
    auto form = openForm();
    QSignalSpy recorded(form.get(), &Form1::historyRecorded);
    QSignalSpy failed(form.get(), &Form1::historyFailed);
    // A folder in the way of the report: the Save fails on its own terms.
    QVERIFY(QDir().mkdir(ReportName));
    typeInto(*form, 0, QStringLiteral("111"));
    clickSave(*form);
    QTRY_VERIFY(form->findChild<QMessageBox *>(QStringLiteral("SaveFailedMessage")));
    delete form->findChild<QMessageBox *>(QStringLiteral("SaveFailedMessage"));

    // Snapshots are stored in order: had the failed Save sent one, it would come first.
    QVERIFY(QDir().rmdir(ReportName));
    typeInto(*form, 0, QStringLiteral("122"));
    clickSave(*form);
    QVERIFY(recorded.wait(10000));
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(failed.size(), 0);
    HistoryStore store(historyFile());
    QVERIFY(store.open(HistoryStore::Mode::Read));
    const QList<Snapshot> stored = store.snapshots();
    QCOMPARE(stored.size(), 1);
    QVERIFY(stored[0].panel.channels[0].raw == u"122");
}

void tst_History::historyFailureShowsAfterTheSavedText_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder cannot be made")
        << QStringLiteral("file in the way") << QStringLiteral("cannot create the folder");
    QTest::newRow("newer program's history")
        << QStringLiteral("newer") << QStringLiteral("written by a newer version");
}

void tst_History::historyFailureShowsAfterTheSavedText()
{
    QFETCH(QString, make);
    QFETCH(QString, reason);
    if (make == QLatin1String("file in the way")) {
        // The history's folder is an ordinary file: nothing can be created under it.
        QFile blocker(m_dir.filePath(QStringLiteral("data")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        HistoryStore newer(historyFile());
        QVERIFY(newer.open());
        QSqlQuery(newer.database())
            .exec(QStringLiteral("PRAGMA user_version=%1").arg(HistoryStore::SchemaVersion + 1));
    }
    auto form = openForm();
    QSignalSpy failed(form.get(), &Form1::historyFailed);
    typeBeacon(*form);
    clickSave(*form);
    QVERIFY(failed.wait(10000));
    QVERIFY(QFile::exists(ReportName));
    const QString text = status(*form)->text();
    QVERIFY2(text.startsWith(Form1::savedStatus() + QStringLiteral("; history not updated: ")),
             qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
}

void tst_History::damagedHistoryIsMovedAsideAtTheFirstSave()
{
    {
        QFile junk(historyFile());
        QVERIFY(QDir().mkpath(QFileInfo(historyFile()).path()));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'z'));
    }
    auto form = openForm();
    QSignalSpy recorded(form.get(), &Form1::historyRecorded);
    // Nothing touches the history before a Save needs it.
    QTest::qWait(300);
    QCOMPARE(QDir(QFileInfo(historyFile()).path()).entryList({QStringLiteral("*.bad")}),
             QStringList());
    typeBeacon(*form);
    clickSave(*form);
    QVERIFY(recorded.wait(10000));
    const QStringList aside
        = QDir(QFileInfo(historyFile()).path()).entryList({QStringLiteral("*.bad")});
    QCOMPARE(aside.size(), 1);
    // The Save's own words first, then where the damaged history went.
    QTRY_VERIFY2(status(*form)->text().startsWith(Form1::savedStatus() + QStringLiteral("; "))
                     && status(*form)->text().contains(aside.front()),
                 qPrintable(status(*form)->text()));
    HistoryStore store(historyFile());
    QVERIFY(store.open(HistoryStore::Mode::Read));
    QCOMPARE(store.count(), qint64(1));
}

void tst_History::savedReportImportsAsTyped()
{
    auto form = openForm();
    QSignalSpy recorded(form.get(), &Form1::historyRecorded);
    typeBeacon(*form);
    clickSave(*form);
    QVERIFY(recorded.wait(10000));

    HistoryStore store(historyFile());
    QVERIFY(store.open());
    const ImportSummary summary = ImportReports(store, {ReportName});
    QCOMPARE(summary.stored, 1);
    const QList<Snapshot> stored = store.snapshots();
    QCOMPARE(stored.size(), 2);
    const Snapshot &typed = stored[0].source == SnapshotSource::Typed ? stored[0] : stored[1];
    const Snapshot &imported = stored[0].source == SnapshotSource::Imported ? stored[0] : stored[1];
    QVERIFY(imported.source == SnapshotSource::Imported);
    for (int i = 0; i < ChannelCount; ++i) {
        QVERIFY(imported.panel.channels[std::size_t(i)].raw
                == typed.panel.channels[std::size_t(i)].raw);
        QVERIFY(imported.panel.channels[std::size_t(i)].display
                == typed.panel.channels[std::size_t(i)].display);
    }
    // The time comes from the report's own date and time lines, as the window showed them.
    const QLocale locale;
    const QDateTime shown(
        locale.toDate(ToQString(typed.panel.date), QLocale::ShortFormat),
        locale.toTime(ToQString(typed.panel.time),
                      Form1::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat))));
    QVERIFY(shown.isValid());
    QCOMPARE(imported.takenUtc, shown.toUTC());
}

void tst_History::windowShowsTheTableAndThePlot()
{
    constexpr int Passes = 730;
    const QList<Snapshot> year = generatedYear(Passes);
    QVERIFY(storeInHistory(year));
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    QSignalSpy plotted(window, &HistoryWindow::plotted);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY_WITH_TIMEOUT(!plotted.isEmpty(), 10000);
    QCOMPARE(window->windowTitle(), QStringLiteral("History"));

    HistoryTableModel *model = window->model();
    QCOMPARE(model->rowCount(), Passes);
    // Newest first, values as shown, out-of-range values on light red.
    QCOMPARE(model->index(0, 1).data().toString(), ToQString(year.back().panel.date));
    int red = 0;
    int outOfRange = 0;
    for (int row = 0; row < Passes; ++row) {
        const Snapshot &snapshot = year[Passes - 1 - row];
        QCOMPARE(model->index(row, HistoryTableModel::ValueColumn).data().toString(),
                 ToQString(snapshot.panel.channels[0].display));
        red += model->index(row, HistoryTableModel::ValueColumn).data(Qt::BackgroundRole)
               == QVariant(LightRed);
        outOfRange += snapshot.panel.channels[0].range == RangeState::OutOfRange;
    }
    QVERIFY(outOfRange > 0);
    QCOMPARE(red, outOfRange);

    // The plot: the battery voltage over the year, every pass a point, out of range in red.
    QChart *chart = window->chart();
    auto *values = chart->findChild<QLineSeries *>(QStringLiteral("Values_0"));
    auto *outside = chart->findChild<QScatterSeries *>(QStringLiteral("OutOfRange_0"));
    QVERIFY(values && outside);
    QCOMPARE(values->count(), Passes);
    QCOMPARE(outside->count(), outOfRange);
    QCOMPARE(values->at(0).y(), 16.5);
    QCOMPARE(values->at(Passes - 1).y(), 9.5);
    auto *valueAxis = qobject_cast<QValueAxis *>(chart->axes(Qt::Vertical).value(0));
    auto *timeAxis = qobject_cast<QDateTimeAxis *>(chart->axes(Qt::Horizontal).value(0));
    QVERIFY(valueAxis && timeAxis);
    // Both the values and the acceptable range (10 to 17 V) are in view, on round limits
    // a tick apart, not much more.
    QCOMPARE(valueAxis->titleText(), QStringLiteral("V"));
    QCOMPARE(valueAxis->min(), 8.0);
    QCOMPARE(valueAxis->max(), 18.0);
    QCOMPARE(valueAxis->tickInterval(), 2.0);
    // Every pass in view, the ticks on local midnights a whole number of days apart.
    QVERIFY(timeAxis->min() <= year.front().takenUtc.toLocalTime());
    QVERIFY(timeAxis->max() >= year.back().takenUtc.toLocalTime());
    QCOMPARE(timeAxis->min().time(), QTime(0, 0));
    QVERIFY(timeAxis->tickCount() >= 2 && timeAxis->tickCount() <= 5);
    const qint64 tickStep = timeAxis->min().msecsTo(timeAxis->max()) / (timeAxis->tickCount() - 1);
    QCOMPARE(tickStep % (24 * 3600 * qint64(1000)), 0);
    // Zoomed in to a day, two passes hours apart are told apart on the time axis.
    const QDateTime last = year.back().takenUtc.toLocalTime();
    const QDateTime early(last.date(), QTime(1, 0));
    const QDateTime later(last.date(), QTime(4, 0));
    QCOMPARE(early.toString(timeAxis->format()), later.toString(timeAxis->format()));
    timeAxis->setRange(last.addDays(-1), last);
    QVERIFY(early.toString(timeAxis->format()) != later.toString(timeAxis->format()));

    // Housekeeping channels are not offered for the plot; two channels plot side by side.
    window->plotChannels({0, 6, 12});
    QVERIFY(plotted.wait(10000));
    QCOMPARE(window->plottedChannels(), (QList<int>{0, 6}));
    QVERIFY(chart->findChild<QLineSeries *>(QStringLiteral("Values_6")));
    QVERIFY(!chart->findChild<QLineSeries *>(QStringLiteral("Values_12")));
}

void tst_History::windowSortsAndFilters()
{
    const QList<Snapshot> year = generatedYear(100);
    QVERIFY(storeInHistory(year));
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    HistoryTableModel *model = window->model();
    auto *table = window->findChild<QTableView *>(QStringLiteral("HistoryTable"));

    // By a measured value, as a number: the lowest battery voltage first.
    table->sortByColumn(HistoryTableModel::ValueColumn, Qt::AscendingOrder);
    QCOMPARE(model->index(0, HistoryTableModel::ValueColumn).data().toString(),
             QStringLiteral("9.5"));
    table->sortByColumn(HistoryTableModel::ValueColumn, Qt::DescendingOrder);
    QCOMPARE(model->index(0, HistoryTableModel::ValueColumn).data().toString(),
             QStringLiteral("16.5"));

    auto *source = child<QComboBox>(*window, QStringLiteral("SourceFilter"));
    source->setCurrentText(QStringLiteral("imported"));
    QCOMPARE(model->rowCount(), 10);
    // Among the imported passes alone, every tenth one, the order is listed off the
    // window's thread: the lowest battery is the last of them, the highest the first.
    const auto battery = [&](int pass) {
        return QString::fromStdU16String(year[pass].panel.channels[0].display);
    };
    QTRY_VERIFY(!model->isOrderPending());
    QCOMPARE(model->index(0, HistoryTableModel::ValueColumn).data().toString(), battery(0));
    table->sortByColumn(HistoryTableModel::ValueColumn, Qt::AscendingOrder);
    QTRY_VERIFY(!model->isOrderPending());
    for (int row = 0; row < 10; ++row) {
        QCOMPARE(model->index(row, HistoryTableModel::ValueColumn).data().toString(),
                 battery(90 - 10 * row));
    }
    source->setCurrentIndex(0);
    QCOMPARE(model->rowCount(), 100);

    // Ten days from the first pass: two passes a day.
    child<QDateEdit>(*window, QStringLiteral("FromDate"))->setDate(QDate(2025, 1, 1));
    child<QDateEdit>(*window, QStringLiteral("ToDate"))->setDate(QDate(2025, 1, 10));
    child<QCheckBox>(*window, QStringLiteral("UseDates"))->setChecked(true);
    QCOMPARE(model->rowCount(), 20);
}

void tst_History::networkStationsAreFilteredApart()
{
    // Ten passes of this station's, six frames of one network station's taken from SatNOGS
    // DB, four of another's decoded from recordings.
    QList<Snapshot> passes = generatedYear(20);
    for (int n = 10; n < 20; ++n) {
        Snapshot &pass = passes[n];
        pass.source = n < 16 ? SnapshotSource::Satnogs : SnapshotSource::SatnogsAudio;
        pass.station = n < 16 ? QStringLiteral("OK1ABC") : QStringLiteral("Bravo");
    }
    QVERIFY(storeInHistory(passes));
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    HistoryTableModel *model = window->model();
    auto *station = child<QComboBox>(*window, QStringLiteral("StationFilter"));
    auto *source = child<QComboBox>(*window, QStringLiteral("SourceFilter"));
    QTRY_VERIFY(station->isEnabled());
    QStringList offered;
    for (int i = 0; i < station->count(); ++i)
        offered << station->itemText(i);
    QCOMPARE(offered, (QStringList{QStringLiteral("all"), QStringLiteral("this station"),
                                   QStringLiteral("Bravo"), QStringLiteral("OK1ABC")}));

    struct Choice
    {
        const char *source;
        const char *station;
        int rows;
    };
    for (const Choice &choice : {Choice{"all", "OK1ABC", 6}, Choice{"all", "this station", 10},
                                 Choice{"satnogs audio", "Bravo", 4}, Choice{"satnogs", "Bravo", 0},
                                 Choice{"satnogs", "all", 6}, Choice{"all", "all", 20}}) {
        // Each choice changes one filter or both, and the plot is read again for it.
        QSignalSpy plotted(window, &HistoryWindow::plotted);
        source->setCurrentText(QLatin1String(choice.source));
        station->setCurrentText(QLatin1String(choice.station));
        QCOMPARE(model->rowCount(), choice.rows);
        QVERIFY(!plotted.isEmpty() || plotted.wait(10000));
        // The plot holds the readings of those rows, not of the choice before.
        int drawn = 0;
        for (const QString &name : {QStringLiteral("Values_0"), QStringLiteral("Beyond_0")}) {
            if (const auto *series = window->chart()->findChild<QXYSeries *>(name))
                drawn += series->count();
        }
        QCOMPARE(drawn, choice.rows);
        // Each row names the station that heard it, this station by those words.
        if (qstrcmp(choice.station, "all") != 0) {
            for (int row = 0; row < model->rowCount(); ++row) {
                QCOMPARE(model->index(row, HistoryTableModel::StationColumn).data().toString(),
                         QLatin1String(choice.station));
            }
        }
    }

    // The station follows the source, and sorts like any column: this station's first, then
    // the network's by callsign, each in the order they were kept.
    QCOMPARE(model->headerData(HistoryTableModel::SourceColumn, Qt::Horizontal).toString(),
             QStringLiteral("Source"));
    QCOMPARE(model->headerData(HistoryTableModel::StationColumn, Qt::Horizontal).toString(),
             QStringLiteral("Station"));
    QCOMPARE(model->headerData(HistoryTableModel::ValueColumn, Qt::Horizontal).toString(),
             QStringLiteral("UBS (V)"));
    auto *table = child<QTableView>(*window, QStringLiteral("HistoryTable"));
    const auto stationsShown = [model] {
        QStringList shown;
        for (int row = 0; row < model->rowCount(); ++row)
            shown << model->index(row, HistoryTableModel::StationColumn).data().toString();
        return shown;
    };
    QStringList byStation;
    for (int n = 0; n < 20; ++n)
        byStation << (n < 10   ? QStringLiteral("this station")
                      : n < 14 ? QStringLiteral("Bravo")
                               : QStringLiteral("OK1ABC"));
    table->sortByColumn(HistoryTableModel::StationColumn, Qt::AscendingOrder);
    QTRY_VERIFY(!model->isOrderPending());
    QCOMPARE(stationsShown(), byStation);
    std::reverse(byStation.begin(), byStation.end());
    table->sortByColumn(HistoryTableModel::StationColumn, Qt::DescendingOrder);
    QTRY_VERIFY(!model->isOrderPending());
    QCOMPARE(stationsShown(), byStation);
    // Among one source's snapshots, the order is listed off the window's thread.
    source->setCurrentText(QStringLiteral("satnogs"));
    QTRY_VERIFY(!model->isOrderPending());
    QCOMPARE(stationsShown(), QStringList(6, QStringLiteral("OK1ABC")));
}

void tst_History::doubleClickLoadsASnapshotBack()
{
    const QList<Snapshot> year = generatedYear(20);
    QVERIFY(storeInHistory(year));
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *table = child<QTableView>(*window, QStringLiteral("HistoryTable"));
    // The third newest pass.
    const QModelIndex cell = window->model()->index(2, 1);
    const QPoint centre = table->visualRect(cell).center();
    // A double click as the mouse sends it: a click, then the second press.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centre);

    const Snapshot &wanted = year[year.size() - 3];
    for (int i = 0; i < ChannelCount; ++i) {
        QCOMPARE(entry(*form, i)->text(), ToQString(wanted.panel.channels[std::size_t(i)].raw));
        QCOMPARE(valueBox(*form, i)->text(),
                 ToQString(wanted.panel.channels[std::size_t(i)].display));
    }
    QCOMPARE(dateTimeBox(*form, 0)->text(), ToQString(wanted.panel.date));
    QCOMPARE(dateTimeBox(*form, 1)->text(), ToQString(wanted.panel.time));
    QCOMPARE(background(valueBox(*form, 0)),
             wanted.panel.channels[0].range == RangeState::InRange ? LightGreen : LightRed);

    // And it saves again like any reading typed.
    QSignalSpy recorded(form.get(), &Form1::historyRecorded);
    clickSave(*form);
    QVERIFY(recorded.wait(10000));
    HistoryStore store(historyFile());
    QVERIFY(store.open(HistoryStore::Mode::Read));
    QCOMPARE(store.count(), qint64(year.size() + 1));
}

void tst_History::windowImportsDroppedReportsAndExports()
{
    auto form = openForm();
    typeBeacon(*form);
    QSignalSpy recorded(form.get(), &Form1::historyRecorded);
    clickSave(*form);
    QVERIFY(recorded.wait(10000));
    QFile junk(m_dir.filePath(QStringLiteral("junk.txt")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a report\n");
    junk.close();

    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QSignalSpy imported(window, &HistoryWindow::imported);
    QSignalSpy plotted(window, &HistoryWindow::plotted);
    QMimeData mime;
    mime.setUrls(
        {QUrl::fromLocalFile(m_dir.filePath(ReportName)), QUrl::fromLocalFile(junk.fileName())});
    // As a drag from a file manager arrives: it enters, then it is dropped.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    QVERIFY(imported.wait(10000));
    const QString summary = imported.front().front().toString();
    QVERIFY2(summary.startsWith(QStringLiteral("Imported 1, already in the history 0, refused 1")),
             qPrintable(summary));
    QVERIFY2(summary.contains(QuotedFileName(junk.fileName()) + QStringLiteral(": line ")),
             qPrintable(summary));
    QTRY_COMPARE(window->model()->rowCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!plotted.isEmpty(), 10000);

    // The table as CSV, the same as the library writes it; the plot as PNG and SVG.
    QSignalSpy exported(window, &HistoryWindow::exported);
    const QString csvPath = m_dir.filePath(QStringLiteral("table.csv"));
    window->exportCsv(csvPath);
    QVERIFY(exported.wait(10000));
    QVERIFY(exported.front().front().toBool());
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    HistoryStore store(historyFile());
    QVERIFY(store.open(HistoryStore::Mode::Read));
    QBuffer expected;
    expected.open(QIODevice::WriteOnly);
    QVERIFY(WriteHistoryCsv(store, {}, expected));
    QCOMPARE(csv.readAll(), expected.data());

    const QString png = m_dir.filePath(QStringLiteral("plot.png"));
    const QString svg = m_dir.filePath(QStringLiteral("plot.svg"));
    QVERIFY(window->exportPlot(png));
    QVERIFY(window->exportPlot(svg));
    const QImage image(png);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), window->findChild<QWidget *>(QStringLiteral("HistoryPlot"))->size());
    QFile drawing(svg);
    QVERIFY(drawing.open(QIODevice::ReadOnly));
    const QByteArray text = drawing.readAll();
    QVERIFY(text.contains("<svg") && text.contains(">Taken (local time)</text>"));
}

void tst_History::commandLineImportsAndPrintsCsv()
{
    {
        QFile report(ReportName);
        QFile fixture(QStringLiteral(REPORT_FIXTURES "/beacon.txt"));
        QVERIFY(fixture.open(QIODevice::ReadOnly) && report.open(QIODevice::WriteOnly));
        report.write(fixture.readAll());
    }
    const auto run = [this](const QStringList &arguments, QByteArray *out = nullptr,
                            QByteArray *err = nullptr) {
        QProcess program;
        program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        // No display is needed: the offscreen platform is taken away to prove it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("none"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(KOVTEL_DECODER),
                      QStringList{QStringLiteral("--history-file"), historyFile()} + arguments);
        program.waitForFinished(30000);
        if (out)
            *out = program.readAllStandardOutput();
        if (err)
            *err = program.readAllStandardError();
        return program.exitCode();
    };
    QByteArray out;
    QByteArray err;
    QCOMPARE(run({QStringLiteral("import"), ReportName}, &out), 0);
    QVERIFY2(out.startsWith("'" + ReportName.toUtf8() + "': stored\n"), out.constData());
    // The same report again is already there; a missing file cannot be read (2). Each file
    // has its line: those taken on the output, the one turned away with the errors.
    QCOMPARE(run({QStringLiteral("import"), ReportName, QStringLiteral("missing.txt")}, &out, &err),
             2);
    QVERIFY2(out.startsWith("'" + ReportName.toUtf8() + "': already in the history\n"),
             out.constData());
    QVERIFY2(err.startsWith("'missing.txt': refused: "), err.constData());
    QCOMPARE(err.count('\n'), 1);
    QByteArray csv;
    QCOMPARE(run({QStringLiteral("history"), QStringLiteral("--csv")}, &csv), 0);

    HistoryStore store(historyFile());
    QVERIFY(store.open(HistoryStore::Mode::Read));
    QCOMPARE(store.count(), qint64(1));
    QBuffer expected;
    expected.open(QIODevice::WriteOnly);
    QVERIFY(WriteHistoryCsv(store, {}, expected));
    QCOMPARE(csv, expected.data());
    QVERIFY(csv.contains(",imported,135,13.5,"));
}

void tst_History::fullDiskLeavesTheReportSavedAndTheHistoryIntact()
{
    if (::geteuid() != 0)
        QSKIP("mounting a tmpfs needs root");
    // The history on a small disk of its own, the report in the working folder.
    QTemporaryDir disk;
    const auto run = [](const QStringList &arguments) {
        QProcess process;
        process.start(arguments.front(), arguments.mid(1));
        return process.waitForFinished(30000) && process.exitCode() == 0;
    };
    if (!run({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
              QStringLiteral("-o"), QStringLiteral("size=512k"), QStringLiteral("tmpfs"),
              disk.path()}))
        QSKIP("no tmpfs can be mounted here");
    const QString onDisk = disk.filePath(QStringLiteral("history.sqlite"));
    const QList<Snapshot> earlier = generatedYear(20);
    {
        HistoryStore store(onDisk);
        QVERIFY(store.open());
        QVERIFY(store.storeAll(earlier));
    }
    {
        QFile filler(disk.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        QCOMPARE(filler.error(), QFileDevice::ResourceError); // ENOSPC
    }

    {
        Form1 form;
        form.setHistoryFile(onDisk);
        form.show();
        QSignalSpy failed(&form, &Form1::historyFailed);
        typeBeacon(form);
        clickSave(form);
        QVERIFY(failed.wait(20000));
        QVERIFY(QFile::exists(ReportName));
        const QString text = status(form)->text();
        QVERIFY2(text.startsWith(Form1::savedStatus() + QStringLiteral("; history not updated: "))
                     && text.size() > Form1::historyFailedStatus({}).size(),
                 qPrintable(text));
    }
    // Room again, as once the operator has cleared the disk: the history is whole.
    QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
    QCOMPARE(QDir(disk.path()).entryList({QStringLiteral("*.bad")}), QStringList());
    {
        HistoryStore store(onDisk);
        QVERIFY(store.open(HistoryStore::Mode::Read));
        QSqlQuery check(store.database());
        QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
        QVERIFY2(check.exec(QStringLiteral("SELECT count(*) FROM snapshot")) && check.next(),
                 qPrintable(check.lastError().text()));
        QCOMPARE(check.value(0).toLongLong(), qint64(earlier.size()));
    }
    QVERIFY(run({QStringLiteral("umount"), disk.path()}));
}

void tst_History::niceScaleIsRound_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("battery and its range") << 9.125 << 17.375;
    QTest::newRow("uneven ticks seen") << 13.4 << 17.4;
    QTest::newRow("milliamperes") << 0.08 << 2.62;
    QTest::newRow("temperatures") << -109.0 << 89.0;
    QTest::newRow("one value") << 13.5 << 13.5;
    QTest::newRow("tiny span") << 1.0001 << 1.0003;
}

void tst_History::niceScaleIsRound()
{
    QFETCH(double, low);
    QFETCH(double, high);
    const ValueScale scale = NiceScale(low, high);
    QVERIFY(scale.min <= low && scale.max >= high);
    QVERIFY(scale.ticks >= 2 && scale.ticks <= 7);
    // The step is 1, 2 or 5 times a power of ten, and both limits are on it.
    const double mantissa = scale.step / std::pow(10.0, std::floor(std::log10(scale.step)));
    QVERIFY2(qFuzzyCompare(mantissa, 1.0) || qFuzzyCompare(mantissa, 2.0)
                 || qFuzzyCompare(mantissa, 5.0),
             qPrintable(QString::number(scale.step)));
    for (const double limit : {scale.min, scale.max}) {
        const double steps = limit / scale.step;
        QVERIFY2(std::abs(steps - std::round(steps)) < 1e-6, qPrintable(QString::number(limit)));
    }
    QCOMPARE(scale.min + (scale.ticks - 1) * scale.step, scale.max);
    // Not much more than asked for: the span is at most twice what a tick less would give.
    if (high > low)
        QVERIFY(scale.max - scale.min <= (high - low) * 2.5 + 2 * scale.step);
}

void tst_History::niceTimeScaleIsRound_data()
{
    QTest::addColumn<QDateTime>("first");
    QTest::addColumn<QDateTime>("last");
    QTest::addColumn<int>("offsetS");
    const QDateTime at(QDate(2026, 12, 9), QTime(22, 28, 54), Qt::UTC);
    QTest::newRow("four passes a day apart") << at << at.addDays(3) << 0;
    QTest::newRow("a year of passes") << at.addDays(-365) << at << 0;
    QTest::newRow("passes over an afternoon") << at << at.addSecs(4 * 3600 + 17) << 0;
    QTest::newRow("two passes a minute apart") << at << at.addSecs(61) << 0;
    QTest::newRow("one pass") << at << at << 0;
    QTest::newRow("days west of Greenwich") << at << at.addDays(3) << -5 * 3600;
    QTest::newRow("days at half an hour's offset") << at << at.addDays(9) << 5 * 3600 + 1800;
    QTest::newRow("ten years") << at.addDays(-3650) << at << 3600;
}

void tst_History::niceTimeScaleIsRound()
{
    QFETCH(QDateTime, first);
    QFETCH(QDateTime, last);
    QFETCH(int, offsetS);
    const qint64 from = first.toMSecsSinceEpoch();
    const qint64 to = last.toMSecsSinceEpoch();
    const TimeScale scale = NiceTimeScale(from, to, offsetS);
    const QString seen
        = QStringLiteral("%1 to %2 by %3 s, %4 ticks")
              .arg(QDateTime::fromMSecsSinceEpoch(scale.fromMs, Qt::UTC).toString(Qt::ISODate),
                   QDateTime::fromMSecsSinceEpoch(scale.toMs, Qt::UTC).toString(Qt::ISODate))
              .arg(scale.stepMs / 1000)
              .arg(scale.ticks);
    QVERIFY2(scale.fromMs <= from && scale.toMs >= to && scale.toMs > scale.fromMs,
             qPrintable(seen));
    QVERIFY2(scale.ticks >= 2 && scale.ticks <= 5, qPrintable(seen));
    QCOMPARE(scale.fromMs + (scale.ticks - 1) * scale.stepMs, scale.toMs);
    // A round step, and the ticks on it as the local clock counts: whole minutes, whole
    // hours from midnight, local midnights.
    constexpr qint64 Minute = 60'000;
    constexpr qint64 Hour = 60 * Minute;
    constexpr qint64 Day = 24 * Hour;
    const qint64 unit = scale.stepMs >= Day ? Day : scale.stepMs >= Hour ? Hour : Minute;
    QVERIFY2(scale.stepMs % unit == 0, qPrintable(seen));
    const qint64 local = scale.fromMs + qint64(offsetS) * 1000;
    QVERIFY2(((local % unit) + unit) % unit == 0, qPrintable(seen));
    if (unit < Day)
        QVERIFY2(Day % scale.stepMs == 0, qPrintable(seen));
    // Not much wider than the passes: at most a step more on either side.
    QVERIFY2(scale.toMs - scale.fromMs <= std::max(to - from, Hour) + 2 * scale.stepMs,
             qPrintable(seen));
}

void tst_History::plotHasOneAxisPerUnit_data()
{
    QTest::addColumn<QList<int>>("channels");
    QTest::addColumn<QStringList>("units");
    QTest::newRow("two voltages") << QList<int>{0, 2} << QStringList{"V"};
    QTest::newRow("volts and milliamperes") << QList<int>{0, 1} << QStringList{"V", "mA"};
    QTest::newRow("three units") << QList<int>{0, 1, 6} << QStringList{"V", "mA", "°C"};
    QTest::newRow("four channels, three units")
        << QList<int>{0, 1, 2, 6} << QStringList{"V", "mA", "°C"};
}

void tst_History::plotHasOneAxisPerUnit()
{
    QFETCH(QList<int>, channels);
    QFETCH(QStringList, units);
    QVERIFY(storeInHistory(threeUnits(300)));
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    QSignalSpy plotted(window, &HistoryWindow::plotted);
    window->plotChannels(channels);
    QTRY_VERIFY_WITH_TIMEOUT(window->plottedChannels() == channels && plotted.size() >= 1, 10000);
    // The last plot asked for is the one on show.
    while (plotted.wait(300)) {
    }
    QChart *chart = window->chart();
    QStringList titles;
    for (QAbstractAxis *axis : chart->axes(Qt::Vertical))
        titles << axis->titleText();
    QCOMPARE(titles, units);
    for (const int channel : channels) {
        auto *line = chart->findChild<QLineSeries *>(QStringLiteral("Values_%1").arg(channel));
        QVERIFY(line);
        QValueAxis *axis = axisOf(line);
        QVERIFY(axis);
        QCOMPARE(axis->titleText(), ToQString(ChannelTable[std::size_t(channel)].unit));
        // Every value and the channel's acceptable range are on its axis.
        const auto [lower, upper] = EngineeringRange(ChannelTable[std::size_t(channel)]);
        QVERIFY(axis->min() <= lower && axis->max() >= upper);
        for (const QPointF &p : line->points())
            QVERIFY(p.y() >= axis->min() && p.y() <= axis->max());
        // The range band is drawn before (beneath) every line.
        auto *band = chart->findChild<QAreaSeries *>(QStringLiteral("Range_%1").arg(channel));
        QVERIFY(band);
        for (const int other : channels) {
            auto *otherLine
                = chart->findChild<QLineSeries *>(QStringLiteral("Values_%1").arg(other));
            QVERIFY(chart->series().indexOf(band) < chart->series().indexOf(otherLine));
        }
        QVERIFY(band->color().alpha() < 128);
    }
}

void tst_History::timeAxisShowsTheDayAroundNowWhenNothingIsPlotted()
{
    // A Save with nothing typed: a snapshot, but no reading to plot.
    Snapshot empty;
    empty.takenUtc = QDateTime::currentDateTimeUtc();
    DecodeAll(empty.panel);
    QVERIFY(storeInHistory({empty}));
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    // The plot is read on a worker thread and drawn when it comes back.
    const auto timeAxis = [window] {
        return qobject_cast<QDateTimeAxis *>(window->chart()->axes(Qt::Horizontal).value(0));
    };
    const QDateTime now = QDateTime::currentDateTime();
    QTRY_VERIFY_WITH_TIMEOUT(timeAxis() && timeAxis()->max() > now.addYears(-1), 10000);
    QVERIFY2(timeAxis()->min() <= now && timeAxis()->max() >= now,
             qPrintable(timeAxis()->min().toString(Qt::ISODate)));
    QVERIFY(timeAxis()->min().daysTo(timeAxis()->max()) <= 2);
}

void tst_History::valueAxisFitsTheBulkNotOutliers_data()
{
    QTest::addColumn<int>("passes");
    QTest::addColumn<int>("outlierEvery");
    QTest::newRow("a few hundred, none wild") << 300 << 0;
    QTest::newRow("a few hundred, three wild") << 300 << 100;
    // More values than the plot has pixel columns: drawn as a band, wild ones still apart.
    QTest::newRow("twenty thousand, a hundred wild") << 20000 << 200;
}

void tst_History::valueAxisFitsTheBulkNotOutliers()
{
    QFETCH(int, passes);
    QFETCH(int, outlierEvery);
    const QList<Snapshot> snapshots = threeUnits(passes, outlierEvery);
    QVERIFY(storeInHistory(snapshots));
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    QSignalSpy plotted(window, &HistoryWindow::plotted);
    QTRY_VERIFY_WITH_TIMEOUT(!plotted.isEmpty(), 20000);
    QChart *chart = window->chart();
    auto *axis = qobject_cast<QValueAxis *>(chart->axes(Qt::Vertical).value(0));
    QVERIFY(axis);
    // The trend (12 to 15 V) and the range (10 to 17 V) fill the axis: 8 to 18 V, not 0 to 164.
    QCOMPARE(axis->min(), 8.0);
    QCOMPARE(axis->max(), 18.0);
    int wild = 0;
    for (const Snapshot &s : snapshots)
        wild += s.panel.channels[0].raw.size() != 3;
    auto *beyond = chart->findChild<QScatterSeries *>(QStringLiteral("Beyond_0"));
    QVERIFY(beyond);
    QCOMPARE(beyond->count(), wild);
    // Each sits on the edge it went past.
    for (const QPointF &p : beyond->points())
        QVERIFY(p.y() == axis->min() || p.y() == axis->max());
    if (passes > 5000) {
        auto *spread = chart->findChild<QAreaSeries *>(QStringLiteral("Spread_0"));
        QVERIFY(spread);
        QVERIFY(spread->color().alpha() < 128);
        QVERIFY(spread->upperSeries()->count() <= 4000);
    }
}

void tst_History::writesShowWhileTheWindowIsOpen_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<int>("before");
    QTest::newRow("Save on the main window") << "save" << 5;
    QTest::newRow("a store as an import makes it") << "store" << 5;
    // Another program on the same file: a station, or an import run from a shell.
    QTest::newRow("another program imports") << "program" << 5;
    QTest::newRow("another program starts the history") << "program" << 0;
    // More rows than the table reads at once: each page is read with what is there now.
    QTest::newRow("another program, a long history") << "program" << 600;
}

void tst_History::writesShowWhileTheWindowIsOpen()
{
    QFETCH(QString, writer);
    QFETCH(int, before);
    if (before > 0)
        QVERIFY(storeInHistory(generatedYear(before)));
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    if (before > 0)
        QTRY_VERIFY_WITH_TIMEOUT(
            window->chart()->findChild<QLineSeries *>(QStringLiteral("Values_0")), 10000);
    QCOMPARE(window->model()->rowCount(), before);
    if (writer == QLatin1String("save")) {
        typeBeacon(*form);
        clickSave(*form);
    } else if (writer == QLatin1String("store")) {
        HistoryStore store(historyFile());
        QVERIFY(store.open());
        QCOMPARE(store.store(generatedYear(7).back()), HistoryStore::StoreResult::Stored);
    } else {
        QFile::remove(ReportName);
        QVERIFY(QFile::copy(QStringLiteral(REPORT_FIXTURES "/beacon.txt"), ReportName));
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("none"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(KOVTEL_DECODER),
                      {QStringLiteral("--history-file"), historyFile(), QStringLiteral("import"),
                       ReportName});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
    }
    if (writer == QLatin1String("program")) {
        // The imported report is the newest: the table's first row.
        const auto first = [window] {
            return window->model()->index(0, SnapshotTableModel::SourceColumn).data().toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(first(), QStringLiteral("imported"), 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), before + 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window->chart()->findChild<QLineSeries *>(QStringLiteral("Values_0")),
                             10000);
    // A few points are drawn one by one; many more than the plot's width, as a band.
    if (before < 256) {
        QTRY_COMPARE_WITH_TIMEOUT(
            window->chart()->findChild<QLineSeries *>(QStringLiteral("Values_0"))->count(),
            before + 1, 10000);
    }
    // The plot's text alternative counts every snapshot.
    const auto *plot = window->findChild<QWidget *>(QStringLiteral("HistoryPlot"));
    QVERIFY(plot);
    QTRY_VERIFY2_WITH_TIMEOUT(
        plot->accessibleDescription().contains(QStringLiteral("over %1 snapshots").arg(before + 1)),
        qPrintable(plot->accessibleDescription().left(80)), 10000);
}

void tst_History::markersOnlyOnFewPoints_data()
{
    QTest::addColumn<int>("passes");
    QTest::addColumn<double>("zoomTo");
    QTest::addColumn<bool>("marked");
    QTest::newRow("150 in view") << 150 << 1.0 << true;
    QTest::newRow("199 in view") << 199 << 1.0 << true;
    QTest::newRow("200 in view") << 200 << 1.0 << false;
    QTest::newRow("600 in view") << 600 << 1.0 << false;
    QTest::newRow("600 zoomed to a fifth") << 600 << 0.2 << true;
}

void tst_History::markersOnlyOnFewPoints()
{
    QFETCH(int, passes);
    QFETCH(double, zoomTo);
    QFETCH(bool, marked);
    QVERIFY(storeInHistory(threeUnits(passes)));
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    QSignalSpy plotted(window, &HistoryWindow::plotted);
    QTRY_VERIFY_WITH_TIMEOUT(!plotted.isEmpty(), 10000);
    auto *line = window->chart()->findChild<QLineSeries *>(QStringLiteral("Values_0"));
    QVERIFY(line);
    auto *time = qobject_cast<QDateTimeAxis *>(window->chart()->axes(Qt::Horizontal).value(0));
    if (zoomTo < 1)
        time->setRange(time->min(), time->min().addMSecs(
                                        qint64(double(time->min().msecsTo(time->max())) * zoomTo)));
    QCOMPARE(line->pointsVisible(), marked);
}

void tst_History::nearestPointSpeaksToMouseAndKeys()
{
    const QList<Snapshot> snapshots = threeUnits(40);
    QVERIFY(storeInHistory(snapshots));
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QSignalSpy plotted(window, &HistoryWindow::plotted);
    window->plotChannels({0, 1});
    QTRY_VERIFY_WITH_TIMEOUT(
        plotted.size() >= 1
            && window->chart()->findChild<QLineSeries *>(QStringLiteral("Values_1")),
        10000);
    auto *view = child<HistoryChartView>(*window, QStringLiteral("HistoryPlot"));
    QChart *chart = window->chart();
    auto *battery = chart->findChild<QLineSeries *>(QStringLiteral("Values_0"));
    // The mouse a few pixels off the tenth battery reading.
    const QPointF tenth = battery->at(10);
    const QPoint at = view->mapFromScene(chart->mapToScene(chart->mapToPosition(tenth, battery)))
                      + QPoint(3, 2);
    const int probe = view->probeNear(at);
    QVERIFY(probe >= 0);
    // A move with no button held, as the mouse sends it while hovering.
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(view->viewport()->mapToGlobal(at)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QVERIFY2(view->cursorText().contains(QStringLiteral("UBS ") + QLocale().toString(tenth.y())
                                         + QStringLiteral(" V")),
             qPrintable(view->cursorText()));
    QVERIFY(view->cursorText().contains(QStringLiteral("in range")));
    // Far from every point: nothing.
    QCOMPARE(view->probeNear(QPointF(2, 2)), -1);

    // From the keyboard: the first battery reading, the next, then the current below it.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Right);
    const QString first = view->cursorText();
    QVERIFY2(first.startsWith(localTimeText(snapshots[0].takenUtc)), qPrintable(first));
    QVERIFY(first.contains(QStringLiteral("UBS 12 V")));
    QTest::keyClick(view, Qt::Key_Right);
    QVERIFY2(view->cursorText().startsWith(localTimeText(snapshots[1].takenUtc)),
             qPrintable(view->cursorText()));
    QTest::keyClick(view, Qt::Key_Down);
    QVERIFY2(view->cursorText().startsWith(localTimeText(snapshots[1].takenUtc))
                 && view->cursorText().contains(QStringLiteral("IBS ")),
             qPrintable(view->cursorText()));
    QTest::keyClick(view, Qt::Key_Left);
    QVERIFY(view->cursorText().startsWith(localTimeText(snapshots[0].takenUtc)));
}

void tst_History::mnemonicsAreUnique()
{
    auto form = openForm();
    HistoryWindow *window = openHistoryWindow(*form);
    QVERIFY(window);
    QMap<QChar, QString> seen;
    const auto take = [&seen](const QString &text) {
        for (qsizetype i = text.indexOf(u'&'); i >= 0 && i + 1 < text.size();
             i = text.indexOf(u'&', i + 2)) {
            if (text[i + 1] == u'&')
                continue;
            const QChar key = text[i + 1].toLower();
            QVERIFY2(!seen.contains(key), qPrintable(text + " and " + seen.value(key)));
            seen.insert(key, text);
        }
    };
    for (const QAbstractButton *button : window->findChildren<QAbstractButton *>())
        take(button->text());
    for (const QLabel *label : window->findChildren<QLabel *>())
        take(label->text());
    QVERIFY(seen.size() >= 5);
}

void tst_History::keysCloseTheWindow_data()
{
    QTest::addColumn<QKeyCombination>("key");
    QTest::newRow("Esc") << QKeyCombination(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeyCombination(Qt::CTRL | Qt::Key_W);
}

void tst_History::keysCloseTheWindow()
{
    QFETCH(QKeyCombination, key);
    auto form = openForm();
    QPointer<HistoryWindow> window = openHistoryWindow(*form);
    QVERIFY(window);
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(child<QTableView>(*window, QStringLiteral("HistoryTable")), key.key(),
                    key.keyboardModifiers());
    QTRY_VERIFY(!window);
    // The main window is still there, its keys its own.
    QVERIFY(form->isVisible());
}

void tst_History::placedBesideTheMainWindow_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("mainFrame");
    QTest::addColumn<bool>("besideFits");
    // The main window is about 716 by 400 with its Save and Exit buttons along the bottom.
    QTest::newRow("1280x800, main centred")
        << QRect(0, 0, 1280, 770) << QRect(282, 185, 716, 400) << false;
    QTest::newRow("1280x800, main at the left")
        << QRect(0, 0, 1280, 770) << QRect(0, 0, 716, 400) << true;
    QTest::newRow("1920x1080, main centred")
        << QRect(0, 0, 1920, 1050) << QRect(602, 325, 716, 400) << true;
    QTest::newRow("1920x1080, main at the right")
        << QRect(0, 0, 1920, 1050) << QRect(1204, 0, 716, 400) << true;
    QTest::newRow("second screen 1920x1080 right of the first")
        << QRect(1280, 0, 1920, 1050) << QRect(1880, 300, 716, 400) << true;
    QTest::newRow("1024x600 netbook")
        << QRect(0, 0, 1024, 570) << QRect(154, 85, 716, 400) << false;
}

void tst_History::placedBesideTheMainWindow()
{
    QFETCH(QRect, available);
    QFETCH(QRect, mainFrame);
    QFETCH(bool, besideFits);
    const QRect buttons(mainFrame.left() + 400, mainFrame.bottom() - 50, 300, 40);
    const QSize wanted(968, 674);
    const QRect placed = PlaceBeside(available, mainFrame, buttons, wanted);
    QVERIFY2(available.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                        .arg(placed.x())
                                                        .arg(placed.y())
                                                        .arg(placed.width())
                                                        .arg(placed.height())));
    QVERIFY(!placed.intersects(buttons));
    QVERIFY(placed.width() <= wanted.width() && placed.height() <= wanted.height());
    QVERIFY(placed.width() >= 500 && placed.height() >= 300);
    QCOMPARE(!placed.intersects(mainFrame), besideFits);
}

QTEST_MAIN(tst_History)

void tst_History::framesAndTheirSharingAreShown()
{
    const QString path = historyFile();
    {
        HistoryStore store(path);
        QVERIFY(store.open(HistoryStore::Mode::Write));
        FrameStore frames(store);
        QVERIFY(frames.prepare());
        const QDateTime heard = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(frames.add({heard.addSecs(i), QStringLiteral("KOVTEL %1").arg(i),
                                 QStringLiteral("heard"), QStringLiteral("R4UAB")},
                                {QLatin1String(SatnogsDbAddress)}),
                     FrameStore::AddResult::Stored);
        }
        const QDateTime later = heard.addSecs(60);
        const QString server = QLatin1String(SatnogsDbAddress);
        const std::optional<OutboxEntry> first = frames.nextDue(server, later);
        QVERIFY(first && frames.markSent(first->id, later));
        const std::optional<OutboxEntry> second = frames.nextDue(server, later);
        QVERIFY(second && frames.markRefused(second->id, QStringLiteral("400 bad frame")));
    }

    HistoryWindow window(path);
    window.show();
    auto *sharing = window.findChild<QLabel *>(QStringLiteral("HistorySharing"));
    QVERIFY(sharing && sharing->isVisible());
    QCOMPARE(sharing->text(), QStringLiteral("Frames kept: 3. Shared: 1 sent, 1 waiting to be "
                                             "sent, 1 refused."));

    // A frame heard while the window is open is counted at once.
    BeaconFrame heard;
    for (FrameReading &reading : heard.readings)
        reading.text.push_back('1');
    const KeptFrame kept = KeepFrame(path, heard, QDateTime::currentDateTimeUtc().addSecs(9),
                                     QStringLiteral("heard"));
    QCOMPARE(kept.result, FrameStore::AddResult::Stored);
    QTRY_COMPARE(sharing->text(), QStringLiteral("Frames kept: 4. Shared: 1 sent, 1 waiting to "
                                                 "be sent, 1 refused."));
}

void tst_History::eachServersSharingIsShownShort()
{
    const QString path = historyFile();
    const QString second = QStringLiteral("http://127.0.0.1:8001");
    {
        HistoryStore store(path);
        QVERIFY(store.open(HistoryStore::Mode::Write));
        FrameStore frames(store);
        QVERIFY(frames.prepare());
        const QDateTime heard = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(frames.add({heard.addSecs(i), QStringLiteral("KOVTEL %1").arg(i),
                                 QStringLiteral("heard"), QStringLiteral("R4UAB")},
                                {QLatin1String(SatnogsDbAddress), second}),
                     FrameStore::AddResult::Stored);
        }
        const QDateTime later = heard.addSecs(60);
        const std::optional<OutboxEntry> sent
            = frames.nextDue(QLatin1String(SatnogsDbAddress), later);
        QVERIFY(sent && frames.markSent(sent->id, later));
        const std::optional<OutboxEntry> refused = frames.nextDue(second, later);
        QVERIFY(refused && frames.markRefused(refused->id, QStringLiteral("400 bad frame")));
    }

    HistoryWindow window(path);
    window.show();
    auto *sharing = window.findChild<QLabel *>(QStringLiteral("HistorySharing"));
    QVERIFY(sharing && sharing->isVisible());
    QCOMPARE(sharing->text(),
             QStringLiteral("Frames kept: 2. Shared: db.satnogs.org 1 sent, 1 waiting, 0 refused; "
                            "127.0.0.1:8001 0 sent, 1 waiting, 1 refused."));
}

#include "tst_history.moc"

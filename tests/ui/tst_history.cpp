// Every Save kept in the history, the History window over a generated year of passes, a
// snapshot loaded back, import and export from the window and from the command line.

#include "form1.h"
#include "history_csv.h"
#include "history_recorder.h"
#include "history_window.h"
#include "report_import.h"
#include "window_probe.h"

#include <QAction>
#include <QApplication>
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

} // namespace

class tst_History : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void saveStoresOneSnapshotAfterTheReport();
    void failedSaveStoresNothing();
    void historyFailureShowsAfterTheSavedText_data();
    void historyFailureShowsAfterTheSavedText();
    void savedReportImportsAsTyped();
    void windowShowsTheTableAndThePlot();
    void windowSortsAndFilters();
    void doubleClickLoadsASnapshotBack();
    void windowImportsDroppedReportsAndExports();
    void commandLineImportsAndPrintsCsv();
    void fullDiskLeavesTheReportSavedAndTheHistoryIntact();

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
    while (model->canFetchMore())
        model->fetchMore();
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
    QCOMPARE(timeAxis->min(), year.front().takenUtc.toLocalTime());
    QCOMPARE(timeAxis->max(), year.back().takenUtc.toLocalTime());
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
    source->setCurrentIndex(0);
    QCOMPARE(model->rowCount(), 100);

    // Ten days from the first pass: two passes a day.
    child<QDateEdit>(*window, QStringLiteral("FromDate"))->setDate(QDate(2025, 1, 1));
    child<QDateEdit>(*window, QStringLiteral("ToDate"))->setDate(QDate(2025, 1, 10));
    child<QCheckBox>(*window, QStringLiteral("UseDates"))->setChecked(true);
    QCOMPARE(model->rowCount(), 20);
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
    QVERIFY2(
        summary.contains(QDir::toNativeSeparators(junk.fileName()) + QStringLiteral(": line ")),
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
    const auto run = [this](const QStringList &arguments, QByteArray *out = nullptr) {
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
        return program.exitCode();
    };
    QCOMPARE(run({QStringLiteral("import"), ReportName}), 0);
    // The same report again is already there; a missing file is refused by name.
    QCOMPARE(run({QStringLiteral("import"), ReportName, QStringLiteral("missing.txt")}), 1);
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

QTEST_MAIN(tst_History)

#include "tst_history.moc"

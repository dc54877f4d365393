// The History window over a generated history, timed from the moment it is asked for
// until its table and its plot of one channel have been painted.
//
//   history_window_probe --generate COUNT DAYS DATABASE   writes COUNT passes over DAYS days
//   history_window_probe DATABASE [--grab PNG]             prints "FIRSTPAINT <ms>", quits
//   history_window_probe DATABASE --interact               then ticks a channel, sorts by
//       one, filters by source and scrolls the table to its end, printing "TICK", "SORT",
//       "FILTER" (with "FILTERPLOT", the plot's share) and "SCROLLEND" in ms and "SCROLLRSS"
//       in KiB; "FILTERTABLE" is the filter's table alone, painted with its first rows,
//       "FILTERORDER" until every row of the filtered order can be read, "SORTDEEP" a page in
//       the middle of the sorted, filtered table painted

#include "history_window.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLineSeries>
#include <QListWidget>
#include <QTableView>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

using namespace Kovtel;

namespace {

/// Passes spread evenly over the days: the battery sinking over the years with a daily
/// swing, the case temperatures following the seasons, now and then a reading out of range.
int generate(int count, int days, const QString &path)
{
    HistoryStore store(path);
    if (!store.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(store.lastError()));
        return 1;
    }
    const QDateTime start = QDateTime(QDate::currentDate().addDays(-days), QTime(0, 0), Qt::UTC);
    const qint64 step = qint64(days) * 86400 / std::max(1, count);
    QList<Snapshot> batch;
    for (int n = 0; n < count; ++n) {
        Snapshot snapshot;
        snapshot.takenUtc = start.addSecs(step * n + (n * 7919) % std::max<qint64>(1, step / 2));
        snapshot.source = n % 25 == 0 ? SnapshotSource::Imported : SnapshotSource::Typed;
        const QDateTime local = snapshot.takenUtc.toLocalTime();
        snapshot.panel.date = local.date().toString(QStringLiteral("dd.MM.yyyy")).toStdU16String();
        snapshot.panel.time = local.time().toString(QStringLiteral("HH:mm:ss")).toStdU16String();
        const double year = double(n) / std::max(1, count - 1) * days / 365.0;
        const double season = std::sin(2 * M_PI * year);
        const double wobble = std::sin(n * 0.7) + std::sin(n * 1.3);
        const int raws[ChannelCount]
            = {// battery voltage, sinking, now and then a deep discharge below its range
               int(150 - 12 * year + 4 * wobble - (n % 97 == 0 ? 50 : 0)),
               int(120 + 40 * wobble),               // on-board current
               int(140 + 25 * season + 10 * wobble), // solar voltage
               int(90 + 50 * season + 20 * wobble),  // solar current
               int(60 + 15 * wobble),                // 435 MHz TX current
               int(55 + 15 * wobble),                // 145 MHz TX current
               int(120 + 25 * season + 4 * wobble),  // TX temperatures
               int(118 + 25 * season + 4 * wobble),  //
               int(110 + 20 * season + 3 * wobble),  // navigation unit
               int(112 + 20 * season + 3 * wobble),  // controller
               int(105 + 30 * season + 5 * wobble),  // inner case
               int(100 + 60 * season + 15 * wobble), // outer case, in the sun and the shade
               0,
               0,
               0,
               0};
        for (int i = 0; i < ChannelCount; ++i) {
            const bool numeric = ChannelTable[std::size_t(i)].isNumeric();
            snapshot.panel.channels[std::size_t(i)].raw
                = (numeric ? QString::number(std::max(0, raws[i]))
                           : QStringLiteral("%1")
                                 .arg((n * (i + 3)) % 256, 2, 16, QLatin1Char('0'))
                                 .toUpper())
                      .toStdU16String();
        }
        DecodeAll(snapshot.panel);
        batch << snapshot;
        if (batch.size() == 10000 || n == count - 1) {
            if (!store.storeAll(batch)) {
                std::fprintf(stderr, "%s\n", qPrintable(store.lastError()));
                return 1;
            }
            batch.clear();
        }
    }
    return 0;
}

/// Notes the first paint of a widget, or the first one once `shows` holds.
class PaintWatch : public QObject
{
public:
    bool painted = false;
    std::function<bool()> shows;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && (!shows || shows()))
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

/// The resident memory now, in KiB (Linux; 0 elsewhere).
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return 0;
}

/// Waits until `done` holds, a minute at most; the milliseconds it took since `clock`.
template<typename Done>
double waitFor(QElapsedTimer &clock, Done done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (clock.elapsed() > 60000)
            return -1;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

/// What the operator does next at the network's scale, each step timed until the window has
/// answered: the plot redrawn, the table repainted.
void interact(HistoryWindow *window)
{
    auto *table = window->findChild<QTableView *>(QStringLiteral("HistoryTable"));
    PaintWatch tablePaint;
    table->viewport()->installEventFilter(&tablePaint);
    bool plotted = false;
    QObject::connect(window, &HistoryWindow::plotted, window, [&] { plotted = true; });
    QElapsedTimer clock;

    auto *channels = window->findChild<QListWidget *>(QStringLiteral("PlottedChannels"));
    plotted = false;
    clock.start();
    channels->item(1)->setCheckState(Qt::Checked);
    std::printf("TICK %.1f\n", waitFor(clock, [&] { return plotted; }));

    // The table counts as answered when it is painted with the rows at its top read.
    HistoryTableModel *rows = window->model();
    const int sorted = HistoryTableModel::ValueColumn + 2;
    const auto topShown = [&] {
        return rows->index(0, sorted).data().isValid();
    };
    tablePaint.shows = topShown;
    tablePaint.painted = false;
    clock.start();
    table->sortByColumn(sorted, Qt::AscendingOrder);
    table->viewport()->update();
    std::printf("SORT %.1f\n", waitFor(clock, [&] { return tablePaint.painted; }));

    tablePaint.painted = false;
    plotted = false;
    double tableMs = -1;
    double listedMs = -1;
    const QMetaObject::Connection listed
        = QObject::connect(rows, &SnapshotTableModel::orderReady, window,
                           [&] { listedMs = double(clock.nsecsElapsed()) / 1e6; });
    clock.start();
    // The plot's share: the table filters on the GUI thread, and the plot is asked for when
    // it has (its model reset), so from then until the plot is drawn.
    double resetMs = -1;
    double plottedMs = -1;
    const QMetaObject::Connection reset
        = QObject::connect(table->model(), &QAbstractItemModel::modelReset, window,
                           [&] { resetMs = double(clock.nsecsElapsed()) / 1e6; });
    window->findChild<QComboBox *>(QStringLiteral("SourceFilter"))->setCurrentIndex(1);
    table->viewport()->update();
    std::printf("FILTER %.1f\n", waitFor(clock, [&] {
                    if (tableMs < 0 && tablePaint.painted)
                        tableMs = double(clock.nsecsElapsed()) / 1e6;
                    if (plotted && plottedMs < 0)
                        plottedMs = double(clock.nsecsElapsed()) / 1e6;
                    return tablePaint.painted && plotted;
                }));
    QObject::disconnect(reset);
    std::printf("FILTERPLOT %.1f\n", resetMs < 0 ? -1.0 : plottedMs - resetMs);
    std::printf("FILTERTABLE %.1f\n", tableMs);
    waitFor(clock, [&] { return !rows->isOrderPending(); });
    QObject::disconnect(listed);
    std::printf("FILTERORDER %.1f\n", listedMs);

    const int middle = rows->rowCount() / 2;
    tablePaint.shows = [&] {
        return rows->index(middle, sorted).data().isValid();
    };
    tablePaint.painted = false;
    clock.start();
    table->scrollTo(rows->index(middle, sorted), QAbstractItemView::PositionAtTop);
    table->viewport()->update();
    std::printf("SORTDEEP %.1f\n", waitFor(clock, [&] { return tablePaint.painted; }));
    tablePaint.shows = {};

    // Back to all sources, sorted by time, and down to the oldest snapshot the way a
    // scroll bar dragged to its end does.
    window->findChild<QComboBox *>(QStringLiteral("SourceFilter"))->setCurrentIndex(0);
    table->sortByColumn(HistoryTableModel::TimeColumn, Qt::DescendingOrder);
    clock.start();
    QAbstractItemModel *model = table->model();
    while (model->canFetchMore(QModelIndex()) && clock.elapsed() < 300000) {
        table->scrollToBottom();
        QCoreApplication::processEvents();
    }
    table->scrollToBottom();
    tablePaint.painted = false;
    table->viewport()->update();
    std::printf("SCROLLEND %.1f\n", waitFor(clock, [&] { return tablePaint.painted; }));
    std::printf("SCROLLRSS %ld\n", residentKiB());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 5 && arguments[1] == QLatin1String("--generate"))
        return generate(arguments[2].toInt(), arguments[3].toInt(), arguments[4]);
    const bool interacting = arguments.size() == 3 && arguments[2] == QLatin1String("--interact");
    if (arguments.size() != 2 && arguments.size() != 4 && !interacting)
        return 2;
    const QString grab = arguments.size() == 4 ? arguments[3] : QString();

    QElapsedTimer clock;
    clock.start();
    auto *window = new HistoryWindow(arguments[1]);
    PaintWatch table;
    PaintWatch plot;
    window->findChild<QTableView *>(QStringLiteral("HistoryTable"))
        ->viewport()
        ->installEventFilter(&table);
    // A chart view paints in its viewport, as every scroll area does.
    QWidget *chartView
        = window->findChild<QAbstractScrollArea *>(QStringLiteral("HistoryPlot"))->viewport();
    bool plotted = false;
    double plottedMs = 0;
    QObject::connect(window, &HistoryWindow::plotted, window, [&] {
        plotted = true;
        plottedMs = double(clock.nsecsElapsed()) / 1e6;
        plot.painted = false;
        chartView->installEventFilter(&plot);
        chartView->update();
    });
    window->show();
    while (!(table.painted && plotted && plot.painted)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (clock.elapsed() > 60000) {
            std::fprintf(stderr, "no first paint within a minute\n");
            return 1;
        }
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("FIRSTPAINT %.1f\n", ms);
    std::printf("plot drawn from the database after %.1f ms\n", plottedMs);
    std::printf("MAXRSS %ld\n", usage.ru_maxrss);
    const auto *values = window->chart()->findChild<QLineSeries *>(QStringLiteral("Values_0"));
    std::printf("ROWS FETCHED %d, POINTS PLOTTED %lld\n", window->model()->rowCount(),
                static_cast<long long>(values ? values->count() : -1));
    if (interacting)
        interact(window);
    if (!grab.isEmpty()) {
        window->resize(1000, 680);
        QTimer::singleShot(500, window, [&] {
            window->grab().save(grab);
            QCoreApplication::quit();
        });
        app.exec();
    }
    delete window;
    return 0;
}

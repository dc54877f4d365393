// The History window over a generated history, timed from the moment it is asked for
// until its table and its plot of one channel have been painted.
//
//   history_window_probe --generate COUNT DAYS DATABASE   writes COUNT passes over DAYS days
//   history_window_probe DATABASE [--grab PNG]             prints "FIRSTPAINT <ms>", quits

#include "history_window.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QChart>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineSeries>
#include <QTableView>
#include <QTimer>

#include <cmath>
#include <cstdio>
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

/// Notes the first paint of a widget.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 5 && arguments[1] == QLatin1String("--generate"))
        return generate(arguments[2].toInt(), arguments[3].toInt(), arguments[4]);
    if (arguments.size() != 2 && arguments.size() != 4)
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

// The first opening of the Listen or the History window, as the program does it: the main
// window is up, the menu entry is triggered, and the time runs until the new window is
// exposed, its plugin loaded on the way. Built beside the program, where the plugins are.
//
//   window_open_probe listen|history [--maps]   prints "OPEN <ms>" and quits; with --maps
//                                               also the shared libraries mapped before
//                                               and after the opening (Linux)
//   window_open_probe listen --udp PORT SECONDS then listens to UDP audio on 127.0.0.1:PORT
//                                               as the operator starts it, for SECONDS, and
//                                               quits: its CPU time is measured outside

#include "form1.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/// The shared libraries the process has mapped, by file name.
QSet<QString> mappedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    QSet<QString> names;
    if (!maps.open(QIODevice::ReadOnly))
        return names;
    const QRegularExpression library(QStringLiteral("/([^/ ]+\\.so[^/ ]*)$"));
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QRegularExpressionMatch match = library.match(QString::fromUtf8(line.trimmed()));
        if (match.hasMatch())
            names.insert(match.captured(1));
    }
    return names;
}

void printLibraries(const char *title, QStringList names)
{
    names.sort();
    std::printf("%s (%d): %s\n", title, int(names.size()),
                qPrintable(names.join(QLatin1Char(' '))));
}

/// Chooses the UDP stream on 127.0.0.1:`port` in the Listen window, starts it as the
/// operator's click does, and quits after `seconds`.
void listenToUdp(QWidget *listenWindow, int port, int seconds)
{
    auto *kind = listenWindow->findChild<QComboBox *>(QStringLiteral("SourceKind"));
    auto *portBox = listenWindow->findChild<QSpinBox *>(QStringLiteral("SourcePort"));
    auto *start = listenWindow->findChild<QAbstractButton *>(QStringLiteral("StartListening"));
    if (!kind || !portBox || !start) {
        std::fprintf(stderr, "the Listen window has no UDP source to choose\n");
        QCoreApplication::exit(1);
        return;
    }
    kind->setCurrentIndex(kind->findText(QStringLiteral("UDP"), Qt::MatchStartsWith));
    portBox->setValue(port);
    start->click();
    std::printf("LISTENING %d\n", port);
    std::fflush(stdout);
    QTimer::singleShot(seconds * 1000, qApp, [] { QCoreApplication::quit(); });
}

} // namespace

int main(int argc, char *argv[])
{
    const bool maps = argc > 2 && std::strcmp(argv[2], "--maps") == 0;
    const bool udp = argc > 4 && std::strcmp(argv[2], "--udp") == 0;
    const int udpPort = udp ? std::atoi(argv[3]) : 0;
    const int listenSeconds = udp ? std::atoi(argv[4]) : 0;
    const bool history = argc > 1 && std::strcmp(argv[1], "history") == 0;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Kovtel CW Telemetry Decoder probe"));
    QTemporaryDir dir;

    Kovtel::Form1 window;
    window.setHistoryFile(dir.filePath(QStringLiteral("history.sqlite")));
    window.show();

    QElapsedTimer timer;
    const QString menu = history ? QStringLiteral("MenuHistory") : QStringLiteral("MenuListen");
    const QString wanted
        = history ? QStringLiteral("HistoryWindow") : QStringLiteral("ListenWindow");
    int result = 1;
    // Once the main window is up and idle, open the other window and wait for it.
    QSet<QString> before;
    QTimer::singleShot(200, &window, [&] {
        if (maps)
            before = mappedLibraries();
        timer.start();
        window.findChild<QAction *>(menu)->trigger();
        auto *poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&, poll] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (top->objectName() == wanted && top->windowHandle()
                    && top->windowHandle()->isExposed()) {
                    std::printf("OPEN %.1f\n", double(timer.nsecsElapsed()) / 1e6);
                    if (maps) {
                        printLibraries("mapped with the main window", before.values());
                        printLibraries("mapped by the opening",
                                       (mappedLibraries() - before).values());
                    }
                    result = 0;
                    poll->stop();
                    if (udp) {
                        listenToUdp(top, udpPort, listenSeconds);
                        return;
                    }
                    QCoreApplication::quit();
                    return;
                }
            }
            if (timer.elapsed() > 10000) {
                std::fprintf(stderr, "the %s window did not open\n", qPrintable(wanted));
                QCoreApplication::quit();
            }
        });
        poll->start(0);
    });
    app.exec();
    return result;
}

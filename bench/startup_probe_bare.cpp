// The floor of start-up: a Qt Widgets program that shows one empty window, as large as
// the main window, and ends as soon as it is exposed.
//
//   startup_probe_bare [width height [--menu-bar]]
//
// With --menu-bar the empty window is a QMainWindow with the main window's menu bar (Info,
// Listen, History, Station): the floor the main window is judged against, a bare window that
// differs from it only in what it shows.

#include "expose_quit.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char *argv[])
{
    // The main window's size, unless the caller measured it: 714 x 370 client + menu bar.
    const int width = argc > 2 ? std::atoi(argv[1]) : 714;
    const int height = argc > 2 ? std::atoi(argv[2]) : 390;
    const bool menuBar = argc > 3 && std::strcmp(argv[3], "--menu-bar") == 0;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    std::unique_ptr<QWidget> window;
    if (menuBar) {
        auto *mainWindow = new QMainWindow;
        window.reset(mainWindow);
        for (const char *entry : {"&Info", "&Listen", "&History", "&Station"})
            mainWindow->menuBar()->addAction(QString::fromLatin1(entry));
        mainWindow->setCentralWidget(new QWidget);
    } else {
        window = std::make_unique<QWidget>();
    }
    window->setFixedSize(width, height);
    window->show();
    KovtelBench::ExposeQuit quit(window.get());
    return app.exec();
}

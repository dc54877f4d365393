// The product's start-up, ended as soon as the main window is exposed. It starts exactly
// as the program does; with --print-size it prints the window's size, so the bare probe
// can show a window as large.

#include "expose_quit.h"

#include "form1.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const bool printSize = argc > 1 && std::strcmp(argv[1], "--print-size") == 0;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Kovtel CW Telemetry Decoder"));
    QApplication::setApplicationVersion(QStringLiteral("1.3"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kovtel.CwTelemetryDecoder"));

    Kovtel::Form1 window;
    window.show();
    KovtelBench::ExposeQuit quit(&window);
    const int result = app.exec();
    if (printSize)
        std::printf("%d %d\n", window.width(), window.height());
    return result;
}

// The product's start-up, ended as soon as the main window is exposed. It starts exactly
// as the program does; with --print-size it prints the window's size, so the bare probe
// can show a window as large.

#include "expose_quit.h"

#include "form1.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const bool printSize = argc > 1 && std::strcmp(argv[1], "--print-size") == 0;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kovtel"));
    QApplication::setApplicationName(QStringLiteral("Kovtel CW Telemetry Decoder"));
    QApplication::setApplicationVersion(QStringLiteral("1.3"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kovtel.CwTelemetryDecoder"));

    // The history it records into, as the program does: KOVTEL_PROBE_HISTORY names one
    // made beforehand (the usual start, with a history already there); else a new one in a
    // folder of its own.
    QTemporaryDir folder;
    const QByteArray named = qgetenv("KOVTEL_PROBE_HISTORY");
    const QString history = named.isEmpty() ? folder.filePath(QStringLiteral("history.sqlite"))
                                            : QString::fromLocal8Bit(named);
    Kovtel::Form1 window;
    window.setHistoryFile(history);
    window.show();
    KovtelBench::ExposeQuit quit(&window);
    const int result = app.exec();
    if (printSize)
        std::printf("%d %d\n", window.width(), window.height());
    return result;
}

#include "form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kovtel CW Telemetry Decoder"));
    QApplication::setApplicationVersion(QStringLiteral("1.3"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kovtel.CwTelemetryDecoder"));

    Kovtel::Form1 window;
    window.show();
    return app.exec();
}

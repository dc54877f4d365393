#include "form1.h"
#include "history_cli.h"

#include <QApplication>

namespace {

void nameTheProgram()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kovtel"));
    QCoreApplication::setApplicationName(QStringLiteral("Kovtel CW Telemetry Decoder"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.3"));
}

} // namespace

int main(int argc, char *argv[])
{
    // Import and export work without a display, from a script or over SSH.
    if (Kovtel::IsWindowlessCommand(argc, argv)) {
        QCoreApplication app(argc, argv);
        nameTheProgram();
        return Kovtel::RunWindowlessCommand(Kovtel::ParseCommandLine(app.arguments().mid(1)),
                                            stdout, stderr);
    }

    QApplication app(argc, argv);
    nameTheProgram();
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kovtel.CwTelemetryDecoder"));

    const Kovtel::CommandLine line = Kovtel::ParseCommandLine(app.arguments().mid(1));
    Kovtel::Form1 window;
    window.setHistoryFile(line.historyFile);
    window.show();
    return app.exec();
}

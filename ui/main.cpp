#include "form1.h"
#include "history_cli.h"
#include "listen_cli.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>

namespace {

void nameTheProgram()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kovtel"));
    QCoreApplication::setApplicationName(QStringLiteral("Kovtel CW Telemetry Decoder"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.3"));
}

/// The date and time a report made now carries, formatted as the window shows them.
Kovtel::ReportStamp reportStampNow()
{
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    Kovtel::ReportStamp stamp;
    stamp.date = locale.toString(now.date(), QLocale::ShortFormat);
    stamp.time = locale.toString(
        now.time(), Kovtel::Form1::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    stamp.decimalSeparator = locale.decimalPoint();
    return stamp;
}

} // namespace

int main(int argc, char *argv[])
{
    // Import, export, listening to a recording and decoding a text work without a display,
    // from a script or over SSH.
    if (Kovtel::IsWindowlessCommand(argc, argv)) {
        QCoreApplication app(argc, argv);
        nameTheProgram();
        const QStringList arguments = app.arguments().mid(1);
        if (Kovtel::IsListenCommand(arguments))
            return Kovtel::RunListenCommand(arguments, reportStampNow(), stdout, stderr);
        return Kovtel::RunWindowlessCommand(Kovtel::ParseCommandLine(arguments), stdout, stderr);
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

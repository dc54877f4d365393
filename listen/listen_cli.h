#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace Kovtel {

/// The date, time and decimal separator a command-line report carries, as the window has
/// them at start-up.
struct ReportStamp
{
    QString date;
    QString time;
    QString decimalSeparator = QStringLiteral(".");
};

/// True when the arguments (after any --history-file) ask for --help, --version, listen or
/// decode.
bool IsListenCommand(const QStringList &arguments);

/// Every command of the program, for --help.
QString HelpText();

/// Runs --help, --version, `listen` or `decode` on the arguments after the program's name;
/// the program's exit code: 0 done (finding no frame included), 1 a report not written,
/// 2 bad arguments or an input that cannot be read.
int RunListenCommand(const QStringList &arguments, const ReportStamp &stamp, std::FILE *out,
                     std::FILE *err);

} // namespace Kovtel

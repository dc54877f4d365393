#include "history_cli.h"

#include "history_csv.h"
#include "report_import.h"

#include <QDir>
#include <QFile>

#include <cstring>

namespace Kovtel {

namespace {

constexpr char Usage[] = "usage: kovtel-decoder [--history-file PATH] [import FILE... | "
                         "history --csv]\n";

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
}

} // namespace

CommandLine ParseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    QStringList rest = arguments;
    while (!rest.isEmpty() && rest.front().startsWith(QLatin1String("--history-file"))) {
        const QString option = rest.takeFirst();
        if (option.startsWith(QLatin1String("--history-file="))) {
            line.historyFile = option.mid(int(std::strlen("--history-file=")));
        } else if (option == QLatin1String("--history-file") && !rest.isEmpty()) {
            line.historyFile = rest.takeFirst();
        } else {
            line.error = QStringLiteral("--history-file needs a path");
            return line;
        }
    }
    if (line.historyFile.isEmpty())
        line.historyFile = HistoryStore::defaultPath();
    if (rest.isEmpty())
        return line;
    const QString command = rest.takeFirst();
    if (command == QLatin1String("import") && !rest.isEmpty()) {
        line.command = CommandLine::Command::Import;
        line.files = rest;
    } else if (command == QLatin1String("history")
               && rest == QStringList{QStringLiteral("--csv")}) {
        line.command = CommandLine::Command::Csv;
    } else {
        line.error = QStringLiteral("unknown arguments: ") + QStringList(command).join(u' ');
    }
    return line;
}

bool IsWindowlessCommand(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--history-file") == 0) {
            ++i;
            continue;
        }
        if (std::strncmp(argv[i], "--history-file=", 15) == 0)
            continue;
        for (const char *command :
             {"import", "history", "listen", "decode", "--help", "-h", "--version"}) {
            if (std::strcmp(argv[i], command) == 0)
                return true;
        }
        return false;
    }
    return false;
}

int RunWindowlessCommand(const CommandLine &line, std::FILE *out, std::FILE *err)
{
    if (!line.error.isEmpty() || line.command == CommandLine::Command::Window) {
        print(err, line.error + QLatin1Char('\n') + QLatin1String(Usage));
        return 2;
    }
    HistoryStore store(line.historyFile);
    const bool reading = line.command == CommandLine::Command::Csv;
    // The export leaves a file it finds alone; with no file there is an empty history.
    if (reading && !QFile::exists(line.historyFile)) {
        print(out, HistoryCsvHeader() + QStringLiteral("\r\n"));
        return 0;
    }
    if (!store.open(reading ? HistoryStore::Mode::Read : HistoryStore::Mode::Write)) {
        print(err, QStringLiteral("kovtel-decoder: the history %1 cannot be opened: %2\n")
                       .arg(QDir::toNativeSeparators(line.historyFile), store.lastError()));
        return 1;
    }
    if (!store.notice().isEmpty())
        print(err, store.notice() + QLatin1Char('\n'));

    if (reading) {
        QFile stdOut;
        if (!stdOut.open(out, QIODevice::WriteOnly)) {
            print(err, stdOut.errorString() + QLatin1Char('\n'));
            return 1;
        }
        QString error;
        if (!WriteHistoryCsv(store, {}, stdOut, &error)) {
            print(err, QStringLiteral("kovtel-decoder: %1\n").arg(error));
            return 1;
        }
        return 0;
    }

    const ImportSummary summary = ImportReports(store, line.files);
    for (const QString &message : summary.messages)
        print(err, message + QLatin1Char('\n'));
    print(out, QStringLiteral("%1 stored, %2 already in the history, %3 refused, %4 not stored\n")
                   .arg(summary.stored)
                   .arg(summary.duplicates)
                   .arg(summary.refused)
                   .arg(summary.failed));
    return summary.refused == 0 && summary.failed == 0 ? 0 : 1;
}

} // namespace Kovtel

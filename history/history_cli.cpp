#include "history_cli.h"

#include "checked_output.h"
#include "frame_store.h"
#include "history_csv.h"
#include "quoted_name.h"
#include "report_import.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace Kovtel {

namespace {

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    WriteOut(stream, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

int cannotOpen(std::FILE *err, const QString &historyFile, const HistoryStore &store)
{
    print(err, QStringLiteral("kovtel-decoder: the history %1 cannot be opened: %2\n")
                   .arg(QuotedFileName(historyFile), store.lastError()));
    return 1;
}

} // namespace

int ImportReportFiles(const QString &historyFile, const QStringList &files, std::FILE *out,
                      std::FILE *err)
{
    HistoryStore store(historyFile);
    if (!store.open(HistoryStore::Mode::Write))
        return cannotOpen(err, historyFile, store);
    if (!store.notice().isEmpty())
        print(err, store.notice() + QLatin1Char('\n'));

    const ImportSummary summary = ImportReports(store, files);
    // Each file once: those taken on the output, those turned away with the errors.
    for (const ImportedFile &file : summary.files) {
        const bool taken = file.outcome == ImportedFile::Outcome::Stored
                           || file.outcome == ImportedFile::Outcome::AlreadyThere;
        print(taken ? out : err, ImportedFileLine(file) + QLatin1Char('\n'));
    }
    print(out, QStringLiteral("%1 stored, %2 already in the history, %3 refused, %4 not stored\n")
                   .arg(summary.stored)
                   .arg(summary.duplicates)
                   .arg(summary.refused)
                   .arg(summary.failed));
    if (summary.unreadable > 0)
        return 2;
    return summary.refused == 0 && summary.failed == 0 ? 0 : 1;
}

int ExportHistoryCsv(const QString &historyFile, std::FILE *out, std::FILE *err)
{
    // The export leaves a file it finds alone; with no file there is an empty history, as
    // long as it could be there: in a folder that is there, or the program's own folder
    // before its first Save. A history named in a folder that is not there is a wrong name.
    if (!QFile::exists(historyFile)) {
        const QFileInfo file(historyFile);
        if (!file.absoluteDir().exists()
            && file.absoluteFilePath()
                   != QFileInfo(HistoryStore::defaultPath()).absoluteFilePath()) {
            print(err, QStringLiteral("kovtel-decoder: the history %1 cannot be read: its folder "
                                      "%2 is not there\n")
                           .arg(QuotedFileName(historyFile),
                                QuotedFileName(QDir::toNativeSeparators(file.absolutePath()))));
            return 1;
        }
        print(out, HistoryCsvHeader() + QStringLiteral("\r\n"));
        return 0;
    }
    HistoryStore store(historyFile);
    if (!store.open(HistoryStore::Mode::Read))
        return cannotOpen(err, historyFile, store);
    if (!store.notice().isEmpty())
        print(err, store.notice() + QLatin1Char('\n'));

    QString error;
    bool written = false;
    {
        QFile stdOut;
        if (!stdOut.open(out, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            print(
                err,
                QStringLiteral("kovtel-decoder: standard output: %1\n").arg(stdOut.errorString()));
            return 1;
        }
        errno = 0;
        written = WriteHistoryCsv(store, {}, stdOut, &error);
        if (!written && std::ferror(out))
            NoteOutputError(out, errno);
        // Flushed here: closing the file flushes too, and would hide a failure.
        FlushOut(out);
    }
    if (!written) {
        // A failed output is the caller's to name; the history's failures are named here.
        if (!std::ferror(out))
            print(err, QStringLiteral("kovtel-decoder: %1\n").arg(error));
        return 1;
    }
    return 0;
}

int PrintStationStatus(const QString &historyFile, const QStringList &servers, std::FILE *out,
                       std::FILE *err)
{
    const QString firstServer
        = servers.isEmpty() ? QLatin1String(SatnogsDbAddress) : servers.front();
    QString text = QStringLiteral("history: %1\n").arg(QuotedFileName(historyFile));
    std::optional<FrameCounts> counts;
    std::optional<StoredFrame> last;
    std::optional<OutboxProblem> problem;
    if (QFile::exists(historyFile)) {
        HistoryStore store(historyFile);
        if (!store.open(HistoryStore::Mode::Read))
            return cannotOpen(err, historyFile, store);
        FrameStore frames(store);
        counts = frames.tally(firstServer);
        // A history that never kept a frame has no table for them; any other failure to
        // read is no count of zero.
        if (!counts && !frames.lastError().contains(QLatin1String("no such table"))) {
            print(err, QStringLiteral("kovtel-decoder: the history %1 cannot be read: %2\n")
                           .arg(QuotedFileName(historyFile), frames.lastError()));
            return 1;
        }
        if (counts && counts->kept > 0) {
            last = frames.lastFrame();
            problem = frames.lastProblem();
        }
    }
    const auto utc = [](const QDateTime &at) {
        return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    };
    if (last)
        text += QStringLiteral("last frame: %1, %2 by %3: %4\n")
                    .arg(utc(last->heardUtc), last->source,
                         last->station.isEmpty() ? QStringLiteral("this station") : last->station,
                         last->text);
    else
        text += QStringLiteral("last frame: none yet\n");
    const OutboxCounts outbox = counts ? counts->outbox : OutboxCounts{};
    text += QStringLiteral("frames kept: %1; outbox: %2 queued, %3 sent, %4 refused\n")
                .arg(counts ? counts->kept : 0)
                .arg(outbox.queued)
                .arg(outbox.sent)
                .arg(outbox.refused);
    // Each server set, then any the outbox still holds frames for that is no longer set.
    QList<ServerOutboxCounts> byServer;
    for (const QString &server : servers)
        byServer.append({server, {}});
    for (const ServerOutboxCounts &one : counts ? counts->servers : QList<ServerOutboxCounts>{}) {
        const auto set = std::find_if(byServer.begin(), byServer.end(),
                                      [&one](const auto &s) { return s.server == one.server; });
        if (set != byServer.end())
            set->counts = one.counts;
        else
            byServer.append({one.server + QStringLiteral(" (no longer set)"), one.counts});
    }
    for (const ServerOutboxCounts &one : std::as_const(byServer))
        text += QStringLiteral("outbox of %1: %2 queued, %3 sent, %4 refused\n")
                    .arg(one.server)
                    .arg(one.counts.queued)
                    .arg(one.counts.sent)
                    .arg(one.counts.refused);
    const QString problemServer
        = problem && !problem->server.isEmpty() ? problem->server : firstServer;
    text += problem ? QStringLiteral("last error: %1, %2, %3: %4\n")
                          .arg(utc(problem->atUtc), problemServer, problem->state, problem->reason)
                    : QStringLiteral("last error: none\n");
    print(out, text);
    return 0;
}

} // namespace Kovtel

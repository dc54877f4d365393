/*
 * Runs one SatNOGS fetch or recording decode at a time on a worker thread and reports back by
 * signals. start() marks the runner busy on the caller's thread and queues begin() to a context
 * object living on the worker, so each Run and all it holds is made, driven and destroyed there.
 * The fetcher's or decoder's finished signal leads to fetchEnded() or decodeEnded(), which build a
 * summary for end(). end() queues the Run's deletion and emits finished(), whose first connected
 * slot clears the busy flag.
 */
#include "satnogs_runner.h"

#include "frame_store.h"
#include "history_store.h"
#include "observation_decoder.h"
#include "recording_cache.h"
#include "satnogs_command.h"
#include "satnogs_summary.h"
#include "telemetry_fetcher.h"

#include <QDir>
#include <QTimer>

namespace Kovtel {

// What one run owns; members go in reverse order, so the decoder, fetcher and cache are destroyed
// before the frame store and history they use.
struct SatnogsRunner::Run
{
    explicit Run(const QString &path)
        : history(path)
        , frames(history)
    {}

    QUrl server;
    HistoryStore history;
    FrameStore frames;
    // Starts as the caller's reason for having no token source; the token source may overwrite it.
    // Only a failed fetch reports it.
    QString tokenProblem;
    std::unique_ptr<RecordingCache> cache;
    std::unique_ptr<TelemetryFetcher> fetcher;
    std::unique_ptr<ObservationDecoder> decoder;
    /// The first observation that failed and why, and the first entry of the list skipped:
    /// the summary names a reason.
    QString firstFailure;
    QString firstSkipped;
    /// The rate and the time left move on between observations too.
    std::unique_ptr<QTimer> ticker;
};

// The context is made without a parent so it can move to the worker thread, which starts at once
// and idles until a run is queued.
SatnogsRunner::SatnogsRunner(const QString &historyFile, QObject *parent)
    : QObject(parent)
    , m_path(historyFile)
    , m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("SatNOGS run"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
    // Connected first, so the window's own slots find the runner free.
    connect(this, &SatnogsRunner::finished, this, [this] { m_running = false; });
}

// Blocks until the worker has torn the run down: signals are cut first, so nothing reaches a
// window going away, then any fetch or decode is cancelled and the Run freed. Only then may the
// thread stop and the context be deleted here.
SatnogsRunner::~SatnogsRunner()
{
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            if (!m_run)
                return;
            // Nothing is reported to a window going away.
            if (m_run->fetcher)
                m_run->fetcher->disconnect();
            if (m_run->decoder)
                m_run->decoder->disconnect();
            if (m_run->fetcher)
                m_run->fetcher->cancel();
            if (m_run->decoder)
                m_run->decoder->cancel();
            m_run.reset();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

// The flag is set before begin() runs, so a second start() in between is refused; it clears only
// when finished() is emitted. tokenSource is used on the worker, so it must still exist when
// begin() runs.
bool SatnogsRunner::start(Kind kind, const QUrl &server, int norad, SatnogsCommand *tokenSource,
                          const QString &noTokenSource)
{
    if (m_running)
        return false;
    m_running = true;
    QMetaObject::invokeMethod(m_context, [this, kind, server, norad, tokenSource, noTokenSource] {
        begin(kind, server, norad, tokenSource, noTokenSource);
    });
    return true;
}

// Queued behind begin(), so it reaches a run already set up; with no run it does nothing.
void SatnogsRunner::cancel()
{
    QMetaObject::invokeMethod(m_context, [this] {
        if (!m_run)
            return;
        if (m_run->fetcher)
            m_run->fetcher->cancel();
        if (m_run->decoder)
            m_run->decoder->cancel();
    });
}

void SatnogsRunner::begin(Kind kind, const QUrl &server, int norad, SatnogsCommand *tokenSource,
                          const QString &noTokenSource)
{
    m_run = std::make_unique<Run>(m_path);
    m_run->server = server;
    m_run->tokenProblem = noTokenSource;
    const QString nothing = kind == Kind::Fetch ? QStringLiteral("Nothing fetched")
                                                : QStringLiteral("Nothing decoded");
    HistoryStore &history = m_run->history;
    // The run ends at once when the history cannot be opened for writing, opens read-only, or its
    // frame store cannot be prepared; the reason given is the history's error, else its read-only
    // notice, else the store's error.
    if (!history.open(HistoryStore::Mode::Write) || history.isReadOnly()
        || !m_run->frames.prepare()) {
        const QString why = !history.lastError().isEmpty() ? history.lastError()
                            : history.isReadOnly()         ? history.notice()
                                                           : m_run->frames.lastError();
        return end(false, QStringLiteral("%1: the history %2: %3")
                              .arg(nothing, QDir::toNativeSeparators(history.path()), why));
    }

    if (kind == Kind::Fetch) {
        // Without a token source the token comes from the KOVTEL_SATNOGS_TOKEN environment
        // variable, empty when it is unset.
        const QString token = tokenSource ? tokenSource->tokenToSend(&m_run->tokenProblem)
                                          : qEnvironmentVariable("KOVTEL_SATNOGS_TOKEN");
        m_run->fetcher = std::make_unique<TelemetryFetcher>(m_run->frames, server, norad);
        m_run->fetcher->setToken(token);
        connect(m_run->fetcher.get(), &TelemetryFetcher::finished, m_context,
                [this] { fetchEnded(); });
        m_run->fetcher->start();
        return;
    }

    // Decoding needs the recording cache in its default folder with its default size limit; one
    // that cannot be prepared ends the run with its reason.
    m_run->cache = std::make_unique<RecordingCache>(RecordingCache::defaultFolder(),
                                                    RecordingCache::defaultLimitBytes());
    if (QString why; !m_run->cache->prepare(&why))
        return end(false, QStringLiteral("%1: %2").arg(nothing, why));
    m_run->decoder
        = std::make_unique<ObservationDecoder>(m_run->frames, *m_run->cache, server, norad);
    ObservationDecoder *decoder = m_run->decoder.get();
    connect(decoder, &ObservationDecoder::observationDecoded, m_context,
            [this] { reportProgress(); });
    connect(decoder, &ObservationDecoder::observationFailed, m_context,
            [this](qint64 id, const QString &why) {
                // Only the first failure and the first skipped entry are kept, for the summary to
                // name.
                if (m_run->firstFailure.isEmpty())
                    m_run->firstFailure = QStringLiteral("observation %1: %2").arg(id).arg(why);
                reportProgress();
            });
    connect(decoder, &ObservationDecoder::entrySkipped, m_context, [this](const QString &why) {
        if (m_run->firstSkipped.isEmpty())
            m_run->firstSkipped = why;
    });
    connect(decoder, &ObservationDecoder::finished, m_context, [this] { decodeEnded(); });
    // Refreshes the rate and time left every second between observation events.
    m_run->ticker = std::make_unique<QTimer>();
    m_run->ticker->setInterval(1000);
    connect(m_run->ticker.get(), &QTimer::timeout, m_context, [this] { reportProgress(); });
    m_run->ticker->start();
    decoder->start();
    reportProgress();
}

void SatnogsRunner::reportProgress()
{
    // Done counts decoded and failed observations alike; known is the number found to decode so
    // far.
    const ObservationCounts counts = m_run->decoder->counts();
    emit progressed(counts.decoded + counts.failed, counts.toDecode,
                    DecodeProgressText(counts, m_run->decoder->elapsedSeconds()));
}

void SatnogsRunner::fetchEnded()
{
    const TelemetryFetcher &fetcher = *m_run->fetcher;
    const QString server = m_run->server.toString();
    const QString counts = FetchCountsText(fetcher.counts());
    // A cancelled fetch counts as a success, since what it stored stays; only an error gives
    // false, with the token problem added when there is one.
    if (fetcher.wasCancelled())
        return end(true, QStringLiteral("The fetch from %1 was cancelled; what it stored stays "
                                        "(%2).")
                             .arg(server, counts));
    if (fetcher.error().isEmpty())
        return end(true, QStringLiteral("Fetched from %1: %2.").arg(server, counts));
    QString summary = QStringLiteral("The fetch from %1 stopped: %2. What came before it is "
                                     "kept (%3).")
                          .arg(server, fetcher.error(), counts);
    if (!m_run->tokenProblem.isEmpty())
        summary += QStringLiteral(" It was sent without a token: %1.").arg(m_run->tokenProblem);
    end(false, summary);
}

void SatnogsRunner::decodeEnded()
{
    // The ticker stops and a last report goes out, so the final counts show before the summary.
    m_run->ticker->stop();
    reportProgress();
    const ObservationDecoder &decoder = *m_run->decoder;
    const ObservationCounts counts = decoder.counts();
    const QString server = m_run->server.toString();
    QStringList lines;
    if (decoder.wasCancelled()) {
        lines << QStringLiteral("Decoding the recordings of %1 was cancelled after %2 of %3 "
                                "observations; what was stored stays, and the next run "
                                "decodes the rest (%4).")
                     .arg(server)
                     .arg(counts.decoded + counts.failed)
                     .arg(counts.toDecode)
                     .arg(DecodeCountsText(counts));
    } else {
        lines << QStringLiteral("Decoded the recordings of %1: %2.")
                     .arg(server, DecodeCountsText(counts));
    }
    bool ok = true;
    if (!decoder.historyError().isEmpty()) {
        ok = false;
        lines << QStringLiteral("The history %1 took no more frames: %2")
                     .arg(QDir::toNativeSeparators(m_run->history.path()), decoder.historyError());
    }
    if (!decoder.listingError().isEmpty()) {
        ok = false;
        lines << QStringLiteral("The observations list of %1 stopped: %2")
                     .arg(server, decoder.listingError());
    }
    if (counts.failed > 0) {
        ok = false;
        lines << QStringLiteral("Observations not decoded: %1 (the next run tries them again); "
                                "the first, %2")
                     .arg(counts.failed)
                     .arg(m_run->firstFailure);
    }
    if (counts.unreadable > 0) {
        ok = false;
        lines << QStringLiteral("Entries of the list that are no observation: %1; the first, %2")
                     .arg(counts.unreadable)
                     .arg(m_run->firstSkipped);
    }
    end(ok, lines.join(QLatin1Char('\n')));
}

// The Run's deletion is posted before finished() is emitted, so a start() made from a finished()
// slot queues its begin() behind that deletion and its new Run is never reset by it.
void SatnogsRunner::end(bool ok, const QString &summary)
{
    // The run goes once its signal has been handled; queued before finished() is sent, so a
    // run started on it comes after.
    QMetaObject::invokeMethod(
        m_context, [this] { m_run.reset(); }, Qt::QueuedConnection);
    emit finished(ok, summary);
}

} // namespace Kovtel

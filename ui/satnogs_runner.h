#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <memory>

namespace Kovtel {

class SatnogsCommand;

/// A fetch of the satellite's frames from SatNOGS DB, or a decoding of SatNOGS Network's
/// recordings, for a window: run on a thread of its own (the history's writes and the
/// network's answers never wait on the window, nor it on them), reported by queued signals.
/// One run at a time.
class SatnogsRunner : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Fetch, DecodeRecordings };

    explicit SatnogsRunner(const QString &historyFile, QObject *parent = nullptr);
    /// Cancels a run under way and waits for it (a recording being decoded ends first).
    ~SatnogsRunner() override;

    /// Starts a run of the satellite `norad`'s frames from `server`; false while one is under
    /// way. A fetch sends the token `tokenSource` gives (the keychain's, read on the run's
    /// thread), or KOVTEL_SATNOGS_TOKEN's without it; `noTokenSource` says why there is none,
    /// for a fetch that fails.
    bool start(Kind kind, const QUrl &server, int norad, SatnogsCommand *tokenSource = nullptr,
               const QString &noTokenSource = {});
    /// Stops the run under way; finished() follows with what was stored.
    void cancel();
    bool isRunning() const { return m_running; }

signals:
    /// A decoding run's observations done of those known so far, and the same as a line
    /// with the rate and the time left.
    void progressed(int done, int known, const QString &text);
    /// `summary` says what was stored, and why the run stopped short when it did.
    void finished(bool ok, const QString &summary);

private:
    struct Run;

    // On m_thread.
    void begin(Kind kind, const QUrl &server, int norad, SatnogsCommand *tokenSource,
               const QString &noTokenSource);
    void fetchEnded();
    void decodeEnded();
    void reportProgress();
    void end(bool ok, const QString &summary);

    QString m_path;
    QThread m_thread;
    /// Lives on m_thread; the run's objects are made, used and deleted there.
    QObject *m_context = nullptr;
    std::unique_ptr<Run> m_run;
    bool m_running = false; ///< on the window's thread
};

} // namespace Kovtel

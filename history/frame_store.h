#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Kovtel {

class HistoryStore;

/// SatNOGS DB, the SiDS server frames are shared with unless the settings name others; the
/// outbox of a history from before servers were kept apart belongs to it when none was set.
inline constexpr char SatnogsDbAddress[] = "https://db.satnogs.org";

/// The sources of the network's frames: taken from SatNOGS DB, and decoded here from the
/// recordings of SatNOGS Network's observations.
inline constexpr char SatnogsFrameSource[] = "SatNOGS";
inline constexpr char SatnogsAudioFrameSource[] = "SatNOGS audio";

/// One complete frame as it was heard, pasted or taken from the network.
struct StoredFrame
{
    QDateTime heardUtc;
    QString text;    ///< the identity and the sixteen readings, single-spaced
    QString source;  ///< "heard", "typed", "SatNOGS", ...
    QString station; ///< the callsign of the station that heard it
};

/// A frame waiting in the outbox, with what is known of its sending so far.
struct OutboxEntry
{
    qint64 id = 0;
    StoredFrame frame;
    QString server; ///< the SiDS server it goes to, as the settings name it
    int attempts = 0;
};

/// How many frames the outbox holds in each state.
struct OutboxCounts
{
    qint64 queued = 0;
    qint64 sent = 0;
    qint64 refused = 0;
};

/// The outbox's counts for one server.
struct ServerOutboxCounts
{
    QString server;
    OutboxCounts counts;
};

/// The latest thing that kept a frame from being shared: a refusal, or a failure still
/// waiting for its retry.
struct OutboxProblem
{
    QDateTime atUtc; ///< the attempt that met it
    QString server;
    QString state; ///< "queued" (to be tried again) or "refused"
    QString reason;
};

/// The frames a history keeps, and what became of their sharing.
struct FrameCounts
{
    qint64 kept = 0;
    OutboxCounts outbox;               ///< over every server
    QList<ServerOutboxCounts> servers; ///< each server's, in the order it was first queued to
};

/// What storing the frames of one network observation did.
struct ObservationTally
{
    int stored = 0;    ///< frames new to the history
    int duplicate = 0; ///< frames it held already
};

/// The frames and the outbox of sharing, in the history database: one outbox entry for each
/// frame and server, so each server's sending goes on apart from the others'. Each call is
/// one transaction, committed before it returns, so what it records survives a kill.
class FrameStore
{
public:
    enum class AddResult { Stored, Duplicate, Failed };

    /// Works on the connection of `history`, which must be open for writing.
    explicit FrameStore(HistoryStore &history);

    /// Creates the tables on first use. An outbox from before servers were kept apart (one
    /// entry per frame) is made over, in one transaction, into entries for
    /// `serverOfOlderOutbox`: the server that outbox was being sent to.
    bool prepare(const QString &serverOfOlderOutbox = QLatin1String(SatnogsDbAddress));

    /// Stores the frame once (the same time, text, source and station is a duplicate); a
    /// newly stored frame enters the outbox of each server of `shareWith` in the same
    /// transaction. A frame of the network's is kept as a snapshot too, in the same
    /// transaction, so the History window plots it.
    AddResult add(const StoredFrame &frame, const QStringList &shareWith);

    /// The oldest entry queued for `server` whose time to be tried has come.
    std::optional<OutboxEntry> nextDue(const QString &server, const QDateTime &nowUtc);
    /// When the next entry queued for `server` may be tried, or none when nothing is.
    std::optional<QDateTime> nextAttemptTime(const QString &server);

    /// Notes an attempt before it is made: a kill after this can repeat the frame only
    /// if the server had it but its answer was not yet recorded.
    bool recordAttempt(qint64 id, const QDateTime &nowUtc);
    bool markSent(qint64 id, const QDateTime &nowUtc);
    /// A refusal the server gave a reason for: kept, never tried again.
    bool markRefused(qint64 id, const QString &reason);
    /// Tried again at `retryUtc`; `reason` says why it failed this time.
    bool markRetry(qint64 id, const QDateTime &retryUtc, const QString &reason);

    /// Stores the complete frames decoded from a SatNOGS Network observation's recording,
    /// each tied to the observation, and marks the observation decoded: all in one
    /// transaction, so a failure or a kill leaves nothing of it and the next run decodes it
    /// again. None on failure (lastError() says why).
    std::optional<ObservationTally> addObservation(qint64 observationId,
                                                   const QList<StoredFrame> &frames);
    /// Whether addObservation() recorded the observation; none when it cannot be read.
    std::optional<bool> isObservationDecoded(qint64 observationId);

    /// Over every server.
    OutboxCounts counts();
    /// Each server's, in the order it was first queued to.
    QList<ServerOutboxCounts> countsByServer();
    /// The frames kept and the outbox's states; none when the history has no frames table
    /// (it never kept one) or cannot be read. Needs only reading: an outbox from before
    /// servers were kept apart is counted as `serverOfOlderOutbox`'s.
    std::optional<FrameCounts> tally(const QString &serverOfOlderOutbox
                                     = QLatin1String(SatnogsDbAddress));
    /// The frame heard last; none when there is none or it cannot be read.
    std::optional<StoredFrame> lastFrame();
    /// What last kept a frame from being shared; none when nothing did.
    std::optional<OutboxProblem> lastProblem();
    /// Every stored frame, oldest first; for tests and exports.
    QList<StoredFrame> frames();
    QString lastError() const { return m_error; }

private:
    bool exec(const QString &sql);
    /// Whether the outbox is one from before servers were kept apart; none on failure.
    std::optional<bool> outboxIsOlder();
    bool makeOverOlderOutbox(const QString &server);
    bool setState(qint64 id, const QString &sql, const QVariantList &values);
    /// Keeps a frame of the network's as a snapshot, inside the caller's transaction.
    bool plot(const StoredFrame &frame, qint64 frameId);
    bool plotOlderNetworkFrames();

    HistoryStore &m_history;
    QString m_error;
};

} // namespace Kovtel

#pragma once

#include "beacon_parser.h"
#include "morse_decoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

namespace Kovtel {

/// Where the audio comes from.
struct ListenSource
{
    enum class Kind { SoundCard, File, Udp };
    Kind kind = Kind::SoundCard;
    QByteArray deviceId; ///< sound card: QAudioDevice::id(); empty for the default
    QString file;        ///< file: a WAV recording
    /// file: 1 plays it in real time, 4 four times faster, 0 as fast as it decodes.
    /// KOVTEL_LISTEN_FILE_PACE in the environment, when set, overrides it (for tests).
    double pace = 1.0;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost); ///< UDP: where to listen
    quint16 port = 7355; ///< UDP: 16-bit little-endian samples at 48 kHz
    /// UDP: 1 mono, 2 stereo interleaved left/right (the two are averaged), 0 found from the
    /// first second of sound (udpChannelsFound() tells which).
    int udpChannels = 0;
};

/// Listens to one source on a thread of its own, decodes it and reports back by queued
/// signals, so the window never waits for the audio.
///
/// The decoding runs on a worker thread; every signal is emitted on the thread the session
/// lives in (the window's), from its event loop, and nothing of a run is emitted once stop()
/// or start() has been called.
///
/// Times: a recording's symbols and frames are dated by their place in it; a live source's
/// (sound card, UDP) by the wall clock when their audio arrived, so gaps in a stream and a
/// stream that started late do not shift them.
class ListenSession : public QObject
{
    Q_OBJECT
public:
    explicit ListenSession(QObject *parent = nullptr);
    ~ListenSession() override; ///< stops listening and ends the thread

    /// Stops any source listened to and starts this one.
    void start(const ListenSource &source);
    /// Stops listening; what was heard has been reported already.
    void stop();
    /// Ends the source as if it had ended there: the audio already come in is decoded, the
    /// transmission under way is decided and its frame reported, then stopped() follows.
    /// Nothing happens when nothing is listened to.
    void finish();

    /// Steers the decoder: applied to the one listening at once and kept for the next start.
    void setDecoderSettings(const Kovtel::DecoderSettings &settings);
    /// How the words of a frame are read (cut numbers): applied to the frames that end from
    /// now on, in this run and the next.
    void setReadingRules(const Kovtel::ReadingRules &rules);
    /// Whether waterfallRow() is wanted: an unattended station shows none and spends no
    /// time on it. Wanted unless told.
    void setWaterfallWanted(bool wanted);

signals:
    /// Listening began at `startedAt` (UTC); symbol and frame `time`s count seconds from there.
    void started(const QString &description, const QDateTime &startedAt);
    /// Listening ended: stop(), the end of a file, or after failed().
    void stopped();
    /// The source cannot be opened or went away: names it and says why.
    void failed(const QString &message);
    /// The input's peak level of the last fraction of a second, in dB below full scale.
    void levelMeasured(float dbfs);
    /// One row of the 0–3 kHz waterfall, powers in dB.
    void waterfallRow(const QVector<float> &powersDb, double hzPerBin);
    void lockChanged(const Kovtel::DecoderLock &lock);
    /// In order; each symbol's `time` is in seconds from `startedAt` (see the class).
    void symbolsHeard(const QVector<Kovtel::HeardSymbol> &symbols);
    /// A frame ended, complete or not. `heardAt` (UTC) is when its identity began: the wall
    /// clock for a live source, the place in the recording after `startedAt` for a file;
    /// `frame.time` is the same moment in seconds from `startedAt`.
    void frameFound(const Kovtel::BeaconFrame &frame, const QDateTime &heardAt);
    /// The same frame heard to its end, at the next identity or when the transmission ended,
    /// with the words heard beyond its sixteenth (`frame.beyond`): for reading a pass.
    /// Follows the frame's frameFound, with the same `heardAt` and `frame.time`.
    void transmissionFound(const Kovtel::BeaconFrame &frame, const QDateTime &heardAt);
    /// A live source has sent nothing for `seconds` (from one second on, about once a
    /// second): the transmission under way has ended, its frame was reported as heard, and
    /// what comes next is decoded afresh. Also while nothing has come since started().
    void audioMissing(double seconds);
    /// Audio comes again after audioMissing().
    void audioResumed();
    /// UDP: the stream's layout, 1 (mono) or 2 (stereo), as set or as found in its sound.
    void udpChannelsFound(int channels);
    /// A recording: `seconds` of it decoded out of `totalSeconds` (an estimate from the
    /// file's size until the end, where both are exact); a few times a second.
    void progress(double seconds, double totalSeconds);

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace Kovtel

Q_DECLARE_METATYPE(Kovtel::HeardSymbol)
Q_DECLARE_METATYPE(Kovtel::DecoderLock)
Q_DECLARE_METATYPE(Kovtel::BeaconFrame)

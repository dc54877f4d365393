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
    /// file: a WAV recording, played at its own pace (KOVTEL_LISTEN_FILE_PACE in the
    /// environment changes it: 0 reads as fast as it decodes, 4 four times faster)
    QString file;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost); ///< UDP: where to listen
    quint16 port = 7355; ///< UDP: 16-bit little-endian mono samples at 48 kHz
};

/// Listens to one source on a thread of its own, decodes it and reports back by queued
/// signals, so the window never waits for the audio.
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

signals:
    /// Listening began at `startedAt`; symbol and frame times count from there.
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
    void symbolsHeard(const QVector<Kovtel::HeardSymbol> &symbols);
    void frameFound(const Kovtel::BeaconFrame &frame);

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace Kovtel

Q_DECLARE_METATYPE(Kovtel::HeardSymbol)
Q_DECLARE_METATYPE(Kovtel::DecoderLock)
Q_DECLARE_METATYPE(Kovtel::BeaconFrame)

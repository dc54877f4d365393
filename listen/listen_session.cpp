#include "listen_session.h"

#include "audio_file_reader.h"
#include "waterfall.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <vector>

namespace Kovtel {

namespace {

constexpr double LowestRate = 8000;
constexpr double HighestRate = 48000;
constexpr double UdpRate = 48000;
/// No datagram is read beyond this; the rest of a bigger one is dropped.
constexpr qint64 LargestDatagram = 65536;
constexpr int UdpReceiveBuffer = 1 << 20;
constexpr double LevelSeconds = 0.1;
/// The lock is looked at this often, so the window hears of it at most five times a second.
constexpr double LockSeconds = 0.2;
constexpr double FileTickSeconds = 0.05;
/// Without pacing, a file is read in steps this long, so stop() never waits for long.
constexpr double UnpacedStepSeconds = 0.25;
/// A paced file catches up at most this much audio in one tick after a stall.
constexpr double MostCatchUpSeconds = 1.0;
constexpr float SilenceDbfs = -120.0f;
/// A sound card delivers even silence: this long without a sample, it is gone, whether or
/// not the sound system said so.
constexpr int SoundCardSilentMs = 3000;

float PeakDbfs(float peak)
{
    return peak > 1e-6f ? std::max(SilenceDbfs, 20.0f * std::log10(peak)) : SilenceDbfs;
}

/// Whether the window should hear of the new lock: it was gained or lost, or moved visibly.
bool LockMoved(const DecoderLock &before, const DecoderLock &now)
{
    return before.locked != now.locked || std::abs(before.pitchHz - now.pitchHz) >= 1.0
           || std::abs(before.wpm - now.wpm) >= 0.5 || std::abs(before.snrDb - now.snrDb) >= 1.0;
}

std::filesystem::path FileSystemPath(const QString &file)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(file.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(file).toStdString());
#endif
}

/// KOVTEL_LISTEN_FILE_PACE: 1 plays a file in real time (the default), 0 as fast as it
/// decodes, 4 four times faster.
double FilePace()
{
    bool ok = false;
    const double pace = qEnvironmentVariable("KOVTEL_LISTEN_FILE_PACE").toDouble(&ok);
    return ok && pace >= 0 ? pace : 1.0;
}

QString SoundCardProblem(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("it cannot be opened");
    case QAudio::IOError:
        return QStringLiteral("reading from it failed");
    case QAudio::UnderrunError:
        return QStringLiteral("it stopped delivering audio");
    case QAudio::FatalError:
        return QStringLiteral("the sound system stopped working");
    case QAudio::NoError:
        break;
    }
    return QStringLiteral("it stopped");
}

/// Appends the samples in `bytes` as floats; a partial sample at the end stays in `bytes`.
void AppendSamples(QByteArray &bytes, QAudioFormat::SampleFormat format, std::vector<float> &out)
{
    const qsizetype size = format == QAudioFormat::Float ? 4 : 2;
    const qsizetype count = bytes.size() / size;
    const char *data = bytes.constData();
    for (qsizetype i = 0; i < count; ++i) {
        if (format == QAudioFormat::Float) {
            float sample = 0;
            std::memcpy(&sample, data + i * size, sizeof sample);
            out.push_back(sample);
        } else {
            qint16 sample = 0;
            std::memcpy(&sample, data + i * size, sizeof sample);
            out.push_back(float(sample) / 32768.0f);
        }
    }
    bytes.remove(0, count * size);
}

/// 16-bit little-endian samples; a datagram's odd last byte is dropped.
void AppendLittleEndian16(const QByteArray &bytes, std::vector<float> &out)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto sample = qint16(quint16(data[i] | (data[i + 1] << 8)));
        out.push_back(float(sample) / 32768.0f);
    }
}

} // namespace

/// Hands a signal to the session: `emitter` runs on the session's thread, unless the run
/// `generation` was stopped since.
using SessionPoster
    = std::function<void(quint64 generation, std::function<void(ListenSession &)> emitter)>;

/// Lives on the session's thread: one source at a time and everything that decodes it.
class ListenEngine : public QObject
{
public:
    ListenEngine(SessionPoster post, std::function<void(quint64)> ended)
        : m_post(std::move(post))
        , m_ended(std::move(ended))
    {}

    void open(const ListenSource &source, quint64 generation);
    /// Releases the source at once; nothing more is reported for this run.
    void close();

private:
    void openSoundCard(const QByteArray &deviceId);
    void openFile(const QString &file);
    void openUdp(const QHostAddress &address, quint16 port);
    void begin(double sampleRate, const QString &description);
    void readSoundCard();
    void readFile();
    void readUdp();
    void checkSoundCardPresent();
    /// Decodes the samples and reports what they brought.
    void take(std::span<const float> samples);
    void flushSymbols();
    /// The input has ended: reports what is still pending, then that the run stopped.
    void finishRun();
    void fail(const QString &message);
    /// Reports that the run stopped and lets the source go.
    void endRun();
    void post(std::function<void(ListenSession &)> emitter) { m_post(m_generation, emitter); }

    SessionPoster m_post;
    std::function<void(quint64)> m_ended;
    quint64 m_generation = 0;
    bool m_open = false;

    double m_sampleRate = 0;
    std::unique_ptr<MorseDecoder> m_decoder;
    BeaconParser m_parser;
    std::unique_ptr<Waterfall> m_waterfall;
    std::vector<HeardSymbol> m_symbols;
    std::vector<BeaconFrame> m_frames;
    std::vector<std::vector<float>> m_rows;
    QVector<HeardSymbol> m_unsentSymbols;
    float m_peak = 0;
    long long m_levelCount = 0;
    long long m_levelLength = 1;
    long long m_lockCount = 0;
    long long m_lockLength = 1;
    DecoderLock m_lastLock;
    std::vector<float> m_samples;

    std::unique_ptr<QMediaDevices> m_devices;
    std::unique_ptr<QAudioSource> m_audio;
    QIODevice *m_audioIn = nullptr;
    QAudioDevice m_device;
    QAudioFormat::SampleFormat m_audioFormat = QAudioFormat::Float;
    QByteArray m_audioBytes;
    std::unique_ptr<QTimer> m_audioWatch;
    QElapsedTimer m_sinceAudio;

    std::unique_ptr<QUdpSocket> m_udp;
    QByteArray m_datagram;

    QString m_fileName;
    std::ifstream m_file;
    AudioFileReader m_wav;
    std::unique_ptr<QTimer> m_fileTimer;
    QElapsedTimer m_fileClock;
    long long m_fileFed = 0;
    double m_filePace = 1;
};

void ListenEngine::open(const ListenSource &source, quint64 generation)
{
    close();
    m_generation = generation;
    m_open = true;
    switch (source.kind) {
    case ListenSource::Kind::SoundCard:
        openSoundCard(source.deviceId);
        break;
    case ListenSource::Kind::File:
        openFile(source.file);
        break;
    case ListenSource::Kind::Udp:
        openUdp(source.address, source.port);
        break;
    }
}

void ListenEngine::close()
{
    m_open = false;
    if (m_audio) {
        m_audio->disconnect(this);
        m_audio->stop();
    }
    m_audio.reset();
    m_audioIn = nullptr;
    m_audioWatch.reset();
    m_devices.reset();
    m_udp.reset();
    m_fileTimer.reset();
    m_file.close();
    m_file.clear();
    m_decoder.reset();
    m_waterfall.reset();
    m_parser = BeaconParser();
    m_unsentSymbols.clear();
    m_audioBytes.clear();
}

void ListenEngine::begin(double sampleRate, const QString &description)
{
    m_sampleRate = sampleRate;
    m_decoder = std::make_unique<MorseDecoder>(sampleRate);
    m_waterfall = std::make_unique<Waterfall>(sampleRate);
    m_parser = BeaconParser();
    m_peak = 0;
    m_levelCount = 0;
    m_levelLength = std::max(1LL, std::llround(LevelSeconds * sampleRate));
    m_lockCount = 0;
    m_lockLength = std::max(1LL, std::llround(LockSeconds * sampleRate));
    m_lastLock = DecoderLock();
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    post([description, startedAt](ListenSession &session) {
        emit session.started(description, startedAt);
    });
}

void ListenEngine::openSoundCard(const QByteArray &deviceId)
{
    m_devices = std::make_unique<QMediaDevices>();
    m_device = QAudioDevice();
    if (deviceId.isEmpty()) {
        m_device = QMediaDevices::defaultAudioInput();
    } else {
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        const auto found = std::find_if(inputs.begin(), inputs.end(),
                                        [&](const QAudioDevice &d) { return d.id() == deviceId; });
        if (found != inputs.end())
            m_device = *found;
    }
    if (m_device.isNull()) {
        fail(
            deviceId.isEmpty()
                ? QStringLiteral("No sound card can be listened to: the system has no audio input.")
                : QStringLiteral("The sound card \"%1\" cannot be used: it is not connected.")
                      .arg(QString::fromUtf8(deviceId)));
        return;
    }

    const QString name = m_device.description();
    QAudioFormat format;
    format.setChannelCount(1);
    format.setSampleRate(
        std::clamp(m_device.preferredFormat().sampleRate(), int(LowestRate), int(HighestRate)));
    format.setSampleFormat(QAudioFormat::Float);
    if (!m_device.isFormatSupported(format))
        format.setSampleFormat(QAudioFormat::Int16);
    if (!m_device.isFormatSupported(format)) {
        fail(QStringLiteral("The sound card \"%1\" cannot be used: it records neither 32-bit "
                            "float nor 16-bit mono audio at %2 Hz.")
                 .arg(name)
                 .arg(format.sampleRate()));
        return;
    }
    m_audioFormat = format.sampleFormat();

    m_audio = std::make_unique<QAudioSource>(m_device, format);
    connect(m_audio.get(), &QAudioSource::stateChanged, this, [this, name](QAudio::State state) {
        if (state == QAudio::StoppedState && m_audio && m_audio->error() != QAudio::NoError) {
            fail(QStringLiteral("The sound card \"%1\" stopped: %2.")
                     .arg(name, SoundCardProblem(m_audio->error())));
        }
    });
    m_audioIn = m_audio->start();
    if (!m_audioIn || m_audio->error() != QAudio::NoError) {
        fail(QStringLiteral("The sound card \"%1\" cannot be used: %2.")
                 .arg(name, SoundCardProblem(m_audio->error())));
        return;
    }
    connect(m_audioIn, &QIODevice::readyRead, this, [this] { readSoundCard(); });
    connect(m_devices.get(), &QMediaDevices::audioInputsChanged, this,
            [this] { checkSoundCardPresent(); });
    m_sinceAudio.start();
    m_audioWatch = std::make_unique<QTimer>();
    m_audioWatch->setInterval(SoundCardSilentMs / 3);
    // Qt does not always tell of a device that went away (PulseAudio moves the stream to
    // another source then): the list is looked at as well.
    connect(m_audioWatch.get(), &QTimer::timeout, this, [this, name] {
        checkSoundCardPresent();
        if (m_open && m_sinceAudio.hasExpired(SoundCardSilentMs)) {
            fail(QStringLiteral("The sound card \"%1\" stopped: no audio has come from it for "
                                "%2 seconds.")
                     .arg(name)
                     .arg(SoundCardSilentMs / 1000));
        }
    });
    m_audioWatch->start();
    begin(format.sampleRate(), QStringLiteral("Sound card \"%1\"").arg(name));
}

void ListenEngine::checkSoundCardPresent()
{
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (m_open && m_audio && !inputs.contains(m_device)) {
        fail(QStringLiteral("The sound card \"%1\" stopped: it was disconnected.")
                 .arg(m_device.description()));
    }
}

void ListenEngine::readSoundCard()
{
    if (!m_open || !m_audioIn)
        return;
    const QByteArray bytes = m_audioIn->readAll();
    if (bytes.isEmpty())
        return;
    m_sinceAudio.start();
    m_audioBytes += bytes;
    m_samples.clear();
    AppendSamples(m_audioBytes, m_audioFormat, m_samples);
    take(m_samples);
}

void ListenEngine::openFile(const QString &file)
{
    m_fileName = QDir::toNativeSeparators(file);
    const auto cannotPlay = [this](const QString &reason) {
        fail(QStringLiteral("The recording \"%1\" cannot be played: %2").arg(m_fileName, reason));
    };
    // QFile says why a file cannot be opened in the system's words; the stream does not.
    QFile probe(file);
    if (!probe.open(QIODevice::ReadOnly)) {
        cannotPlay(probe.errorString() + u'.');
        return;
    }
    probe.close();
    m_file.open(FileSystemPath(file), std::ios::binary);
    if (!m_file) {
        cannotPlay(QStringLiteral("it cannot be read."));
        return;
    }
    if (!m_wav.open(m_file)) {
        cannotPlay(QString::fromStdString(m_wav.error()) + u'.');
        return;
    }
    const double rate = m_wav.sampleRate();
    if (rate < LowestRate || rate > HighestRate) {
        cannotPlay(QStringLiteral("its sample rate of %1 Hz is outside %2–%3 Hz.")
                       .arg(rate)
                       .arg(LowestRate)
                       .arg(HighestRate));
        return;
    }
    m_filePace = FilePace();
    m_fileFed = 0;
    begin(rate, QStringLiteral("Recording \"%1\"").arg(m_fileName));
    m_fileTimer = std::make_unique<QTimer>();
    m_fileTimer->setInterval(m_filePace > 0 ? int(FileTickSeconds * 1000) : 0);
    connect(m_fileTimer.get(), &QTimer::timeout, this, [this] { readFile(); });
    m_fileClock.start();
    m_fileTimer->start();
    readFile();
}

void ListenEngine::readFile()
{
    if (!m_open || !m_fileTimer)
        return;
    long long due = 0;
    if (m_filePace > 0) {
        // One tick ahead of the clock, so the decoder is never starved between ticks.
        const double seconds = m_fileClock.elapsed() / 1000.0 * m_filePace + FileTickSeconds;
        due = std::llround(seconds * m_sampleRate) - m_fileFed;
        due = std::min(due, std::llround(MostCatchUpSeconds * m_sampleRate));
    } else {
        due = std::llround(UnpacedStepSeconds * m_sampleRate);
    }
    while (due > 0 && m_open) {
        if (!m_wav.read(m_samples, std::size_t(due))) {
            if (!m_wav.error().empty()) {
                fail(QStringLiteral("The recording \"%1\" cannot be played to the end: %2.")
                         .arg(m_fileName, QString::fromStdString(m_wav.error())));
            } else {
                finishRun();
            }
            return;
        }
        due -= (long long)m_samples.size();
        m_fileFed += (long long)m_samples.size();
        take(m_samples);
    }
}

void ListenEngine::openUdp(const QHostAddress &address, quint16 port)
{
    m_udp = std::make_unique<QUdpSocket>();
    // Not shared: a second program on the port would take half of the datagrams.
    if (!m_udp->bind(address, port, QAbstractSocket::DontShareAddress)) {
        fail(QStringLiteral("UDP port %1 on %2 cannot be used: %3.")
                 .arg(port)
                 .arg(address.toString(), m_udp->errorString()));
        return;
    }
    // Room for a few seconds of samples, should decoding fall behind for a moment.
    m_udp->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, UdpReceiveBuffer);
    connect(m_udp.get(), &QUdpSocket::readyRead, this, [this] { readUdp(); });
    begin(UdpRate, QStringLiteral("UDP %1 port %2").arg(address.toString()).arg(port));
}

void ListenEngine::readUdp()
{
    while (m_open && m_udp && m_udp->hasPendingDatagrams()) {
        const qint64 size = m_udp->pendingDatagramSize();
        m_datagram.resize(qsizetype(std::clamp<qint64>(size, 0, LargestDatagram)));
        const qint64 got = m_udp->readDatagram(m_datagram.data(), m_datagram.size());
        if (got < 0)
            continue;
        m_datagram.resize(qsizetype(got));
        m_samples.clear();
        AppendLittleEndian16(m_datagram, m_samples);
        take(m_samples);
    }
}

void ListenEngine::take(std::span<const float> samples)
{
    // Cut at the moments the level, the symbols and the lock are due, so they are reported
    // at the same points of the audio whatever the block sizes.
    while (!samples.empty() && m_open) {
        const long long toLevel = m_levelLength - m_levelCount;
        const long long toLock = m_lockLength - m_lockCount;
        const auto step
            = std::size_t(std::min<long long>({toLevel, toLock, (long long)samples.size()}));
        const auto part = samples.first(step);
        samples = samples.subspan(step);

        for (const float sample : part) {
            if (std::isfinite(sample))
                m_peak = std::max(m_peak, std::abs(sample));
        }
        m_rows.clear();
        m_waterfall->feed(part, m_rows);
        for (const auto &row : m_rows) {
            post([powers = QVector<float>(row.begin(), row.end()),
                  hzPerBin = m_waterfall->hzPerBin()](ListenSession &session) {
                emit session.waterfallRow(powers, hzPerBin);
            });
        }
        m_symbols.clear();
        m_decoder->feed(part, m_symbols);
        m_unsentSymbols.append(QVector<HeardSymbol>(m_symbols.begin(), m_symbols.end()));
        m_frames.clear();
        m_parser.feed(m_symbols, m_frames);
        if (!m_frames.empty())
            flushSymbols();
        for (const BeaconFrame &frame : m_frames)
            post([frame](ListenSession &session) { emit session.frameFound(frame); });

        m_levelCount += (long long)step;
        if (m_levelCount == m_levelLength) {
            m_levelCount = 0;
            post([dbfs = PeakDbfs(m_peak)](ListenSession &session) {
                emit session.levelMeasured(dbfs);
            });
            m_peak = 0;
            flushSymbols();
        }
        m_lockCount += (long long)step;
        if (m_lockCount == m_lockLength) {
            m_lockCount = 0;
            const DecoderLock lock = m_decoder->lock();
            if (LockMoved(m_lastLock, lock)) {
                m_lastLock = lock;
                post([lock](ListenSession &session) { emit session.lockChanged(lock); });
            }
        }
    }
}

void ListenEngine::flushSymbols()
{
    if (m_unsentSymbols.isEmpty())
        return;
    post([symbols = m_unsentSymbols](ListenSession &session) {
        emit session.symbolsHeard(symbols);
    });
    m_unsentSymbols.clear();
}

void ListenEngine::finishRun()
{
    m_symbols.clear();
    m_decoder->finish(m_symbols);
    m_unsentSymbols.append(QVector<HeardSymbol>(m_symbols.begin(), m_symbols.end()));
    flushSymbols();
    m_frames.clear();
    m_parser.feed(m_symbols, m_frames);
    m_parser.finish(m_frames);
    for (const BeaconFrame &frame : m_frames)
        post([frame](ListenSession &session) { emit session.frameFound(frame); });
    const DecoderLock lock = m_decoder->lock();
    if (LockMoved(m_lastLock, lock))
        post([lock](ListenSession &session) { emit session.lockChanged(lock); });
    endRun();
}

void ListenEngine::fail(const QString &message)
{
    if (!m_open)
        return;
    flushSymbols();
    post([message](ListenSession &session) { emit session.failed(message); });
    endRun();
}

void ListenEngine::endRun()
{
    m_ended(m_generation);
    m_open = false;
    // Not from inside the signal of the timer, socket or sound card that is going away.
    QTimer::singleShot(0, this, [this, generation = m_generation] {
        if (generation == m_generation && !m_open)
            close();
    });
}

struct ListenSession::Worker
{
    QThread thread;
    std::unique_ptr<ListenEngine> engine;
    quint64 generation = 0; ///< the run whose signals are delivered; the session's thread only
    bool running = false;   ///< started and not yet reported stopped
};

ListenSession::ListenSession(QObject *parent)
    : QObject(parent)
    , m_worker(std::make_unique<Worker>())
{
    qRegisterMetaType<Kovtel::HeardSymbol>();
    qRegisterMetaType<Kovtel::DecoderLock>();
    qRegisterMetaType<Kovtel::BeaconFrame>();
    qRegisterMetaType<QVector<Kovtel::HeardSymbol>>();
    qRegisterMetaType<QVector<float>>();

    const SessionPoster post
        = [this](quint64 generation, std::function<void(ListenSession &)> emitter) {
              QMetaObject::invokeMethod(
                  this,
                  [this, generation, emitter = std::move(emitter)] {
                      if (generation == m_worker->generation)
                          emitter(*this);
                  },
                  Qt::QueuedConnection);
          };
    const auto ended = [this](quint64 generation) {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation != m_worker->generation || !m_worker->running)
                    return;
                m_worker->running = false;
                emit stopped();
            },
            Qt::QueuedConnection);
    };
    m_worker->engine = std::make_unique<ListenEngine>(post, ended);
    m_worker->thread.setObjectName(QStringLiteral("ListenSession"));
    m_worker->engine->moveToThread(&m_worker->thread);
    m_worker->thread.start();
}

ListenSession::~ListenSession()
{
    ++m_worker->generation;
    ListenEngine *engine = m_worker->engine.get();
    QMetaObject::invokeMethod(
        engine, [engine] { engine->close(); }, Qt::BlockingQueuedConnection);
    m_worker->thread.quit();
    m_worker->thread.wait();
}

void ListenSession::start(const ListenSource &source)
{
    stop();
    const quint64 generation = ++m_worker->generation;
    m_worker->running = true;
    ListenEngine *engine = m_worker->engine.get();
    QMetaObject::invokeMethod(
        engine, [engine, source, generation] { engine->open(source, generation); },
        Qt::QueuedConnection);
}

void ListenSession::stop()
{
    ++m_worker->generation;
    ListenEngine *engine = m_worker->engine.get();
    QMetaObject::invokeMethod(
        engine, [engine] { engine->close(); }, Qt::BlockingQueuedConnection);
    if (m_worker->running) {
        m_worker->running = false;
        QMetaObject::invokeMethod(
            this, [this] { emit stopped(); }, Qt::QueuedConnection);
    }
}

} // namespace Kovtel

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
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace Kovtel {

namespace {

/// A parser that ends each frame at the next identity, with the words beyond its sixteenth.
BeaconParser wholeParser()
{
    return BeaconParser({}, BeaconParser::FrameEnd::AtNextIdentity);
}

constexpr double LowestRate = 8000;
constexpr double HighestRate = 48000;
constexpr double UdpRate = 48000;
/// No datagram is read beyond this; the rest of a bigger one is dropped.
constexpr qint64 LargestDatagram = 65536;
constexpr int UdpReceiveBuffer = 1 << 20;
/// Datagrams are read this long after the first of them arrives, all together: an SDR
/// program sends one every few milliseconds, and waking for each one cost more than
/// decoding it.
constexpr int UdpBatchMs = 100;
constexpr double LevelSeconds = 0.1;
/// The lock is looked at this often, so the window hears of it at most five times a second.
constexpr double LockSeconds = 0.2;
constexpr double FileTickSeconds = 0.05;
/// Without pacing, a file is read in steps this long, so stop() never waits for long.
constexpr double UnpacedStepSeconds = 0.25;
/// Without pacing, at most this many steps are reported and not yet taken in by the
/// session's thread: the decoder waits for the window rather than bury it in reports.
constexpr long long UnpacedStepsAhead = 4;
constexpr int UnpacedWaitMs = 5;
/// A recording not played in real time shows its waterfall, level and lock no more often
/// than these (milliseconds of the wall clock); its symbols and frames all arrive.
constexpr qint64 ThrottledRowMs = 40;
constexpr qint64 ThrottledLevelMs = 100;
constexpr qint64 ThrottledLockMs = 200;
constexpr qint64 ProgressMs = 250;
/// A live source that sends nothing this long has ended its transmission.
constexpr qint64 GapMs = 1000;
constexpr int LiveWatchMs = 200;
/// A live source's arrival times are kept this long, for a frame's identity heard long ago.
constexpr qint64 ArrivalsKeptMs = 30 * 60 * 1000;
/// A UDP stream's layout is told from this much of it (in 16-bit values).
constexpr std::size_t UdpLayoutValues = 48000;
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

/// The pace chosen for a recording, unless KOVTEL_LISTEN_FILE_PACE says otherwise: 1 plays
/// it in real time, 0 as fast as it decodes, 4 four times faster.
double FilePace(double chosen)
{
    bool ok = false;
    const double pace = qEnvironmentVariable("KOVTEL_LISTEN_FILE_PACE").toDouble(&ok);
    if (ok && pace >= 0)
        return pace;
    return std::isfinite(chosen) && chosen >= 0 ? chosen : 1.0;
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

/// 1 when the values are mono, 2 when they are stereo pairs of (nearly) equal channels, 0
/// when they are too quiet to tell. Between the two channels of a pair nothing changes;
/// between one pair and the next the sound moves on. In mono both steps look alike.
int ChannelsHeard(std::span<const float> values)
{
    double withinPairs = 0;
    double acrossPairs = 0;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i + 2 < values.size(); i += 2, ++pairs) {
        withinPairs += double(values[i] - values[i + 1]) * double(values[i] - values[i + 1]);
        acrossPairs
            += double(values[i + 1] - values[i + 2]) * double(values[i + 1] - values[i + 2]);
    }
    constexpr double Lsb = 1.0 / 32768;
    if (pairs == 0 || acrossPairs / double(pairs) < 4 * Lsb * Lsb)
        return 0;
    return withinPairs < 0.05 * acrossPairs ? 2 : 1;
}

} // namespace

/// Has the session emit a signal on its own thread.
using Emitter = std::function<void(ListenSession &)>;
/// Hands signals to the session: the `emitters` run in order on the session's thread, each
/// unless the run `generation` was stopped since.
using SessionPoster = std::function<void(quint64 generation, std::vector<Emitter> emitters)>;

/// Lives on the session's worker thread: one source at a time and everything that decodes
/// it.
class ListenEngine : public QObject
{
public:
    ListenEngine(ListenSession &session, SessionPoster post, std::function<void(quint64)> ended)
        : m_session(session)
        , m_post(std::move(post))
        , m_ended(std::move(ended))
    {}

    void open(const ListenSource &source, quint64 generation);
    /// Releases the source at once; nothing more is reported for this run.
    void close();
    /// Takes in what the source has delivered, then ends the run as at the end of its input.
    void finish();
    /// Steers the decoder listening now and every one made after.
    void setDecoderSettings(const DecoderSettings &settings);
    /// Reads the frames that end from now on by these rules.
    void setReadingRules(const ReadingRules &rules);
    void setWaterfallWanted(bool wanted);

private:
    /// When a block of a live source's samples came in.
    struct Arrival
    {
        long long end = 0; ///< the run's samples up to this one (not included) had come
        qint64 msUtc = 0;
    };
    /// A block of a UDP stream kept while its layout is not known yet.
    struct HeldDatagram
    {
        std::vector<float> values;
        qint64 msUtc = 0;
    };

    void openSoundCard(const QByteArray &deviceId);
    void openFile(const QString &file, double pace);
    void openUdp(const QHostAddress &address, quint16 port, int channels);
    void begin(double sampleRate, const QString &description, bool live);
    void readSoundCard();
    void readFile();
    void readUdp();
    /// Settles the stream's layout from what is held, or takes what is held as it is while
    /// it is silent; `now` settles it whatever (mono when it cannot be told).
    void settleUdpChannels(bool now);
    void takeUdp(std::span<const float> values, qint64 msUtc, int channels);
    void checkSoundCardPresent();
    /// A live source delivered audio: it is not missing any more.
    void noteAudio();
    /// `count` samples of a live source came at `msUtc`; they are fed next.
    void noteArrival(std::size_t count, qint64 msUtc);
    /// Looks at a live source's silence every LiveWatchMs.
    void watchLive();
    /// Decodes the samples and reports what they brought.
    void take(std::span<const float> samples);
    /// Dates the decoder's symbols in m_symbols, hands them to the parser and reports the
    /// frames they end; `ending` ends the frame under way as well.
    void passSymbols(bool ending);
    void flushSymbols();
    /// Seconds from the start of the run to the moment the current decoder calls `seconds`.
    double runSeconds(double seconds) const;
    /// A live source's transmission ended: what is pending is decided and reported, and the
    /// next one is decoded afresh, so two are never taken as one.
    void endTransmission();
    void reportProgress(bool atEnd);
    /// The input has ended: reports what is still pending, then that the run stopped.
    void finishRun();
    void fail(const QString &message);
    /// Reports that the run stopped and lets the source go.
    void endRun();
    /// Has the session emit a signal on its own thread, unless the run is stopped by then.
    void report(Emitter emitter)
    {
        if (!m_open)
            return;
        if (m_batchDepth > 0)
            m_batched.push_back(std::move(emitter));
        else
            m_post(m_generation, {std::move(emitter)});
    }
    /// What was reported while a ReportBatch was alive, handed over at once.
    void postBatch()
    {
        if (!m_batched.empty())
            m_post(m_generation, std::exchange(m_batched, {}));
    }

    /// While one is alive, reports reach the session together when the outermost ends: a
    /// block of audio brings rows, a level, symbols and a lock, and the window is woken
    /// once for all of them and draws them in one go.
    class ReportBatch
    {
    public:
        explicit ReportBatch(ListenEngine &engine)
            : m_engine(engine)
        {
            ++m_engine.m_batchDepth;
        }
        ~ReportBatch()
        {
            if (--m_engine.m_batchDepth == 0)
                m_engine.postBatch();
        }
        ReportBatch(const ReportBatch &) = delete;
        ReportBatch &operator=(const ReportBatch &) = delete;

    private:
        ListenEngine &m_engine;
    };

    ListenSession &m_session;
    SessionPoster m_post;
    std::function<void(quint64)> m_ended;
    quint64 m_generation = 0;
    bool m_open = false; ///< the source is listened to
    int m_batchDepth = 0;
    std::vector<Emitter> m_batched;

    double m_sampleRate = 0;
    QDateTime m_startedAt;
    qint64 m_startedMs = 0;
    bool m_live = false;
    std::unique_ptr<MorseDecoder> m_decoder;
    DecoderSettings m_decoderSettings;
    /// The parser reads by the default rules; each frame is judged again by these as it
    /// is reported, so a change applies to the frame under way too.
    ReadingRules m_readingRules;
    bool m_waterfallWanted = true;
    BeaconParser m_parser;
    /// Frames again, each to the next identity, for the pass.
    BeaconParser m_wholeParser = wholeParser();
    std::unique_ptr<Waterfall> m_waterfall;
    long long m_fed = 0;         ///< samples of the run fed to the decoders
    long long m_decoderFrom = 0; ///< the first of them the current decoder heard
    std::deque<Arrival> m_arrivals;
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

    /// Rows, levels and locks are thinned out by the wall clock (a recording played faster
    /// than real time).
    bool m_throttled = false;
    QElapsedTimer m_wall;
    qint64 m_lastRowMs = 0;
    qint64 m_lastLevelMs = 0;
    qint64 m_lastLockMs = 0;

    std::unique_ptr<QTimer> m_liveWatch;
    QElapsedTimer m_sinceAudio;
    bool m_missing = false;
    qint64 m_nextMissingMs = 0;

    std::unique_ptr<QMediaDevices> m_devices;
    std::unique_ptr<QAudioSource> m_audio;
    QIODevice *m_audioIn = nullptr;
    QAudioDevice m_device;
    QAudioFormat::SampleFormat m_audioFormat = QAudioFormat::Float;
    QByteArray m_audioBytes;
    std::unique_ptr<QTimer> m_audioWatch;

    std::unique_ptr<QUdpSocket> m_udp;
    std::unique_ptr<QTimer> m_udpBatch;
    QByteArray m_datagram;
    std::vector<HeldDatagram> m_batch; ///< the datagrams of one read, dated as they are taken
    int m_udpChannels = 0;             ///< 0 while not known yet
    std::vector<HeldDatagram> m_heldDatagrams;
    std::size_t m_heldValues = 0;
    long long m_udpValuesTaken = 0; ///< 16-bit values taken in, to keep stereo pairs aligned
    std::optional<float> m_udpLeft; ///< a stereo pair's left value, its right one to come

    QString m_fileName;
    std::ifstream m_file;
    AudioFileReader m_wav;
    std::unique_ptr<QTimer> m_fileTimer;
    QElapsedTimer m_fileClock;
    long long m_fileFed = 0;
    double m_filePace = 1;
    qint64 m_fileSize = 0;
    std::streamoff m_fileDataStart = 0;
    double m_fileSeconds = 0; ///< the recording's length as estimated
    QElapsedTimer m_sinceProgress;
    long long m_stepsSent = 0;
    /// Steps the session's thread has taken in; a counter of its own for each run.
    std::shared_ptr<std::atomic<long long>> m_stepsTaken;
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
        openFile(source.file, source.pace);
        break;
    case ListenSource::Kind::Udp:
        openUdp(source.address, source.port, source.udpChannels);
        break;
    }
}

void ListenEngine::setDecoderSettings(const DecoderSettings &settings)
{
    m_decoderSettings = settings;
    if (m_decoder)
        m_decoder->setSettings(settings);
}

void ListenEngine::setWaterfallWanted(bool wanted)
{
    m_waterfallWanted = wanted;
    if (!wanted)
        m_waterfall.reset();
    else if (!m_waterfall && m_sampleRate > 0)
        m_waterfall = std::make_unique<Waterfall>(m_sampleRate);
}

void ListenEngine::setReadingRules(const ReadingRules &rules)
{
    m_readingRules = rules;
}

void ListenEngine::close()
{
    m_open = false;
    // Nothing more is reported for this run.
    m_batched.clear();
    if (m_audio) {
        m_audio->disconnect(this);
        m_audio->stop();
    }
    m_audio.reset();
    m_audioIn = nullptr;
    m_audioWatch.reset();
    m_liveWatch.reset();
    m_devices.reset();
    m_udpBatch.reset();
    m_udp.reset();
    m_heldDatagrams.clear();
    m_heldValues = 0;
    m_udpLeft.reset();
    m_fileTimer.reset();
    m_file.close();
    m_file.clear();
    m_decoder.reset();
    m_waterfall.reset();
    m_parser = BeaconParser();
    m_wholeParser = wholeParser();
    m_arrivals.clear();
    m_unsentSymbols.clear();
    m_audioBytes.clear();
}

void ListenEngine::finish()
{
    if (m_open && m_udp && m_udp->hasPendingDatagrams())
        readUdp();
    if (m_open && m_heldValues > 0)
        settleUdpChannels(true);
    if (m_open && m_audioIn)
        readSoundCard();
    if (m_open && m_decoder)
        finishRun();
}

void ListenEngine::begin(double sampleRate, const QString &description, bool live)
{
    m_sampleRate = sampleRate;
    m_live = live;
    m_decoder = std::make_unique<MorseDecoder>(sampleRate);
    m_decoder->setSettings(m_decoderSettings);
    if (m_waterfallWanted)
        m_waterfall = std::make_unique<Waterfall>(sampleRate);
    m_parser = BeaconParser();
    m_wholeParser = wholeParser();
    m_fed = 0;
    m_decoderFrom = 0;
    m_arrivals.clear();
    m_peak = 0;
    m_levelCount = 0;
    m_levelLength = std::max(1LL, std::llround(LevelSeconds * sampleRate));
    m_lockCount = 0;
    m_lockLength = std::max(1LL, std::llround(LockSeconds * sampleRate));
    m_lastLock = DecoderLock();
    m_wall.start();
    m_lastRowMs = m_lastLevelMs = m_lastLockMs = -ThrottledLockMs;
    m_startedAt = QDateTime::currentDateTimeUtc();
    m_startedMs = m_startedAt.toMSecsSinceEpoch();
    report([description, startedAt = m_startedAt](ListenSession &session) {
        emit session.started(description, startedAt);
    });

    m_missing = false;
    m_nextMissingMs = GapMs;
    m_sinceAudio.start();
    if (live) {
        m_liveWatch = std::make_unique<QTimer>();
        m_liveWatch->setInterval(LiveWatchMs);
        connect(m_liveWatch.get(), &QTimer::timeout, this, [this] { watchLive(); });
        m_liveWatch->start();
    }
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
    begin(format.sampleRate(), QStringLiteral("Sound card \"%1\"").arg(name), true);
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
    const ReportBatch batch(*this);
    const QByteArray bytes = m_audioIn->readAll();
    if (bytes.isEmpty())
        return;
    noteAudio();
    m_audioBytes += bytes;
    m_samples.clear();
    AppendSamples(m_audioBytes, m_audioFormat, m_samples);
    noteArrival(m_samples.size(), QDateTime::currentMSecsSinceEpoch());
    take(m_samples);
}

void ListenEngine::openFile(const QString &file, double pace)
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
    m_fileSize = probe.size();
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
    m_fileDataStart = std::max<std::streamoff>(0, m_file.tellg());
    m_fileSeconds = 0;
    m_filePace = FilePace(pace);
    m_fileFed = 0;
    m_stepsSent = 0;
    m_stepsTaken = std::make_shared<std::atomic<long long>>(0);
    begin(rate, QStringLiteral("Recording \"%1\"").arg(m_fileName), false);
    m_throttled = m_filePace != 1;
    m_fileTimer = std::make_unique<QTimer>();
    m_fileTimer->setInterval(m_filePace > 0 ? int(FileTickSeconds * 1000) : 0);
    connect(m_fileTimer.get(), &QTimer::timeout, this, [this] { readFile(); });
    m_fileClock.start();
    m_sinceProgress.start();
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
        // The session's thread is behind: it gets time to catch up before more comes.
        const bool behind = m_stepsSent - m_stepsTaken->load() >= UnpacedStepsAhead;
        m_fileTimer->setInterval(behind ? UnpacedWaitMs : 0);
        if (behind)
            return;
        due = std::llround(UnpacedStepSeconds * m_sampleRate);
    }
    // Reported before the step is counted as sent.
    std::optional<ReportBatch> batch(std::in_place, *this);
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
    batch.reset();
    if (m_filePace == 0 && m_open) {
        ++m_stepsSent;
        QMetaObject::invokeMethod(
            &m_session, [taken = m_stepsTaken] { ++*taken; }, Qt::QueuedConnection);
    }
    if (m_sinceProgress.hasExpired(ProgressMs))
        reportProgress(false);
}

void ListenEngine::reportProgress(bool atEnd)
{
    const double seconds = double(m_fileFed) / m_sampleRate;
    // The bytes read so far tell how many the rest of the file holds per second.
    const std::streamoff at = m_file.good() ? std::streamoff(m_file.tellg()) : -1;
    if (at > m_fileDataStart && m_fileFed > 0) {
        const double bytesPerSecond = double(at - m_fileDataStart) / seconds;
        m_fileSeconds = double(m_fileSize - m_fileDataStart) / bytesPerSecond;
    }
    const double total = atEnd ? seconds : std::max(seconds, m_fileSeconds);
    report([seconds, total](ListenSession &session) { emit session.progress(seconds, total); });
    m_sinceProgress.start();
}

void ListenEngine::openUdp(const QHostAddress &address, quint16 port, int channels)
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
    // Until the batch is read, the socket tells of no further datagram.
    m_udpBatch = std::make_unique<QTimer>();
    m_udpBatch->setSingleShot(true);
    m_udpBatch->setInterval(UdpBatchMs);
    connect(m_udpBatch.get(), &QTimer::timeout, this, [this] { readUdp(); });
    connect(m_udp.get(), &QUdpSocket::readyRead, this, [this] {
        if (!m_udpBatch->isActive())
            m_udpBatch->start();
    });
    m_udpChannels = channels == 1 || channels == 2 ? channels : 0;
    m_heldDatagrams.clear();
    m_heldValues = 0;
    m_udpValuesTaken = 0;
    m_udpLeft.reset();
    m_throttled = false;
    begin(UdpRate, QStringLiteral("UDP %1 port %2").arg(address.toString()).arg(port), true);
    if (m_udpChannels != 0)
        report([channels = m_udpChannels](ListenSession &session) {
            emit session.udpChannelsFound(channels);
        });
}

void ListenEngine::readUdp()
{
    if (m_udpBatch)
        m_udpBatch->stop();
    const ReportBatch batch(*this);
    std::size_t batched = 0;
    std::size_t values = 0;
    while (m_open && m_udp && m_udp->hasPendingDatagrams()) {
        const qint64 size = m_udp->pendingDatagramSize();
        m_datagram.resize(qsizetype(std::clamp<qint64>(size, 0, LargestDatagram)));
        const qint64 got = m_udp->readDatagram(m_datagram.data(), m_datagram.size());
        if (got < 2)
            continue;
        m_datagram.resize(qsizetype(got));
        if (batched == m_batch.size())
            m_batch.emplace_back();
        HeldDatagram &datagram = m_batch[batched++];
        datagram.values.clear();
        AppendLittleEndian16(m_datagram, datagram.values);
        values += datagram.values.size();
    }
    if (batched == 0)
        return;
    noteAudio();
    // Each datagram is dated as a stream sent at its pace arrives: the last one now, each
    // one before it earlier by the audio that followed it.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const double valuesPerMs = UdpRate * std::max(m_udpChannels, 1) / 1000.0;
    for (std::size_t i = 0; i < batched && m_open; ++i) {
        HeldDatagram &datagram = m_batch[i];
        values -= datagram.values.size();
        const qint64 arrived = now - qint64(double(values) / valuesPerMs);
        if (m_udpChannels != 0) {
            takeUdp(datagram.values, arrived, m_udpChannels);
            continue;
        }
        m_heldValues += datagram.values.size();
        m_heldDatagrams.push_back({datagram.values, arrived});
        if (m_heldValues >= UdpLayoutValues)
            settleUdpChannels(false);
    }
}

void ListenEngine::settleUdpChannels(bool now)
{
    std::vector<float> held;
    held.reserve(m_heldValues);
    for (const HeldDatagram &datagram : m_heldDatagrams)
        held.insert(held.end(), datagram.values.begin(), datagram.values.end());
    // After silence taken as it came, the next value may be a right channel's.
    const auto aligned = std::span<const float>(held).subspan(
        std::min<std::size_t>(held.size(), std::size_t(m_udpValuesTaken % 2)));
    int channels = ChannelsHeard(aligned);
    if (channels == 0 && now)
        channels = 1;
    std::vector<HeldDatagram> datagrams;
    datagrams.swap(m_heldDatagrams);
    m_heldValues = 0;
    if (channels == 0) {
        // Silence sounds the same either way: it is shown as it comes, and what follows it
        // tells.
        for (const HeldDatagram &datagram : datagrams)
            takeUdp(datagram.values, datagram.msUtc, 1);
        return;
    }
    m_udpChannels = channels;
    if (channels == 2 && m_udpValuesTaken % 2 != 0)
        m_udpLeft = 0.0f;
    report([channels](ListenSession &session) { emit session.udpChannelsFound(channels); });
    for (const HeldDatagram &datagram : datagrams)
        takeUdp(datagram.values, datagram.msUtc, channels);
}

void ListenEngine::takeUdp(std::span<const float> values, qint64 msUtc, int channels)
{
    m_udpValuesTaken += (long long)values.size();
    m_samples.clear();
    if (channels == 2) {
        for (const float value : values) {
            if (m_udpLeft) {
                m_samples.push_back(0.5f * (*m_udpLeft + value));
                m_udpLeft.reset();
            } else {
                m_udpLeft = value;
            }
        }
    } else {
        m_samples.assign(values.begin(), values.end());
    }
    noteArrival(m_samples.size(), msUtc);
    take(m_samples);
}

void ListenEngine::noteAudio()
{
    m_sinceAudio.start();
    m_nextMissingMs = GapMs;
    if (m_missing) {
        m_missing = false;
        report([](ListenSession &session) { emit session.audioResumed(); });
    }
}

void ListenEngine::noteArrival(std::size_t count, qint64 msUtc)
{
    if (count == 0)
        return;
    m_arrivals.push_back({m_fed + (long long)count, msUtc});
    while (m_arrivals.size() > 1 && m_arrivals.front().msUtc < msUtc - ArrivalsKeptMs)
        m_arrivals.pop_front();
}

void ListenEngine::watchLive()
{
    const ReportBatch batch(*this);
    // Datagrams waiting while the decoder was busy are no silence.
    if (m_open && m_udp && m_udp->hasPendingDatagrams())
        readUdp();
    if (!m_open)
        return;
    const qint64 silentMs = m_sinceAudio.elapsed();
    if (silentMs < GapMs)
        return;
    if (!m_missing) {
        m_missing = true;
        if (m_heldValues > 0)
            settleUdpChannels(true);
        if (m_fed > m_decoderFrom)
            endTransmission();
    }
    if (silentMs >= m_nextMissingMs) {
        report([seconds = silentMs / 1000.0](ListenSession &session) {
            emit session.audioMissing(seconds);
        });
        while (m_nextMissingMs <= silentMs)
            m_nextMissingMs += 1000;
    }
}

void ListenEngine::endTransmission()
{
    m_symbols.clear();
    m_decoder->finish(m_symbols);
    passSymbols(true);
    m_decoder = std::make_unique<MorseDecoder>(m_sampleRate);
    m_decoder->setSettings(m_decoderSettings);
    m_parser = BeaconParser();
    m_wholeParser = wholeParser();
    if (m_waterfallWanted)
        m_waterfall = std::make_unique<Waterfall>(m_sampleRate);
    m_decoderFrom = m_fed;
    m_peak = 0;
    m_levelCount = 0;
    m_lockCount = 0;
    report([](ListenSession &session) { emit session.levelMeasured(SilenceDbfs); });
    if (LockMoved(m_lastLock, DecoderLock()) || m_lastLock.locked) {
        m_lastLock = DecoderLock();
        report([](ListenSession &session) { emit session.lockChanged(DecoderLock()); });
    }
}

double ListenEngine::runSeconds(double seconds) const
{
    const double sample = double(m_decoderFrom) + seconds * m_sampleRate;
    if (!m_live || m_arrivals.empty())
        return sample / m_sampleRate;
    // The block that held the sample; within it, samples came at their rate up to its end.
    const auto block = std::upper_bound(
        m_arrivals.begin(), m_arrivals.end(), sample,
        [](double at, const Arrival &arrival) { return at < double(arrival.end); });
    qint64 ms = 0;
    if (block == m_arrivals.end()) {
        ms = m_arrivals.back().msUtc;
    } else {
        ms = block->msUtc - std::llround((double(block->end) - sample) / m_sampleRate * 1000);
        if (block != m_arrivals.begin())
            ms = std::max(ms, std::prev(block)->msUtc);
    }
    return double(ms - m_startedMs) / 1000.0;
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
        if (m_waterfall)
            m_waterfall->feed(part, m_rows);
        for (const auto &row : m_rows) {
            if (m_throttled && m_wall.elapsed() - m_lastRowMs < ThrottledRowMs)
                continue;
            m_lastRowMs = m_wall.elapsed();
            const QVector<float> powers(row.begin(), row.end());
            report([powers, hzPerBin = m_waterfall->hzPerBin()](ListenSession &session) {
                emit session.waterfallRow(powers, hzPerBin);
            });
        }
        m_symbols.clear();
        m_decoder->feed(part, m_symbols);
        passSymbols(false);
        m_fed += (long long)step;

        m_levelCount += (long long)step;
        if (m_levelCount == m_levelLength) {
            m_levelCount = 0;
            if (!m_throttled || m_wall.elapsed() - m_lastLevelMs >= ThrottledLevelMs) {
                m_lastLevelMs = m_wall.elapsed();
                report([dbfs = PeakDbfs(m_peak)](ListenSession &session) {
                    emit session.levelMeasured(dbfs);
                });
                m_peak = 0;
                flushSymbols();
            }
        }
        m_lockCount += (long long)step;
        if (m_lockCount == m_lockLength) {
            m_lockCount = 0;
            const DecoderLock lock = m_decoder->lock();
            if (LockMoved(m_lastLock, lock)
                && (!m_throttled || m_wall.elapsed() - m_lastLockMs >= ThrottledLockMs)) {
                m_lastLock = lock;
                m_lastLockMs = m_wall.elapsed();
                report([lock](ListenSession &session) { emit session.lockChanged(lock); });
            }
        }
    }
}

void ListenEngine::passSymbols(bool ending)
{
    for (const HeardSymbol &symbol : m_symbols) {
        HeardSymbol dated = symbol;
        dated.time = runSeconds(symbol.time);
        m_unsentSymbols.append(dated);
    }
    m_frames.clear();
    m_parser.feed(m_symbols, m_frames);
    std::vector<BeaconFrame> whole;
    m_wholeParser.feed(m_symbols, whole);
    if (ending) {
        m_parser.finish(m_frames);
        m_wholeParser.finish(whole);
    }
    // A frame's symbols arrive before it does, and the frame before it whole.
    if (!m_frames.empty() || !whole.empty() || ending)
        flushSymbols();
    const auto dated = [this](BeaconFrame &frame) {
        JudgeFrame(frame, m_readingRules);
        frame.time = runSeconds(frame.time);
        for (FrameReading &reading : frame.readings)
            reading.time = reading.text.empty() ? 0 : runSeconds(reading.time);
        for (FrameReading &word : frame.beyond)
            word.time = runSeconds(word.time);
        return m_startedAt.addMSecs(std::llround(frame.time * 1000));
    };
    for (BeaconFrame &frame : m_frames) {
        const QDateTime heardAt = dated(frame);
        report(
            [frame, heardAt](ListenSession &session) { emit session.frameFound(frame, heardAt); });
    }
    for (BeaconFrame &frame : whole) {
        const QDateTime heardAt = dated(frame);
        report([frame, heardAt](ListenSession &session) {
            emit session.transmissionFound(frame, heardAt);
        });
    }
}

void ListenEngine::flushSymbols()
{
    if (m_unsentSymbols.isEmpty())
        return;
    report([symbols = m_unsentSymbols](ListenSession &session) {
        emit session.symbolsHeard(symbols);
    });
    m_unsentSymbols.clear();
}

void ListenEngine::finishRun()
{
    m_symbols.clear();
    m_decoder->finish(m_symbols);
    passSymbols(true);
    const DecoderLock lock = m_decoder->lock();
    if (LockMoved(m_lastLock, lock))
        report([lock](ListenSession &session) { emit session.lockChanged(lock); });
    if (m_fileTimer)
        reportProgress(true);
    endRun();
}

void ListenEngine::fail(const QString &message)
{
    if (!m_open)
        return;
    flushSymbols();
    report([message](ListenSession &session) { emit session.failed(message); });
    endRun();
}

void ListenEngine::endRun()
{
    // What the run reported comes before its end.
    postBatch();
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

    const SessionPoster post = [this](quint64 generation, std::vector<Emitter> emitters) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, emitters = std::move(emitters)] {
                // A slot may stop or restart listening: what follows is then not delivered.
                for (const Emitter &emitter : emitters) {
                    if (generation != m_worker->generation)
                        return;
                    emitter(*this);
                }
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
    m_worker->engine = std::make_unique<ListenEngine>(*this, post, ended);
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

void ListenSession::setDecoderSettings(const DecoderSettings &settings)
{
    ListenEngine *engine = m_worker->engine.get();
    QMetaObject::invokeMethod(
        engine, [engine, settings] { engine->setDecoderSettings(settings); }, Qt::QueuedConnection);
}

void ListenSession::setReadingRules(const ReadingRules &rules)
{
    ListenEngine *engine = m_worker->engine.get();
    QMetaObject::invokeMethod(
        engine, [engine, rules] { engine->setReadingRules(rules); }, Qt::QueuedConnection);
}

void ListenSession::setWaterfallWanted(bool wanted)
{
    ListenEngine *engine = m_worker->engine.get();
    QMetaObject::invokeMethod(
        engine, [engine, wanted] { engine->setWaterfallWanted(wanted); }, Qt::QueuedConnection);
}

void ListenSession::finish()
{
    ListenEngine *engine = m_worker->engine.get();
    QMetaObject::invokeMethod(
        engine, [engine] { engine->finish(); }, Qt::QueuedConnection);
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

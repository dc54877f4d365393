/*
 * Tests a ListenSession end to end by feeding it generated Morse beacons from WAV recordings,
 * localhost UDP streams and, through a private PulseAudio server, sound cards, then checking what
 * it reports. Recorder is attached to a session before start() and keeps every signal in order,
 * along with the thread each one was emitted on. The checks then cover the order of lifecycle
 * events, the decoded frames and text, timing on the wall clock, and that reports stay on the
 * window's thread. The helpers render audio through Kovtel::TestAudio, write it to temporary files
 * or send it over UDP at a set pace. PulseServer is started lazily by the first sound-card test,
 * shared by the rest and killed in cleanupTestCase. Its environment variables stay set for the
 * whole process after that.
 */
#include "beacon_audio.h"
#include "listen_session.h"

#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace Kovtel;
namespace Audio = Kovtel::TestAudio;

namespace {

// Under the sanitizers every thread runs several times slower, the test's own sending too,
// and a busy machine delays it more: what is timed by the clock gets that much more room.
#ifdef KOVTEL_SLOW_BUILD
constexpr double SlowBuildFactor = 3.0;
#else
// Only wall-clock tolerances are multiplied by this, in streamGapEndsTheTransmission and
// recordingReportsProgress; checks counted in samples or frames do not scale.
constexpr double SlowBuildFactor = 1.0;
#endif

using Readings = std::array<std::string, 16>;

/// Everything a session reports, and on which thread the session emitted it.
struct Recorder
{
    // Each connection uses the session as its context object, so these lambdas run on the thread
    // the session lives on and can touch the plain fields without locks. The direct connections
    // made further down then check that the emission itself also happened on that thread.
    explicit Recorder(ListenSession &session)
    {
        // Only started, stopped and failed go through note, so events holds the lifecycle alone,
        // and tests compare it whole, for example {"started", "stopped"}.
        const auto note = [this](const char *what) {
            events << QString::fromLatin1(what);
        };
        QObject::connect(&session, &ListenSession::started, &session,
                         [this, note](const QString &text, const QDateTime &at) {
                             note("started");
                             description = text;
                             // startedAt is the zero of each frame's time: the tests expect
                             // heardAt to equal startedAt plus frame.time.
                             startedAt = at;
                         });
        QObject::connect(&session, &ListenSession::stopped, &session, [note] { note("stopped"); });
        QObject::connect(&session, &ListenSession::failed, &session,
                         [this, note](const QString &message) {
                             note("failed");
                             failure = message;
                         });
        QObject::connect(&session, &ListenSession::levelMeasured, &session, [this](float dbfs) {
            // The running maximum starts at -200, so the first report always replaces it.
            loudestLevel = std::max(loudestLevel, dbfs);
            ++levels;
        });
        QObject::connect(&session, &ListenSession::waterfallRow, &session,
                         [this](const QVector<float> &powers, double hzPerBin) {
                             // The row's strongest bin becomes a frequency by its index times the
                             // bin width; for example, bin 70 at 10 Hz per bin gives 700 Hz. Rows
                             // whose peak is not above -40 count toward rows but add no pitch.
                             const auto loudest = std::max_element(powers.begin(), powers.end());
                             if (*loudest > -40)
                                 loudestHz << (loudest - powers.begin()) * hzPerBin;
                             ++rows;
                         });
        QObject::connect(&session, &ListenSession::symbolsHeard, &session,
                         [this](const QVector<HeardSymbol> &heard) {
                             // Characters are appended as they are and every other symbol kind
                             // becomes one space, so runs of gaps turn into several spaces; the
                             // tests compare text only after simplified().
                             for (const HeardSymbol &symbol : heard)
                                 text += symbol.kind == HeardSymbol::Kind::Character
                                             ? QString::fromStdString(symbol.text)
                                             : QStringLiteral(" ");
                             symbols += heard;
                         });
        QObject::connect(&session, &ListenSession::frameFound, &session,
                         [this](const BeaconFrame &frame, const QDateTime &at) {
                             frames << frame;
                             heardAt << at;
                         });
        QObject::connect(&session, &ListenSession::transmissionFound, &session,
                         [this](const BeaconFrame &frame, const QDateTime &at) {
                             transmissions << std::pair(frame, at);
                             // The frame count is taken when the whole frame arrives, so
                             // transmissionsAgree can tell whether the matching frameFound was
                             // reported before it.
                             framesBeforeTransmission << frames.size();
                         });
        QObject::connect(&session, &ListenSession::lockChanged, &session,
                         [this](const DecoderLock &lock) { locks << lock; });
        QObject::connect(&session, &ListenSession::audioMissing, &session, [this](double seconds) {
            live << QStringLiteral("missing");
            missingSeconds << seconds;
        });
        QObject::connect(&session, &ListenSession::audioResumed, &session,
                         [this] { live << QStringLiteral("resumed"); });
        QObject::connect(&session, &ListenSession::udpChannelsFound, &session,
                         [this](int channels) { udpChannels << channels; });
        QObject::connect(
            &session, &ListenSession::progress, &session,
            [this](double seconds, double total) { progress << std::pair(seconds, total); });

        // The thread each signal is emitted on, seen from inside the emission.
        const auto watch = [this, &session](auto signal) {
            QObject::connect(
                &session, signal, &session,
                [this] {
                    // Code running on the application's main thread counts as the window's thread;
                    // any other thread counts as the decoding side.
                    if (QThread::currentThread() == QCoreApplication::instance()->thread())
                        ++onGuiThread;
                    else
                        ++onOtherThread;
                },
                Qt::DirectConnection);
        };
        // These are the same thirteen signals connected above, so any one of them emitted off the
        // main thread makes reportedOnOwnThread false.
        watch(&ListenSession::started);
        watch(&ListenSession::stopped);
        watch(&ListenSession::failed);
        watch(&ListenSession::levelMeasured);
        watch(&ListenSession::waterfallRow);
        watch(&ListenSession::lockChanged);
        watch(&ListenSession::symbolsHeard);
        watch(&ListenSession::frameFound);
        watch(&ListenSession::transmissionFound);
        watch(&ListenSession::audioMissing);
        watch(&ListenSession::audioResumed);
        watch(&ListenSession::udpChannelsFound);
        watch(&ListenSession::progress);
    }

    /// Every report was emitted on the session's own thread (the window's), none on the
    /// thread that decodes.
    bool reportedOnOwnThread() const { return onGuiThread > 0 && onOtherThread == 0; }

    /// Locked on the tone at about its speed at some moment.
    bool lockedOn(double pitchHz, double wpm) const
    {
        // Accepts a lock within 20 Hz of the pitch and within a quarter of the speed; at 20 wpm
        // that means 15 to 25 wpm.
        return std::any_of(locks.begin(), locks.end(), [&](const DecoderLock &lock) {
            return lock.locked && std::abs(lock.pitchHz - pitchHz) <= 20
                   && std::abs(lock.wpm - wpm) <= 0.25 * wpm;
        });
    }

    // Failures also end with stopped, so this waits for both a normal end and a failed one.
    bool ended() const { return events.contains(QStringLiteral("stopped")); }

    /// Each frame heard to its end came after the frame itself and on its clock: the same
    /// start and time, its sixteen readings the frame's, its words dated after its start.
    /// Empty when so, else what is wrong.
    QString transmissionsAgree() const
    {
        // A whole frame is matched to the earlier frame by exact equality of its time, so the
        // session has to report the very same double for both.
        for (qsizetype t = 0; t < transmissions.size(); ++t) {
            const auto &[whole, at] = transmissions[t];
            const auto frame = std::find_if(frames.begin(), frames.end(),
                                            [&](const auto &f) { return f.time == whole.time; });
            if (frame == frames.end())
                return QStringLiteral("no frame began at %1 s").arg(whole.time);
            const qsizetype index = frame - frames.begin();
            // For example, if the frame sits at index 0, at least one frame must already have been
            // counted when its transmission arrived; a count of 0 means the whole frame came
            // first.
            if (framesBeforeTransmission[t] <= index)
                return QStringLiteral("the whole frame came first");
            if (at != heardAt[index])
                return QStringLiteral("heard at another time");
            // Only the readings the earlier frame had are compared, so a frame reported while
            // still partial can agree with its finished version.
            for (int i = 0; i < frame->readingCount; ++i) {
                if (whole.readings[std::size_t(i)].text != frame->readings[std::size_t(i)].text)
                    return QStringLiteral("channel %1 differs").arg(i + 1);
            }
            // The first reading must fall more than 0 and at most 10 seconds after the frame's
            // time. Frames with no readings skip this check.
            const double after = whole.readings[0].time - whole.time;
            if (whole.readingCount > 0 && (after <= 0 || after > 10))
                return QStringLiteral("first word %1 s after the identity").arg(after);
        }
        return {};
    }

    // True only for a complete frame whose sixteen reading texts all equal the expected ones
    // exactly; partial frames never count.
    bool heard(const Readings &readings) const
    {
        return std::any_of(frames.begin(), frames.end(), [&](const BeaconFrame &frame) {
            if (!frame.complete)
                return false;
            for (std::size_t i = 0; i < readings.size(); ++i) {
                if (frame.readings[i].text != readings[i])
                    return false;
            }
            return true;
        });
    }

    /// The tone's pitch in enough rows to be more than a passing noise peak.
    bool sawPitch(double hz) const
    {
        // A pitch counts as seen when at least five rows peak within 10 Hz of it; at 700 Hz, for
        // example, that means peaks between 690 and 710 Hz.
        return std::count_if(loudestHz.begin(), loudestHz.end(),
                             [hz](double at) { return std::abs(at - hz) <= 10; })
               >= 5;
    }

    // Used only in failure messages, to show the lifecycle, the frame count, the decoded text and
    // any failure together.
    QString whatWasHeard() const
    {
        return QStringLiteral("events %1; %2 frames; text \"%3\"; failure \"%4\"")
            .arg(events.join(u','))
            .arg(frames.size())
            .arg(text, failure);
    }

    // Holds only the names of started, stopped and failed, in emission order.
    QStringList events;
    QString description;
    QDateTime startedAt;
    QString failure;
    QString text;
    QList<HeardSymbol> symbols;
    QList<BeaconFrame> frames;
    QList<QDateTime> heardAt; ///< of each frame
    /// Frames heard to their end, when each came.
    QList<std::pair<BeaconFrame, QDateTime>> transmissions;
    // Runs in step with transmissions: entry t is the frame count when transmission t arrived.
    QList<qsizetype> framesBeforeTransmission; ///< frames reported before each came
    QList<DecoderLock> locks;
    QList<double> loudestHz;
    QStringList live; ///< "missing" and "resumed", as reported
    QList<double> missingSeconds;
    QList<int> udpChannels;
    QList<std::pair<double, double>> progress;
    // Set below any level a session reports, so that the first levelMeasured always raises it.
    float loudestLevel = -200;
    int levels = 0;
    int rows = 0;
    // Written from whatever thread emits, through the DirectConnection slots, and read on the main
    // thread.
    std::atomic<int> onGuiThread = 0;
    std::atomic<int> onOtherThread = 0;
};

// Gives the beacon's text for these readings, used in failure messages to show what should have
// been heard.
QString Expected(const Readings &readings)
{
    return QString::fromStdString(Audio::BeaconText(readings));
}

/// A beacon frame rendered to audio.
struct Beacon
{
    Readings readings;
    std::vector<float> samples;
    double sampleRate = 8000;
};

// The seed picks the readings, while conditions.seed drives the rendering, so one set of readings
// can be heard under different noise. The rate is copied from the conditions that rendered the
// samples.
Beacon MakeBeacon(std::uint32_t seed, const Audio::Conditions &conditions, bool russian = false)
{
    Beacon beacon;
    beacon.readings = Audio::RandomReadings(seed);
    beacon.samples = Audio::RenderMorse(Audio::BeaconText(beacon.readings, russian), conditions);
    beacon.sampleRate = conditions.sampleRate;
    return beacon;
}

/// A recording, read as fast as it decodes unless told otherwise.
ListenSource FileSource(const QString &path, double pace = 0)
{
    // FileSource's default pace of 0 is the unpaced case that recordingReportsProgress and
    // unpacedRecordingLeavesTheWindowFree time against real time.
    ListenSource source;
    source.kind = ListenSource::Kind::File;
    source.file = path;
    source.pace = pace;
    return source;
}

// A channels value of 0 leaves the layout for the session to find; the "found" rows of
// udpLayoutIsFollowed expect exactly one udpChannelsFound report all the same.
ListenSource UdpSource(quint16 port, int channels = 0)
{
    ListenSource source;
    source.kind = ListenSource::Kind::Udp;
    source.address = QHostAddress(QHostAddress::LocalHost);
    source.port = port;
    source.udpChannels = channels;
    return source;
}

/// A port on 127.0.0.1 nobody listens on, as the system hands one out.
quint16 FreeUdpPort()
{
    // Binding to port 0 lets the system choose the port. The socket closes on return, which leaves
    // the port unbound for the session. A return of 0 means the bind failed, and every caller
    // checks for it.
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.localPort();
}

/// Sends 16-bit little-endian samples at `pace` times real time, `perDatagram` values at a
/// time plus `extraBytes` of junk after each; with two channels each sample goes twice, as
/// an SDR program sends stereo.
void SendOverUdp(QUdpSocket &sender, quint16 port, const std::vector<float> &samples,
                 int perDatagram, int extraBytes, double pace, int channels = 1)
{
    // The bytes are laid out once, so that sending keeps its pace even in a slow build.
    QByteArray bytes;
    // Each sample is clamped, scaled by 32767 and rounded. For example, 0.5 becomes 16384, sent as
    // bytes 0x00 then 0x40, and -1.0 becomes -32767, sent as 0x01 then 0x80.
    bytes.reserve(qsizetype(samples.size()) * channels * 2);
    for (const float sample : samples) {
        const auto value = quint16(qint16(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
        for (int channel = 0; channel < channels; ++channel) {
            bytes += char(value & 0xFF);
            bytes += char(value >> 8);
        }
    }
    // The junk goes after every datagram's samples. A single byte makes each datagram an odd
    // length, so the session must not read past the whole samples.
    const QByteArray junk(extraBytes, '\x7f');
    // Counts 16-bit values across all channels, so one stereo sample counts as two.
    const qsizetype values = bytes.size() / 2;
    QElapsedTimer clock;
    clock.start();
    qsizetype sent = 0;
    while (sent < values) {
        // The pace assumes 48000 values per second per channel, whatever rate the samples were
        // rendered at, and the sender runs 0.1 s ahead. For example, stereo at pace 4 after 0.5 s:
        // (0.5·4 + 0.1)·48000·2 = 201600 values due.
        const double due = (clock.elapsed() / 1000.0 * pace + 0.1) * 48000 * channels;
        while (sent < values && double(sent) < due) {
            // The last datagram carries whatever is left, so it may be shorter than perDatagram.
            const qsizetype count = std::min<qsizetype>(perDatagram, values - sent);
            sender.writeDatagram(bytes.mid(sent * 2, count * 2) + junk,
                                 QHostAddress(QHostAddress::LocalHost), port);
            sent += count;
        }
        // qWait runs the event loop, so the session's reports reach Recorder while sending goes
        // on; a plain sleep here would hold them back until afterwards.
        QTest::qWait(5);
    }
}

// Compares ids as Qt lists them, so it turns true only once Qt's own device list has caught up
// with a source added through pactl.
bool HasAudioInput(const QByteArray &id)
{
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    return std::any_of(inputs.begin(), inputs.end(),
                       [&](const QAudioDevice &device) { return device.id() == id; });
}

/// A PulseAudio server of the test's own: what is played into a null sink comes out of a
/// source remapped from its monitor, since Qt lists no monitors among the sound cards.
class PulseServer
{
public:
    /// Starts the server; an empty string, or why it cannot run here.
    QString start()
    {
        // The server is only started once; later calls while it runs report success, which lets
        // every sound-card test share it.
        if (m_process.state() == QProcess::Running)
            return {};
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty())
            return QStringLiteral("pulseaudio is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty())
            return QStringLiteral("pactl and paplay (pulseaudio-utils) are not installed");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder for the server");

        // The server, pactl, paplay and this program's own sound system all find it here.
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        // These variables change the environment of the whole test process. pactl, paplay and Qt's
        // own audio backend then all reach this server, and the user's own server and settings are
        // left alone.
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
        qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("run"))));
        qputenv("PULSE_STATE_PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("state"))));
        qputenv("HOME", QFile::encodeName(m_dir.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));

        // Once this program is gone, crashed or not, the server ends by itself.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setWorkingDirectory(m_dir.path());
        // -n loads no default configuration, so only the modules listed here exist. kovtel_sink's
        // monitor feeds the input kovtel_mic, while kovtel_other feeds kovtel_quiet, which stays
        // silent because nothing plays into it. The socket accepts clients without authentication.
        m_process.start(program,
                        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                         QStringLiteral("--exit-idle-time=20"), QStringLiteral("--disable-shm"),
                         QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("--load=module-null-sink sink_name=kovtel_sink"),
                         QStringLiteral("--load=module-remap-source master=kovtel_sink.monitor "
                                        "source_name=kovtel_mic "
                                        "source_properties=device.description=KovtelMic"),
                         QStringLiteral("--load=module-null-sink sink_name=kovtel_other"),
                         QStringLiteral("--load=module-remap-source master=kovtel_other.monitor "
                                        "source_name=kovtel_quiet "
                                        "source_properties=device.description=KovtelQuiet"),
                         QStringLiteral("--load=module-native-protocol-unix socket=%1 "
                                        "auth-anonymous=1")
                             .arg(socket)});
        if (!m_process.waitForStarted())
            return QStringLiteral("pulseaudio does not start: ") + m_process.errorString();
        QElapsedTimer clock;
        clock.start();
        // Polls every 100 ms until pactl can talk to the server. If the process exits or 15 s
        // pass, the process is killed and its merged output becomes the reason given to QSKIP.
        while (!pactl({QStringLiteral("info")})) {
            if (m_process.state() != QProcess::Running || clock.hasExpired(15000)) {
                m_process.kill();
                m_process.waitForFinished();
                return QStringLiteral("pulseaudio does not run here: ")
                       + QString::fromLocal8Bit(m_process.readAll()).trimmed();
            }
            QThread::msleep(100);
        }
        return {};
    }

    // Doing nothing when the server is not running lets cleanupTestCase call this even after
    // soundServerGoneFails has already killed it.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

    // Runs pactl synchronously for up to 10 s and returns true only on a normal exit with code 0.
    // The trimmed standard output carries results such as the module index that load-module
    // prints.
    bool pactl(const QStringList &arguments, QString *output = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        const bool ran = process.waitForFinished(10000)
                         && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        return ran;
    }

    /// Plays a WAV file into the sink, in real time.
    std::unique_ptr<QProcess> play(const QString &path, const QString &sink)
    {
        auto player = std::make_unique<QProcess>();
        player->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        player->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, path});
        return player;
    }

private:
    // Holds the socket, runtime, state and home folders. Because it is declared first, it is
    // destroyed after m_process, so the server is gone before its folder is removed.
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace

// The slots run in the order declared. The sound-card tests come last and share m_pulse, and
// soundServerGoneFails kills that server while a session listens to it.
class TestListenSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordingGivesItsFrames_data();
    void recordingGivesItsFrames();
    void unplayableRecordingFails_data();
    void unplayableRecordingFails();
    void udpStreamGivesItsFrames_data();
    void udpStreamGivesItsFrames();
    void udpPortInUseFails();
    void decodingGoesOnWhileTheWindowIsBusy();
    void udpLayoutIsFollowed_data();
    void udpLayoutIsFollowed();
    void streamGapEndsTheTransmission_data();
    void streamGapEndsTheTransmission();
    void recordingReportsProgress_data();
    void recordingReportsProgress();
    void unpacedRecordingLeavesTheWindowFree_data();
    void unpacedRecordingLeavesTheWindowFree();
    void stopReleasesTheSourceAtOnce();
    void stopFromASignalDeliversNothingMore();
    void startWhileListeningSwitchesSource();
    void destroyingWhileListeningEndsCleanly();
    void soundCardGivesItsFrames_data();
    void soundCardGivesItsFrames();
    void absentSoundCardFails();
    void unpluggedSoundCardFails();
    void soundServerGoneFails();

private:
    PulseServer m_pulse;
};

void TestListenSession::initTestCase()
{
    // Each test sets its pace in the source.
    qunsetenv("KOVTEL_LISTEN_FILE_PACE");
}

void TestListenSession::cleanupTestCase()
{
    // Ends the shared sound server, if one was started, before the test run exits.
    m_pulse.kill();
}

// Each row uses a different sample rate, speed, pitch and noise. The Cyrillic file name exercises
// the conversion of the path through encodeName and the appearance of the name in the description.
void TestListenSession::recordingGivesItsFrames_data()
{
    QTest::addColumn<double>("sampleRate");
    QTest::addColumn<double>("wpm");
    QTest::addColumn<double>("pitchHz");
    QTest::addColumn<double>("snrDb");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("8 kHz, 20 wpm") << 8000.0 << 20.0 << 700.0 << 20.0 << false << "beacon.wav";
    QTest::newRow("48 kHz, Russian identity")
        << 48000.0 << 26.0 << 600.0 << 15.0 << true << "beacon 48k.wav";
    QTest::newRow("11025 Hz, a name in Cyrillic")
        << 11025.0 << 24.0 << 900.0 << 25.0 << false << "маяк.wav";
}

void TestListenSession::recordingGivesItsFrames()
{
    QFETCH(double, sampleRate);
    QFETCH(double, wpm);
    QFETCH(double, pitchHz);
    QFETCH(double, snrDb);
    QFETCH(bool, russian);
    QFETCH(QString, fileName);

    Audio::Conditions conditions;
    conditions.sampleRate = sampleRate;
    conditions.wpm = wpm;
    conditions.pitchHz = pitchHz;
    conditions.snrDb = snrDb;
    conditions.seed = 11;
    // Readings seed 3 with noise seed 11; the russian flag changes only the identity text of the
    // rendered beacon.
    const Beacon beacon = MakeBeacon(3, conditions, russian);
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    // encodeName gives the path in the system's 8-bit file encoding, which the std::string writer
    // expects; this matters for the Cyrillic row.
    QVERIFY(Audio::WriteWav16(QFile::encodeName(path).toStdString(), beacon.samples, sampleRate));

    ListenSession session;
    Recorder recorder(session);
    // With no pace given, the recording is read as fast as it decodes, so the 60 s limit covers
    // the decoding work and not the recording's length.
    session.start(FileSource(path));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 60000);

    // Exactly started then stopped: no failed in between and nothing after the end.
    QCOMPARE(recorder.events, QStringList({"started", "stopped"}));
    QVERIFY2(recorder.description.contains(fileName), qPrintable(recorder.description));
    QVERIFY(recorder.reportedOnOwnThread());
    QVERIFY2(recorder.sawPitch(pitchHz), "no waterfall row peaks at the tone");
    // A full-scale tone with 15 to 25 dB of signal over noise should peak above -20.
    QVERIFY(recorder.loudestLevel > -20);
    QVERIFY2(recorder.heard(beacon.readings),
             qPrintable(QStringLiteral("expected %1; %2")
                            .arg(Expected(beacon.readings), recorder.whatWasHeard())));
    // Every symbol arrives, in order, however they were batched.
    const QString sent = QString::fromStdString(Audio::BeaconText(beacon.readings, russian));
    // simplified() folds the runs of spaces made from non-character symbols, so the sent text must
    // appear as one contiguous piece.
    QVERIFY2(recorder.text.simplified().contains(sent), qPrintable(recorder.text));
    QVERIFY(recorder.lockedOn(pitchHz, wpm));
    // Each frame is heard again to its end, for the pass.
    QCOMPARE(recorder.transmissions.size(), recorder.frames.size());
    // transmissionsAgree runs a second time only to build the failure message.
    QVERIFY2(recorder.transmissionsAgree().isEmpty(), qPrintable(recorder.transmissionsAgree()));
}

void TestListenSession::unplayableRecordingFails_data()
{
    QTest::addColumn<QString>("fileName");
    // Only this column's "-" and "96000" have a meaning of their own to the test body; any other
    // value is written to the file byte for byte.
    QTest::addColumn<QByteArray>("contents"); ///< "-" for no file at all
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "gone.wav" << QByteArray("-") << "No such file";
    QTest::newRow("text renamed") << "notes.wav"
                                  << QByteArray("KOVTEL 120 45 67\nKOVTEL 121 44 68\n")
                                  << "Format not recognised";
    QTest::newRow("empty") << "empty.wav" << QByteArray() << "the recording is empty";
    QTest::newRow("96 kHz") << "hifi.wav" << QByteArray("96000") << "96000 Hz";
}

void TestListenSession::unplayableRecordingFails()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    // "96000" stands for one second of real 16-bit audio at 96 kHz, which is well-formed but at a
    // rate the session should refuse.
    if (contents == "96000") {
        QVERIFY(Audio::WriteWav16(QFile::encodeName(path).toStdString(),
                                  std::vector<float>(96000, 0.25f), 96000));
    } else if (contents != "-") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    ListenSession session;
    Recorder recorder(session);
    session.start(FileSource(path));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 10000);
    // failed must come before stopped, with no started at all, since the source never opened.
    QCOMPARE(recorder.events, QStringList({"failed", "stopped"}));
    // The message names the file in the platform's native separators and must also contain the
    // row's reason.
    QVERIFY2(recorder.failure.contains(QDir::toNativeSeparators(path)),
             qPrintable(recorder.failure));
    QVERIFY2(recorder.failure.contains(reason), qPrintable(recorder.failure));
    QVERIFY(recorder.reportedOnOwnThread());
}

void TestListenSession::udpStreamGivesItsFrames_data()
{
    QTest::addColumn<int>("perDatagram");
    QTest::addColumn<int>("extraBytes");
    QTest::addColumn<bool>("waterfall");

    // 960 values are 20 ms at 48 kHz. With 441 values and one extra byte, each datagram is 883
    // bytes. 32000 values make 64000 bytes, just under the largest UDP payload.
    QTest::newRow("20 ms datagrams") << 960 << 0 << true;
    QTest::newRow("an odd byte after each") << 441 << 1 << true;
    QTest::newRow("datagrams near the largest") << 32000 << 0 << true;
    // An unattended station's: the frames without a waterfall.
    QTest::newRow("no waterfall wanted") << 960 << 0 << false;
}

void TestListenSession::udpStreamGivesItsFrames()
{
    QFETCH(int, perDatagram);
    QFETCH(int, extraBytes);
    QFETCH(bool, waterfall);

    Audio::Conditions conditions;
    conditions.sampleRate = 48000;
    conditions.wpm = 28;
    conditions.seed = 5;
    // A live stream goes on after the frame: the decoder settles its last word in the gap.
    conditions.tailSeconds = 4;
    const Beacon beacon = MakeBeacon(17, conditions);
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);

    ListenSession session;
    Recorder recorder(session);
    if (!waterfall)
        session.setWaterfallWanted(false);
    session.start(UdpSource(port));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("started"), 10000);
    QVERIFY2(recorder.description.contains(QString::number(port)),
             qPrintable(recorder.description));

    QUdpSocket sender;
    // Sent at four times real time, starting 0.1 s ahead.
    SendOverUdp(sender, port, beacon.samples, perDatagram, extraBytes, 4.0);
    // Also stops waiting if the session ends, so a failure shows at once instead of after the full
    // 30 s.
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.heard(beacon.readings) || recorder.ended(),
                              qPrintable(recorder.whatWasHeard()), 30000);
    QVERIFY2(recorder.heard(beacon.readings),
             qPrintable(QStringLiteral("expected %1; %2")
                            .arg(Expected(beacon.readings), recorder.whatWasHeard())));
    // With the waterfall off there are no rows, so no pitch is seen; with it on, the tone must
    // show.
    QCOMPARE(recorder.sawPitch(conditions.pitchHz), waterfall);
    QCOMPARE(recorder.rows > 0, waterfall);
    QVERIFY(recorder.levels > 0);
    QVERIFY(recorder.reportedOnOwnThread());
    // A live frame heard to its end is dated by the same clock as the frame.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.transmissions.isEmpty(), 30000);
    QVERIFY2(recorder.transmissionsAgree().isEmpty(), qPrintable(recorder.transmissionsAgree()));
}

void TestListenSession::udpPortInUseFails()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 port = holder.localPort();

    ListenSession session;
    Recorder recorder(session);
    session.start(UdpSource(port));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 10000);
    QCOMPARE(recorder.events, QStringList({"failed", "stopped"}));
    QVERIFY2(recorder.failure.startsWith(
                 QStringLiteral("UDP port %1 on 127.0.0.1 cannot be used: ").arg(port)),
             qPrintable(recorder.failure));
}

void TestListenSession::decodingGoesOnWhileTheWindowIsBusy()
{
    Audio::Conditions conditions;
    conditions.sampleRate = 48000;
    conditions.wpm = 20;
    conditions.tailSeconds = 1.5;
    const std::vector<float> samples = Audio::RenderMorse("KOVTEL", conditions);
    const double seconds = double(samples.size()) / 48000;
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);

    ListenSession session;
    Recorder recorder(session);
    // The layout is set to mono explicitly, because the main thread will be asleep during the
    // stream and cannot take part in finding it.
    session.start(UdpSource(port, 1));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("started"), 10000);

    // Another program streams the word in real time while the window's thread is busy.
    std::thread sender([&samples, port] {
        QUdpSocket socket;
        const auto began = std::chrono::steady_clock::now();
        std::size_t sent = 0;
        while (sent < samples.size()) {
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
            while (sent < samples.size() && double(sent) < (elapsed.count() + 0.05) * 48000) {
                const std::size_t count = std::min<std::size_t>(724, samples.size() - sent);
                QByteArray datagram;
                for (std::size_t i = sent; i < sent + count; ++i) {
                    const auto value = quint16(qint16(std::lround(samples[i] * 32767)));
                    datagram += char(value & 0xFF);
                    datagram += char(value >> 8);
                }
                socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port);
                sent += count;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The main thread sleeps through the whole word plus 300 ms, so it turns no event loop and
    // every report stays queued until the wait below.
    QThread::msleep(qulonglong(seconds * 1000) + 300);
    sender.join();
    // Only now can the queued reports be delivered and reach Recorder.
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.text.contains("KOVTEL"), qPrintable(recorder.whatWasHeard()),
                              10000);

    // Decoded as it came: the letters are dated across the word, not all at the moment the
    // window's thread was free again.
    const auto letters = std::count_if(
        recorder.symbols.begin(), recorder.symbols.end(),
        [](const HeardSymbol &symbol) { return symbol.kind == HeardSymbol::Kind::Character; });
    QVERIFY(letters >= 6);
    const auto first = std::find_if(recorder.symbols.begin(), recorder.symbols.end(),
                                    [](const HeardSymbol &symbol) { return symbol.text == "K"; });
    const auto last = std::find_if(recorder.symbols.begin(), recorder.symbols.end(),
                                   [](const HeardSymbol &symbol) { return symbol.text == "L"; });
    QVERIFY(first != recorder.symbols.end() && last != recorder.symbols.end());
    // Symbol times come from the audio, not from delivery, so K and L are spread across the word.
    // For example, for a 6 s word the spread must lie between 0.6·3.5 = 2.1 s and 6 s.
    const double spread = last->time - first->time;
    QVERIFY2(
        spread > 0.6 * (seconds - 2.5) && spread < seconds,
        qPrintable(QStringLiteral("K to L over %1 s of a %2 s word").arg(spread).arg(seconds)));
    QVERIFY(recorder.reportedOnOwnThread());
}

void TestListenSession::udpLayoutIsFollowed_data()
{
    QTest::addColumn<int>("sentChannels");
    QTest::addColumn<int>("setting"); ///< ListenSource::udpChannels

    // "found" rows pass 0 and leave the layout to the session, while "as set" rows give it
    // outright.
    QTest::newRow("mono, found") << 1 << 0;
    QTest::newRow("mono, as set") << 1 << 1;
    QTest::newRow("stereo, found") << 2 << 0;
    QTest::newRow("stereo, as set") << 2 << 2;
}

void TestListenSession::udpLayoutIsFollowed()
{
    QFETCH(int, sentChannels);
    QFETCH(int, setting);

    Audio::Conditions conditions;
    conditions.sampleRate = 48000;
    conditions.wpm = 30;
    conditions.pitchHz = 800;
    conditions.seed = 7;
    conditions.tailSeconds = 3;
    const Beacon beacon = MakeBeacon(23, conditions);
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);

    ListenSession session;
    Recorder recorder(session);
    session.start(UdpSource(port, setting));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("started"), 10000);

    // 1448-byte datagrams, as gqrx sends them.
    QUdpSocket sender;
    // 724 values make a 1448-byte datagram.
    SendOverUdp(sender, port, beacon.samples, 724, 0, 4.0, sentChannels);
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.heard(beacon.readings) || recorder.ended(),
                              qPrintable(recorder.whatWasHeard()), 30000);
    QVERIFY2(recorder.heard(beacon.readings),
             qPrintable(QStringLiteral("expected %1; %2")
                            .arg(Expected(beacon.readings), recorder.whatWasHeard())));
    // Exactly one udpChannelsFound report, equal to what was sent, whether the layout was found or
    // given.
    QCOMPARE(recorder.udpChannels, QList<int>({sentChannels}));
    // Taken at the wrong layout, the tone would show at another pitch.
    QVERIFY(recorder.sawPitch(conditions.pitchHz));
    QVERIFY(recorder.reportedOnOwnThread());
}

void TestListenSession::streamGapEndsTheTransmission_data()
{
    QTest::addColumn<int>("sentChannels");
    QTest::addColumn<int>("setting");

    QTest::newRow("mono") << 1 << 1;
    QTest::newRow("stereo, found") << 2 << 0;
}

void TestListenSession::streamGapEndsTheTransmission()
{
    QFETCH(int, sentChannels);
    QFETCH(int, setting);

    Audio::Conditions conditions;
    conditions.sampleRate = 48000;
    conditions.wpm = 30;
    conditions.seed = 12;
    const Beacon first = MakeBeacon(41, conditions);
    conditions.seed = 13;
    const Beacon second = MakeBeacon(42, conditions);
    // The first half of the first beacon stops partway through its readings.
    const std::vector<float> firstHalf(first.samples.begin(),
                                       first.samples.begin() + first.samples.size() / 2);
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);

    ListenSession session;
    Recorder recorder(session);
    session.start(UdpSource(port, setting));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("started"), 10000);
    // Nothing sent yet: that is told too.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.live.contains("missing"), 3000);

    // Half of one transmission, two seconds of nothing, then another whole one.
    QUdpSocket sender;
    const QDateTime firstSent = QDateTime::currentDateTimeUtc();
    SendOverUdp(sender, port, firstHalf, 724, 0, 2.0, sentChannels);
    // Missing reports are counted from here on, to show that the gap after the half transmission
    // produced at least one.
    const qsizetype missingBefore = recorder.missingSeconds.size();
    // Two seconds of silence, with the event loop running so the session's reports arrive
    // meanwhile.
    QTest::qWait(2000);
    // The transmission was ended by the silence, not by what came after it.
    QVERIFY2(recorder.frames.size() == 1 && !recorder.frames[0].complete,
             qPrintable(recorder.whatWasHeard()));
    QVERIFY2(recorder.missingSeconds.size() > missingBefore, qPrintable(recorder.live.join(u',')));
    // The latest report gives the gap's length so far, which must be at least 1 s and below 2.5 s.
    QVERIFY(recorder.missingSeconds.last() >= 1.0 && recorder.missingSeconds.last() < 2.5);
    const QDateTime secondSent = QDateTime::currentDateTimeUtc();
    SendOverUdp(sender, port, second.samples, 724, 0, 2.0, sentChannels);
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.frames.size() >= 2, qPrintable(recorder.whatWasHeard()),
                              10000);
    QTest::qWait(200);

    // The first is incomplete and holds only its own readings; the second is whole.
    QCOMPARE(recorder.frames.size(), 2);
    const BeaconFrame &cut = recorder.frames[0];
    QVERIFY(!cut.complete);
    // At least two readings but fewer than sixteen, since the audio stopped midway.
    QVERIFY2(cut.readingCount >= 2 && cut.readingCount < 16, qPrintable(recorder.whatWasHeard()));
    // The last reading is left out of the check, since the cut may have fallen in the middle of
    // its word.
    for (int i = 0; i + 1 < cut.readingCount; ++i)
        QCOMPARE(cut.readings[std::size_t(i)].text, first.readings[std::size_t(i)]);
    // Readings past readingCount must stay empty rather than hold words from the second
    // transmission.
    for (std::size_t i = std::size_t(cut.readingCount); i < cut.readings.size(); ++i)
        QVERIFY(cut.readings[i].text.empty());
    QVERIFY2(recorder.heard(second.readings),
             qPrintable(QStringLiteral("expected %1; %2")
                            .arg(Expected(second.readings), recorder.whatWasHeard())));
    QVERIFY(recorder.frames[1].complete);
    // The entry just before the first "resumed" must be "missing".
    QCOMPARE(recorder.live.mid(recorder.live.indexOf("resumed") - 1, 2),
             QStringList({"missing", "resumed"}));

    // Each is dated by the clock when its identity came: a second of lead at double speed
    // after its audio began to be sent (by samples it would be seconds off).
    const auto lateBy = [](const QDateTime &heard, const QDateTime &sent) {
        // At pace 2 with SendOverUdp's 0.1 s head start, audio time a is sent at (a − 0.1)/2
        // seconds, so a one-second lead leaves 0.45 s before the identity is sent.
        return double(sent.msecsTo(heard)) / 1000.0 - 0.45;
    };
    const double firstLate = lateBy(recorder.heardAt[0], firstSent);
    const double secondLate = lateBy(recorder.heardAt[1], secondSent);
    const double Tolerance = 0.3 * SlowBuildFactor;
    QVERIFY2(std::abs(firstLate) < Tolerance, qPrintable(QString::number(firstLate)));
    QVERIFY2(std::abs(secondLate) < Tolerance, qPrintable(QString::number(secondLate)));
    // The second frame's time is exactly its clock time in seconds since the session started.
    QCOMPARE(recorder.frames[1].time,
             double(recorder.startedAt.msecsTo(recorder.heardAt[1])) / 1000.0);
    QVERIFY(recorder.reportedOnOwnThread());
}

void TestListenSession::recordingReportsProgress_data()
{
    QTest::addColumn<double>("pace");

    QTest::newRow("real time") << 1.0;
    QTest::newRow("three times faster") << 3.0;
    QTest::newRow("as fast as it decodes") << 0.0;
}

void TestListenSession::recordingReportsProgress()
{
    QFETCH(double, pace);

    Audio::Conditions conditions;
    conditions.wpm = 25;
    // The default conditions are used here; seconds is reckoned at their own rate, while the WAV
    // is written at 8000 Hz.
    const std::vector<float> samples = Audio::RenderMorse("KOVTEL 12 3", conditions);
    const double seconds = double(samples.size()) / conditions.sampleRate;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short.wav"));
    QVERIFY(Audio::WriteWav16(QFile::encodeName(path).toStdString(), samples, 8000));

    ListenSession session;
    Recorder recorder(session);
    QElapsedTimer clock;
    clock.start();
    session.start(FileSource(path, pace));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 30000);
    const double took = clock.elapsed() / 1000.0;

    QCOMPARE(recorder.events, QStringList({"started", "stopped"}));
    QVERIFY(!recorder.progress.isEmpty());
    // QCOMPARE compares doubles fuzzily, so the last report must give the full length both as
    // position and as total.
    QCOMPARE(recorder.progress.last().first, seconds);
    QCOMPARE(recorder.progress.last().second, seconds);
    for (qsizetype i = 0; i < recorder.progress.size(); ++i) {
        const auto [at, total] = recorder.progress[i];
        // Every total must lie within 2% of the real length; positions never pass the total and
        // never go back.
        QVERIFY2(std::abs(total - seconds) < 0.02 * seconds, qPrintable(QString::number(total)));
        QVERIFY(at <= total);
        if (i > 0)
            QVERIFY(at >= recorder.progress[i - 1].first);
    }
    if (pace > 0) {
        // For example, 6 s of audio at pace 3 should take 2 s, and anything from 1.7 s to 2.6 s
        // plus half a second (scaled in slow builds) passes.
        QVERIFY2(took > 0.85 * seconds / pace
                     && took < 1.3 * seconds / pace + 0.5 * SlowBuildFactor,
                 qPrintable(QStringLiteral("%1 s of audio took %2 s").arg(seconds).arg(took)));
        // A few times a second.
        QVERIFY2(recorder.progress.size() >= qsizetype(2 * took),
                 qPrintable(QString::number(recorder.progress.size())));
    } else {
        // Unpaced, the reading must take less than half of the audio's length.
        QVERIFY2(took < 0.5 * seconds, qPrintable(QString::number(took)));
    }
    QVERIFY2(recorder.text.simplified().contains("KOVTEL 12 3"), qPrintable(recorder.text));
    QVERIFY(recorder.reportedOnOwnThread());
}

void TestListenSession::unpacedRecordingLeavesTheWindowFree_data()
{
    QTest::addColumn<bool>("stopMidway");

    QTest::newRow("to the end") << false;
    QTest::newRow("stopped midway") << true;
}

void TestListenSession::unpacedRecordingLeavesTheWindowFree()
{
    QFETCH(bool, stopMidway);

    // Three frames one after another, over two minutes of audio.
    std::vector<Beacon> beacons;
    std::vector<float> samples;
    std::vector<double> identityAt;
    // Three beacons are joined end to end. Each identity's time is the audio before it, at 8000
    // per second, plus its own lead.
    for (std::uint32_t seed : {51u, 52u, 53u}) {
        Audio::Conditions conditions;
        conditions.seed = seed;
        conditions.tailSeconds = 3;
        beacons.push_back(MakeBeacon(seed, conditions));
        identityAt.push_back(double(samples.size()) / 8000 + conditions.leadSeconds);
        samples.insert(samples.end(), beacons.back().samples.begin(), beacons.back().samples.end());
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three frames.wav"));
    QVERIFY(Audio::WriteWav16(QFile::encodeName(path).toStdString(), samples, 8000));

    ListenSession session;
    Recorder recorder(session);
    // A window takes its time to draw each row.
    QObject::connect(&session, &ListenSession::waterfallRow, &session,
                     [] { QThread::usleep(2000); });
    // How long the window's thread goes without a turn of its event loop.
    QElapsedTimer sinceTick;
    qint64 longestWait = 0;
    QTimer ticker;
    ticker.setInterval(10);
    // A 10 ms timer that measures the gap between its ticks; a gap over 250 ms fails the test.
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestWait = std::max(longestWait, sinceTick.restart()); });
    session.start(FileSource(path, 0));
    sinceTick.start();
    ticker.start();

    if (stopMidway) {
        QTRY_VERIFY_WITH_TIMEOUT(
            !recorder.progress.isEmpty() && recorder.progress.last().first > 20, 30000);
        QElapsedTimer stopping;
        stopping.start();
        session.stop();
        // stop() must return within 200 ms even while decoding runs unpaced.
        QVERIFY2(stopping.elapsed() < 200, qPrintable(QString::number(stopping.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 500);
        const QString text = recorder.text;
        const int rows = recorder.rows;
        // After 300 ms more, neither the text nor the row count may have grown.
        QTest::qWait(300);
        QCOMPARE(recorder.text, text);
        QCOMPARE(recorder.rows, rows);
        // The last position must be more than 10 s short of the end, so the stop really came
        // midway.
        QVERIFY2(recorder.progress.last().first < double(samples.size()) / 8000 - 10,
                 "it had read to the end before stop()");
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 60000);
        QCOMPARE(recorder.frames.size(), 3);
        for (std::size_t i = 0; i < beacons.size(); ++i) {
            const BeaconFrame &frame = recorder.frames[qsizetype(i)];
            QVERIFY(frame.complete);
            for (std::size_t r = 0; r < frame.readings.size(); ++r)
                QCOMPARE(frame.readings[r].text, beacons[i].readings[r]);
            // Dated by its place in the recording.
            QVERIFY2(std::abs(frame.time - identityAt[i]) < 0.5,
                     qPrintable(QString::number(frame.time)));
            // heardAt must be startedAt plus the frame's time rounded to whole milliseconds.
            QCOMPARE(recorder.heardAt[qsizetype(i)],
                     recorder.startedAt.addMSecs(std::llround(frame.time * 1000)));
        }
        QVERIFY(recorder.rows > 0);
        // Symbols must arrive in order of their time, however many there were in each batch.
        QVERIFY(std::is_sorted(
            recorder.symbols.begin(), recorder.symbols.end(),
            [](const HeardSymbol &a, const HeardSymbol &b) { return a.time < b.time; }));
    }
    QVERIFY2(longestWait < 250, qPrintable(QString::number(longestWait)));
    QCOMPARE(recorder.events, QStringList({"started", "stopped"}));
    QVERIFY(recorder.reportedOnOwnThread());
}

void TestListenSession::stopReleasesTheSourceAtOnce()
{
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);
    ListenSession session;
    Recorder recorder(session);
    session.start(UdpSource(port));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("started"), 10000);

    QUdpSocket sender;
    // 4800 values in 480-value datagrams: 0.1 s of a steady level at 48 kHz.
    SendOverUdp(sender, port, std::vector<float>(4800, 0.5f), 480, 0, 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.levels > 0, 10000);
    session.stop();
    // The port is free the moment stop() returns, and nothing sent after it is reported.
    QUdpSocket taker;
    // Binding succeeds only if the session closed its socket within stop().
    QVERIFY2(taker.bind(QHostAddress(QHostAddress::LocalHost), port),
             qPrintable(taker.errorString()));
    const int levels = recorder.levels;
    // These datagrams now reach taker, so any level counted after this would have come from
    // reports already under way.
    SendOverUdp(sender, port, std::vector<float>(9600, 0.5f), 480, 0, 4.0);
    QTRY_COMPARE(recorder.events, QStringList({"started", "stopped"}));
    QTest::qWait(200);
    QCOMPARE(recorder.levels, levels);
    QCOMPARE(recorder.events, QStringList({"started", "stopped"}));
    // A second stop() on a stopped session adds no further event.
    session.stop();
    QTest::qWait(100);
    QCOMPARE(recorder.events, QStringList({"started", "stopped"}));
}

void TestListenSession::stopFromASignalDeliversNothingMore()
{
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);
    ListenSession session;
    Recorder recorder(session);
    session.start(UdpSource(port));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("started"), 10000);
    // The first row stops listening from inside its signal. A second of audio sent at once
    // is read at once, twenty rows and ten levels with it: none of them comes after the stop.
    QObject::connect(&session, &ListenSession::waterfallRow, &session,
                     [&session] { session.stop(); });
    QUdpSocket sender;
    // A pace of 1000 sends the whole second at once, so the session reads many rows' worth of
    // audio together.
    SendOverUdp(sender, port, std::vector<float>(48000, 0.5f), 480, 0, 1000.0);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events, QStringList({"started", "stopped"}), 10000);
    // Exactly the row that called stop(); later rows and levels from the same read are dropped.
    QCOMPARE(recorder.rows, 1);
    QCOMPARE(recorder.levels, 0);
}

void TestListenSession::startWhileListeningSwitchesSource()
{
    // A recording long enough to be still playing at its own pace when the source changes.
    // Its tone is lower than the stream's, so the waterfall tells them apart.
    Audio::Conditions conditions;
    conditions.pitchHz = 500;
    // No lead, so the 500 Hz tone shows in rows right away.
    conditions.leadSeconds = 0;
    const Beacon beacon = MakeBeacon(8, conditions);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.wav"));
    QVERIFY(Audio::WriteWav16(QFile::encodeName(path).toStdString(), beacon.samples, 8000));

    ListenSession session;
    Recorder recorder(session);
    const auto recordingRows = [&recorder] {
        // Counts rows whose peak frequency is exactly 500.0.
        return recorder.loudestHz.count(500.0);
    };
    session.start(FileSource(path, 1.0));
    QTRY_VERIFY_WITH_TIMEOUT(recordingRows() > 0, 10000);

    const quint16 port = FreeUdpPort();
    // start() while listening, without stop(): the old source must be reported stopped before the
    // new one starts.
    session.start(UdpSource(port));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events, QStringList({"started", "stopped", "started"}),
                              10000);
    QVERIFY2(recorder.description.contains(QString::number(port)),
             qPrintable(recorder.description));
    const qsizetype rowsBeforeTheSwitch = recordingRows();
    const Beacon other
        = MakeBeacon(9, Audio::Conditions{.sampleRate = 48000, .wpm = 30, .tailSeconds = 4});
    QUdpSocket sender;
    SendOverUdp(sender, port, other.samples, 960, 0, 4.0);
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.heard(other.readings), qPrintable(recorder.whatWasHeard()),
                              30000);
    // Nothing of the recording is reported once the stream took over.
    QCOMPARE(recordingRows(), rowsBeforeTheSwitch);
    QCOMPARE(recorder.events, QStringList({"started", "stopped", "started"}));
}

void TestListenSession::destroyingWhileListeningEndsCleanly()
{
    const Beacon beacon = MakeBeacon(4, Audio::Conditions{});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("playing.wav"));
    QVERIFY(Audio::WriteWav16(QFile::encodeName(path).toStdString(), beacon.samples, 8000));
    const quint16 port = FreeUdpPort();

    // The same steps run for a paced recording and for a stream. For the recording, the datagrams
    // go to a port nobody listens on, and the levels come from the file.
    for (const ListenSource &source : {FileSource(path, 1.0), UdpSource(port)}) {
        auto session = std::make_unique<ListenSession>();
        Recorder recorder(*session);
        session->start(source);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("started"), 10000);
        QUdpSocket sender;
        SendOverUdp(sender, port, std::vector<float>(4800, 0.5f), 480, 0, 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.levels > 0, 10000);
        // The session is destroyed while it is still listening; the wait then lets any queued
        // reports arrive before the Recorder goes.
        session.reset();
        QTest::qWait(100);
    }
    // The stream's port went with its session.
    QUdpSocket taker;
    QVERIFY2(taker.bind(QHostAddress(QHostAddress::LocalHost), port),
             qPrintable(taker.errorString()));
}

void TestListenSession::soundCardGivesItsFrames_data()
{
    QTest::addColumn<QByteArray>("deviceId"); ///< empty for the default input
    QTest::addColumn<double>("sampleRate");

    // The default row records at 44100 Hz and the row chosen by id at 8000 Hz, so both rates pass
    // through the sound server.
    QTest::newRow("the default input") << QByteArray() << 44100.0;
    QTest::newRow("chosen by its id") << QByteArray("kovtel_mic") << 8000.0;
}

void TestListenSession::soundCardGivesItsFrames()
{
    QFETCH(QByteArray, deviceId);
    QFETCH(double, sampleRate);

    // Without pulseaudio, pactl and paplay, the test is skipped with the reason start() gave.
    if (const QString why = m_pulse.start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // With no id, the default is ours; given one, the default is the other, silent sink.
    QVERIFY(m_pulse.pactl(
        {QStringLiteral("set-default-source"),
         deviceId.isEmpty() ? QStringLiteral("kovtel_mic") : QStringLiteral("kovtel_quiet")}));
    if (!deviceId.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(HasAudioInput(deviceId), 10000);

    Audio::Conditions conditions;
    conditions.sampleRate = sampleRate;
    conditions.wpm = 30;
    conditions.snrDb = 20;
    conditions.seed = 21;
    conditions.tailSeconds = 4;
    const Beacon beacon = MakeBeacon(30, conditions);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("on air.wav"));
    QVERIFY(Audio::WriteWav16(QFile::encodeName(path).toStdString(), beacon.samples, sampleRate));

    ListenSession session;
    Recorder recorder(session);
    ListenSource source;
    source.kind = ListenSource::Kind::SoundCard;
    // An empty id stands for the default input, which was set to kovtel_mic just above.
    source.deviceId = deviceId;
    session.start(source);
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.events.contains("started"),
                              qPrintable(recorder.whatWasHeard()), 10000);
    // Both rows end up on the monitored input, whose description is KovtelMic.
    QVERIFY2(recorder.description.contains(QStringLiteral("KovtelMic")),
             qPrintable(recorder.description));

    // Played into kovtel_sink, the audio comes back through kovtel_mic in real time.
    const auto player = m_pulse.play(path, QStringLiteral("kovtel_sink"));
    QVERIFY(player->waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.heard(beacon.readings) || recorder.ended(),
                              qPrintable(recorder.whatWasHeard()), 90000);
    player->waitForFinished();
    QVERIFY2(recorder.heard(beacon.readings),
             qPrintable(QStringLiteral("expected %1; %2")
                            .arg(Expected(beacon.readings), recorder.whatWasHeard())));
    QVERIFY(recorder.sawPitch(conditions.pitchHz));
    QVERIFY(recorder.loudestLevel > -30);
    QVERIFY(recorder.reportedOnOwnThread());
}

void TestListenSession::absentSoundCardFails()
{
    if (const QString why = m_pulse.start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    ListenSession session;
    Recorder recorder(session);
    ListenSource source;
    // The session must fail on this id, which matches none of the server's sources.
    source.deviceId = "kovtel_unplugged_yesterday";
    session.start(source);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 10000);
    QCOMPARE(recorder.events, QStringList({"failed", "stopped"}));
    // For an input that was never found, the message quotes the id as given.
    QVERIFY2(recorder.failure.startsWith(
                 QStringLiteral("The sound card \"kovtel_unplugged_yesterday\" cannot be used: ")),
             qPrintable(recorder.failure));
}

void TestListenSession::unpluggedSoundCardFails()
{
    if (const QString why = m_pulse.start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // A sound card of its own, plugged in while the program runs and pulled out while
    // listened to.
    QString module;
    // pactl prints the index of the new module, which is kept to unload it later.
    QVERIFY(m_pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                           QStringLiteral("master=kovtel_sink.monitor"),
                           QStringLiteral("source_name=kovtel_usb"),
                           QStringLiteral("source_properties=device.description=KovtelUsb")},
                          &module));
    QTRY_VERIFY_WITH_TIMEOUT(HasAudioInput("kovtel_usb"), 10000);

    ListenSession session;
    Recorder recorder(session);
    ListenSource source;
    source.deviceId = "kovtel_usb";
    session.start(source);
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.events.contains("started"),
                              qPrintable(recorder.whatWasHeard()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.levels > 0, 10000);

    // Unloading the module removes the input while the session listens to it.
    QVERIFY(m_pulse.pactl({QStringLiteral("unload-module"), module}));
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.ended(), qPrintable(recorder.whatWasHeard()), 20000);
    QCOMPARE(recorder.events, QStringList({"started", "failed", "stopped"}));
    // Here the message names the input by its description, KovtelUsb, not by its id.
    QVERIFY2(recorder.failure.startsWith(QStringLiteral("The sound card \"KovtelUsb\" stopped: ")),
             qPrintable(recorder.failure));
}

void TestListenSession::soundServerGoneFails()
{
    if (const QString why = m_pulse.start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // The default source is set so that the default ListenSource below hears kovtel_mic and
    // reports levels.
    QVERIFY(m_pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("kovtel_mic")}));

    ListenSession session;
    Recorder recorder(session);
    session.start(ListenSource{});
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.events.contains("started"),
                              qPrintable(recorder.whatWasHeard()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.levels > 0, 10000);

    // Killing the server cuts the session off mid-stream; a later m_pulse.start() would start a
    // new server, since this one is no longer running.
    m_pulse.kill();
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.ended(), qPrintable(recorder.whatWasHeard()), 20000);
    QCOMPARE(recorder.events, QStringList({"started", "failed", "stopped"}));
    QVERIFY2(recorder.failure.startsWith(QStringLiteral("The sound card \"")),
             qPrintable(recorder.failure));
    QVERIFY(recorder.reportedOnOwnThread());
}

// Runs the slots under a QCoreApplication with no GUI. Its main thread is the "window's" thread
// that Recorder checks against.
QTEST_GUILESS_MAIN(TestListenSession)
#include "tst_listensession.moc"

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
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

using namespace Kovtel;
namespace Audio = Kovtel::TestAudio;

namespace {

using Readings = std::array<std::string, 16>;

/// Everything a session reports, and whether each report came on the test's own thread.
struct Recorder
{
    explicit Recorder(ListenSession &session)
    {
        const auto note = [this](const char *what) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++offThread;
            events << QString::fromLatin1(what);
        };
        QObject::connect(&session, &ListenSession::started, &session,
                         [this, note](const QString &text, const QDateTime &) {
                             note("started");
                             description = text;
                         });
        QObject::connect(&session, &ListenSession::stopped, &session, [note] { note("stopped"); });
        QObject::connect(&session, &ListenSession::failed, &session,
                         [this, note](const QString &message) {
                             note("failed");
                             failure = message;
                         });
        QObject::connect(&session, &ListenSession::levelMeasured, &session, [this](float dbfs) {
            loudestLevel = std::max(loudestLevel, dbfs);
            ++levels;
        });
        QObject::connect(&session, &ListenSession::waterfallRow, &session,
                         [this](const QVector<float> &powers, double hzPerBin) {
                             const auto loudest = std::max_element(powers.begin(), powers.end());
                             if (*loudest > -40)
                                 loudestHz << (loudest - powers.begin()) * hzPerBin;
                             ++rows;
                         });
        QObject::connect(&session, &ListenSession::symbolsHeard, &session,
                         [this](const QVector<HeardSymbol> &heard) {
                             for (const HeardSymbol &symbol : heard)
                                 text += symbol.kind == HeardSymbol::Kind::Character
                                             ? QString::fromStdString(symbol.text)
                                             : QStringLiteral(" ");
                         });
        QObject::connect(&session, &ListenSession::frameFound, &session,
                         [this](const BeaconFrame &frame) { frames << frame; });
        QObject::connect(&session, &ListenSession::lockChanged, &session,
                         [this](const DecoderLock &lock) { locks << lock; });
    }

    /// Locked on the tone at about its speed at some moment.
    bool lockedOn(double pitchHz, double wpm) const
    {
        return std::any_of(locks.begin(), locks.end(), [&](const DecoderLock &lock) {
            return lock.locked && std::abs(lock.pitchHz - pitchHz) <= 20
                   && std::abs(lock.wpm - wpm) <= 0.25 * wpm;
        });
    }

    bool ended() const { return events.contains(QStringLiteral("stopped")); }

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
        return std::count_if(loudestHz.begin(), loudestHz.end(),
                             [hz](double at) { return std::abs(at - hz) <= 10; })
               >= 5;
    }

    QString whatWasHeard() const
    {
        return QStringLiteral("events %1; %2 frames; text \"%3\"; failure \"%4\"")
            .arg(events.join(u','))
            .arg(frames.size())
            .arg(text, failure);
    }

    QStringList events;
    QString description;
    QString failure;
    QString text;
    QList<BeaconFrame> frames;
    QList<DecoderLock> locks;
    QList<double> loudestHz;
    float loudestLevel = -200;
    int levels = 0;
    int rows = 0;
    int offThread = 0;
};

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

Beacon MakeBeacon(std::uint32_t seed, const Audio::Conditions &conditions, bool russian = false)
{
    Beacon beacon;
    beacon.readings = Audio::RandomReadings(seed);
    beacon.samples = Audio::RenderMorse(Audio::BeaconText(beacon.readings, russian), conditions);
    beacon.sampleRate = conditions.sampleRate;
    return beacon;
}

ListenSource FileSource(const QString &path)
{
    ListenSource source;
    source.kind = ListenSource::Kind::File;
    source.file = path;
    return source;
}

ListenSource UdpSource(quint16 port)
{
    ListenSource source;
    source.kind = ListenSource::Kind::Udp;
    source.address = QHostAddress(QHostAddress::LocalHost);
    source.port = port;
    return source;
}

/// A port on 127.0.0.1 nobody listens on, as the system hands one out.
quint16 FreeUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.localPort();
}

/// Sends 16-bit little-endian samples at `pace` times real time, `perDatagram` samples at a
/// time plus `extraBytes` of junk after each.
void SendOverUdp(QUdpSocket &sender, quint16 port, const std::vector<float> &samples,
                 int perDatagram, int extraBytes, double pace)
{
    QElapsedTimer clock;
    clock.start();
    std::size_t sent = 0;
    while (sent < samples.size()) {
        const double due = (clock.elapsed() / 1000.0 * pace + 0.1) * 48000;
        while (sent < samples.size() && double(sent) < due) {
            const std::size_t count = std::min<std::size_t>(perDatagram, samples.size() - sent);
            QByteArray datagram;
            for (std::size_t i = sent; i < sent + count; ++i) {
                const auto value = qint16(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767));
                datagram += char(quint16(value) & 0xFF);
                datagram += char(quint16(value) >> 8);
            }
            datagram += QByteArray(extraBytes, '\x7f');
            sender.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port);
            sent += count;
        }
        QTest::qWait(5);
    }
}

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
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
        qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("run"))));
        qputenv("PULSE_STATE_PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("state"))));
        qputenv("HOME", QFile::encodeName(m_dir.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));

        // Once this program is gone, crashed or not, the server ends by itself.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setWorkingDirectory(m_dir.path());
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

    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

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
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace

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
    void stopReleasesTheSourceAtOnce();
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
    // Recordings are read as fast as they decode, but where a test sets another pace.
    qputenv("KOVTEL_LISTEN_FILE_PACE", "0");
}

void TestListenSession::cleanupTestCase()
{
    m_pulse.kill();
}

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
    const Beacon beacon = MakeBeacon(3, conditions, russian);
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    QVERIFY(Audio::WriteWav16(QFile::encodeName(path).toStdString(), beacon.samples, sampleRate));

    ListenSession session;
    Recorder recorder(session);
    session.start(FileSource(path));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 60000);

    QCOMPARE(recorder.events, QStringList({"started", "stopped"}));
    QVERIFY2(recorder.description.contains(fileName), qPrintable(recorder.description));
    QCOMPARE(recorder.offThread, 0);
    QVERIFY2(recorder.sawPitch(pitchHz), "no waterfall row peaks at the tone");
    QVERIFY(recorder.loudestLevel > -20);
    QVERIFY2(recorder.heard(beacon.readings),
             qPrintable(QStringLiteral("expected %1; %2")
                            .arg(Expected(beacon.readings), recorder.whatWasHeard())));
    // Every symbol arrives, in order, however they were batched.
    const QString sent = QString::fromStdString(Audio::BeaconText(beacon.readings, russian));
    QVERIFY2(recorder.text.simplified().contains(sent), qPrintable(recorder.text));
    QVERIFY(recorder.lockedOn(pitchHz, wpm));
}

void TestListenSession::unplayableRecordingFails_data()
{
    QTest::addColumn<QString>("fileName");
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
    QCOMPARE(recorder.events, QStringList({"failed", "stopped"}));
    QVERIFY2(recorder.failure.contains(QDir::toNativeSeparators(path)),
             qPrintable(recorder.failure));
    QVERIFY2(recorder.failure.contains(reason), qPrintable(recorder.failure));
    QCOMPARE(recorder.offThread, 0);
}

void TestListenSession::udpStreamGivesItsFrames_data()
{
    QTest::addColumn<int>("perDatagram");
    QTest::addColumn<int>("extraBytes");

    QTest::newRow("20 ms datagrams") << 960 << 0;
    QTest::newRow("an odd byte after each") << 441 << 1;
    QTest::newRow("datagrams near the largest") << 32000 << 0;
}

void TestListenSession::udpStreamGivesItsFrames()
{
    QFETCH(int, perDatagram);
    QFETCH(int, extraBytes);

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
    session.start(UdpSource(port));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("started"), 10000);
    QVERIFY2(recorder.description.contains(QString::number(port)),
             qPrintable(recorder.description));

    QUdpSocket sender;
    SendOverUdp(sender, port, beacon.samples, perDatagram, extraBytes, 2.0);
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.heard(beacon.readings) || recorder.ended(),
                              qPrintable(recorder.whatWasHeard()), 30000);
    QVERIFY2(recorder.heard(beacon.readings),
             qPrintable(QStringLiteral("expected %1; %2")
                            .arg(Expected(beacon.readings), recorder.whatWasHeard())));
    QVERIFY(recorder.sawPitch(conditions.pitchHz));
    QVERIFY(recorder.levels > 0);
    QCOMPARE(recorder.offThread, 0);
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

void TestListenSession::stopReleasesTheSourceAtOnce()
{
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);
    ListenSession session;
    Recorder recorder(session);
    session.start(UdpSource(port));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("started"), 10000);

    QUdpSocket sender;
    SendOverUdp(sender, port, std::vector<float>(4800, 0.5f), 480, 0, 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.levels > 0, 10000);
    session.stop();
    // The port is free the moment stop() returns, and nothing sent after it is reported.
    QUdpSocket taker;
    QVERIFY2(taker.bind(QHostAddress(QHostAddress::LocalHost), port),
             qPrintable(taker.errorString()));
    const int levels = recorder.levels;
    SendOverUdp(sender, port, std::vector<float>(9600, 0.5f), 480, 0, 4.0);
    QTRY_COMPARE(recorder.events, QStringList({"started", "stopped"}));
    QTest::qWait(200);
    QCOMPARE(recorder.levels, levels);
    QCOMPARE(recorder.events, QStringList({"started", "stopped"}));
    session.stop();
    QTest::qWait(100);
    QCOMPARE(recorder.events, QStringList({"started", "stopped"}));
}

void TestListenSession::startWhileListeningSwitchesSource()
{
    // A recording long enough to be still playing at its own pace when the source changes.
    qputenv("KOVTEL_LISTEN_FILE_PACE", "1");
    // Its tone is lower than the stream's, so the waterfall tells them apart.
    Audio::Conditions conditions;
    conditions.pitchHz = 500;
    conditions.leadSeconds = 0;
    const Beacon beacon = MakeBeacon(8, conditions);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.wav"));
    QVERIFY(Audio::WriteWav16(QFile::encodeName(path).toStdString(), beacon.samples, 8000));

    ListenSession session;
    Recorder recorder(session);
    const auto recordingRows = [&recorder] {
        return recorder.loudestHz.count(500.0);
    };
    session.start(FileSource(path));
    QTRY_VERIFY_WITH_TIMEOUT(recordingRows() > 0, 10000);
    qputenv("KOVTEL_LISTEN_FILE_PACE", "0");

    const quint16 port = FreeUdpPort();
    session.start(UdpSource(port));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events, QStringList({"started", "stopped", "started"}),
                              10000);
    QVERIFY2(recorder.description.contains(QString::number(port)),
             qPrintable(recorder.description));
    const qsizetype rowsBeforeTheSwitch = recordingRows();
    const Beacon other
        = MakeBeacon(9, Audio::Conditions{.sampleRate = 48000, .wpm = 30, .tailSeconds = 4});
    QUdpSocket sender;
    SendOverUdp(sender, port, other.samples, 960, 0, 2.0);
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.heard(other.readings), qPrintable(recorder.whatWasHeard()),
                              30000);
    // Nothing of the recording is reported once the stream took over.
    QCOMPARE(recordingRows(), rowsBeforeTheSwitch);
    QCOMPARE(recorder.events, QStringList({"started", "stopped", "started"}));
}

void TestListenSession::destroyingWhileListeningEndsCleanly()
{
    qputenv("KOVTEL_LISTEN_FILE_PACE", "1");
    const Beacon beacon = MakeBeacon(4, Audio::Conditions{});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("playing.wav"));
    QVERIFY(Audio::WriteWav16(QFile::encodeName(path).toStdString(), beacon.samples, 8000));
    const quint16 port = FreeUdpPort();

    for (const ListenSource &source : {FileSource(path), UdpSource(port)}) {
        auto session = std::make_unique<ListenSession>();
        Recorder recorder(*session);
        session->start(source);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("started"), 10000);
        QUdpSocket sender;
        SendOverUdp(sender, port, std::vector<float>(4800, 0.5f), 480, 0, 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.levels > 0, 10000);
        session.reset();
        QTest::qWait(100);
    }
    qputenv("KOVTEL_LISTEN_FILE_PACE", "0");
    // The stream's port went with its session.
    QUdpSocket taker;
    QVERIFY2(taker.bind(QHostAddress(QHostAddress::LocalHost), port),
             qPrintable(taker.errorString()));
}

void TestListenSession::soundCardGivesItsFrames_data()
{
    QTest::addColumn<QByteArray>("deviceId"); ///< empty for the default input
    QTest::addColumn<double>("sampleRate");

    QTest::newRow("the default input") << QByteArray() << 44100.0;
    QTest::newRow("chosen by its id") << QByteArray("kovtel_mic") << 8000.0;
}

void TestListenSession::soundCardGivesItsFrames()
{
    QFETCH(QByteArray, deviceId);
    QFETCH(double, sampleRate);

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
    source.deviceId = deviceId;
    session.start(source);
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.events.contains("started"),
                              qPrintable(recorder.whatWasHeard()), 10000);
    QVERIFY2(recorder.description.contains(QStringLiteral("KovtelMic")),
             qPrintable(recorder.description));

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
    QCOMPARE(recorder.offThread, 0);
}

void TestListenSession::absentSoundCardFails()
{
    if (const QString why = m_pulse.start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    ListenSession session;
    Recorder recorder(session);
    ListenSource source;
    source.deviceId = "kovtel_unplugged_yesterday";
    session.start(source);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 10000);
    QCOMPARE(recorder.events, QStringList({"failed", "stopped"}));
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

    QVERIFY(m_pulse.pactl({QStringLiteral("unload-module"), module}));
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.ended(), qPrintable(recorder.whatWasHeard()), 20000);
    QCOMPARE(recorder.events, QStringList({"started", "failed", "stopped"}));
    QVERIFY2(recorder.failure.startsWith(QStringLiteral("The sound card \"KovtelUsb\" stopped: ")),
             qPrintable(recorder.failure));
}

void TestListenSession::soundServerGoneFails()
{
    if (const QString why = m_pulse.start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(m_pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("kovtel_mic")}));

    ListenSession session;
    Recorder recorder(session);
    session.start(ListenSource{});
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.events.contains("started"),
                              qPrintable(recorder.whatWasHeard()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.levels > 0, 10000);

    m_pulse.kill();
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.ended(), qPrintable(recorder.whatWasHeard()), 20000);
    QCOMPARE(recorder.events, QStringList({"started", "failed", "stopped"}));
    QVERIFY2(recorder.failure.startsWith(QStringLiteral("The sound card \"")),
             qPrintable(recorder.failure));
    QCOMPARE(recorder.offThread, 0);
}

QTEST_GUILESS_MAIN(TestListenSession)
#include "tst_listensession.moc"

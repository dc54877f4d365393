// The station run as a process with no display: UDP audio sent on 127.0.0.1 in 1448-byte
// datagrams of 16-bit mono 48 kHz samples, as gqrx sends it; a folder filled with
// recordings while it runs, one written slowly; SIGTERM in the middle of a transmission;
// sources that cannot be used.
#include "beacon_audio.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

namespace Audio = Kovtel::TestAudio;

// The satellite number that Home::configure writes into the settings.
constexpr int Norad = 99001;
/// Samples in a 1448-byte datagram of 16-bit mono audio.
constexpr int SamplesPerDatagram = 724;
// The rate of the UDP stream and of the audio rendered for it; sendOverUdp also uses it to turn
// elapsed time into a count of samples.
constexpr double UdpRate = 48000;

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

/// A beacon frame rendered to audio, and the text the history keeps of it.
struct Beacon
{
    std::array<std::string, 16> readings;
    std::vector<float> samples;
    // The text that the history's frames table and the JSON readings must match, built from the
    // same readings that were rendered.
    QString stored() const { return QString::fromStdString(Audio::BeaconText(readings)); }
};

// The seed chooses the readings; the conditions decide how they are rendered as audio.
Beacon MakeBeacon(std::uint32_t seed, const Audio::Conditions &conditions)
{
    Beacon beacon;
    beacon.readings = Audio::RandomReadings(seed);
    beacon.samples = Audio::RenderMorse(Audio::BeaconText(beacon.readings), conditions);
    return beacon;
}

/// The readings a JSON line carries, as the beacon's text.
QString TextOfLine(const QJsonObject &line)
{
    // Rebuilds the frame text from a JSON line, the fixed first word followed by each reading's
    // raw field, so it can be compared with Beacon::stored.
    QStringList words{S("KOVTEL")};
    for (const QJsonValue &reading : line.value(S("readings")).toArray())
        words.append(reading.toObject().value(S("raw")).toString());
    return words.join(QLatin1Char(' '));
}

/// A private home for the program: its settings, its history and a folder of recordings.
class Home
{
public:
    Home()
    {
        // Starts from the test's own environment so PATH and the like still reach the program,
        // then points the XDG folders and HOME into the temporary folder, keeping the user's
        // settings and data untouched.
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(S("XDG_CONFIG_HOME"), m_dir.filePath("config"));
        m_environment.insert(S("XDG_DATA_HOME"), m_dir.filePath("data"));
        m_environment.insert(S("XDG_RUNTIME_DIR"), m_dir.filePath("runtime"));
        m_environment.insert(S("HOME"), m_dir.path());
        // A fixed UTF-8 locale keeps the program's output the same on every machine.
        m_environment.insert(S("LC_ALL"), S("C.UTF-8"));
        // No display at all: the station is a service.
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KOVTEL_LISTEN_FILE_PACE"})
            m_environment.remove(S(name));
        QDir(m_dir.path()).mkpath(S("recordings"));
    }

    QString history() const { return m_dir.filePath("history.sqlite"); }
    QString folder() const { return m_dir.filePath("recordings"); }
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    QProcessEnvironment &environment() { return m_environment; }

    // Standard input is the null device, so the program never waits on a terminal; every run gets
    // --history-file pointing into this home, ahead of the given arguments.
    std::unique_ptr<QProcess> start(const QStringList &arguments) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(S(KOVTEL_DECODER_PROGRAM),
                       QStringList{S("--history-file"), history()} + arguments);
        return process;
    }

    // Runs the config command once per setting and waits for each, so all settings are written
    // before any station starts. A failed ASSERT here returns from this method only, and the
    // calling test goes on.
    void configure(bool share)
    {
        for (const QStringList &setting :
             {QStringList{"station/callsign", "r4uab"}, QStringList{"station/locator", "KO85ts"},
              QStringList{"satellite/norad", QString::number(Norad)},
              QStringList{"share/enabled", share ? "true" : "false"},
              // Nobody listens there: what is queued stays queued.
              QStringList{"share/server", "http://127.0.0.1:9"}}) {
            const auto process = start(QStringList{S("config")} + setting);
            ASSERT_TRUE(process->waitForFinished(30000));
            ASSERT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        }
    }

    /// Rows of one column list per row, for a query on the history.
    QList<QStringList> query(const QString &sql) const
    {
        QList<QStringList> rows;
        {
            // The connection name is fixed, so query must not be nested. The inner block destroys
            // the database handle and the query before removeDatabase, which Qt needs to drop the
            // connection without a still-in-use warning.
            QSqlDatabase db = QSqlDatabase::addDatabase(S("QSQLITE"), S("station-check"));
            db.setDatabaseName(history());
            db.open();
            QSqlQuery query(db);
            // Neither open nor exec is checked, so a query that fails yields no rows.
            query.exec(sql);
            while (query.next()) {
                QStringList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row.append(query.value(i).toString());
                rows.append(row);
            }
        }
        QSqlDatabase::removeDatabase(S("station-check"));
        return rows;
    }

    QList<QStringList> frames() const
    {
        // Ordered by heard time, then by id, which settles frames heard at the same instant.
        return query(S("SELECT text, source, station FROM frames ORDER BY heard_utc, id"));
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
};

/// The station running: its output read as it comes.
class Station
{
public:
    // Every run is the station command followed by the given arguments.
    Station(const Home &home, const QStringList &arguments)
        : m_process(home.start(QStringList{S("station")} + arguments))
    {}

    // A station still running when the test ends, after a failed ASSERT for instance, is killed so
    // it does not outlive the test.
    ~Station()
    {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }

    /// Reads what has come, waiting up to `ms` for more.
    void pump(int ms)
    {
        m_process->waitForReadyRead(ms);
        m_out += m_process->readAllStandardOutput();
        m_err += m_process->readAllStandardError();
    }

    // Checks done before each 50 ms wait, so a condition that is already true returns at once;
    // returns false on timeout, or as soon as the process is no longer running, so a crashed
    // station fails fast.
    bool waitFor(const std::function<bool()> &done, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.hasExpired(timeoutMs) || m_process->state() == QProcess::NotRunning)
                return false;
            pump(50);
        }
        return true;
    }

    bool waitForLog(const QString &text, int timeoutMs = 20000)
    {
        // Searches all standard error gathered so far, including lines logged before the call.
        return waitFor([&] { return err().contains(text); }, timeoutMs);
    }

    /// Keeps reading for `ms`, whatever comes.
    void keepReading(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        // Stops early if the process exits.
        while (!clock.hasExpired(ms) && m_process->state() != QProcess::NotRunning)
            pump(50);
    }

    /// Sends SIGTERM and waits for the end: the exit status, or -1 when it crashed or hung.
    int terminate(int timeoutMs = 20000)
    {
        // On Unix QProcess::terminate sends SIGTERM, giving the station the chance to finish what
        // it is doing.
        m_process->terminate();
        return waitForExit(timeoutMs);
    }

    int waitForExit(int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_process->state() != QProcess::NotRunning && !clock.hasExpired(timeoutMs))
            pump(50);
        // One last read after the loop collects whatever the process wrote just before it exited.
        pump(0);
        if (m_process->state() != QProcess::NotRunning)
            return -1;
        // A process ended by a signal is a CrashExit and reports -1, so 0 means it exited by
        // itself with status 0.
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    }

    QList<QJsonObject> lines() const
    {
        QList<QJsonObject> lines;
        // Each nonempty line is parsed as JSON; a line that is not a JSON object becomes an empty
        // object rather than being dropped, so the count still shows it.
        for (const QByteArray &line : m_out.split('\n')) {
            if (!line.isEmpty())
                lines.append(QJsonDocument::fromJson(line).object());
        }
        return lines;
    }

    QString err() const { return QString::fromUtf8(m_err); }
    QString out() const { return QString::fromUtf8(m_out); }

    /// Every line of standard error starts with its syslog priority, as the journal reads it.
    void expectJournalLines() const
    {
        // Empty lines are skipped, but any other line without the priority prefix, or with no text
        // after the prefix, fails the check.
        static const QRegularExpression journalLine(S("^<[0-7]>station: \\S"));
        for (const QString &line : err().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(journalLine.match(line).hasMatch()) << line.toStdString();
    }

    /// Sends 16-bit little-endian mono samples in 1448-byte datagrams at `pace` times real
    /// time, reading the station's output meanwhile.
    void sendOverUdp(quint16 port, const std::vector<float> &samples, double pace)
    {
        QByteArray bytes;
        bytes.reserve(qsizetype(samples.size()) * 2);
        // Each sample is clamped to [-1, 1], scaled by 32767 and written low byte first: 0.5
        // becomes 16384, sent as 0x00 then 0x40; -1.0 becomes -32767.
        for (const float sample : samples) {
            const auto value
                = quint16(qint16(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
            bytes += char(value & 0xFF);
            bytes += char(value >> 8);
        }
        QUdpSocket sender;
        const qsizetype count = bytes.size() / 2;
        QElapsedTimer clock;
        clock.start();
        qsizetype sent = 0;
        while (sent < count) {
            // After t seconds, samples up to (t × pace + 0.05) × 48000 are due, so the first burst
            // is 2400 samples ahead. At pace 4, after 0.5 s that is 2.05 × 48000 = 98400 samples.
            const double due = (clock.elapsed() / 1000.0 * pace + 0.05) * UdpRate;
            while (sent < count && double(sent) < due) {
                // The last datagram may hold fewer than 724 samples.
                const qsizetype n = std::min<qsizetype>(SamplesPerDatagram, count - sent);
                sender.writeDatagram(bytes.mid(sent * 2, n * 2),
                                     QHostAddress(QHostAddress::LocalHost), port);
                sent += n;
            }
            // The station's output is read between bursts, so it is gathered while sending goes
            // on.
            pump(5);
        }
    }

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_out;
    QByteArray m_err;
};

/// A port on 127.0.0.1 nobody listens on, as the system hands one out.
quint16 FreeUdpPort()
{
    QUdpSocket probe;
    // The socket closes on return, which frees the port for the station to bind; 0 means the
    // system gave no port.
    if (!probe.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.localPort();
}

Audio::Conditions UdpConditions()
{
    // Conditions shared by the UDP tests: the stream's 48 kHz rate, 28 words per minute and an SNR
    // of 20 dB.
    Audio::Conditions conditions;
    conditions.sampleRate = UdpRate;
    conditions.wpm = 28;
    conditions.snrDb = 20;
    return conditions;
}

struct ShareCase
{
    const char *name;
    bool share;
};

void PrintTo(const ShareCase &c, std::ostream *out)
{
    *out << c.name;
}

class UdpStationTest : public testing::TestWithParam<ShareCase>
{
};

// Runs with sharing off and on; the share server never answers, so sharing shows only as the
// queued flag and one outbox row.
TEST_P(UdpStationTest, FrameIsPrintedKeptOnceAndQueuedWhenSharing)
{
    const bool share = GetParam().share;
    Home home;
    home.configure(share);
    Audio::Conditions conditions = UdpConditions();
    conditions.seed = 3;
    // The stream goes on after the frame, as an SDR program's does.
    conditions.tailSeconds = 3;
    const Beacon beacon = MakeBeacon(21, conditions);
    const quint16 port = FreeUdpPort();
    ASSERT_NE(port, 0);

    // The address is given as host:port here and as a bare port in StopTest; both must lead to
    // listening on 127.0.0.1.
    Station station(home, {S("--udp"), QStringLiteral("127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(
        station.waitForLog(QStringLiteral("<6>station: listening on 127.0.0.1:%1\n").arg(port)))
        << station.err().toStdString();
    // Sent at four times real time; the datagrams still carry 48 kHz samples.
    station.sendOverUdp(port, beacon.samples, 4.0);
    ASSERT_TRUE(station.waitFor([&] { return !station.lines().isEmpty(); }, 20000))
        << station.err().toStdString();
    // The gap after the stream ends the transmission: the frame is not told twice.
    station.keepReading(2500);
    // terminate gives the exit code, so 0 is a normal exit after SIGTERM.
    EXPECT_EQ(station.terminate(), 0) << station.err().toStdString();

    const QList<QJsonObject> lines = station.lines();
    ASSERT_EQ(lines.size(), 1) << station.out().toStdString();
    EXPECT_EQ(TextOfLine(lines.front()), beacon.stored());
    EXPECT_EQ(lines.front().value(S("verdict")).toString(), S("complete"));
    EXPECT_EQ(lines.front().value(S("kept")).toString(), S("stored"));
    EXPECT_EQ(lines.front().value(S("queued")).toBool(), share);
    EXPECT_EQ(lines.front().value(S("input")).toString(),
              QStringLiteral("UDP 127.0.0.1:%1").arg(port));
    // heard_utc must be a UTC time marked with a trailing Z.
    EXPECT_TRUE(lines.front().value(S("heard_utc")).toString().endsWith(QLatin1Char('Z')));

    const QList<QStringList> frames = home.frames();
    ASSERT_EQ(frames.size(), 1);
    // The station column holds the configured callsign in capitals.
    EXPECT_EQ(frames.front(), (QStringList{beacon.stored(), S("heard"), S("R4UAB")}));
    EXPECT_EQ(home.query(S("SELECT state FROM outbox")).size(), share ? 1 : 0);
    // Plotted as this station's pass: no Save follows an unattended frame.
    EXPECT_EQ(home.query(S("SELECT source, station, reading0 FROM snapshot")),
              (QList<QStringList>{{S("heard"), QString(), beacon.stored().section(u' ', 1, 1)}}));
    station.expectJournalLines();
}

INSTANTIATE_TEST_SUITE_P(Station, UdpStationTest,
                         testing::Values(ShareCase{"SharingOff", false},
                                         ShareCase{"SharingOn", true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct StopCase
{
    const char *name;
    bool nextFrameUnderWay; ///< half of another frame follows the complete one
};

void PrintTo(const StopCase &c, std::ostream *out)
{
    *out << c.name;
}

class StopTest : public testing::TestWithParam<StopCase>
{
};

// SIGTERM comes while the transmission is still under way (less than the second of silence
// that ends it): what was heard is decided first, the complete frame kept, then exit 0.
TEST_P(StopTest, SigtermMidTransmissionKeepsWhatWasComplete)
{
    Home home;
    home.configure(false);
    Audio::Conditions conditions = UdpConditions();
    conditions.seed = 8;
    // A 0.3 s tail keeps the stream shorter than the silence that ends a transmission, so SIGTERM
    // lands while it is still under way.
    conditions.tailSeconds = 0.3;
    const Beacon first = MakeBeacon(31, conditions);
    std::vector<float> samples = first.samples;
    if (GetParam().nextFrameUnderWay) {
        conditions.leadSeconds = 0.3;
        // Only the first half of the second frame, after a 0.3 s lead, is sent; it is never
        // complete, so only the first frame may be reported and kept.
        const Beacon next = MakeBeacon(32, conditions);
        samples.insert(samples.end(), next.samples.begin(),
                       next.samples.begin() + std::ptrdiff_t(next.samples.size() / 2));
    }
    const quint16 port = FreeUdpPort();
    ASSERT_NE(port, 0);

    Station station(home, {S("--udp"), QString::number(port)});
    ASSERT_TRUE(station.waitForLog(QStringLiteral("listening on 127.0.0.1:%1").arg(port)))
        << station.err().toStdString();
    station.sendOverUdp(port, samples, 4.0);
    // SIGTERM follows the last datagram at once, with no time spent reading in between.
    EXPECT_EQ(station.terminate(), 0) << station.err().toStdString();
    EXPECT_TRUE(station.err().contains(S("<6>station: SIGTERM: finishing the frame under way")))
        << station.err().toStdString();

    const QList<QJsonObject> lines = station.lines();
    ASSERT_EQ(lines.size(), 1) << station.out().toStdString() << station.err().toStdString();
    EXPECT_EQ(TextOfLine(lines.front()), first.stored());
    const QList<QStringList> frames = home.frames();
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.front().front(), first.stored());
    // The history must still pass SQLite's integrity check after the interrupted run.
    EXPECT_EQ(home.query(S("PRAGMA integrity_check")), (QList<QStringList>{{S("ok")}}));
    station.expectJournalLines();
}

INSTANTIATE_TEST_SUITE_P(Station, StopTest,
                         testing::Values(StopCase{"RightAfterTheLastWord", false},
                                         StopCase{"WhileTheNextFrameIsUnderWay", true}),
                         [](const auto &info) { return std::string(info.param.name); });

/// A beacon recording at 8 kHz, written as a WAV file's bytes.
QByteArray WavBytes(const Beacon &beacon, const QString &scratch)
{
    // WriteWav16 writes to a path, so the audio goes through a scratch file that is removed after
    // it is read; an empty array means a step failed. Each call reuses the same scratch name.
    if (!Audio::WriteWav16(QFile::encodeName(scratch).toStdString(), beacon.samples, 8000))
        return {};
    QFile file(scratch);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    file.remove();
    return bytes;
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int CountOf(const QString &text, const QString &part)
{
    return int(text.count(part));
}

TEST(FolderStation, EachRecordingIsDecodedOnceWholeAlsoAcrossRuns)
{
    Home home;
    home.configure(false);
    Audio::Conditions conditions;
    conditions.sampleRate = 8000;
    conditions.wpm = 25;
    const QDir folder(home.folder());
    std::vector<Beacon> beacons;
    for (std::uint32_t seed : {41u, 42u, 43u}) {
        conditions.seed = seed;
        beacons.push_back(MakeBeacon(seed, conditions));
    }
    // All three recordings are rendered before the station starts, but only before.wav and
    // notes.txt are in the folder when it does.
    const QByteArray before = WavBytes(beacons[0], folder.filePath(S(".scratch.wav")));
    const QByteArray copied = WavBytes(beacons[1], folder.filePath(S(".scratch.wav")));
    const QByteArray slow = WavBytes(beacons[2], folder.filePath(S(".scratch.wav")));
    ASSERT_FALSE(before.isEmpty() || copied.isEmpty() || slow.isEmpty());
    ASSERT_TRUE(WriteFile(folder.filePath(S("before.wav")), before));
    // A file that is no recording, which must be reported once as undecodable.
    ASSERT_TRUE(WriteFile(folder.filePath(S("notes.txt")), "not a recording\n"));

    {
        Station station(home, {S("--watch"), home.folder()});
        ASSERT_TRUE(station.waitForLog(S("<6>station: watching the folder ")))
            << station.err().toStdString();
        // One copied in whole under a hidden name and renamed, as a copy does.
        ASSERT_TRUE(WriteFile(folder.filePath(S(".copied.wav.part")), copied));
        // The rename makes copied.wav appear whole in one step; the .part name must never be
        // decoded.
        ASSERT_TRUE(QFile::rename(folder.filePath(S(".copied.wav.part")),
                                  folder.filePath(S("copied.wav"))));
        // One written a piece a second, as a recorder flushes: each time still for longer
        // than the folder is looked at, never as long as it takes to settle.
        {
            QFile file(folder.filePath(S("slow.wav")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            constexpr int Pieces = 5;
            // One is added so five pieces cover the file: 40044 bytes give pieces of 8009, and the
            // last is the 8008 left over.
            const qsizetype piece = slow.size() / Pieces + 1;
            for (qsizetype at = 0; at < slow.size(); at += piece) {
                // The last piece is only what remains, hence the comparison with min(piece, bytes
                // left).
                ASSERT_EQ(file.write(slow.mid(at, piece)), std::min(piece, slow.size() - at));
                ASSERT_TRUE(file.flush());
                station.keepReading(1100);
            }
        }
        // At least three lines, then three more seconds of reading so that any duplicate would
        // show up.
        ASSERT_TRUE(station.waitFor([&] { return station.lines().size() >= 3; }, 30000))
            << station.out().toStdString() << station.err().toStdString();
        station.keepReading(3000);
        EXPECT_EQ(station.terminate(), 0) << station.err().toStdString();

        QStringList heard;
        for (const QJsonObject &line : station.lines()) {
            heard.append(TextOfLine(line));
            EXPECT_EQ(line.value(S("kept")).toString(), S("stored"));
        }
        // Both lists are sorted because the test does not fix the order in which the files are
        // decoded.
        heard.sort();
        QStringList expected{beacons[0].stored(), beacons[1].stored(), beacons[2].stored()};
        expected.sort();
        EXPECT_EQ(heard, expected) << station.err().toStdString();
        const QString err = station.err();
        for (const char *name : {"before.wav", "copied.wav", "slow.wav"}) {
            // Each recording's decoding must be logged exactly once, under its path with native
            // separators.
            EXPECT_EQ(CountOf(err, QStringLiteral("decoding the recording \"%1\"")
                                       .arg(QDir::toNativeSeparators(folder.filePath(S(name))))),
                      1)
                << name << "\n"
                << err.toStdString();
        }
        EXPECT_EQ(CountOf(err, S("notes.txt\" cannot be decoded")), 1) << err.toStdString();
        // No log line names a file ending in part, so the partial copy was never opened as a
        // recording.
        EXPECT_EQ(CountOf(err, S("part\"")), 0) << err.toStdString();
        station.expectJournalLines();
    }
    // The first station has exited by now, since the block destroyed it.
    EXPECT_EQ(home.frames().size(), 3);

    // The next run finds them all done.
    Station again(home, {S("--watch"), home.folder()});
    ASSERT_TRUE(again.waitForLog(S("watching the folder"))) << again.err().toStdString();
    again.keepReading(4000);
    EXPECT_EQ(again.terminate(), 0) << again.err().toStdString();
    // No output and no decoding logged: what the first run handled is remembered across runs.
    EXPECT_TRUE(again.out().isEmpty()) << again.out().toStdString();
    EXPECT_FALSE(again.err().contains(S("decoding"))) << again.err().toStdString();
    EXPECT_FALSE(again.err().contains(S("notes.txt"))) << again.err().toStdString();
    EXPECT_EQ(home.frames().size(), 3);
}

/// A PulseAudio server of the test's own: what is played into a null sink comes out of a
/// source remapped from its monitor ("KovtelMic"), since Qt lists no monitors among the
/// sound cards. The home's environment leads the station to it.
class PulseServer
{
public:
    /// Starts the server; an empty string, or why it cannot run here.
    QString start(Home &home)
    {
        // Points the home's environment at this server, so it must be called before starting any
        // station that should hear it; an empty result means the server answers.
        const QString program = QStandardPaths::findExecutable(S("pulseaudio"));
        if (program.isEmpty() || QStandardPaths::findExecutable(S("pactl")).isEmpty()
            || QStandardPaths::findExecutable(S("paplay")).isEmpty())
            return S("pulseaudio, pactl and paplay are not installed");
        const QString socket = m_dir.filePath(S("native"));
        m_environment = home.environment();
        m_environment.insert(S("PULSE_SERVER"), S("unix:") + socket);
        m_environment.insert(S("PULSE_RUNTIME_PATH"), m_dir.filePath(S("run")));
        m_environment.insert(S("PULSE_STATE_PATH"), m_dir.filePath(S("state")));
        m_environment.insert(S("XDG_RUNTIME_DIR"), m_dir.path());
        home.environment() = m_environment;
        m_process.setProcessEnvironment(m_environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setWorkingDirectory(m_dir.path());
        // -n skips the default configuration, so only the listed modules load: a null sink, a
        // source remapped from its monitor, and a socket with anonymous access inside the
        // temporary folder.
        m_process.start(
            program,
            {S("-n"), S("--daemonize=no"), S("--exit-idle-time=20"), S("--disable-shm"),
             S("--use-pid-file=no"), S("--load=module-null-sink sink_name=kovtel_sink"),
             S("--load=module-remap-source master=kovtel_sink.monitor "
               "source_name=kovtel_mic source_properties=device.description=KovtelMic"),
             S("--load=module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket)});
        if (!m_process.waitForStarted())
            return S("pulseaudio does not start: ") + m_process.errorString();
        QElapsedTimer clock;
        clock.start();
        // Polls pactl info every 100 ms until the server accepts clients, giving up after 15 s or
        // as soon as the server process is no longer running.
        while (!run(S("pactl"), {S("info")})) {
            if (m_process.state() != QProcess::Running || clock.hasExpired(15000))
                return S("pulseaudio does not run here: ")
                       + QString::fromLocal8Bit(m_process.readAll()).trimmed();
            QThread::msleep(100);
        }
        return {};
    }

    ~PulseServer()
    {
        // Killed rather than asked to stop; the temporary folder goes when the object does.
        m_process.kill();
        m_process.waitForFinished();
    }

    bool run(const QString &program, const QStringList &arguments, int timeoutMs = 10000)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(program, arguments);
        // True only for a normal exit with code 0 within the timeout.
        return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }

    /// Plays a WAV file into the sink, in real time.
    std::unique_ptr<QProcess> play(const QString &path)
    {
        auto player = std::make_unique<QProcess>();
        player->setProcessEnvironment(m_environment);
        // Played into the null sink; the station hears it through the remapped source.
        player->start(S("paplay"), {S("--device=kovtel_sink"), path});
        return player;
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    QProcess m_process;
};

// The sound card as the Listen window has it, through Qt Multimedia: an unknown name is
// refused with the inputs there are, a known one gives its frames.
TEST(SoundCardStation, UnknownNameListsTheInputsAndAKnownOneGivesItsFrame)
{
    Home home;
    home.configure(false);
    PulseServer pulse;
    if (const QString why = pulse.start(home); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    {
        Station unknown(home, {S("--sound-card"), S("No Such Card")});
        // An unknown name ends with status 2, and the message must list the inputs, KovtelMic
        // among them.
        EXPECT_EQ(unknown.waitForExit(), 2);
        EXPECT_TRUE(unknown.err().contains(S("<3>station: there is no sound card \"No Such "
                                             "Card\"; the inputs are: ")))
            << unknown.err().toStdString();
        EXPECT_TRUE(unknown.err().contains(S("\"KovtelMic\""))) << unknown.err().toStdString();
    }

    Audio::Conditions conditions;
    conditions.sampleRate = 48000;
    conditions.wpm = 30;
    conditions.seed = 12;
    conditions.tailSeconds = 2;
    const Beacon beacon = MakeBeacon(51, conditions);
    const QString wav = home.path("beacon.wav");
    ASSERT_TRUE(Audio::WriteWav16(QFile::encodeName(wav).toStdString(), beacon.samples, 48000));

    Station station(home, {S("--sound-card"), S("KovtelMic")});
    ASSERT_TRUE(station.waitForLog(S("<6>station: listening to the sound card \"KovtelMic\"")))
        << station.err().toStdString();
    const auto player = pulse.play(wav);
    // Timeout is the audio's length in milliseconds (samples / 48 at 48 kHz) plus 20 s, since
    // playback is real time: 240000 samples give 5000 + 20000 ms.
    ASSERT_TRUE(station.waitFor([&] { return !station.lines().isEmpty(); },
                                int(beacon.samples.size() / 48) + 20000))
        << station.err().toStdString();
    // Playback is left to finish before SIGTERM.
    player->waitForFinished(30000);
    EXPECT_EQ(station.terminate(), 0) << station.err().toStdString();
    const QList<QJsonObject> lines = station.lines();
    ASSERT_EQ(lines.size(), 1) << station.out().toStdString();
    EXPECT_EQ(TextOfLine(lines.front()), beacon.stored());
    EXPECT_EQ(lines.front().value(S("input")).toString(), S("sound card \"KovtelMic\""));
    ASSERT_EQ(home.frames().size(), 1);
    EXPECT_EQ(home.frames().front().front(), beacon.stored());
    station.expectJournalLines();
}

struct SourceCase
{
    const char *name;
    QStringList arguments; ///< "@port" is a UDP port held by the test
    int code;
    const char *message; ///< a regular expression standard error must match
};

void PrintTo(const SourceCase &c, std::ostream *out)
{
    *out << c.name;
}

class SourceProblemTest : public testing::TestWithParam<SourceCase>
{
};

TEST_P(SourceProblemTest, ExitsNamingTheSourceAndTheReason)
{
    const SourceCase &c = GetParam();
    Home home;
    // holder keeps its port bound for the whole test, so the station cannot bind to it.
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QStringList arguments = c.arguments;
    arguments.replaceInStrings(S("@port"), QString::number(holder.localPort()));
    // @missing becomes a path inside the recordings folder that does not exist.
    arguments.replaceInStrings(S("@missing"), home.folder() + S("/missing"));
    Station station(home, arguments);
    EXPECT_EQ(station.waitForExit(), c.code) << station.err().toStdString();
    // The port goes into the pattern too; the rest of the message is used as a regular expression.
    const QString pattern
        = QString::fromUtf8(c.message).replace(S("@port"), QString::number(holder.localPort()));
    EXPECT_TRUE(QRegularExpression(pattern).match(station.err()).hasMatch())
        << station.err().toStdString();
    EXPECT_TRUE(station.out().isEmpty());
    station.expectJournalLines();
}

// A port in use ends with status 1 and every other case with 2; the unknown sound card accepts
// either a list of inputs or none at all, since no test server runs here.
INSTANTIATE_TEST_SUITE_P(
    Station, SourceProblemTest,
    testing::Values(
        SourceCase{"UdpPortInUse",
                   {S("--udp"), S("127.0.0.1:@port")},
                   1,
                   "<3>station: UDP port @port on 127.0.0.1 cannot be used: \\S"},
        SourceCase{"UdpAddressNotAnAddress",
                   {S("--udp"), S("radio.invalid:7355")},
                   2,
                   "<3>station: --udp needs an IP address: radio.invalid is none"},
        SourceCase{"UnknownSoundCard",
                   {S("--sound-card"), S("No Such Card")},
                   2,
                   "<3>station: there is no sound card \"No Such Card\"; (the inputs are: \"|the "
                   "system has no audio input)"},
        SourceCase{"MissingFolder",
                   {S("--watch"), S("@missing")},
                   2,
                   "<3>station: the folder .*missing cannot be watched: it does not exist"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

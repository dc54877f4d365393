// The History window's SatNOGS actions against the SatNOGS DB and Network stand-in on
// 127.0.0.1: a fetch, a decoding of the network's recordings with its progress and its
// Cancel, refusals before anything starts, and a server that is down.

#include "beacon_audio.h"
#include "frame_store.h"
#include "history_store.h"
#include "history_window.h"
#include "observation_decoder.h"
#include "sids_stand_in.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace Kovtel;

namespace {

// Drives HistoryWindow's two SatNOGS actions, the frame fetch and the decoding of observation
// recordings, through their buttons and the satnogsRunEnded signal, and checks the message, the
// labels, the progress widgets and what ends up in the history file. Each test writes JSON for a
// SidsStandIn server process, points the window at it with setSatnogsServers, clicks through
// run(), then reopens the history with stored() to count what was kept. init empties the working
// folder and the settings and sets the NORAD ID that every test starts with. initTestCase renders
// the two shared Ogg recordings once, so no test runs without oggenc on the path.
constexpr int Norad = 99999;
// The two beacon texts differ in most readings, so a recording holding both gives two separate
// frames, and the fetch test gets two frames from two entries.
constexpr char Beacon[] = "KOVTEL 135 123 100 50 30 45 125 118 110 112 105 92 1A 3F ON OK";
constexpr char OtherBeacon[] = "KOVTEL 136 124 101 51 31 46 126 119 111 113 106 93 1B 3E ON OK";
// Exported as KOVTEL_SATNOGS_TOKEN in initTestCase and handed to the fetch server with --token, so
// the fetch only succeeds when the window sends this value.
constexpr char Token[] = "t0k";
/// Longer than this, the window or the run is taken as frozen.
constexpr qint64 FrozenMs = 15000;

/// The stand-in server, started for one test and stopped with it.
struct Server : TestSupport::SidsStandIn
{
    // Every server is started for the same Norad that init writes to the settings, with the test's
    // own extra arguments and a log path inside the per-test folder.
    Server(const QStringList &arguments, const QString &log)
        : SidsStandIn(log, Norad, arguments)
    {}
    // A port of zero or less is taken as a failed start; each test checks this before it opens a
    // window.
    bool isUp() const { return port() > 0; }
    // Every test that uses a server passes this one URL to both the DB and the Network slot of
    // setSatnogsServers.
    QUrl url() const { return QUrl(address()); }
};

/// A server's address on 127.0.0.1 whose port was closed a moment ago: nothing answers.
QUrl closedServer()
{
    // Listening on port zero lets the system pick a free port; closing the listener right away
    // leaves nothing behind that port, so a connection to it is refused. A failed listen returns
    // an empty QUrl, which serverDownIsNamedWithTheReason catches with its isValid check.
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost))
        return {};
    const quint16 port = listener.serverPort();
    listener.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// One DB telemetry entry for the fixed Norad, built by TestSupport from the frame text, the
// observer and the time.
QJsonObject telemetry(const char *text, const char *observer, const char *time)
{
    return TestSupport::TelemetryEntry(Norad, text, observer, time);
}

// One Network observation as JSON: the id, a station name made from the id, a start and the
// recording's path. An empty path becomes JSON null, which the decoding reports under "without a
// recording".
QJsonObject observation(int id, const QString &start, const QString &audio)
{
    return QJsonObject{{"id", id},
                       {"station_name", QStringLiteral("Station %1").arg(id)},
                       {"start", start},
                       {"audio", audio.isEmpty() ? QJsonValue() : QJsonValue(audio)}};
}

// False when the file cannot be opened or nothing was written; every caller turns that into a
// failed QVERIFY.
bool writeJson(const QString &path, const QJsonDocument &document)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(document.toJson()) > 0;
}

/// An Ogg Vorbis recording of `text` (nothing but noise when empty), `seconds` long at least.
bool makeRecording(const QString &path, const std::string &text, double tailSeconds)
{
    // Renders the text as Morse at 25 wpm and 30 dB SNR into a WAV beside the target path, then
    // encodes it with oggenc. tailSeconds adds length after the text, so a longer tail makes each
    // decode take longer. The result is false when the WAV cannot be written, or oggenc does not
    // finish within 60 s, crashes or exits non-zero.
    TestAudio::Conditions conditions;
    conditions.wpm = 25;
    conditions.snrDb = 30;
    conditions.tailSeconds = tailSeconds;
    const std::vector<float> audio = TestAudio::RenderMorse(text, conditions);
    const QString wav = path + QStringLiteral(".wav");
    if (!TestAudio::WriteWav16(wav.toStdString(), audio, conditions.sampleRate))
        return false;
    QProcess encoder;
    encoder.start(QStringLiteral("oggenc"),
                  {QStringLiteral("--quiet"), QStringLiteral("-o"), path, wav});
    return encoder.waitForFinished(60000) && encoder.exitStatus() == QProcess::NormalExit
           && encoder.exitCode() == 0;
}

/// How many of the history's frames came from the network's observations, and from how
/// many observations.
struct StoredCounts
{
    // Frames whose source is SatnogsAudioFrameSource.
    int frames = 0;
    // Observation ids from 1 to 100 that the frame store reports as decoded.
    int observations = 0;
};

} // namespace

class tst_HistorySatnogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fetchStoresTheSatellitesFramesOnce();
    void decodingShowsItsProgressAndStoresTheFrames();
    void cancelStopsPromptlyAndTheNextRunDoesTheRest();
    void closingTheWindowDuringARunEndsIt();
    void cancelWhileTheServerIsSilent_data();
    void cancelWhileTheServerIsSilent();
    void decodingFailuresAreNamed_data();
    void decodingFailuresAreNamed();
    void refusedBeforeAnythingStarts_data();
    void refusedBeforeAnythingStarts();
    void serverDownIsNamedWithTheReason_data();
    void serverDownIsNamedWithTheReason();

private:
    QString historyFile() const { return m_dir.filePath(QStringLiteral("history.sqlite")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Builds the window on the test's history file, sets both servers and shows it, so the
    // isVisible checks in the tests mean something.
    std::unique_ptr<HistoryWindow> openWindow(const QUrl &db, const QUrl &network);
    /// Clicks the button and waits for the run's end: its `ok` and message.
    static std::pair<bool, QString> run(HistoryWindow &window, const char *button,
                                        int timeoutMs = 60000);
    // Opens the history file read-only; all counts stay zero when it cannot be opened, for
    // instance before any run has written it.
    StoredCounts stored() const;
    /// Enough long recordings, three to a page, that a run is far from its end when its first
    /// observation is done.
    static constexpr int Observations = 12;
    bool writeLongObservations() const;

    // Holds the per-test history, cache, JSON and log files; init empties it before each test.
    QTemporaryDir m_dir;
    // Holds the two recordings made once in initTestCase; it is kept across all tests.
    QTemporaryDir m_recordings;
    // Two beacons with a one-second tail: a quick decode that yields two frames.
    QString m_twoBeacons;
    // One beacon with a 150-second tail: each decode is slow enough that a run can be cancelled or
    // closed partway through.
    QString m_longBeacon;
};

void tst_HistorySatnogs::initTestCase()
{
    // Switches QStandardPaths to its test locations before anything asks for a path. The
    // organization and application names set next decide where QSettings keeps this test's values.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kovtel"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_history_satnogs"));
    // The token a script gives; the keychain's comes with the sharing commands' plugin,
    // which is not beside the test.
    qputenv("KOVTEL_SATNOGS_TOKEN", Token);
    m_twoBeacons = m_recordings.filePath(QStringLiteral("two-beacons.ogg"));
    m_longBeacon = m_recordings.filePath(QStringLiteral("long-beacon.ogg"));
    // Both recordings are made once for all tests; if either fails, no test runs.
    QVERIFY2(makeRecording(m_twoBeacons, std::string(Beacon) + " " + OtherBeacon, 1)
                 && makeRecording(m_longBeacon, Beacon, 150),
             "oggenc (scripts/install-deps.sh installs it)");
}

void tst_HistorySatnogs::init()
{
    QVERIFY(m_dir.isValid());
    // Removing and recreating the folder gives each test an empty history, so stored() starts from
    // zero counts.
    QDir(m_dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir.path()));
    // Points the SatNOGS cache into the emptied folder, so nothing cached by one test is present
    // for the next.
    qputenv("KOVTEL_SATNOGS_CACHE", path(QStringLiteral("cache")).toUtf8());
    QSettings settings;
    // Settings are cleared and then only the NORAD ID is set; refusedBeforeAnythingStarts
    // overwrites it, zero included.
    settings.clear();
    settings.setValue(QStringLiteral("satellite/norad"), Norad);
    settings.sync();
}

void tst_HistorySatnogs::cleanup()
{
    // Clears again so values written during a test, such as a zero NORAD ID, do not outlive it.
    QSettings().clear();
}

std::unique_ptr<HistoryWindow> tst_HistorySatnogs::openWindow(const QUrl &db, const QUrl &network)
{
    auto window = std::make_unique<HistoryWindow>(historyFile());
    window->setSatnogsServers(db, network);
    window->show();
    return window;
}

std::pair<bool, QString> tst_HistorySatnogs::run(HistoryWindow &window, const char *button,
                                                 int timeoutMs)
{
    // The spy is made before the click because a refused run ends while mouseClick is still on the
    // stack; the isEmpty check below then skips the wait.
    QSignalSpy ended(&window, &HistoryWindow::satnogsRunEnded);
    auto *start = window.findChild<QPushButton *>(QLatin1String(button));
    // A missing or disabled button comes back as a failed run with its own message, not as a null
    // dereference.
    if (!start || !start->isEnabled())
        return {false, QStringLiteral("no button %1 to click").arg(QLatin1String(button))};
    QTest::mouseClick(start, Qt::LeftButton);
    // With a timeoutMs of 0, as refusedBeforeAnythingStarts passes, the run must already have
    // ended inside the click; otherwise the result is "the run did not end".
    if (ended.isEmpty() && !ended.wait(timeoutMs))
        return {false, QStringLiteral("the run did not end")};
    // Only the first emission is read: argument 0 is ok and argument 1 is the message.
    return {ended.front().at(0).toBool(), ended.front().at(1).toString()};
}

StoredCounts tst_HistorySatnogs::stored() const
{
    HistoryStore history(historyFile());
    FrameStore frames(history);
    StoredCounts counts;
    if (!history.open(HistoryStore::Mode::Read))
        return counts;
    // Frames are counted by their source, so frames kept from the telemetry fetch are not
    // included.
    for (const StoredFrame &frame : frames.frames())
        counts.frames += frame.source == QLatin1String(SatnogsAudioFrameSource);
    // Ids are checked one by one from 1 to 100, which covers the 12 that writeLongObservations
    // writes. An id with no answer counts as not decoded.
    for (qint64 id = 1; id <= 100; ++id)
        counts.observations += frames.isObservationDecoded(id).value_or(false);
    return counts;
}

bool tst_HistorySatnogs::writeLongObservations() const
{
    QJsonArray pages;
    // Observations / 3 pages of three each: 4 pages holding ids 1 to 12, all pointing at the long
    // recording.
    for (int page = 0; page < Observations / 3; ++page) {
        QJsonArray three;
        for (int i = 1; i <= 3; ++i) {
            const int id = page * 3 + i;
            // The hour is the id padded to two digits, so id 7 gives 07 and each observation has
            // its own start.
            three.append(observation(
                id, QStringLiteral("2024-05-01T%1:00:00Z").arg(id, 2, 10, QLatin1Char('0')),
                m_longBeacon));
        }
        pages.append(three);
    }
    return writeJson(path(QStringLiteral("network.json")),
                     QJsonDocument(QJsonObject{{"pages", pages}}));
}

void tst_HistorySatnogs::fetchStoresTheSatellitesFramesOnce()
{
    // Two pages: the first holds a beacon and an entry without one, the second holds one more
    // beacon, so 3 entries give 2 frames.
    QVERIFY(writeJson(
        path(QStringLiteral("pages.json")),
        QJsonDocument(QJsonArray{
            QJsonArray{telemetry(Beacon, "UA3XYZ-KO85", "2024-05-01T10:00:01.500Z"),
                       telemetry("no beacon here", "UA3XYZ-KO85", "2024-05-01T10:00:09Z")},
            QJsonArray{telemetry(OtherBeacon, "DL1ABC-JO62", "2024-05-02T11:00:00Z")}})));
    // The server answers only the token sent.
    Server server({QStringLiteral("--pages"), path(QStringLiteral("pages.json")),
                   QStringLiteral("--token"), QLatin1String(Token)},
                  path(QStringLiteral("server.log")));
    QVERIFY(server.isUp());
    auto window = openWindow(server.url(), server.url());

    // The first fetch into an empty history stores both frames, and neither is already there.
    const auto [ok, message] = run(*window, "FetchSatnogsButton");
    QVERIFY2(ok, qPrintable(message));
    QVERIFY2(message.contains(server.url().toString())
                 && message.contains(QLatin1String("pages: 2, entries: 3, frames stored: 2, "
                                                   "already there: 0")),
             qPrintable(message));
    // The status label shows the run's message word for word.
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("HistoryStatus"))->text(), message);
    // The window reads the history again: the frames kept are counted.
    const auto *sharing = window->findChild<QLabel *>(QStringLiteral("HistorySharing"));
    QVERIFY2(sharing->isVisible() && sharing->text().startsWith(QLatin1String("Frames kept: 2.")),
             qPrintable(sharing->text()));

    // Fetching the same pages again stores nothing new: both frames are reported as already there,
    // so a frame is kept once however often it is fetched.
    const auto [againOk, again] = run(*window, "FetchSatnogsButton");
    QVERIFY2(againOk, qPrintable(again));
    QVERIFY2(again.contains(QLatin1String("frames stored: 0, already there: 2")),
             qPrintable(again));
}

void tst_HistorySatnogs::decodingShowsItsProgressAndStoresTheFrames()
{
    // Two pages: an observation with two frames and one with nothing but noise on the first,
    // one without a recording and one more with two frames on the second.
    QVERIFY(makeRecording(path(QStringLiteral("noise.ogg")), std::string(), 3));
    QVERIFY(writeJson(
        path(QStringLiteral("network.json")),
        QJsonDocument(QJsonObject{
            {"pages",
             QJsonArray{QJsonArray{observation(1, "2024-05-01T10:00:00Z", m_twoBeacons),
                                   observation(2, "2024-05-01T11:00:00Z", path("noise.ogg"))},
                        QJsonArray{observation(3, "2024-05-01T12:00:00Z", QString()),
                                   observation(4, "2024-05-01T13:00:00Z", m_twoBeacons)}}}})));
    Server server({QStringLiteral("--observations"), path(QStringLiteral("network.json"))},
                  path(QStringLiteral("server.log")));
    QVERIFY(server.isUp());
    auto window = openWindow(server.url(), server.url());
    auto *row = window->findChild<QLabel *>(QStringLiteral("SatnogsProgress"));
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("SatnogsProgressBar"));
    QVERIFY(row && bar);
    // The spy and the click are done by hand instead of through run(), so the progress row can be
    // checked while the run is under way.
    QSignalSpy ended(window.get(), &HistoryWindow::satnogsRunEnded);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("DecodeRecordingsButton")),
                      Qt::LeftButton);
    // The progress row is already visible when the click returns.
    QVERIFY(row->isVisible());
    QVERIFY(ended.wait(60000));
    const bool ok = ended.front().at(0).toBool();
    const QString message = ended.front().at(1).toString();
    QVERIFY2(ok, qPrintable(message));
    // Worked counts: 4 observations, of which 3 have a recording and are decoded. The noise
    // recording adds no frame and each two-beacon recording adds 2, giving 4 frames.
    QVERIFY2(message.contains(
                 QLatin1String("pages: 2, observations: 4, decoded now: 3, decoded before: 0, "
                               "without a recording: 1, failed: 0, unreadable entries: 0; "
                               "frames stored: 4, already there: 0")),
             qPrintable(message));
    // The progress line's last words before it was put away: all done, and at what rate.
    QVERIFY2(row->text().startsWith(QLatin1String("3 of 3 observations known so far done, "))
                 && row->text().endsWith(QLatin1String(" a minute")),
             qPrintable(row->text()));
    // The bar's maximum counts only the 3 observations that have a recording, not all 4.
    QCOMPARE(bar->maximum(), 3);
    QCOMPARE(bar->value(), 3);
    // Once the run ends, the row is hidden, while its text and the bar keep their last values.
    QVERIFY(!row->isVisible());
    QVERIFY(
        window->findChild<QPushButton *>(QStringLiteral("DecodeRecordingsButton"))->isEnabled());
    // stored() counts the noise observation as decoded even though it gave no frame, hence 3
    // observations against 4 frames.
    QCOMPARE(stored().frames, 4);
    QCOMPARE(stored().observations, 3);
}

void tst_HistorySatnogs::cancelStopsPromptlyAndTheNextRunDoesTheRest()
{
    QVERIFY(writeLongObservations());
    Server server({QStringLiteral("--observations"), path(QStringLiteral("network.json"))},
                  path(QStringLiteral("server.log")));
    QVERIFY(server.isUp());
    auto window = openWindow(server.url(), server.url());
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("SatnogsProgressBar"));
    auto *cancel = window->findChild<QPushButton *>(QStringLiteral("CancelSatnogsRun"));
    QVERIFY(bar && cancel);

    // The window's thread is never held up: the longest wait between two ticks of a timer
    // running on it while the run goes on.
    QElapsedTimer sinceTick;
    // Ends as the largest interval in ms between two ticks of a 10 ms timer; a long interval means
    // the window's thread was blocked.
    qint64 longestGap = 0;
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, this,
            [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    // Cancel once the first observation is done.
    QElapsedTimer sinceCancel;
    QMetaObject::Connection pressCancel;
    // The connection cuts itself before clicking, so Cancel is pressed only once even though the
    // bar keeps changing.
    pressCancel = connect(bar, &QProgressBar::valueChanged, this, [&](int done) {
        // Cancel is clicked only while it is visible and enabled, once the first observation is
        // done.
        if (done >= 1 && cancel->isVisible() && cancel->isEnabled()) {
            disconnect(pressCancel);
            sinceCancel.start();
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    });
    sinceTick.start();
    tick.start();
    const auto [ok, message] = run(*window, "DecodeRecordingsButton");
    tick.stop();
    // An invalid timer means Cancel was never pressed, for example because the run ended before
    // the condition held.
    QVERIFY2(sinceCancel.isValid(), qPrintable(message));
    const qint64 cancelMs = sinceCancel.elapsed();
    QVERIFY2(ok, qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("was cancelled")), qPrintable(message));
    // Bounds that tell a frozen window from a busy one, not a speed: under the sanitizers
    // a recording being decoded takes seconds to finish.
    QVERIFY2(cancelMs < FrozenMs,
             qPrintable(QStringLiteral("the run ended %1 ms after Cancel").arg(cancelMs)));
    QVERIFY2(longestGap < FrozenMs,
             qPrintable(QStringLiteral("the window's thread waited %1 ms").arg(longestGap)));
    qInfo("Cancel honoured in %lld ms; the window's thread waited %lld ms at most",
          qlonglong(cancelMs), qlonglong(longestGap));
    const StoredCounts first = stored();
    // At least the first observation, and fewer than all 12, must have been kept when Cancel took
    // effect.
    QVERIFY2(first.observations >= 1 && first.observations < Observations, qPrintable(message));
    // Each long recording holds one beacon, so frames equal observations.
    QCOMPARE(first.frames, first.observations);

    // Nothing of what was stored is lost, and the next run decodes the rest.
    const auto [againOk, again] = run(*window, "DecodeRecordingsButton");
    QVERIFY2(againOk, qPrintable(again));
    // Worked example: if 2 observations were kept, the next run reports "decoded now: 10, decoded
    // before: 2".
    QVERIFY2(again.contains(QStringLiteral("decoded now: %1, decoded before: %2")
                                .arg(Observations - first.observations)
                                .arg(first.observations)),
             qPrintable(again));
    QCOMPARE(stored().frames, Observations);
    QCOMPARE(stored().observations, Observations);
}

void tst_HistorySatnogs::closingTheWindowDuringARunEndsIt()
{
    QVERIFY(writeLongObservations());
    Server server({QStringLiteral("--observations"), path(QStringLiteral("network.json"))},
                  path(QStringLiteral("server.log")));
    QVERIFY(server.isUp());
    auto window = openWindow(server.url(), server.url());
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("SatnogsProgressBar"));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("DecodeRecordingsButton")),
                      Qt::LeftButton);
    // Waits until at least one observation is done, so the window is destroyed while a run is in
    // progress.
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 1, 30000);
    QVERIFY(window->findChild<QLabel *>(QStringLiteral("SatnogsProgress"))->isVisible());

    // The window goes with the run under way: at most the recordings being decoded are
    // waited for.
    QElapsedTimer closing;
    closing.start();
    // Destroying the window is what gets timed, because ending the run is part of it.
    window.reset();
    QVERIFY2(closing.elapsed() < FrozenMs,
             qPrintable(QStringLiteral("closing took %1 ms").arg(closing.elapsed())));
    const StoredCounts first = stored();
    // Fewer than all 12 shows that the run was cut short rather than finished before the close.
    QVERIFY(first.observations < Observations);

    // A new window on the same history continues: what was kept is reported as decoded before, and
    // the rest is decoded now.
    auto next = openWindow(server.url(), server.url());
    const auto [ok, message] = run(*next, "DecodeRecordingsButton");
    QVERIFY2(ok, qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("decoded before: %1").arg(first.observations)),
             qPrintable(message));
    QCOMPARE(stored().observations, Observations);
}

void tst_HistorySatnogs::cancelWhileTheServerIsSilent_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("cancelled");
    // The %1 in each expected message is filled with the server's URL by the test.
    QTest::newRow("fetch") << QByteArray("FetchSatnogsButton")
                           << QStringLiteral("The fetch from %1 was cancelled");
    QTest::newRow("decode") << QByteArray("DecodeRecordingsButton")
                            << QStringLiteral("Decoding the recordings of %1 was cancelled");
}

void tst_HistorySatnogs::cancelWhileTheServerIsSilent()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, cancelled);
    // A server that takes the connection and never answers: the run waits on its first page
    // until Cancel.
    QTcpServer silent;
    // Listening without ever accepting or replying leaves the window's request waiting.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QUrl server(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    auto window = openWindow(server, server);
    QSignalSpy ended(window.get(), &HistoryWindow::satnogsRunEnded);
    QTest::mouseClick(window->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
    // A connection arriving shows that the run has started and is waiting on its first page.
    QVERIFY(silent.waitForNewConnection(10000));
    // No end yet: the run is held on the silent server and has not failed.
    QVERIFY(ended.isEmpty());

    QElapsedTimer sinceCancel;
    sinceCancel.start();
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("CancelSatnogsRun")),
                      Qt::LeftButton);
    QVERIFY(ended.wait(FrozenMs));
    QVERIFY2(sinceCancel.elapsed() < FrozenMs,
             qPrintable(QStringLiteral("%1 ms after Cancel").arg(sinceCancel.elapsed())));
    const QString message = ended.front().at(1).toString();
    // A cancelled run still ends with ok true.
    QVERIFY2(ended.front().at(0).toBool() && message.contains(cancelled.arg(server.toString())),
             qPrintable(message));
    // The action is offered again after Cancel.
    QVERIFY(window->findChild<QPushButton *>(QLatin1String(button))->isEnabled());
}

void tst_HistorySatnogs::decodingFailuresAreNamed_data()
{
    QTest::addColumn<QJsonObject>("network");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<int>("observationsStored");

    // Each observation from this helper points at the two-beacon recording, with a start built
    // from its id.
    const auto one = [this](int id) {
        return observation(id, QStringLiteral("2024-05-01T1%1:00:00Z").arg(id), m_twoBeacons);
    };
    // truncate_once lists observation 2, whose recording comes cut short once. It fails this run
    // and is named as not downloaded, while observation 1 decodes.
    QTest::newRow("a recording cut short")
        << QJsonObject{{"pages", QJsonArray{QJsonArray{one(1), one(2)}}},
                       {"truncate_once", QJsonArray{2}}}
        << QStringList{"decoded now: 1", "Observations not decoded: 1",
                       "observation 2:", "was not downloaded", "the next run tries them again"}
        << 1;
    // The second page is a string instead of a list; the observation on page 1 is decoded before
    // the run stops at page 2.
    QTest::newRow("a page that is no list")
        << QJsonObject{{"pages", QJsonArray{QJsonArray{one(1)}, QStringLiteral("<html>busy")}}}
        << QStringList{"decoded now: 1", "The observations list of", "stopped: page 2"} << 1;
    // A single page given as raw JSON text whose only result has a string id. It is counted as
    // unreadable, and nothing is decoded.
    QTest::newRow("an entry that is no observation")
        << QJsonObject{{"pages",
                        QJsonArray{QStringLiteral(R"({"next": null, "results": [{"id": "x"}]})")}}}
        << QStringList{"unreadable entries: 1", "Entries of the list that are no observation: 1",
                       "page 1"}
        << 0;
}

void tst_HistorySatnogs::decodingFailuresAreNamed()
{
    QFETCH(QJsonObject, network);
    QFETCH(QStringList, told);
    QFETCH(int, observationsStored);
    QVERIFY(writeJson(path(QStringLiteral("network.json")), QJsonDocument(network)));
    Server server({QStringLiteral("--observations"), path(QStringLiteral("network.json"))},
                  path(QStringLiteral("server.log")));
    QVERIFY(server.isUp());
    auto window = openWindow(server.url(), server.url());

    const auto [ok, message] = run(*window, "DecodeRecordingsButton");
    // Every row ends with ok false, including the rows where some observations were decoded.
    QVERIFY2(!ok, qPrintable(message));
    for (const QString &said : told)
        QVERIFY2(message.contains(said), qPrintable(message));
    QCOMPARE(stored().observations, observationsStored);
}

void tst_HistorySatnogs::refusedBeforeAnythingStarts_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<int>("norad");
    QTest::addColumn<QUrl>("server");
    QTest::addColumn<QStringList>("told");

    // A local server address that goes with a zero NORAD ID only, so the refusal comes from the
    // missing ID alone.
    const QUrl local(QStringLiteral("http://127.0.0.1:9"));
    // Plain http to a host that is not the local machine, refused for both actions.
    const QUrl plain(QStringLiteral("http://db.example.org"));
    // Both refusals for a missing NORAD ID name the setting and the command that sets it; the
    // fetch's message adds "frames" and the decode's adds "recordings".
    const QStringList noNorad{QStringLiteral("NORAD ID"),
                              QStringLiteral("kovtel-decoder config satellite/norad NUMBER")};
    QTest::newRow("fetch without the NORAD ID")
        << QByteArray("FetchSatnogsButton") << 0 << local << (noNorad + QStringList{"frames"});
    QTest::newRow("decode without the NORAD ID") << QByteArray("DecodeRecordingsButton") << 0
                                                 << local << (noNorad + QStringList{"recordings"});
    QTest::newRow("fetch over plain http to another machine")
        << QByteArray("FetchSatnogsButton") << Norad << plain
        << QStringList{"SatNOGS DB server", "plain http://", "https://", "db.example.org"};
    QTest::newRow("decode over plain http to another machine")
        << QByteArray("DecodeRecordingsButton") << Norad << plain
        << QStringList{"SatNOGS Network server", "plain http://", "https://", "db.example.org"};
    QTest::newRow("decode from a server that is no address")
        << QByteArray("DecodeRecordingsButton") << Norad << QUrl(QStringLiteral("ftp://"))
        << QStringList{"SatNOGS Network server", "not a server address"};
}

void tst_HistorySatnogs::refusedBeforeAnythingStarts()
{
    QFETCH(QByteArray, button);
    QFETCH(int, norad);
    QFETCH(QUrl, server);
    QFETCH(QStringList, told);
    // Overrides the NORAD ID that init set; the zero rows run without one.
    QSettings().setValue(QStringLiteral("satellite/norad"), norad);
    auto window = openWindow(server, server);

    // A timeout of 0: the refusal must come during the click itself.
    const auto [ok, message] = run(*window, button.constData(), 0);
    QVERIFY(!ok);
    for (const QString &said : told)
        QVERIFY2(message.contains(said), qPrintable(message));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("HistoryStatus"))->text(), message);
    // Nothing started: no progress, the actions still offered, no history written.
    QVERIFY(!window->findChild<QLabel *>(QStringLiteral("SatnogsProgress"))->isVisible());
    QVERIFY(window->findChild<QPushButton *>(QLatin1String(button))->isEnabled());
    // A refused run never creates the history file.
    QVERIFY(!QFile::exists(historyFile()));
}

void tst_HistorySatnogs::serverDownIsNamedWithTheReason_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("stopped");
    QTest::newRow("fetch") << QByteArray("FetchSatnogsButton") << QStringLiteral("The fetch from");
    QTest::newRow("decode") << QByteArray("DecodeRecordingsButton")
                            << QStringLiteral("The observations list of");
}

void tst_HistorySatnogs::serverDownIsNamedWithTheReason()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, stopped);
    // A port closed a moment ago, so the connection is refused at once.
    const QUrl server = closedServer();
    QVERIFY(server.isValid());
    auto window = openWindow(server, server);

    const auto [ok, message] = run(*window, button.constData());
    QVERIFY(!ok);
    // The message takes the form of the row's words, the URL and "stopped", followed by the
    // system's reason.
    QVERIFY2(
        message.contains(stopped + QLatin1Char(' ') + server.toString() + QLatin1String(" stopped"))
            && message.contains(QLatin1String("Connection refused")),
        qPrintable(message));
    // The button is enabled again after the failure.
    QVERIFY(window->findChild<QPushButton *>(QLatin1String(button))->isEnabled());
}

QTEST_MAIN(tst_HistorySatnogs)

#include "tst_history_satnogs.moc"

// The program as a process against a SatNOGS DB stand-in on 127.0.0.1
// (tests/network/sids_server.py): settings, frames into the outbox, the sending with every
// kind of answer, kills while sending, the fetch of the network's frames, the token kept in
// the system's keychain (GNOME Keyring's Secret Service on a private session bus), and the
// decoding of the network's recordings, made here with the beacon generator and oggenc.
#include "beacon_audio.h"
#include "sids_stand_in.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Two different beacon texts, so each is stored as a frame of its own and can be told apart in the
// outbox and in the server's log.
constexpr char Beacon[] = "KOVTEL 135 123 100 50 30 45 125 118 110 112 105 92 1A 3F ON OK";
constexpr char OtherBeacon[] = "KOVTEL 136 124 101 51 31 46 126 119 111 113 106 93 1B 3E ON OK";
constexpr int Norad = 99001;

struct Outcome
{
    // Stays -1 when the run timed out and was killed; run() sets -2 for a crash and the exit code
    // otherwise.
    int code = -1;
    QString out;
    QString err;
};

/// A private home for the program: its settings and its history, and the server's log.
class Station
{
public:
    // Settings, data and home all point into the temporary folder, so every run of one Station
    // shares a single config and history while no two tests share anything. LC_ALL fixes the
    // locale so printed numbers do not depend on the machine. The token variable is removed so a
    // token can come only from where a test puts it.
    Station()
    {
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath("config"));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath("data"));
        m_environment.insert(QStringLiteral("HOME"), m_dir.path());
        m_environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_environment.remove(QStringLiteral("KOVTEL_SATNOGS_TOKEN"));
        // Never the keychain of whoever runs the tests: a bus that is not there, unless a
        // test starts one (KeyringSession).
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QStringLiteral("unix:path=") + m_dir.filePath("no-bus"));
    }

    QString root() const { return m_dir.path(); }
    QString history() const { return m_dir.filePath("history.sqlite"); }
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    // Returned by reference, so a test can add variables (a token, a bus address, SSL_CERT_FILE)
    // that every later start() and run() picks up.
    QProcessEnvironment &environment() { return m_environment; }

    QProcess *start(const QStringList &arguments,
                    const std::optional<QByteArray> &input = std::nullopt)
    {
        // The caller owns the returned process; run() wraps it in a unique_ptr and the kill test
        // does the same.
        auto *process = new QProcess;
        process->setProcessEnvironment(m_environment);
        // Without input, standard input is the null device, so a program that reads it sees end of
        // input at once instead of waiting on the test's own terminal.
        if (!input)
            process->setStandardInputFile(QProcess::nullDevice());
        // Every run is pointed at the station's own history file, ahead of the test's arguments.
        process->start(QStringLiteral(KOVTEL_DECODER_PROGRAM),
                       QStringList{QStringLiteral("--history-file"), history()} + arguments);
        // Input is written only once the process has started, then the write channel is closed so
        // the program sees end of input after it.
        if (input && process->waitForStarted()) {
            process->write(*input);
            process->closeWriteChannel();
        }
        return process;
    }

    /// Runs the program with `input` on its standard input (none: the null device).
    Outcome run(const QStringList &arguments, int timeoutMs = 60000,
                const std::optional<QByteArray> &input = std::nullopt)
    {
        // Whatever the program wrote before a timeout is thrown away; only "timed out" is
        // reported.
        std::unique_ptr<QProcess> process(start(arguments, input));
        Outcome outcome;
        if (!process->waitForFinished(timeoutMs)) {
            process->kill();
            process->waitForFinished();
            outcome.err = QStringLiteral("timed out");
            return outcome;
        }
        // A crash or kill gives -2, so it can never be confused with exit codes 0, 1 and 2 that
        // the tests expect.
        outcome.code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
        outcome.out = QString::fromUtf8(process->readAllStandardOutput());
        outcome.err = QString::fromUtf8(process->readAllStandardError());
        return outcome;
    }

    // Each setting is its own run of the program's config command. A failed ASSERT returns from
    // this helper only, marking the test failed while it carries on.
    void configure(bool share = true)
    {
        for (const QStringList &setting :
             {QStringList{"station/callsign", "r4uab"}, QStringList{"station/locator", "KO85ts"},
              QStringList{"satellite/norad", QString::number(Norad)},
              QStringList{"share/enabled", share ? "true" : "false"}}) {
            const Outcome outcome = run(QStringList{QStringLiteral("config")} + setting);
            ASSERT_EQ(outcome.code, 0) << outcome.err.toStdString();
        }
    }

    /// The outbox's rows: state, attempts, reason.
    QList<QStringList> outbox() const
    {
        // A named connection keeps these reads apart from any other connection the test process
        // holds. The inner block destroys the database and query objects before removeDatabase,
        // which must not be called while they are still alive. When the history or outbox cannot
        // be read, the list is simply empty.
        QList<QStringList> rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("outbox-check"));
            db.setDatabaseName(history());
            db.open();
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT state, attempts, coalesce(reason, '') FROM outbox "
                                      "ORDER BY id"));
            while (query.next())
                rows.append({query.value(0).toString(), query.value(1).toString(),
                             query.value(2).toString()});
        }
        QSqlDatabase::removeDatabase(QStringLiteral("outbox-check"));
        return rows;
    }

    /// The outbox's rows by server: server, frame text, state, attempts.
    QList<QStringList> outboxByServer() const
    {
        // outbox joined with frames gives each entry's server and frame text. On a history whose
        // outbox has no server column the query fails and the list is empty, which OlderOutbox
        // relies on.
        QList<QStringList> rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("servers-check"));
            db.setDatabaseName(history());
            db.open();
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT server, text, state, attempts FROM outbox JOIN "
                                      "frames ON frames.id = frame_id ORDER BY server, outbox.id"));
            while (query.next())
                rows.append({query.value(0).toString(), query.value(1).toString(),
                             query.value(2).toString(), query.value(3).toString()});
        }
        QSqlDatabase::removeDatabase(QStringLiteral("servers-check"));
        return rows;
    }

    /// Runs SQL statements on the history as another program would; the errors met.
    QStringList runSql(const QStringList &statements) const
    {
        // When the history cannot be opened, "cannot open" is recorded and each statement is still
        // tried, adding its own error.
        QStringList errors;
        {
            QSqlDatabase db
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sql-run"));
            db.setDatabaseName(history());
            if (!db.open())
                errors.append(QStringLiteral("cannot open"));
            for (const QString &statement : statements) {
                QSqlQuery query(db);
                if (!query.exec(statement))
                    errors.append(statement + QStringLiteral(": ") + query.lastError().text());
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("sql-run"));
        return errors;
    }

    /// When each sent frame's 2xx was recorded, by the frame's hex, in ms since the epoch.
    /// Those of one server's entries when `server` is given.
    QMap<QString, qint64> sentTimes(const QString &server = QStringLiteral("")) const
    {
        // Only entries in state 'sent' are read. Binding the server twice lets "? = ''" match
        // every row when no server is given.
        QMap<QString, qint64> times;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("sent-check"));
            db.setDatabaseName(history());
            db.open();
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT text, sent_utc FROM outbox JOIN frames ON "
                                         "frames.id = frame_id WHERE state = 'sent' AND "
                                         "(server = ? OR ? = '')"));
            query.addBindValue(server);
            query.addBindValue(server);
            query.exec();
            // The key is the frame text's UTF-8 in uppercase hex, the same form a POST's frame
            // field carries, so the kill test can look up each POST directly.
            while (query.next())
                times.insert(
                    QString::fromLatin1(query.value(0).toString().toUtf8().toHex().toUpper()),
                    query.value(1).toLongLong());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("sent-check"));
        return times;
    }

    QList<QStringList> frames() const
    {
        // Rows come ordered by heard time, then id: heard_utc, text, source, station.
        QList<QStringList> rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("frames-check"));
            db.setDatabaseName(history());
            db.open();
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT heard_utc, text, source, station FROM frames "
                                      "ORDER BY heard_utc, id"));
            while (query.next())
                rows.append({query.value(0).toString(), query.value(1).toString(),
                             query.value(2).toString(), query.value(3).toString()});
        }
        QSqlDatabase::removeDatabase(QStringLiteral("frames-check"));
        return rows;
    }

private:
    // Removed with the Station, and with it the settings, the history and every log the test made
    // there.
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
};

/// The stand-in server, started for one test and stopped with it.
class Server : public Kovtel::TestSupport::SidsStandIn
{
public:
    Server(const QString &log, const QStringList &arguments)
        : SidsStandIn(log, Norad, arguments)
    {}
    QString url() const { return address(); }

    /// Every request logged so far.
    QList<QJsonObject> requests(const char *method = "POST") const
    {
        QList<QJsonObject> out;
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("method")).toString() == QLatin1String(method))
                out.append(object);
        }
        return out;
    }
};

Outcome addFrames(Station &station, const char *text)
{
    // Adds one typed beacon text to the station's history.
    return station.run({QStringLiteral("frames"), QStringLiteral("add"), QLatin1String(text)});
}

// --- settings -------------------------------------------------------------------------------

struct ConfigRow
{
    QStringList arguments;
    int code;
    // Null when the value is refused, so it is never read back.
    const char *printed; ///< what reading the key back prints, for a value set
};

class Config : public testing::TestWithParam<ConfigRow>
{
};

TEST_P(Config, SetsReadsAndRefuses)
{
    Station station;
    const ConfigRow &row = GetParam();
    const Outcome set = station.run(QStringList{QStringLiteral("config")} + row.arguments);
    ASSERT_EQ(set.code, row.code) << set.err.toStdString();
    if (row.printed) {
        // The first argument is always the key, so reading it back is "config <key>" alone.
        const Outcome read = station.run({QStringLiteral("config"), row.arguments.front()});
        EXPECT_EQ(read.code, 0);
        EXPECT_EQ(read.out, QLatin1String(row.printed));
    }
}

// "--" lets a negative number through as a value and not as an option. A callsign comes back in
// uppercase, and a locator's letters come back normalized as the printed value shows. A comma as
// decimal mark, an out-of-range or non-numeric value, a non-http(s) server and an unknown key all
// exit 2. So does an unknown key asked for with no value.
INSTANTIATE_TEST_SUITE_P(
    Rows, Config,
    testing::Values(
        ConfigRow{{"station/callsign", "r4uab/p"}, 0, "R4UAB/P\n"},
        ConfigRow{{"station/callsign", "no spaces"}, 2, nullptr},
        ConfigRow{{"station/latitude", "--", "-33.5"}, 0, "-33.500000\n"},
        ConfigRow{{"station/latitude", "91"}, 2, nullptr},
        ConfigRow{{"station/latitude", "55,7"}, 2, nullptr},
        ConfigRow{{"station/longitude", "--", "-180"}, 0, "-180.000000\n"},
        ConfigRow{{"station/longitude", "east"}, 2, nullptr},
        ConfigRow{{"station/locator", "fn31pr"}, 0, "FN31pr\n"},
        ConfigRow{{"station/locator", "ZZ99"}, 2, nullptr},
        ConfigRow{{"satellite/norad", "99001"}, 0, "99001\n"},
        ConfigRow{{"satellite/norad", "0"}, 2, nullptr},
        ConfigRow{{"satellite/norad", "12a"}, 2, nullptr},
        ConfigRow{{"share/enabled", "true"}, 0, "true\n"},
        ConfigRow{{"share/enabled", "yes"}, 2, nullptr},
        ConfigRow{{"share/server", "https://sids.example.org"}, 0, "https://sids.example.org\n"},
        ConfigRow{{"share/server", "ftp://sids.example.org"}, 2, nullptr},
        ConfigRow{{"share/server", "no address"}, 2, nullptr},
        ConfigRow{{"station/antenna", "yagi"}, 2, nullptr},
        ConfigRow{{"station/antenna"}, 2, nullptr}));

TEST(Config, SharingIsOffUntilTurnedOnAndALocatorSetsThePosition)
{
    Station station;
    // Nothing has been set yet, so sharing reads as off.
    EXPECT_EQ(station.run({QStringLiteral("config"), QStringLiteral("share/enabled")}).out,
              QStringLiteral("false\n"));
    // Setting the locator alone makes latitude and longitude readable as the position the program
    // derives from it.
    ASSERT_EQ(station.run({"config", "station/locator", "FN31pr"}).code, 0);
    EXPECT_EQ(station.run({"config", "station/latitude"}).out, QStringLiteral("41.729167\n"));
    EXPECT_EQ(station.run({"config", "station/longitude"}).out, QStringLiteral("-72.708333\n"));
}

// --- out ---------------------------------------------------------------------------------

TEST(Outbox, AStationWithoutACallsignYetStillKeepsItsFrames)
{
    // No configure(): no callsign, no satellite and sharing off.
    Station station;
    const Outcome added = addFrames(station, Beacon);
    ASSERT_EQ(added.code, 0) << added.err.toStdString();
    EXPECT_EQ(added.out,
              QStringLiteral("frames stored: 1, already there: 0, queued to share: 0\n"));
    const QList<QStringList> frames = station.frames();
    ASSERT_EQ(frames.size(), 1);
    // With no callsign the frame is kept with an empty station.
    EXPECT_EQ(frames.front()[3], QString());
    EXPECT_TRUE(station.outbox().isEmpty());
}

TEST(Outbox, AFrameIsQueuedOnlyWhenSharingIsOnAndStoredOnce)
{
    Station station;
    // Configured with sharing off, so the first frame is stored but not queued.
    station.configure(false);
    ASSERT_EQ(addFrames(station, Beacon).code, 0);
    EXPECT_EQ(station.frames().size(), 1);
    EXPECT_TRUE(station.outbox().isEmpty());
    // Turning sharing on does not queue frames already stored; only the next frame is queued.
    ASSERT_EQ(station.run({"config", "share/enabled", "true"}).code, 0);
    const Outcome added = addFrames(station, OtherBeacon);
    ASSERT_EQ(added.code, 0) << added.err.toStdString();
    ASSERT_EQ(station.outbox().size(), 1);
    EXPECT_EQ(station.outbox().front().front(), QStringLiteral("queued"));
    const QList<QStringList> frames = station.frames();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames.back()[1], QLatin1String(OtherBeacon));
    // Frames added on the command line are marked as typed and carry the callsign, in uppercase,
    // as their station.
    EXPECT_EQ(frames.back()[2], QStringLiteral("typed"));
    EXPECT_EQ(frames.back()[3], QStringLiteral("R4UAB"));
    // A text with too few values is refused with exit 2, and nothing is stored from it.
    EXPECT_EQ(addFrames(station, "KOVTEL 1 2 3").code, 2);
}

struct SendRow
{
    const char *name;
    QStringList serverArguments;
    int sendCode;
    int posts;             ///< POSTs the server saw
    const char *state;     ///< the outbox entry's state at the end
    const char *reasonHas; ///< part of the kept reason, or null
    // A lower bound, so a retry that came too soon fails the test.
    double minGapSeconds;  ///< between the first two POSTs
};

class Send : public testing::TestWithParam<SendRow>
{
};

TEST_P(Send, AnswersAreHonoured)
{
    const SendRow &row = GetParam();
    Station station;
    station.configure();
    ASSERT_EQ(addFrames(station, Beacon).code, 0);
    // The server starts after the frame is queued, on a log file of its own in the station's
    // folder.
    Server server(station.path("server.log"), row.serverArguments);
    ASSERT_GT(server.port(), 0);
    QElapsedTimer timer;
    timer.start();
    const Outcome sent
        = station.run({"satnogs", "send", "--satnogs-db", server.url(), "--wait", "10"});
    EXPECT_EQ(sent.code, row.sendCode) << sent.out.toStdString() << sent.err.toStdString();
    const QList<QJsonObject> posts = server.requests();
    ASSERT_EQ(posts.size(), row.posts) << sent.err.toStdString();
    for (const QJsonObject &post : posts) {
        EXPECT_TRUE(post.value("problems").toArray().isEmpty())
            << QJsonDocument(post).toJson().toStdString();
    }
    // posts is known to be non-empty here, since every row expects at least one POST.
    const QJsonObject fields = posts.front().value("fields").toObject();
    // The frame goes as its text's bytes in uppercase hex, and the place as the formatted position
    // derived from the configured locator.
    EXPECT_EQ(fields.value("frame").toString().toStdString(),
              QByteArray(Beacon).toHex().toUpper().toStdString());
    EXPECT_EQ(fields.value("source").toString(), QStringLiteral("R4UAB"));
    EXPECT_EQ(fields.value("latitude").toString(), QStringLiteral("55.7708N"));
    EXPECT_EQ(fields.value("longitude").toString(), QStringLiteral("37.6250E"));
    if (posts.size() >= 2) {
        EXPECT_GE(posts[1].value("time").toDouble() - posts[0].value("time").toDouble(),
                  row.minGapSeconds);
    }
    const QList<QStringList> outbox = station.outbox();
    ASSERT_EQ(outbox.size(), 1);
    EXPECT_EQ(outbox.front()[0], QLatin1String(row.state));
    // Attempts count every POST, so a retried frame shows 2.
    EXPECT_EQ(outbox.front()[1].toInt(), row.posts);
    if (row.reasonHas) {
        EXPECT_TRUE(outbox.front()[2].contains(QLatin1String(row.reasonHas)))
            << outbox.front()[2].toStdString();
    }

    // Once sent or refused, a second run sends nothing.
    const Outcome again = station.run({"satnogs", "send", "--satnogs-db", server.url()});
    // The server saw no new POST, whatever state the entry ended in.
    EXPECT_EQ(server.requests().size(), row.posts);
    EXPECT_EQ(again.code, 0);
}

// rate_limited must wait the 2 s Retry-After, checked as at least 1.9 s to allow for timing. After
// a 500 the retry comes only after a backoff of at least 0.45 s. refused keeps the server's reason
// in the outbox and is not retried. slow_answer has the server hold its answer for 3 s.
INSTANTIATE_TEST_SUITE_P(
    Rows, Send,
    testing::Values(
        SendRow{"created", {"--answers", "201"}, 0, 1, "sent", nullptr, 0},
        SendRow{"refused", {"--answers", "400,201"}, 0, 1, "refused", "no such frame", 0},
        SendRow{"rate_limited",
                {"--answers", "429,201", "--retry-after", "2"},
                0,
                2,
                "sent",
                nullptr,
                1.9},
        SendRow{"server_error_then_created", {"--answers", "500,201"}, 0, 2, "sent", nullptr, 0.45},
        SendRow{"slow_answer", {"--answers", "201", "--delay", "3"}, 0, 1, "sent", nullptr, 0}),
    [](const testing::TestParamInfo<SendRow> &info) { return std::string(info.param.name); });

TEST(Send, ServerDownKeepsTheFrameForLater)
{
    Station station;
    station.configure();
    ASSERT_EQ(addFrames(station, Beacon).code, 0);
    // A port that was listening a moment ago and is closed now.
    Server gone(station.path("gone.log"), {});
    const QString url = gone.url();
    gone.stop();
    // With 2 s to wait, the run tries at least twice, then exits 1 and leaves the frame queued.
    const Outcome first = station.run({"satnogs", "send", "--satnogs-db", url, "--wait", "2"});
    EXPECT_EQ(first.code, 1) << first.err.toStdString();
    const QList<QStringList> outbox = station.outbox();
    ASSERT_EQ(outbox.size(), 1);
    EXPECT_EQ(outbox.front()[0], QStringLiteral("queued"));
    // The attempts count from this run carries over into the next one, which must wait out the
    // backoff before trying.
    EXPECT_GE(outbox.front()[1].toInt(), 2) << "retried within the wait";

    // The backoff has grown past the wait: a run at once must wait for it, so it is given
    // room; then the server is back.
    Server back(station.path("back.log"), {"--answers", "201"});
    const Outcome second
        = station.run({"satnogs", "send", "--satnogs-db", back.url(), "--wait", "30"});
    EXPECT_EQ(second.code, 0) << second.err.toStdString();
    EXPECT_EQ(back.requests().size(), 1);
    EXPECT_EQ(station.outbox().front()[0], QStringLiteral("sent"));
}

TEST(Send, GoesToTheServerOfTheSettingsUnlessToldOtherwise)
{
    Station station;
    station.configure();
    // Frames are queued for the servers set when they are heard.
    Server server(station.path("settings.log"), {"--answers", "201"});
    ASSERT_EQ(station.run({"config", "share/server", server.url()}).code, 0);
    ASSERT_EQ(addFrames(station, Beacon).code, 0);
    // No --satnogs-db, so the run sends to the server from the settings.
    const Outcome sent = station.run({"satnogs", "send", "--wait", "5"});
    EXPECT_EQ(sent.code, 0) << sent.err.toStdString();
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(station.outbox().front()[0], QStringLiteral("sent"));
}

TEST(Station, StatusTellsTheLastFrameTheCountsAndTheLastError)
{
    Station station;
    // A fresh station reports no frame, zero counts and no error.
    const Outcome empty = station.run({"station", "--status"});
    EXPECT_EQ(empty.code, 0) << empty.err.toStdString();
    EXPECT_TRUE(empty.out.contains("last frame: none yet\n")) << empty.out.toStdString();
    EXPECT_TRUE(empty.out.contains("frames kept: 0; outbox: 0 queued, 0 sent, 0 refused\n"))
        << empty.out.toStdString();
    EXPECT_TRUE(empty.out.contains("last error: none\n")) << empty.out.toStdString();

    station.configure();
    ASSERT_EQ(addFrames(station, Beacon).code, 0);
    // A server error: the frame waits for its retry, and the error is the last one.
    Server failing(station.path("failing.log"), {"--answers", "503"});
    // --wait 0 allows a single attempt; the 503 leaves the frame queued, and the run's exit code
    // is not checked.
    station.run({"satnogs", "send", "--satnogs-db", failing.url(), "--wait", "0"});
    const Outcome waiting = station.run({"station", "--status"});
    EXPECT_EQ(waiting.code, 0) << waiting.err.toStdString();
    // The last frame is shown with how it came, the station and its text.
    EXPECT_TRUE(waiting.out.contains(QByteArray(", typed by R4UAB: ") + Beacon + "\n"))
        << waiting.out.toStdString();
    EXPECT_TRUE(waiting.out.contains("frames kept: 1; outbox: 1 queued, 0 sent, 0 refused\n"))
        << waiting.out.toStdString();
    EXPECT_TRUE(waiting.out.contains(", queued: ")) << waiting.out.toStdString();
    EXPECT_TRUE(waiting.out.contains("503")) << waiting.out.toStdString();

    // Refused for good: the refusal is the last error, with the server's reason.
    Server refusing(station.path("refusing.log"), {"--answers", "403"});
    // A 403 refuses the entry for good, so it is neither queued nor sent any more.
    station.run({"satnogs", "send", "--satnogs-db", refusing.url(), "--wait", "30"});
    const Outcome refused = station.run({"station", "--status"});
    EXPECT_TRUE(refused.out.contains("outbox: 0 queued, 0 sent, 1 refused\n"))
        << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains(", refused: ")) << refused.out.toStdString();
}

TEST(Send, PlainHttpElsewhereIsRefused)
{
    Station station;
    station.configure();
    // Plain http is refused with exit 2 for this address, and the message names https.
    const Outcome outcome
        = station.run({"satnogs", "send", "--satnogs-db", "http://192.0.2.1:8080"});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_TRUE(outcome.err.contains(QLatin1String("https"))) << outcome.err.toStdString();
}

TEST(Send, KilledAtRandomMomentsLosesNothingAndRepeatsOnlyUnconfirmed)
{
    Station station;
    station.configure();
    // Two servers, sent to side by side by each run.
    Server first(station.path("first.log"), {"--answers", "201", "--delay", "0.4"});
    Server second(station.path("second.log"), {"--answers", "201", "--delay", "0.3"});
    ASSERT_EQ(station.run({"config", "share/server", first.url()}).code, 0);
    ASSERT_EQ(station.run({"config", "share/server/add", second.url()}).code, 0);
    constexpr int FrameCount = 6;
    for (int i = 0; i < FrameCount; ++i) {
        // Only one value differs between the six texts, so six distinct frames are queued for each
        // of the two servers.
        const QByteArray text = QByteArray("KOVTEL 135 123 100 50 30 45 125 118 110 112 105 ")
                                + QByteArray::number(10 + i) + " 1A 3F ON OK";
        ASSERT_EQ(addFrames(station, text.constData()).code, 0);
    }
    // A fixed seed makes the kill moments the same on every run of the test.
    QRandomGenerator random(18);
    constexpr int Kills = 8;
    for (int kill = 0; kill < Kills; ++kill) {
        std::unique_ptr<QProcess> process(station.start({"satnogs", "send"}));
        ASSERT_TRUE(process->waitForStarted());
        // Each kill falls 150 to 1049 ms after the start.
        QThread::msleep(150 + random.bounded(900));
        process->kill();
        process->waitForFinished();
    }
    // A last run, left to finish, sends whatever the kills left queued.
    const Outcome last = station.run({"satnogs", "send"});
    ASSERT_EQ(last.code, 0) << last.err.toStdString();

    for (const Server *server : {&first, &second}) {
        QMap<QString, int> received;
        const QMap<QString, qint64> confirmed = station.sentTimes(server->url());
        // Every frame must be confirmed as sent to each server.
        ASSERT_EQ(confirmed.size(), FrameCount) << server->url().toStdString();
        for (const QJsonObject &post : server->requests()) {
            EXPECT_TRUE(post.value("problems").toArray().isEmpty());
            const QString frame = post.value("fields").toObject().value("frame").toString();
            ++received[frame];
            // No POST of a frame reached the server after its 2xx was recorded.
            EXPECT_LE(qint64(post.value("time").toDouble() * 1000), confirmed.value(frame))
                << frame.toStdString();
        }
        EXPECT_EQ(received.size(), FrameCount)
            << "every frame reached " << server->url().toStdString();
        int repeats = 0;
        // Each frame's POSTs beyond its first are repeats.
        for (const int n : received)
            repeats += n - 1;
        // A frame goes again only when a kill fell between its POST and the recording of the
        // answer: at most once per kill and server.
        EXPECT_LE(repeats, Kills);
        std::printf("kill loop: %d kills, %d frames, %lld POSTs to %s, %d repeated\n", Kills,
                    FrameCount, qlonglong(server->requests().size()), qPrintable(server->url()),
                    repeats);
    }
    const QList<QStringList> outbox = station.outboxByServer();
    // One entry per frame and server: 2 × 6 = 12 rows, all sent.
    EXPECT_EQ(outbox.size(), 2 * FrameCount);
    for (const QStringList &row : outbox)
        EXPECT_EQ(row[2], QStringLiteral("sent"));
}

// --- several servers ---------------------------------------------------------------------

struct ServersStep
{
    QStringList arguments;
    int code;
    // The list that "config share/servers" prints after the step, whether or not the step
    // succeeded.
    const char *listed; ///< what config share/servers prints afterwards
};

TEST(Servers, AreAddedRemovedAndCheckedLikeShareServer)
{
    Station station;
    const char *const Default = "https://db.satnogs.org\n";
    const char *const Two = "https://db.satnogs.org\nhttps://sids.example.org\n";
    const char *const Three = "https://db.satnogs.org\nhttps://sids.example.org\n"
                              "http://127.0.0.1:8001\n";
    const char *const AfterFirst = "https://sids.example.org\nhttp://127.0.0.1:8001\n";
    const ServersStep steps[] = {
        {{"share/servers"}, 0, Default},
        {{"share/server/add", "https://sids.example.org"}, 0, Two},
        {{"share/server/add", "ftp://sids.example.org"}, 2, Two},
        {{"share/server/add", "no address"}, 2, Two},
        {{"share/server/add", "https://sids.example.org"}, 2, Two},
        {{"share/server/add"}, 2, Two},
        {{"share/servers", "https://sids.example.org"}, 2, Two},
        {{"share/server/add", "http://127.0.0.1:8001"}, 0, Three},
        {{"share/server/remove", "https://nowhere.example.org"}, 2, Three},
        // The first one removed, the next is share/server.
        {{"share/server/remove", "https://db.satnogs.org"}, 0, AfterFirst},
        {{"share/server/remove", "https://sids.example.org"}, 0, "http://127.0.0.1:8001\n"},
        {{"share/server/remove", "http://127.0.0.1:8001"}, 2, "http://127.0.0.1:8001\n"},
        // An added server set as share/server is listed once, first.
        {{"share/server/add", "https://sids.example.org"},
         0,
         "http://127.0.0.1:8001\nhttps://sids.example.org\n"},
        {{"share/server", "https://sids.example.org"}, 0, "https://sids.example.org\n"},
    };
    for (const ServersStep &step : steps) {
        // The step's words, joined for failure messages.
        const QString said = step.arguments.join(u' ');
        const Outcome outcome = station.run(QStringList{QStringLiteral("config")} + step.arguments);
        EXPECT_EQ(outcome.code, step.code) << said.toStdString() << outcome.err.toStdString();
        EXPECT_EQ(station.run({"config", "share/servers"}).out, QLatin1String(step.listed))
            << said.toStdString();
    }
    // The last step left share/server as the one server set.
    EXPECT_EQ(station.run({"config", "share/server"}).out,
              QStringLiteral("https://sids.example.org\n"));
}

/// Frames heard while two servers are set, each with its own stand-in.
class TwoServers : public testing::Test
{
protected:
    // The order matters: both servers are set before the two frames are added, so each frame gets
    // an entry for each server.
    void start(const QStringList &firstArguments, const QStringList &secondArguments)
    {
        m_station.configure();
        m_first = std::make_unique<Server>(m_station.path("first.log"), firstArguments);
        m_second = std::make_unique<Server>(m_station.path("second.log"), secondArguments);
        ASSERT_GT(m_first->port(), 0);
        ASSERT_GT(m_second->port(), 0);
        ASSERT_EQ(m_station.run({"config", "share/server", m_first->url()}).code, 0);
        ASSERT_EQ(m_station.run({"config", "share/server/add", m_second->url()}).code, 0);
        for (const char *frame : {Beacon, OtherBeacon})
            ASSERT_EQ(addFrames(m_station, frame).code, 0);
    }

    /// Each frame's POSTs, by the frame's text.
    static QMap<QString, int> received(const Server &server)
    {
        // The frame field is turned back from hex into text, so the keys compare with
        // EachFrameOnce.
        QMap<QString, int> frames;
        for (const QJsonObject &post : server.requests()) {
            EXPECT_TRUE(post.value("problems").toArray().isEmpty());
            ++frames[QString::fromLatin1(QByteArray::fromHex(
                post.value("fields").toObject().value("frame").toString().toLatin1()))];
        }
        return frames;
    }

    /// The states of one server's entries, frame by frame.
    QStringList states(const Server &server) const
    {
        // outboxByServer orders rows by server and then entry id, so the states come in the order
        // the frames were added.
        QStringList out;
        for (const QStringList &row : m_station.outboxByServer()) {
            if (row[0] == server.url())
                out.append(row[2]);
        }
        return out;
    }

    Station m_station;
    std::unique_ptr<Server> m_first;
    std::unique_ptr<Server> m_second;
};

// Both beacons, one POST each: what a server should have received.
const QMap<QString, int> EachFrameOnce{{QLatin1String(Beacon), 1}, {QLatin1String(OtherBeacon), 1}};

TEST_F(TwoServers, EachReceivesEveryFrameOnce)
{
    start({"--answers", "201"}, {"--answers", "201"});
    const Outcome sent = m_station.run({"satnogs", "send", "--wait", "10"});
    EXPECT_EQ(sent.code, 0) << sent.err.toStdString();
    EXPECT_EQ(received(*m_first), EachFrameOnce);
    EXPECT_EQ(received(*m_second), EachFrameOnce);
    EXPECT_EQ(states(*m_first), QStringList({"sent", "sent"}));
    EXPECT_EQ(states(*m_second), QStringList({"sent", "sent"}));
    const Outcome status = m_station.run({"station", "--status"});
    EXPECT_TRUE(status.out.contains(
        QStringLiteral("outbox of %1: 0 queued, 2 sent, 0 refused\n").arg(m_first->url())))
        << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(
        QStringLiteral("outbox of %1: 0 queued, 2 sent, 0 refused\n").arg(m_second->url())))
        << status.out.toStdString();

    // Nothing goes twice.
    EXPECT_EQ(m_station.run({"satnogs", "send", "--wait", "2"}).code, 0);
    EXPECT_EQ(received(*m_first), EachFrameOnce);
    EXPECT_EQ(received(*m_second), EachFrameOnce);
}

TEST_F(TwoServers, OneDownTheOtherReceivesAndItGetsItsFramesOnceBack)
{
    start({"--answers", "201"}, {"--answers", "201"});
    // A port that was listening a moment ago and is closed now.
    const int port = m_second->port();
    m_second->stop();
    const Outcome down = m_station.run({"satnogs", "send", "--wait", "2"});
    EXPECT_EQ(down.code, 1) << down.err.toStdString();
    // The run fails on the server that is down, names the refused connection, and still delivers
    // everything to the other one.
    EXPECT_TRUE(down.err.contains(QLatin1String("Connection refused"))) << down.err.toStdString();
    EXPECT_EQ(received(*m_first), EachFrameOnce);
    EXPECT_EQ(states(*m_first), QStringList({"sent", "sent"}));
    EXPECT_EQ(states(*m_second), QStringList({"queued", "queued"}));

    // Back on its port: its frames go, the other server's do not go again.
    Server back(m_station.path("back.log"), {"--answers", "201", "--port", QString::number(port)});
    // Confirms the port was really taken again; otherwise the entries for the old URL would never
    // be sent.
    ASSERT_EQ(back.port(), port);
    const Outcome up = m_station.run({"satnogs", "send", "--wait", "30"});
    EXPECT_EQ(up.code, 0) << up.err.toStdString();
    EXPECT_EQ(received(back), EachFrameOnce);
    // The first server's frames were sent before and do not go again.
    EXPECT_EQ(received(*m_first), EachFrameOnce);
    EXPECT_EQ(states(*m_second), QStringList({"sent", "sent"}));
}

struct OtherAnswerRow
{
    const char *name;
    QStringList firstArguments;
    // The state both of the first server's entries should be in once the run ends.
    const char *firstState; ///< the first server's entries' state afterwards
};

class OtherAnswer : public TwoServers, public testing::WithParamInterface<OtherAnswerRow>
{
};

TEST_P(OtherAnswer, DoesNotHoldBackTheSecondServer)
{
    // The first server refuses, rate-limits or answers slowly; the second always answers 201.
    start(GetParam().firstArguments, {"--answers", "201"});
    // --wait 3 bounds the run; its exit code is not checked, since it depends on the first
    // server's answer.
    m_station.run({"satnogs", "send", "--wait", "3"});
    EXPECT_EQ(received(*m_second), EachFrameOnce);
    // Side by side: the second server had its frames while the first was still answering.
    const QList<QJsonObject> firstPosts = m_first->requests();
    const QList<QJsonObject> secondPosts = m_second->requests();
    ASSERT_FALSE(firstPosts.isEmpty());
    ASSERT_FALSE(secondPosts.isEmpty());
    // The second server's last POST comes less than 0.9 s after the first server's first POST, so
    // the two are sent to side by side and not one after the other.
    EXPECT_LT(secondPosts.back().value("time").toDouble()
                  - firstPosts.front().value("time").toDouble(),
              0.9);
    EXPECT_EQ(states(*m_second), QStringList({"sent", "sent"}));
    const QStringList first = states(*m_first);
    EXPECT_EQ(first, QStringList({GetParam().firstState, GetParam().firstState}));
    const Outcome status = m_station.run({"station", "--status"});
    EXPECT_TRUE(status.out.contains(
        QStringLiteral("outbox of %1: 0 queued, 2 sent, 0 refused\n").arg(m_second->url())))
        << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("last error: ")
                                    + QStringLiteral("20"))) // a time, then the first server
        << status.out.toStdString();
    // The first server's URL appears next to the state of its first entry.
    EXPECT_TRUE(status.out.contains(m_first->url() + QStringLiteral(", ") + first.front()))
        << status.out.toStdString();
}

// The 60 s Retry-After is longer than the 3 s wait, so the rate-limited entries stay queued. A 503
// with a 1 s delay also leaves them queued, while a 400 refuses them.
INSTANTIATE_TEST_SUITE_P(
    Rows, OtherAnswer,
    testing::Values(
        OtherAnswerRow{"Refusal", {"--answers", "400"}, "refused"},
        OtherAnswerRow{"RateLimit", {"--answers", "429", "--retry-after", "60"}, "queued"},
        OtherAnswerRow{"SlowServerError", {"--answers", "503", "--delay", "1"}, "queued"}),
    [](const auto &info) { return std::string(info.param.name); });

struct OlderOutboxRow
{
    const char *name;
    // When false, the old outbox belongs to the default server.
    bool serverSet; ///< share/server set to the first stand-in before the history is opened
};

class OlderOutbox : public testing::TestWithParam<OlderOutboxRow>
{
};

TEST_P(OlderOutbox, BelongsToTheServerSetThenAndALaterServerGetsOnlyNewFrames)
{
    Station station;
    // Sharing is off, so addFrames queues nothing, and the outbox is then rebuilt by hand.
    station.configure(false);
    Server first(station.path("first.log"), {"--answers", "201"});
    Server second(station.path("second.log"), {"--answers", "201"});
    // A history with the frames and the outbox as kept before servers were kept apart: one
    // entry per frame, one sent, one refused, one still queued.
    ASSERT_EQ(addFrames(station, Beacon).code, 0);
    // The outbox is swapped for one without a server column and with one entry per frame. Two
    // frames are inserted directly, and every frame gets an entry: 'sent', 'refused' or 'queued'
    // by its text, each with one attempt.
    const QStringList errors = station.runSql(
        {QStringLiteral("DROP TABLE outbox"),
         QStringLiteral("CREATE TABLE outbox (id INTEGER PRIMARY KEY, frame_id INTEGER NOT NULL "
                        "UNIQUE REFERENCES frames(id), state TEXT NOT NULL DEFAULT 'queued' "
                        "CHECK (state IN ('queued', 'sent', 'refused')), attempts INTEGER NOT "
                        "NULL DEFAULT 0, last_attempt_utc INTEGER, next_attempt_utc INTEGER NOT "
                        "NULL DEFAULT 0, sent_utc INTEGER, reason TEXT)"),
         QStringLiteral("CREATE INDEX outbox_due ON outbox(state, next_attempt_utc)"),
         QStringLiteral("INSERT INTO frames (heard_utc, text, source, station) VALUES "
                        "(1000, 'KOVTEL sent', 'typed', 'R4UAB'), "
                        "(2000, 'KOVTEL refused', 'typed', 'R4UAB')"),
         QStringLiteral("INSERT INTO outbox (frame_id, state, attempts, reason) SELECT id, "
                        "CASE text WHEN 'KOVTEL sent' THEN 'sent' WHEN 'KOVTEL refused' THEN "
                        "'refused' ELSE 'queued' END, 1, NULL FROM frames ORDER BY heard_utc")});
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    const QString owner
        = GetParam().serverSet ? first.url() : QStringLiteral("https://db.satnogs.org");
    if (GetParam().serverSet) {
        ASSERT_EQ(station.run({"config", "share/server", first.url()}).code, 0);
    }

    // Read only, it is counted as the server's and left as it is.
    const Outcome read = station.run({"station", "--status"});
    EXPECT_TRUE(
        read.out.contains(QStringLiteral("outbox of %1: 1 queued, 1 sent, 1 refused\n").arg(owner)))
        << read.out.toStdString();
    // A reader leaves the old table as it is. outboxByServer's query needs a server column, so it
    // returns nothing on the untouched table.
    EXPECT_TRUE(station.outboxByServer().isEmpty()) << "not made over by a reader";

    // The first program to write makes it over; a server added then gets only what follows.
    ASSERT_EQ(station.run({"config", "share/enabled", "true"}).code, 0);
    ASSERT_EQ(station.run({"config", "share/server/add", second.url()}).code, 0);
    ASSERT_EQ(addFrames(station, OtherBeacon).code, 0);
    // The old entries keep their states and single attempt under the owner. The new frame is
    // queued, untried, for the owner and for the added server, while the added server gets none of
    // the old frames.
    const QList<QStringList> expected{{owner, "KOVTEL refused", "refused", "1"},
                                      {owner, "KOVTEL sent", "sent", "1"},
                                      {owner, QLatin1String(Beacon), "queued", "1"},
                                      {owner, QLatin1String(OtherBeacon), "queued", "0"},
                                      {second.url(), QLatin1String(OtherBeacon), "queued", "0"}};
    QList<QStringList> rows = station.outboxByServer();
    // Both lists are sorted, so the comparison does not depend on row order.
    std::sort(rows.begin(), rows.end());
    QList<QStringList> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(rows, sortedExpected);

    if (GetParam().serverSet) {
        const Outcome sent = station.run({"satnogs", "send", "--wait", "5"});
        EXPECT_EQ(sent.code, 0) << sent.err.toStdString();
        EXPECT_EQ(first.requests().size(), 2) << "the frame queued before, and the new one";
        ASSERT_EQ(second.requests().size(), 1);
        EXPECT_EQ(second.requests().front().value("fields").toObject().value("frame").toString(),
                  QString::fromLatin1(QByteArray(OtherBeacon).toHex().toUpper()));
    }
}

INSTANTIATE_TEST_SUITE_P(Histories, OlderOutbox,
                         testing::Values(OlderOutboxRow{"ServerSet", true},
                                         OlderOutboxRow{"NoServerSet", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- in ----------------------------------------------------------------------------------

QJsonObject telemetry(const char *text, const char *observer, const char *time)
{
    return Kovtel::TestSupport::TelemetryEntry(Norad, text, observer, time);
}

void writePages(const QString &path, const QJsonArray &pages)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(pages).toJson());
}

TEST(Fetch, FollowsPagesAndStoresEachFrameOnce)
{
    Station station;
    // Sharing is off, which also shows that fetched frames are never queued.
    station.configure(false);
    writePages(
        station.path("pages.json"),
        QJsonArray{QJsonArray{telemetry(Beacon, "UA3XYZ-KO85", "2024-05-01T10:00:01.500Z"),
                              telemetry("no beacon here", "UA3XYZ-KO85", "2024-05-01T10:00:09Z")},
                   QJsonArray{telemetry(OtherBeacon, "DL1ABC-JO62", "2024-05-02T11:00:00Z")}});
    Server server(station.path("server.log"), {"--pages", station.path("pages.json")});
    station.environment().insert(QStringLiteral("KOVTEL_SATNOGS_TOKEN"), QStringLiteral("t0k"));
    const Outcome fetched
        = station.run({"satnogs", "fetch", "--satnogs-db", server.url(), "--since", "2024-04-30"});
    ASSERT_EQ(fetched.code, 0) << fetched.err.toStdString();
    // Three entries over two pages, but only the two that hold a beacon are stored.
    EXPECT_TRUE(fetched.out.contains(QLatin1String("pages: 2, entries: 3, frames stored: 2")))
        << fetched.out.toStdString();
    const QList<QJsonObject> gets = server.requests("GET");
    ASSERT_EQ(gets.size(), 2);
    EXPECT_TRUE(gets[0].value("path").toString().contains(QLatin1String("start=2024-04-30")));
    EXPECT_EQ(gets[0].value("authorization").toString(), QStringLiteral("Token t0k"));
    EXPECT_TRUE(
        gets[0].value("user_agent").toString().startsWith(QLatin1String("kovtel-decoder/")));

    const QList<QStringList> frames = station.frames();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0][1], QLatin1String(Beacon));
    EXPECT_EQ(frames[0][2], QStringLiteral("SatNOGS"));
    EXPECT_EQ(frames[0][3], QStringLiteral("UA3XYZ-KO85"));
    // The entry's time, milliseconds included, becomes the frame's heard time.
    EXPECT_EQ(frames[0][0].toLongLong(),
              QDateTime(QDate(2024, 5, 1), QTime(10, 0, 1, 500), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(frames[1][3], QStringLiteral("DL1ABC-JO62"));
    EXPECT_TRUE(station.outbox().isEmpty()) << "the network's frames are not sent back";

    // Without --since the same pages are served again; both frames are already there and nothing
    // new is stored.
    const Outcome again = station.run({"satnogs", "fetch", "--satnogs-db", server.url()});
    ASSERT_EQ(again.code, 0);
    EXPECT_TRUE(again.out.contains(QLatin1String("frames stored: 0, already there: 2")))
        << again.out.toStdString();
    EXPECT_EQ(station.frames().size(), 2);
}

TEST(Fetch, MalformedPageStopsWithWhatCameBeforeKept)
{
    Station station;
    station.configure(false);
    // The second page is a string holding JSON that is cut off in the middle.
    writePages(station.path("pages.json"),
               QJsonArray{QJsonArray{telemetry(Beacon, "UA3XYZ-KO85", "2024-05-01T10:00:01Z")},
                          QStringLiteral("{\"next\": null, \"results\": [{\"frame\": ")});
    Server server(station.path("server.log"), {"--pages", station.path("pages.json")});
    const Outcome fetched = station.run({"satnogs", "fetch", "--satnogs-db", server.url()});
    EXPECT_EQ(fetched.code, 1);
    EXPECT_TRUE(fetched.err.contains(QLatin1String("not JSON"))) << fetched.err.toStdString();
    // The frame from the first page is kept, although the run exits 1.
    EXPECT_EQ(station.frames().size(), 1);
}

// --- the token in the keychain ----------------------------------------------------------

constexpr char Token[] = "kvt-5e3c0ffee42b9d1a7f";
// secret-tool arguments that look up the token by the attributes the program stores it under. Exit
// 0 means found, and the secret is printed.
const QStringList TokenLookup{"lookup", "server", "kovtel-decoder", "user", "satnogs-api-token"};

/// What the station's keychain runs on for one test.
enum class Keychain {
    NoBus,        ///< no session bus at all
    BusAlone,     ///< a session bus on which no Secret Service runs, nor can be started
    GnomeKeyring, ///< GNOME Keyring's Secret Service on that bus, its collection unlocked
};

/// A private session bus in the station's folder and GNOME Keyring's Secret Service on it,
/// started for one test and stopped with it. What keeps them from running is said in
/// skipReason().
class KeyringSession
{
public:
    // Each step that cannot be done sets m_skipReason and returns, so the test skips instead of
    // failing. With NoBus nothing is started, and the station keeps the bus address set by its
    // constructor, where no bus exists.
    KeyringSession(Station &station, Keychain keychain)
        : m_station(station)
    {
#ifndef KOVTEL_WITH_KEYCHAIN
        // Built without the keychain, every keychain test skips.
        m_skipReason = "the program is built without QtKeychain";
        return;
#endif
        if (keychain == Keychain::NoBus)
            return;
        for (const char *tool :
             {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                m_skipReason = std::string(tool)
                               + " is not installed (apt install dbus gnome-keyring "
                                 "libsecret-tools)";
                return;
            }
        }
        // The runtime folder is made readable and writable by its owner only, as an
        // XDG_RUNTIME_DIR is expected to be.
        const QString run = station.path("run");
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // No service folders: nothing is started on demand, so the Secret Service is on the
        // bus only when this test starts it.
        QFile config(station.path("bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) {
            m_skipReason = "bus.conf cannot be written";
            return;
        }
        // The bus listens on a socket in the runtime folder, and the policy lets any client send
        // to and own any name.
        config.write(QStringLiteral("<busconfig><type>session</type>"
                                    "<listen>unix:path=%1/bus</listen>"
                                    "<policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                    "</policy></busconfig>\n")
                         .arg(run)
                         .toUtf8());
        config.close();
        // --print-address=1 writes the bus address to standard output, which is read line by line
        // until one is not empty, or until 10 s pass with no output.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config.fileName(),
                     QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QByteArray address;
        while (address.isEmpty() && m_bus.waitForReadyRead(10000))
            address = m_bus.readLine().trimmed();
        if (address.isEmpty()) {
            m_skipReason
                = "dbus-daemon did not start: " + m_bus.readAllStandardError().toStdString();
            return;
        }
        // From here on, every program the station runs, the keyring and secret-tool included,
        // talks to this bus.
        station.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                     QString::fromUtf8(address));
        station.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        if (keychain == Keychain::BusAlone)
            return;

        // A fresh "login" collection, created and unlocked with the password on standard
        // input, becomes the default collection new secrets go to.
        m_keyring.setProcessEnvironment(station.environment());
        // --unlock makes the daemon read the password from standard input, and only the secrets
        // component is run.
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                         QStringLiteral("--components=secrets")});
        m_keyring.waitForStarted();
        m_keyring.write("keyring password");
        m_keyring.closeWriteChannel();
        m_keyring.waitForBytesWritten(); // without an event loop, this writes and closes
        QElapsedTimer timer;
        timer.start();
        // Checked every 100 ms until the service owns its name on the bus. The session gives up
        // after 15 s, or at once if the daemon has exited.
        while (!secretServiceIsOnTheBus()) {
            if (timer.elapsed() > 15000 || m_keyring.state() == QProcess::NotRunning) {
                m_skipReason = "gnome-keyring-daemon did not come up on the bus: "
                               + m_keyring.readAllStandardError().toStdString();
                return;
            }
            QThread::msleep(100);
        }
    }

    // The keyring is stopped before the bus it runs on. A process that was never started is
    // NotRunning and skipped, and one that ignores terminate is killed after 5 s.
    ~KeyringSession()
    {
        for (QProcess *process : {&m_keyring, &m_bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    const std::string &skipReason() const
    {
        return m_skipReason;
    }

    /// secret-tool, libsecret's own command line, on the station's bus.
    Outcome secretTool(const QStringList &arguments) const
    {
        // Runs in the station's environment, so it reaches the same bus as the program. A timeout
        // leaves code -1.
        QProcess tool;
        tool.setProcessEnvironment(m_station.environment());
        tool.setStandardInputFile(QProcess::nullDevice());
        tool.start(QStringLiteral("secret-tool"), arguments);
        Outcome outcome;
        if (!tool.waitForFinished(30000)) {
            tool.kill();
            tool.waitForFinished();
            return outcome;
        }
        outcome.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -2;
        outcome.out = QString::fromUtf8(tool.readAllStandardOutput());
        outcome.err = QString::fromUtf8(tool.readAllStandardError());
        return outcome;
    }

private:
    bool secretServiceIsOnTheBus() const
    {
        // Asks the bus daemon whether the Secret Service's well-known name has an owner. A timeout
        // or any other reply counts as no.
        QProcess ask;
        ask.setProcessEnvironment(m_station.environment());
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"),
                   QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                   QStringLiteral("string:org.freedesktop.secrets")});
        return ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true");
    }

    // A reference: a session must not outlive its Station, and in every test it is declared after
    // the Station, so it is destroyed first.
    Station &m_station;
    QProcess m_bus;
    QProcess m_keyring;
    std::string m_skipReason;
};

/// Every file and folder under `root` with its size, for "nothing was written".
QStringList entriesUnder(const QString &root)
{
    // Hidden and system entries are included, and the list is sorted so two listings compare
    // regardless of the order the folders were walked in.
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries.append(it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size()));
    }
    entries.sort();
    return entries;
}

/// The regular files under `root` holding `text` anywhere.
QStringList filesHolding(const QString &root, const QByteArray &text)
{
    QStringList holding;
    // Files that cannot be opened are passed over.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            holding.append(file.fileName());
    }
    return holding;
}

QString lastAuthorization(const Server &server)
{
    const QList<QJsonObject> gets = server.requests("GET");
    // "no request" differs from an empty header, so a fetch that sent nothing cannot pass a check
    // for an empty authorization.
    return gets.isEmpty() ? QStringLiteral("no request")
                          : gets.back().value(QStringLiteral("authorization")).toString();
}

TEST(Token, IsKeptInTheKeychainSentWithTheFetchAndRemoved)
{
    Station station;
    // Configured first, so the settings file exists before the token is kept.
    station.configure(false);
    KeyringSession session(station, Keychain::GnomeKeyring);
    if (!session.skipReason().empty())
        GTEST_SKIP() << session.skipReason();

    // Leading blanks and the trailing CR LF are trimmed; secret-tool must find exactly the token.
    const Outcome kept
        = station.run({"config", "share/token"}, 60000, QByteArray("  ") + Token + "\r\n");
    ASSERT_EQ(kept.code, 0) << kept.err.toStdString();
    EXPECT_EQ(kept.out, QStringLiteral("a token is kept in the keychain\n"));
    EXPECT_FALSE(kept.err.contains(QLatin1String(Token)));
    const Outcome found = session.secretTool(TokenLookup);
    EXPECT_EQ(found.code, 0) << found.err.toStdString();
    EXPECT_EQ(found.out, QLatin1String(Token));
    const Outcome status = station.run({"config", "share/token", "--status"});
    EXPECT_EQ(status.code, 0) << status.err.toStdString();
    EXPECT_EQ(status.out, QStringLiteral("a token is kept in the keychain\n"));
    // Makes sure the settings file exists, so the plain-text search below really covered it.
    ASSERT_TRUE(QFile::exists(station.path("config/Kovtel/Kovtel CW Telemetry Decoder.conf")));
    EXPECT_EQ(filesHolding(station.root(), Token), QStringList())
        << "the settings, the history and the keyring's own file hold no plain token";

    QTemporaryDir serverDir;
    writePages(serverDir.filePath("pages.json"),
               QJsonArray{QJsonArray{telemetry(Beacon, "UA3XYZ-KO85", "2024-05-01T10:00:01Z")}});
    Server server(serverDir.filePath("server.log"),
                  {"--pages", serverDir.filePath("pages.json"), "--token", Token});
    const Outcome fetched = station.run({"satnogs", "fetch", "--satnogs-db", server.url()});
    ASSERT_EQ(fetched.code, 0) << fetched.err.toStdString();
    EXPECT_EQ(lastAuthorization(server), QStringLiteral("Token ") + QLatin1String(Token));
    EXPECT_FALSE((fetched.out + fetched.err).contains(QLatin1String(Token)));
    EXPECT_EQ(station.frames().size(), 1);

    // For scripts, the environment's token is sent instead.
    station.environment().insert(QStringLiteral("KOVTEL_SATNOGS_TOKEN"),
                                 QStringLiteral("from-a-script"));
    EXPECT_EQ(station.run({"satnogs", "fetch", "--satnogs-db", server.url()}).code, 1);
    EXPECT_EQ(lastAuthorization(server), QStringLiteral("Token from-a-script"));
    station.environment().remove(QStringLiteral("KOVTEL_SATNOGS_TOKEN"));

    const Outcome removed = station.run({"config", "share/token", "--delete"});
    ASSERT_EQ(removed.code, 0) << removed.err.toStdString();
    EXPECT_EQ(removed.out, QStringLiteral("no token\n"));
    // After --delete, secret-tool no longer finds the token.
    EXPECT_NE(session.secretTool(TokenLookup).code, 0);
    EXPECT_EQ(station.run({"config", "share/token", "--status"}).out, QStringLiteral("no token\n"));
    const Outcome without = station.run({"satnogs", "fetch", "--satnogs-db", server.url()});
    EXPECT_EQ(without.code, 1);
    EXPECT_TRUE(without.err.contains(QLatin1String("Invalid token"))) << without.err.toStdString();
    EXPECT_EQ(lastAuthorization(server), QString());
}

struct RefusedTokenRow
{
    const char *name;
    QByteArray input;
    const char *reasonHas;
};

void PrintTo(const RefusedTokenRow &row, std::ostream *out)
{
    *out << row.name;
}

class RefusedToken : public testing::TestWithParam<RefusedTokenRow>
{
};

TEST_P(RefusedToken, IsNotKept)
{
    const RefusedTokenRow &row = GetParam();
    Station station;
    KeyringSession session(station, Keychain::GnomeKeyring);
    if (!session.skipReason().empty())
        GTEST_SKIP() << session.skipReason();
    // Refused input exits 2 and prints nothing on standard output.
    const Outcome kept = station.run({"config", "share/token"}, 60000, row.input);
    EXPECT_EQ(kept.code, 2);
    EXPECT_TRUE(kept.err.contains(QLatin1String(row.reasonHas))) << kept.err.toStdString();
    EXPECT_EQ(kept.out, QString());
    // An empty or blank input is skipped here, since an empty string is contained in any message.
    const QString typed = QString::fromUtf8(row.input).trimmed();
    if (!typed.isEmpty()) {
        EXPECT_FALSE(kept.err.contains(typed)) << "the refusal quotes what was typed";
    }
    EXPECT_NE(session.secretTool(TokenLookup).code, 0) << "something was kept";
}

// An input that is empty, blank or only a line ending means no token. A space inside it is
// refused, and so is a byte beyond ASCII.
INSTANTIATE_TEST_SUITE_P(Rows, RefusedToken,
                         testing::Values(RefusedTokenRow{"NoInput", "", "no token"},
                                         RefusedTokenRow{"EmptyLine", "\n", "no token"},
                                         RefusedTokenRow{"Blanks", " \t \r\n", "no token"},
                                         RefusedTokenRow{"TwoWords", "kvt 5e3c0ffee\n", "a space"},
                                         RefusedTokenRow{"NotAscii", "kvt-\xc3\xb6-5e3c\n",
                                                         "beyond ASCII"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct NoSecretServiceRow
{
    const char *name;
    Keychain keychain;
};

void PrintTo(const NoSecretServiceRow &row, std::ostream *out)
{
    *out << row.name;
}

class NoSecretService : public testing::TestWithParam<NoSecretServiceRow>
{
};

TEST_P(NoSecretService, FailsWithTheKeychainsReasonAndWritesNothing)
{
    Station station;
    // Configured first, so the settings file is part of the listing taken before.
    station.configure(false);
    KeyringSession session(station, GetParam().keychain);
    if (!session.skipReason().empty())
        GTEST_SKIP() << session.skipReason();
    // Everything under the station's folder before the token is tried, compared afterwards for
    // "nothing was written".
    const QStringList before = entriesUnder(station.root());

    const Outcome kept = station.run({"config", "share/token"}, 60000, QByteArray(Token) + "\n");
    EXPECT_EQ(kept.code, 1);
    const QString saying
        = QStringLiteral("kovtel-decoder: the token could not be kept in the system's keychain "
                         "(the Secret Service on the D-Bus session bus): ");
    EXPECT_TRUE(kept.err.startsWith(saying)) << kept.err.toStdString();
    // More than four characters after the fixed wording, so the keychain's own reason must follow.
    EXPECT_GT(kept.err.trimmed().size(), saying.size() + 4) << "the keychain's reason is missing";
    EXPECT_FALSE(kept.err.contains(QLatin1String(Token)));
    EXPECT_EQ(kept.out, QString());
    const Outcome status = station.run({"config", "share/token", "--status"});
    EXPECT_EQ(status.code, 1);
    EXPECT_TRUE(status.err.contains(QLatin1String("session bus) could not be read: ")))
        << status.err.toStdString();
    // Deleting fails too, with exit 1, since the keychain cannot be reached.
    EXPECT_EQ(station.run({"config", "share/token", "--delete"}).code, 1);
    EXPECT_EQ(entriesUnder(station.root()), before);
    EXPECT_EQ(filesHolding(station.root(), Token), QStringList());

    // The fetch says so and goes on without a token.
    QTemporaryDir serverDir;
    writePages(serverDir.filePath("pages.json"),
               QJsonArray{QJsonArray{telemetry(Beacon, "UA3XYZ-KO85", "2024-05-01T10:00:01Z")}});
    Server server(serverDir.filePath("server.log"), {"--pages", serverDir.filePath("pages.json")});
    // The fetch still succeeds: it warns on standard error and sends no authorization.
    const Outcome fetched = station.run({"satnogs", "fetch", "--satnogs-db", server.url()});
    EXPECT_EQ(fetched.code, 0) << fetched.err.toStdString();
    EXPECT_TRUE(fetched.err.contains(QLatin1String("fetching without a token")))
        << fetched.err.toStdString();
    EXPECT_EQ(lastAuthorization(server), QString());
}

INSTANTIATE_TEST_SUITE_P(Rows, NoSecretService,
                         testing::Values(NoSecretServiceRow{"BusWithoutIt", Keychain::BusAlone},
                                         NoSecretServiceRow{"NoBus", Keychain::NoBus}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- HTTPS ----------------------------------------------------------------------------------

/// Runs openssl with the arguments in `dir`; true when it succeeded.
bool openssl(const QString &dir, const QStringList &arguments)
{
    // Runs in dir, so every relative file name in the arguments below lands there. A failure to
    // start, a timeout after 30 s, a crash or a non-zero exit all count as failure.
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

/// A certificate authority of the test's own, and server certificates for 127.0.0.1: one it
/// signed ("trusted"), one it signed for another host ("misnamed") and one self-signed
/// ("stranger").
bool makeCertificates(const QString &dir)
{
    // A P-256 elliptic-curve key, stored without a passphrase (-nodes), for every certificate
    // below.
    const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The authority's certificate is self-signed, valid for two days, and marked as a CA that may
    // sign certificates.
    if (!openssl(dir, QStringList{"req", "-x509"} + key
                          + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                        "-subj", "/CN=Kovtel test CA", "-addext",
                                        "basicConstraints=critical,CA:TRUE", "-addext",
                                        "keyUsage=critical,keyCertSign,cRLSign"}))
        return false;
    // Writes a subjectAltName extension file, makes a key and request for name, then has the test
    // CA sign it into name.pem. -CAcreateserial makes the serial file on the first signing.
    const auto signedFor = [&](const QString &name, const QString &altName) {
        QFile extensions(dir + QStringLiteral("/%1.ext").arg(name));
        if (!extensions.open(QIODevice::WriteOnly))
            return false;
        extensions.write(QStringLiteral("subjectAltName=%1\n").arg(altName).toUtf8());
        extensions.close();
        return openssl(dir, QStringList{"req"} + key
                                + QStringList{"-keyout", name + ".key", "-out", name + ".csr",
                                              "-subj", "/CN=" + name})
               && openssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey",
                                "ca.key", "-CAcreateserial", "-out", name + ".pem", "-days", "2",
                                "-extfile", name + ".ext"});
    };
    // Stops at the first command that fails.
    return signedFor(QStringLiteral("trusted"), QStringLiteral("IP:127.0.0.1"))
           && signedFor(QStringLiteral("misnamed"), QStringLiteral("DNS:sids.example.org"))
           && openssl(dir, QStringList{"req", "-x509"} + key
                               + QStringList{"-keyout", "stranger.key", "-out", "stranger.pem",
                                             "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                             "subjectAltName=IP:127.0.0.1"});
}

struct HttpsRow
{
    const char *name;
    const char *certificate; ///< the server's, as makeCertificates() names them
    bool sent;
    const char *reason; ///< what the refusal says, when not sent
};

void PrintTo(const HttpsRow &row, std::ostream *out)
{
    *out << row.name;
}

class Https : public testing::TestWithParam<HttpsRow>
{
};

// The program trusts the system's certificate authorities, here the test's own one (OpenSSL
// reads SSL_CERT_FILE), and nothing else: a certificate it cannot trust is a failed attempt,
// the frame stays queued and not a byte of it is sent.
TEST_P(Https, OnlyATrustedCertificateForTheServersNameIsTalkedTo)
{
    // The certificates are made in the station's own folder.
    const HttpsRow &row = GetParam();
    Station station;
    const QDir dir(station.path("."));
    ASSERT_TRUE(makeCertificates(dir.path()));
    station.environment().insert(QStringLiteral("SSL_CERT_FILE"), station.path("ca.pem"));
    // Pointing the certificate folder at a path that does not exist leaves the test CA's file as
    // the only trust the program's TLS can use.
    station.environment().insert(QStringLiteral("SSL_CERT_DIR"), station.path("no-such-dir"));
    station.configure();
    ASSERT_EQ(addFrames(station, Beacon).code, 0);
    const QString certificate = QLatin1String(row.certificate);
    Server server(station.path("server.log"),
                  {"--answers", "201", "--tls-cert", dir.filePath(certificate + ".pem"),
                   "--tls-key", dir.filePath(certificate + ".key")});
    ASSERT_NE(server.port(), 0);
    const QString url = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
    const Outcome outcome = station.run({"satnogs", "send", "--satnogs-db", url, "--wait", "2"});
    if (row.sent) {
        EXPECT_EQ(outcome.code, 0) << outcome.err.toStdString();
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_TRUE(server.requests().front().value("problems").toArray().isEmpty());
        EXPECT_EQ(station.outbox().front()[0], QStringLiteral("sent"));
    } else {
        EXPECT_EQ(outcome.code, 1);
        EXPECT_TRUE(outcome.err.contains(QLatin1String(row.reason), Qt::CaseInsensitive))
            << outcome.err.toStdString();
        EXPECT_TRUE(server.requests().isEmpty());
        EXPECT_EQ(station.outbox().front()[0], QStringLiteral("queued"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, Https,
    testing::Values(HttpsRow{"SignedByATrustedAuthority", "trusted", true, nullptr},
                    HttpsRow{"SelfSigned", "stranger", false, "self-signed"},
                    HttpsRow{"ForAnotherHost", "misnamed", false, "host name"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- satnogs decode: the network's recordings ---

/// Ogg Vorbis recordings of the beacon, made once for all the tests below.
class Recordings
{
public:
    // A function-local static, made on first use and shared by every decode test, so oggenc runs
    // once per test program.
    static Recordings &get()
    {
        static Recordings recordings;
        return recordings;
    }

    /// Two frames of Beacon, then one of OtherBeacon; nothing but noise.
    QString twoBeacons() const { return m_dir.filePath("two-beacons.ogg"); }
    // The second of the two beacon texts, on its own.
    QString otherBeacon() const { return m_dir.filePath("other-beacon.ogg"); }
    // No beacon at all.
    QString noise() const { return m_dir.filePath("noise.ogg"); }
    // False when any of the three recordings could not be made; DecodeTest then fails each test.
    bool ready() const { return m_ready; }

private:
    Recordings()
    {
        // && stops at the first recording that fails.
        m_ready = make(std::string(Beacon) + " " + Beacon, "two-beacons")
                  && make(OtherBeacon, "other-beacon") && make("", "noise");
    }

    bool make(const std::string &text, const char *name)
    {
        // 25 words per minute at 30 dB SNR, for all three.
        Kovtel::TestAudio::Conditions conditions;
        conditions.wpm = 25;
        conditions.snrDb = 30;
        // For the empty text, three seconds of zero samples at 8000 per second go through
        // ApplyPath at the tone's amplitude, giving a recording with no beacon in it.
        std::vector<float> audio = text.empty() ? std::vector<float>(8000 * 3, 0.0f)
                                                : Kovtel::TestAudio::RenderMorse(text, conditions);
        if (text.empty())
            Kovtel::TestAudio::ApplyPath(audio, Kovtel::TestAudio::ToneAmplitude, conditions);
        const QString wav = m_dir.filePath(QLatin1String(name) + QStringLiteral(".wav"));
        // The WAV is written at the conditions' sample rate, then encoded to name.ogg beside it. A
        // failed write or encoder fails make().
        if (!Kovtel::TestAudio::WriteWav16(wav.toStdString(), audio, conditions.sampleRate))
            return false;
        QProcess encoder;
        encoder.start(QStringLiteral("oggenc"),
                      {QStringLiteral("--quiet"), QStringLiteral("-o"),
                       m_dir.filePath(QLatin1String(name) + QStringLiteral(".ogg")), wav});
        return encoder.waitForFinished(60000) && encoder.exitStatus() == QProcess::NormalExit
               && encoder.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    bool m_ready = false;
};

QJsonObject observation(int id, const char *station, const char *start, const QString &audio)
{
    // An empty audio becomes JSON null: an observation without a recording.
    return QJsonObject{{"id", id},
                       {"station_name", QLatin1String(station)},
                       {"start", QLatin1String(start)},
                       {"audio", audio.isEmpty() ? QJsonValue() : QJsonValue(audio)}};
}

void writeObservations(const QString &path, const QJsonObject &network)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(network).toJson());
}

/// Three observations over two pages: two frames heard at Alpha, one at Bravo, and one
/// observation without a recording.
QJsonArray threeObservations()
{
    // Four observations: 101 with two beacons, 102 with one, 103 without a recording, and 104
    // whose recording is noise and yields no frame. That is why a run reports four observations,
    // three decoded, and three frames.
    const Recordings &recordings = Recordings::get();
    return QJsonArray{
        QJsonArray{observation(101, "Alpha", "2024-05-01T10:00:00Z", recordings.twoBeacons()),
                   observation(102, "Bravo", "2024-05-01T11:00:00Z", recordings.otherBeacon())},
        QJsonArray{observation(103, "Charlie", "2024-05-01T12:00:00Z", QString()),
                   observation(104, "Delta", "2024-05-01T13:00:00Z", recordings.noise())}};
}

/// The frames of the history with the observation each came from: heard_utc, text,
/// source, station, observation.
QList<QStringList> framesWithObservations(const QString &history)
{
    // The left join keeps frames without an observation, with '' in the last column. Rows are
    // ordered by heard time, then frame id.
    QList<QStringList> rows;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("obs-check"));
        db.setDatabaseName(history);
        db.open();
        QSqlQuery query(db);
        query.exec(QStringLiteral(
            "SELECT heard_utc, text, source, station, coalesce(observation_id, '') FROM frames "
            "LEFT JOIN frame_observations ON frame_id = frames.id ORDER BY heard_utc, frames.id"));
        while (query.next())
            rows.append({query.value(0).toString(), query.value(1).toString(),
                         query.value(2).toString(), query.value(3).toString(),
                         query.value(4).toString()});
    }
    QSqlDatabase::removeDatabase(QStringLiteral("obs-check"));
    return rows;
}

qint64 msAt(int hour)
{
    // The given hour on the day of the test observations, in UTC, in ms since the epoch.
    return QDateTime(QDate(2024, 5, 1), QTime(hour, 0), Qt::UTC).toMSecsSinceEpoch();
}

int recordingDownloads(const Server &server)
{
    // Counts the GETs for recordings: those whose path starts with /media/.
    int downloads = 0;
    for (const QJsonObject &get : server.requests("GET"))
        downloads += get.value("path").toString().startsWith(QLatin1String("/media/")) ? 1 : 0;
    return downloads;
}

class DecodeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failure here ends the test before its body runs.
        ASSERT_TRUE(Recordings::get().ready()) << "oggenc (scripts/install-deps.sh installs it)";
        m_station.configure(false);
        // The recording cache is kept in the station's folder, through KOVTEL_SATNOGS_CACHE.
        m_station.environment().insert(QStringLiteral("KOVTEL_SATNOGS_CACHE"),
                                       m_station.path("cache"));
    }

    Outcome decode(const Server &server, const QStringList &more = {})
    {
        return m_station.run(QStringList{"satnogs", "decode", "--satnogs-network", server.url()}
                             + more);
    }

    Station m_station;
};

struct PagingCase
{
    const char *name;
    const char *paging;
};

void PrintTo(const PagingCase &c, std::ostream *out)
{
    *out << c.name;
}

class DecodePaging : public DecodeTest, public testing::WithParamInterface<PagingCase>
{
};

TEST_P(DecodePaging, StoresEachObservationsFramesOnceAndSkipsThemNextRun)
{
    writeObservations(
        m_station.path("network.json"),
        QJsonObject{{"pages", threeObservations()}, {"paging", QLatin1String(GetParam().paging)}});
    Server server(m_station.path("server.log"), {"--observations", m_station.path("network.json")});
    // --since must appear as the start in the first GET's query.
    const Outcome decoded = decode(server, {"--since", "2024-04-30"});
    ASSERT_EQ(decoded.code, 0) << decoded.err.toStdString();
    EXPECT_TRUE(decoded.out.contains(
        QLatin1String("pages: 2, observations: 4, decoded now: 3, decoded before: 0, without a "
                      "recording: 1, failed: 0, unreadable entries: 0; frames stored: 3, "
                      "already there: 0")))
        << decoded.out.toStdString();
    // Progress goes to standard error, not standard output.
    EXPECT_TRUE(decoded.err.contains(QLatin1String("3 of 3 observations known so far done")))
        << decoded.err.toStdString();
    const QList<QJsonObject> gets = server.requests("GET");
    ASSERT_FALSE(gets.isEmpty());
    EXPECT_TRUE(gets[0].value("path").toString().contains(QLatin1String("start=2024-04-30")))
        << gets[0].value("path").toString().toStdString();

    const QList<QStringList> frames = framesWithObservations(m_station.history());
    ASSERT_EQ(frames.size(), 3);
    const QStringList expected[] = {{QLatin1String(Beacon), "Alpha", "101"},
                                    {QLatin1String(Beacon), "Alpha", "101"},
                                    {QLatin1String(OtherBeacon), "Bravo", "102"}};
    // The start times of observations 101, 101 and 102, hour by hour.
    const qint64 startOf[] = {msAt(10), msAt(10), msAt(11)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i][1], expected[i][0]) << i;
        EXPECT_EQ(frames[i][2], QStringLiteral("SatNOGS audio"));
        EXPECT_EQ(frames[i][3], expected[i][1]);
        EXPECT_EQ(frames[i][4], expected[i][2]);
    }
    // A frame's time is the observation's start and its place in the recording: the first
    // begins after the recording's second of lead-in, the next one a frame's length later.
    EXPECT_NEAR(double(frames[0][0].toLongLong() - startOf[0]), 1000.0, 500.0);
    // The two frames of observation 101 are more than 10 s apart.
    EXPECT_GT(frames[1][0].toLongLong() - frames[0][0].toLongLong(), 10000);
    EXPECT_NEAR(double(frames[2][0].toLongLong() - startOf[2]), 1000.0, 500.0);
    EXPECT_TRUE(m_station.outbox().isEmpty()) << "the network's frames are not sent back";

    // The second run finds all three observations already decoded, stores nothing and downloads
    // nothing.
    const Outcome again = decode(server);
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QLatin1String("decoded now: 0, decoded before: 3")))
        << again.out.toStdString();
    EXPECT_EQ(framesWithObservations(m_station.history()).size(), 3);
    // Three downloads, for 101, 102 and 104, all made in the first run.
    EXPECT_EQ(recordingDownloads(server), 3) << "nothing is downloaded again";
}

INSTANTIATE_TEST_SUITE_P(Pages, DecodePaging,
                         testing::Values(PagingCase{"CursorInTheBody", "cursor"},
                                         PagingCase{"LinkHeader", "link"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct CutCase
{
    const char *name;
    // Used as the key in the observations file, with the ids it applies to.
    const char *fault; ///< the server's list of observations it cuts once
};

void PrintTo(const CutCase &c, std::ostream *out)
{
    *out << c.name;
}

class DecodeCut : public DecodeTest, public testing::WithParamInterface<CutCase>
{
};

TEST_P(DecodeCut, StoresNothingOfTheObservationAndTheNextRunCompletesIt)
{
    writeObservations(m_station.path("network.json"),
                      QJsonObject{{"pages", threeObservations()},
                                  {QLatin1String(GetParam().fault), QJsonArray{101}}});
    Server server(m_station.path("server.log"), {"--observations", m_station.path("network.json")});
    const Outcome cut = decode(server);
    EXPECT_EQ(cut.code, 1) << cut.err.toStdString();
    // The error names the observation and its recording's address, and says nothing of it was
    // stored.
    EXPECT_TRUE(cut.err.contains(QLatin1String("observation 101: the recording http://127.0.0.1:")))
        << cut.err.toStdString();
    EXPECT_TRUE(cut.err.contains(QLatin1String("nothing stored from it"))) << cut.err.toStdString();
    EXPECT_TRUE(cut.out.contains(QLatin1String("decoded now: 2")) && cut.out.contains("failed: 1"))
        << cut.out.toStdString() << cut.err.toStdString();
    QList<QStringList> frames = framesWithObservations(m_station.history());
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0][4], QStringLiteral("102"));
    // Neither a recording nor a partial download is left in the cache for 101.
    EXPECT_FALSE(QFile::exists(m_station.path("cache") + QStringLiteral("/101.ogg")));
    EXPECT_TRUE(
        QDir(m_station.path("cache")).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());

    // The rerun decodes only 101; 102 and 104 count as decoded before.
    const Outcome rerun = decode(server);
    ASSERT_EQ(rerun.code, 0) << rerun.err.toStdString();
    EXPECT_TRUE(rerun.out.contains(QLatin1String("decoded now: 1, decoded before: 2")))
        << rerun.out.toStdString();
    frames = framesWithObservations(m_station.history());
    ASSERT_EQ(frames.size(), 3);
    // 101's two frames are heard at 10:00, before 102's at 11:00, so they sort first.
    EXPECT_EQ(frames[0][4], QStringLiteral("101"));
    EXPECT_EQ(frames[1][4], QStringLiteral("101"));
    EXPECT_EQ(frames[0][1], QLatin1String(Beacon));
}

INSTANTIATE_TEST_SUITE_P(Downloads, DecodeCut,
                         testing::Values(CutCase{"ClosedHalfway", "truncate_once"},
                                         CutCase{"LengthLies", "length_lies_once"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DecodeTest, ServerDownFailsNamingIt)
{
    writeObservations(m_station.path("network.json"), QJsonObject{{"pages", QJsonArray{}}});
    // Started only to learn a free port, then stopped, so the first page is refused.
    Server server(m_station.path("server.log"), {"--observations", m_station.path("network.json")});
    const QString url = server.url();
    server.stop();
    const Outcome decoded = m_station.run({"satnogs", "decode", "--satnogs-network", url});
    EXPECT_EQ(decoded.code, 1);
    // The error names the network URL and the page the refused connection came on.
    EXPECT_TRUE(decoded.err.contains(url)) << decoded.err.toStdString();
    EXPECT_TRUE(decoded.err.contains(QLatin1String("page 1: Connection refused")))
        << decoded.err.toStdString();
}

TEST_F(DecodeTest, MalformedPageStopsWithTheReasonAndKeepsWhatCameBefore)
{
    // The first page is the full first page of threeObservations, and the second is JSON cut off
    // after "[{".
    writeObservations(
        m_station.path("network.json"),
        QJsonObject{{"pages", QJsonArray{threeObservations()[0],
                                         QStringLiteral("{\"next\": null, \"results\": [{")}}});
    Server server(m_station.path("server.log"), {"--observations", m_station.path("network.json")});
    const Outcome decoded = decode(server);
    EXPECT_EQ(decoded.code, 1);
    EXPECT_TRUE(decoded.err.contains(QLatin1String("page 2 is not JSON")))
        << decoded.err.toStdString();
    EXPECT_TRUE(decoded.err.contains(server.url())) << decoded.err.toStdString();
    // The first page's three frames stay stored, although the run exits 1 on page two.
    EXPECT_EQ(framesWithObservations(m_station.history()).size(), 3);
}

struct RefusalCase
{
    const char *name;
    QStringList arguments;
    // Whether the station is configured, which sets satellite/norad, before the run.
    bool norad;
    const char *said;
};

void PrintTo(const RefusalCase &c, std::ostream *out)
{
    *out << c.name;
}

class DecodeRefused : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(DecodeRefused, ExitsWithTwo)
{
    Station station;
    if (GetParam().norad)
        station.configure(false);
    // Exit 2 is the refusal of the arguments, and the message must name what was wrong.
    const Outcome outcome = station.run(GetParam().arguments);
    EXPECT_EQ(outcome.code, 2) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QLatin1String(GetParam().said))) << outcome.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, DecodeRefused,
    testing::Values(RefusalCase{"NoSatellite",
                                {"satnogs", "decode", "--satnogs-network", "http://127.0.0.1:9"},
                                false,
                                "satellite/norad"},
                    RefusalCase{"PlainHttpElsewhere",
                                {"satnogs", "decode", "--satnogs-network", "http://example.org"},
                                true,
                                "plain http://"},
                    RefusalCase{"DbOption",
                                {"satnogs", "decode", "--satnogs-db", "https://db.satnogs.org"},
                                true,
                                "--satnogs-network URL"},
                    RefusalCase{
                        "BadDate", {"satnogs", "decode", "--since", "yesterday"}, true, "--since"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

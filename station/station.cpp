/*
 * Runs the unattended station. A Station opens the history, wires a ListenSession's signals
 * (frames, failure, stop, progress, audio level) and a SharingService, starts its one source (UDP,
 * a sound card or a watched folder), then runs its own event loop until quit() ends it with an
 * exit code. Each frame goes through takeFrame into a FrameKeeper, a log line on `err` and a JSON
 * line on `out`. In folder mode, settled recordings queue in m_waiting and decodeNext plays them
 * one at a time through the same session; sessionStopped closes each with recordingDone, which
 * notes it in the RecordingLog. RunStation sends Qt's own messages to the same log for the run.
 */
#include "station.h"

#include "audio_file_reader.h"
#include "beacon_parser.h"
#include "checked_output.h"
#include "frame_keeper.h"
#include "frame_printing.h"
#include "history_store.h"
#include "listen_session.h"
#include "recording_folder.h"
#include "recording_log.h"
#include "sharing_service.h"
#include "station_settings.h"
#include "stop_signals.h"

#include <QAudioDevice>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMediaDevices>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace Kovtel {

namespace {

/// The syslog priorities the journal reads from a line's "<N>" prefix.
enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

/// The level ListenSession reports for silence.
constexpr float SilenceDbfs = -120.0f;

/// The stream the station logs to; Qt's own messages go there too, in the same form.
std::FILE *LogStream = nullptr;

// Maps Qt's message type onto a syslog priority (debug 7, info 6, warning 4, critical 3, fatal 2;
// any other type keeps the warning's 4) and writes it in the station's own line form, flushed at
// once.
void LogQtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    int priority = 4;
    switch (type) {
    case QtDebugMsg:
        priority = 7;
        break;
    case QtInfoMsg:
        priority = 6;
        break;
    case QtWarningMsg:
        priority = 4;
        break;
    case QtCriticalMsg:
        priority = 3;
        break;
    case QtFatalMsg:
        priority = 2;
        break;
    }
    // Messages that come before RunStation sets the stream, or after it clears it, are dropped.
    if (!LogStream)
        return;
    PrintText(LogStream,
              QStringLiteral("<%1>station: Qt: %2\n").arg(QString::number(priority), message));
    FlushOut(LogStream);
}

/// How long a stop waits for the frame under way before the program ends anyway.
constexpr int StopGraceMs = 10000;

// On Windows the path is built from the UTF-16 text; elsewhere from the bytes QFile::encodeName
// gives, so the name reaches the file in the system's own encoding.
std::filesystem::path FileSystemPath(const QString &file)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(file.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(file).toStdString());
#endif
}

QString Quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Always UTC with milliseconds, so the same moment prints the same text whatever the machine's
// time zone.
QString TimeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

/// What became of a frame, as its JSON line says.
QString KeptText(const KeptFrame &kept)
{
    // Failed, and any result not listed, falls through to "not stored" after the switch.
    switch (kept.result) {
    case FrameStore::AddResult::Stored:
        return QStringLiteral("stored");
    case FrameStore::AddResult::Duplicate:
        return QStringLiteral("already stored");
    case FrameStore::AddResult::Failed:
        break;
    }
    return QStringLiteral("not stored");
}

// Holds all of one run's state. m_recordings is built on m_history in the constructor, so
// m_history must stay declared before it.
class Station : public QObject
{
public:
    Station(const QString &historyFile, const StationOptions &options, std::FILE *out,
            std::FILE *err)
        : m_historyFile(historyFile)
        , m_options(options)
        , m_out(out)
        , m_err(err)
        , m_history(historyFile)
        , m_recordings(m_history)
    {}

    int run();

private:
    /// A recording settled in the folder and not yet decoded.
    struct Recording
    {
        QString path;
        RecordingKey key;
    };

    void log(int priority, const QString &text);
    bool openHistory();
    int startUdp();
    int startSoundCard();
    int startFolder();
    void listen(const ListenSource &source);
    void takeFrame(const BeaconFrame &frame, const QDateTime &heardAt);
    void sessionFailed(const QString &message);
    void sessionStopped();
    void stop(const QString &how);
    void decodeNext();
    /// The recording under way has been decoded as far as it goes.
    void recordingDone();
    void quit(int code);

    // Given to FrameKeeper and SharingService, which open the history themselves.
    QString m_historyFile;
    // Made on the first complete frame and kept open for the rest of the run.
    std::unique_ptr<FrameKeeper> m_keeper;
    StationOptions m_options;
    std::FILE *m_out;
    std::FILE *m_err;
    // Its exec() result is the code passed to quit().
    QEventLoop m_loop;
    HistoryStore m_history;
    RecordingLog m_recordings;
    std::unique_ptr<SharingService> m_sharing;
    QString m_sharingText; ///< the last round's outcome, logged when it changes
    std::unique_ptr<ListenSession> m_session;
    std::unique_ptr<RecordingFolder> m_folder;
    QString m_input; ///< what the frames come from, as the JSON lines say
    // True from listen() until the session reports it stopped; stop() uses it to choose between
    // quitting at once and waiting for the frame under way.
    bool m_listening = false;
    bool m_stopping = false;
    // Set on the first output error, so that error is logged only once.
    bool m_outputFailed = false;
    bool m_audioCame = false; ///< audio came since the last gap
    // The exit code a failed live source leaves for sessionStopped to quit with.
    int m_code = 0;

    std::deque<Recording> m_waiting;
    // Set only while a recording is being decoded; it also makes takeFrame date frames by the
    // recording and sessionFailed treat a failure as a warning.
    std::optional<Recording> m_current;
    QDateTime m_recordingStart; ///< when the recording under way began, as its file tells
    // The recording's length in seconds, 0 for a file with no audio frames; recordingDone compares
    // m_decodedSeconds with it.
    double m_recordingSeconds = 0;
    double m_decodedSeconds = 0;
    int m_recordingFrames = 0;
    bool m_recordingFailed = false;
};

void Station::log(int priority, const QString &text)
{
    // Each line is flushed at once, so the journal sees it as it happens.
    PrintText(m_err, QStringLiteral("<%1>station: %2\n").arg(QString::number(priority), text));
    FlushOut(m_err);
}

bool Station::openHistory()
{
    // Every step must succeed, in this order, for the history to be used; the chain stops at the
    // first that fails.
    FrameStore frames(m_history);
    // An outbox from before servers were kept apart was share/server's.
    if (m_history.open(HistoryStore::Mode::Write) && !m_history.isReadOnly()
        && frames.prepare(StationSettings::load().serverNames().front()) && m_recordings.prepare())
        return true;
    // The reason is taken from the first part that has one: the history's error, then its
    // read-only notice, then the frame store's error, else the recording log's.
    const QString why = !m_history.lastError().isEmpty() ? m_history.lastError()
                        : m_history.isReadOnly()         ? m_history.notice()
                        : !frames.lastError().isEmpty()  ? frames.lastError()
                                                         : m_recordings.lastError();
    log(Error, QStringLiteral("the history %1 cannot be written: %2")
                   .arg(QDir::toNativeSeparators(m_history.path()), why));
    return false;
}

int Station::run()
{
    if (!openHistory())
        return 1;

    // Lives on run()'s stack, so stop requests are caught only while the loop runs.
    StopSignals stopSignals;
    connect(&stopSignals, &StopSignals::stopRequested, this,
            [this](const QString &how) { stop(how); });

    // Made before any start function, since they connect to its started signal.
    m_session = std::make_unique<ListenSession>();
    // No one looks at a waterfall here.
    m_session->setWaterfallWanted(false);
    connect(
        m_session.get(), &ListenSession::frameFound, this,
        [this](const BeaconFrame &frame, const QDateTime &heardAt) { takeFrame(frame, heardAt); });
    connect(m_session.get(), &ListenSession::failed, this,
            [this](const QString &message) { sessionFailed(message); });
    connect(m_session.get(), &ListenSession::stopped, this, [this] { sessionStopped(); });
    connect(m_session.get(), &ListenSession::progress, this,
            [this](double seconds, double) { m_decodedSeconds = seconds; });
    // A live source: the audio's coming and going, once each way (nothing came yet at
    // start is no news).
    connect(m_session.get(), &ListenSession::levelMeasured, this, [this](float dbfs) {
        // Levels above silence count as audio only while no recording is decoded, so decoding
        // files never logs audio coming and going.
        if (dbfs > SilenceDbfs && !m_current)
            m_audioCame = true;
    });
    connect(m_session.get(), &ListenSession::audioMissing, this, [this] {
        // Clearing the flag as it is read logs one message per gap, and none when no audio had
        // come.
        if (std::exchange(m_audioCame, false))
            log(Info, QStringLiteral("no audio for a second: the transmission has ended"));
    });
    connect(m_session.get(), &ListenSession::audioResumed, this,
            [this] { log(Info, QStringLiteral("audio is coming in")); });

    // What the outbox holds from before goes out now, the rest as frames are queued.
    m_sharing = std::make_unique<SharingService>(m_historyFile);
    connect(m_sharing.get(), &SharingService::roundDone, this,
            [this](const QList<ServerSharing> &servers) {
                bool problem = false;
                const QString text = DescribeSharingRound(servers, problem);
                // The new text replaces the old and is logged only when it differs, so rounds with
                // the same outcome log once.
                if (text != std::exchange(m_sharingText, text))
                    log(problem ? Warning : Info, text);
            });
    m_sharing->sendSoon();

    int code = 0;
    switch (m_options.source) {
    case StationOptions::Source::Udp:
        code = startUdp();
        break;
    case StationOptions::Source::SoundCard:
        code = startSoundCard();
        break;
    case StationOptions::Source::Folder:
        code = startFolder();
        break;
    }
    // The loop runs only when the source started; otherwise the start function's code is returned.
    if (code == 0)
        code = m_loop.exec();
    // The folder goes first so no more recordings are told, then the session, then sharing.
    m_folder.reset();
    m_session.reset();
    m_sharing.reset();
    if (code == 0)
        log(Info, QStringLiteral("stopped"));
    return code;
}

int Station::startUdp()
{
    QHostAddress address;
    // Taken apart because setAddress accepts only a numeric address.
    if (m_options.udpAddress == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(m_options.udpAddress)) {
        log(Error,
            QStringLiteral("--udp needs an IP address: %1 is none").arg(m_options.udpAddress));
        return 2;
    }
    ListenSource source;
    source.kind = ListenSource::Kind::Udp;
    source.address = address;
    source.port = m_options.udpPort;
    const QString where = address.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(source.port)
                              : QStringLiteral("%1:%2").arg(address.toString()).arg(source.port);
    m_input = QStringLiteral("UDP ") + where;
    connect(m_session.get(), &ListenSession::started, this,
            [this, where] { log(Info, QStringLiteral("listening on ") + where); });
    listen(source);
    return 0;
}

int Station::startSoundCard()
{
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    const QString &name = m_options.soundCard;
    QByteArray id;
    for (const QAudioDevice &device : inputs) {
        // A card matches by its description or its id; the first match wins.
        if (device.description() == name || QString::fromUtf8(device.id()) == name) {
            id = device.id();
            break;
        }
    }
    // No match: the error lists every input's description so the right name can be given, and the
    // run ends with 2.
    if (id.isEmpty()) {
        QStringList names;
        for (const QAudioDevice &device : inputs)
            names.append(Quoted(device.description()));
        log(Error,
            QStringLiteral("there is no sound card %1; %2")
                .arg(Quoted(name), names.isEmpty() ? QStringLiteral("the system has no audio input")
                                                   : QStringLiteral("the inputs are: ")
                                                         + names.join(QStringLiteral(", "))));
        return 2;
    }
    ListenSource source;
    source.kind = ListenSource::Kind::SoundCard;
    source.deviceId = id;
    m_input = QStringLiteral("sound card ") + Quoted(name);
    connect(m_session.get(), &ListenSession::started, this,
            [this] { log(Info, QStringLiteral("listening to the ") + m_input); });
    listen(source);
    return 0;
}

int Station::startFolder()
{
    // The native form is only for messages; RecordingFolder gets the folder as given.
    const QString folder = QDir::toNativeSeparators(m_options.folder);
    m_folder = std::make_unique<RecordingFolder>(m_options.folder);
    connect(m_folder.get(), &RecordingFolder::recordingSettled, this,
            [this](const QString &path, const RecordingKey &key) {
                // Each settled recording is queued, and decodeNext starts it only when none is
                // under way.
                m_waiting.push_back({path, key});
                decodeNext();
            });
    connect(m_folder.get(), &RecordingFolder::folderProblem, this,
            [this, folder](const QString &problem) {
                if (problem.isEmpty())
                    log(Info, QStringLiteral("the folder %1 can be read again").arg(folder));
                else
                    log(Warning, QStringLiteral("the folder %1: %2").arg(folder, problem));
            });
    log(Info, QStringLiteral("watching the folder ") + folder);
    // A folder that cannot be listed at start ends the run with 2.
    if (!m_folder->start()) {
        log(Error,
            QStringLiteral("the folder %1 cannot be watched: %2").arg(folder, m_folder->problem()));
        return 2;
    }
    return 0;
}

void Station::listen(const ListenSource &source)
{
    // Set before the session starts, so a stop from now on waits for the session to end.
    m_listening = true;
    m_session->start(source);
}

void Station::takeFrame(const BeaconFrame &frame, const QDateTime &heardAt)
{
    // A recording's frames are dated by their place in it, counted from when it began,
    // so decoding it again dates them the same and the history keeps them once.
    const QDateTime heard
        = m_current ? m_recordingStart.addMSecs(std::llround(frame.time * 1000)) : heardAt.toUTC();
    // A frame short of complete is logged and dropped: not counted, not kept, not printed.
    if (frame.verdict != FrameVerdict::Complete) {
        const QString what
            = frame.verdict == FrameVerdict::Incomplete
                  ? QStringLiteral("incomplete, %1 of %2 readings")
                        .arg(frame.readingCount)
                        .arg(BeaconChannelCount)
                  : QString::fromStdString(std::string(FrameVerdictText(frame.verdict)));
        log(Notice, QStringLiteral("frame heard at %1 not kept: %2").arg(TimeText(heard), what));
        return;
    }
    ++m_recordingFrames;
    // Unattended, no Save follows: the frame is the station's pass, plotted as it is.
    // The history stays open from the first frame on: checking a large one at every frame
    // would take seconds each time.
    if (!m_keeper)
        m_keeper = std::make_unique<FrameKeeper>(m_historyFile);
    const KeptFrame kept
        = m_keeper->keep(frame, heard, QStringLiteral("heard"), FrameStore::OwnFrame::AlsoSnapshot);
    if (!kept.error.isEmpty())
        log(Error,
            QStringLiteral("frame heard at %1 not kept: %2").arg(TimeText(heard), kept.error));
    else if (kept.result == FrameStore::AddResult::Duplicate)
        log(Info, QStringLiteral("frame heard at %1 was kept before").arg(TimeText(heard)));
    else
        log(Info, QStringLiteral("frame heard at %1 kept in the history%2")
                      .arg(TimeText(heard),
                           kept.queued ? QStringLiteral(", queued to share") : QString()));
    // Only a frame the keeper queued wakes the sharing service.
    if (kept.queued)
        m_sharing->sendSoon();

    QJsonObject line = FrameJson(frame);
    line.insert(QStringLiteral("heard_utc"), TimeText(heard));
    line.insert(QStringLiteral("input"), m_input);
    line.insert(QStringLiteral("kept"), KeptText(kept));
    line.insert(QStringLiteral("queued"), kept.queued);
    PrintUtf8(m_out, JsonLine(line));
    FlushOut(m_out);
    // A failed write to standard output is logged once and the station goes on keeping frames.
    if (const int error = FirstOutputError(m_out); error != 0 && !m_outputFailed) {
        m_outputFailed = true;
        log(Error, QStringLiteral("standard output: %1; the frames are still kept")
                       .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
}

void Station::sessionFailed(const QString &message)
{
    // A recording that fails is marked and the station goes on; recordingDone notes it with -1
    // frames.
    if (m_current) {
        m_recordingFailed = true;
        log(Warning, message);
        return;
    }
    // A live source's failure sets the exit code; the run ends when the session reports it
    // stopped.
    log(Error, message);
    m_code = 1;
}

void Station::sessionStopped()
{
    m_listening = false;
    // In folder mode a stopped session is the end of one recording: it is closed, then the run
    // quits on a stop or the next recording starts.
    if (m_options.source == StationOptions::Source::Folder) {
        recordingDone();
        if (m_stopping)
            quit(0);
        else
            decodeNext();
        return;
    }
    if (m_stopping) {
        quit(0);
        return;
    }
    // A live source that ended unasked ends the run with 1, logged here unless sessionFailed has
    // already set the code.
    if (m_code == 0) {
        log(Error, QStringLiteral("the %1 ended").arg(m_input));
        m_code = 1;
    }
    quit(m_code);
}

void Station::stop(const QString &how)
{
    // A second request quits at once, without waiting for the frame under way.
    if (m_stopping) {
        log(Warning, QStringLiteral("%1 again: stopping at once").arg(how));
        quit(0);
        return;
    }
    m_stopping = true;
    // Dropping the folder stops further recordings being told during the stop.
    m_folder.reset();
    // Nothing listening, as between recordings, leaves nothing to finish.
    if (!m_listening) {
        log(Info, QStringLiteral("%1: stopping").arg(how));
        quit(0);
        return;
    }
    log(Info, QStringLiteral("%1: finishing the frame under way, then stopping").arg(how));
    m_session->finish();
    // If the session has not stopped within the grace time, the run quits anyway.
    QTimer::singleShot(StopGraceMs, this, [this] {
        log(Warning, QStringLiteral("the frame under way did not end in %1 seconds: stopping")
                         .arg(StopGraceMs / 1000));
        quit(0);
    });
}

void Station::decodeNext()
{
    // Recordings already decoded are skipped in this loop; it ends once one starts, since
    // m_current is then set.
    while (!m_stopping && !m_current && !m_waiting.empty()) {
        Recording recording = m_waiting.front();
        m_waiting.pop_front();
        const QString name = Quoted(QDir::toNativeSeparators(recording.path));
        const std::optional<bool> decoded = m_recordings.contains(recording.key);
        if (!decoded)
            log(Error, QStringLiteral("the history %1 does not say whether %2 was decoded: %3")
                           .arg(QDir::toNativeSeparators(m_history.path()), name,
                                m_recordings.lastError()));
        // When the log cannot answer, the recording is taken as decoded and skipped rather than
        // risk decoding it twice.
        if (decoded.value_or(true))
            continue;

        AudioFileReader reader;
        if (!reader.open(FileSystemPath(recording.path))) {
            log(Warning, QStringLiteral("the recording %1 cannot be decoded: %2")
                             .arg(name, QString::fromStdString(reader.error())));
            // An unreadable file is noted with -1 frames so the next run does not try it again.
            if (!m_recordings.add(recording.key, -1, QDateTime::currentDateTimeUtc()))
                log(Error,
                    QStringLiteral("the history %1: %2")
                        .arg(QDir::toNativeSeparators(m_history.path()), m_recordings.lastError()));
            continue;
        }
        // The file was last written when the recording ended.
        m_recordingSeconds
            = reader.frameCount() > 0 ? double(reader.frameCount()) / reader.sampleRate() : 0.0;
        // The start is the file's modification time less its length: modified at 12:00:10.000 with
        // 10 s gives 12:00:00.000.
        m_recordingStart = QDateTime::fromMSecsSinceEpoch(recording.key.modifiedMs, Qt::UTC)
                               .addMSecs(-std::llround(m_recordingSeconds * 1000));
        m_decodedSeconds = 0;
        m_recordingFrames = 0;
        m_recordingFailed = false;
        m_input = QDir::toNativeSeparators(recording.path);
        m_current = recording;
        log(Info, QStringLiteral("decoding the recording %1").arg(name));
        ListenSource source;
        source.kind = ListenSource::Kind::File;
        source.file = recording.path;
        source.pace = 0;
        listen(source);
    }
}

void Station::recordingDone()
{
    if (!m_current)
        return;
    // Clearing m_current here lets decodeNext start the next recording.
    const Recording recording = *std::exchange(m_current, std::nullopt);
    const QString name = Quoted(QDir::toNativeSeparators(recording.path));
    // A stop may come just after the end: then the recording was heard whole all the same.
    const bool whole
        = !m_stopping || (m_recordingSeconds > 0 && m_decodedSeconds >= m_recordingSeconds - 0.001);
    // A cut-short recording is not noted in the log, so the next run decodes it again from the
    // start.
    if (!m_recordingFailed && !whole) {
        log(Info, QStringLiteral("the recording %1 was cut short by the stop; it is decoded "
                                 "again on the next run")
                      .arg(name));
        return;
    }
    const int frames = m_recordingFailed ? -1 : m_recordingFrames;
    if (!m_recordingFailed)
        log(Info, QStringLiteral("the recording %1 is decoded: %2 complete %3")
                      .arg(name)
                      .arg(frames)
                      .arg(frames == 1 ? QStringLiteral("frame") : QStringLiteral("frames")));
    if (!m_recordings.add(recording.key, frames, QDateTime::currentDateTimeUtc()))
        log(Error, QStringLiteral("the history %1: %2")
                       .arg(QDir::toNativeSeparators(m_history.path()), m_recordings.lastError()));
}

void Station::quit(int code)
{
    m_loop.exit(code);
}

} // namespace

int RunStation(const QString &historyFile, const StationOptions &options, std::FILE *out,
               std::FILE *err)
{
    // Qt's messages go to the station's log for the run; the handler in place before comes back
    // afterwards.
    LogStream = err;
    const QtMessageHandler before = qInstallMessageHandler(LogQtMessage);
    int code = 0;
    {
        // The Station is scoped so it is destroyed, and any messages from that still logged,
        // before the handler and stream are put back.
        Station station(historyFile, options, out, err);
        code = station.run();
    }
    qInstallMessageHandler(before);
    LogStream = nullptr;
    return code;
}

} // namespace Kovtel

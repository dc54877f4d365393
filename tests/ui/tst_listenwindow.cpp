/*
 * Exercises ListenWindow and Form1, the readings panel it fills, through their widgets, signals
 * and saved settings. It covers opening the window, frames that are typed, pasted, taken from the
 * clipboard or decoded filling the entries, doubtful marks and the Fill anyway path, saving to the
 * history, reading a pass made of several frames, and the waterfall picture and its colour table.
 * It also covers file and UDP sources with their failures, keeping and sharing a frame with a
 * server process, and checks on mnemonics, window size and contrast. Widgets are reached by object
 * name through the Probe helpers, frames are built by frameOf or parsed by judged, and audio comes
 * from TestAudio or sendTone. init runs each test inside the temporary folder with empty settings,
 * and cleanup restores the previous folder.
 */
#include "announcer.h"
#include "beacon_audio.h"
#include "channel_table.h"
#include "form1.h"
#include "frame_store.h"
#include "history_store.h"
#include "listen_window.h"
#include "report_text.h"
#include "waterfall_view.h"
#include "window_probe.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimeZone>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>

// Registers SnapshotSource with the meta-type system so it can be a QTest data column in
// savedFrameIsStoredAsHeard_data.
Q_DECLARE_METATYPE(Kovtel::SnapshotSource)

using namespace Kovtel;
using namespace Kovtel::Probe;

namespace {

/// Longer than the pause after which the heard text is read again.
constexpr int RereadWaitMs = 900;

/// A whole beacon, every numeric reading in range.
const QStringList Beacon{"135", "123", "100", "50", "30", "45", "125", "118",
                         "110", "112", "105", "92", "1A", "3F", "ON",  "OK"};

/// The beacon with some readings replaced.
QStringList beaconWith(const QList<QPair<int, QString>> &changes)
{
    // Copies Beacon and replaces readings by 0-based channel index, which must be below Beacon's
    // 16 entries; for example, {{2, "170"}} changes the third reading only.
    QStringList readings = Beacon;
    for (const auto &[channel, reading] : changes)
        readings[channel] = reading;
    return readings;
}

BeaconFrame frameOf(const QStringList &readings)
{
    // Fills each reading's text and counts the non-empty ones; readings past BeaconChannelCount
    // are ignored.
    BeaconFrame frame;
    for (int i = 0; i < readings.size() && i < BeaconChannelCount; ++i) {
        frame.readings[std::size_t(i)].text = readings[i].toStdString();
        if (!readings[i].isEmpty())
            ++frame.readingCount;
    }
    // Complete only when every channel has text: 11 readings plus 5 empty strings give a
    // readingCount of 11 and an incomplete frame. Doubt, times and verdict keep their defaults for
    // the tests to set.
    frame.complete = frame.readingCount == BeaconChannelCount;
    return frame;
}

QString beaconText(const QStringList &readings)
{
    // KOVTEL followed by the readings separated by single spaces, with nothing at either end.
    return QStringLiteral("KOVTEL ") + readings.join(QLatin1Char(' '));
}

QStringList entryTexts(const Form1 &form)
{
    QStringList texts;
    // One text per entry in channel order, so the whole panel can be compared at once as a
    // QStringList.
    for (int i = 0; i < ChannelCount; ++i)
        texts.append(entry(form, i)->text());
    return texts;
}

QAction *doubtfulMark(const Form1 &form, int channel)
{
    // Null when the entry carries no action named DoubtfulMark; the tests read null as "no mark".
    for (QAction *action : entry(form, channel)->actions()) {
        if (action->objectName() == QLatin1String("DoubtfulMark"))
            return action;
    }
    return nullptr;
}

Announcer *announcer(const Form1 &form)
{
    // The form's Announcer child; lastMessage is the last thing it announced.
    return child<Announcer>(form, QStringLiteral("Announcer"));
}

QString statusLine(const Form1 &form)
{
    // Label5 is the form's status line, where the clipboard refusal appears.
    return child<QLabel>(form, QStringLiteral("Label5"))->text();
}

/// The date and time boxes as the window shows a moment at start-up.
QStringList momentTexts(const QDateTime &moment)
{
    // Uses the default locale: the date in its short format, and the time in its long format with
    // the zone removed by Form1::timeFormatWithoutZone. The moment is converted to local time
    // first, so a UTC moment is compared as the local clock shows it.
    const QLocale locale;
    const QDateTime local = moment.toLocalTime();
    return {locale.toString(local.date(), QLocale::ShortFormat),
            locale.toString(local.time(),
                            Form1::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)))};
}

QStringList dateTimeTexts(const Form1 &form)
{
    // Box 0 holds the date and box 1 the time.
    return {dateTimeBox(form, 0)->text(), dateTimeBox(form, 1)->text()};
}

/// A beacon recording of `seconds` lead-in, as the sound card would hear it.
QString writeBeaconRecording(const QString &folder, std::uint32_t seed, double leadSeconds = 1)
{
    // The seed drives both the noise and, through RandomReadings, the readings, so a test can
    // rebuild the expected readings from the same seed. The seed also names the file, so different
    // seeds do not overwrite each other. A failed write ends the whole run through qFatal.
    TestAudio::Conditions conditions;
    conditions.seed = seed;
    conditions.leadSeconds = leadSeconds;
    conditions.snrDb = 25;
    const std::string text = TestAudio::BeaconText(TestAudio::RandomReadings(seed));
    const QString path = folder + QStringLiteral("/beacon-%1.wav").arg(seed);
    if (!TestAudio::WriteWav16(path.toStdString(), TestAudio::RenderMorse(text, conditions),
                               conditions.sampleRate))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

/// The frame as the parser judges it, heard `time` seconds in after `silence` seconds.
BeaconFrame judged(const QStringList &readings, double time = 0, double silence = 5,
                   const ReadingRules &rules = {})
{
    // Parses with FramesInText and the given rules; exactly one frame is expected, which is
    // checked only by Q_ASSERT.
    std::vector<BeaconFrame> frames = FramesInText(beaconText(readings).toStdString(), rules);
    Q_ASSERT(frames.size() == 1);
    BeaconFrame frame = frames.front();
    // Each frame gets a 25-second span and the silence before it, which passIsReadAsOne uses to
    // separate one pass from the next.
    frame.time = time;
    frame.endTime = time + 25;
    frame.silenceBefore = silence;
    return frame;
}

QLabel *labelOf(const QWidget &window, const QString &name)
{
    return child<QLabel>(window, name);
}

/// The character each mnemonic in the window's labels and buttons gives Alt.
QMultiMap<QChar, QString> mnemonicsOf(const QWidget &window)
{
    QMultiMap<QChar, QString> found;
    // Records the first mnemonic of a text: a lone '&' marks the next character, lowercased so
    // that Alt+A and Alt+a count as one key, while "&&" is a literal ampersand and is skipped.
    const auto add = [&found](const QString &text) {
        // The loop stops one short of the end, so a trailing '&' has no character after it and is
        // ignored.
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != QLatin1Char('&'))
                continue;
            if (text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            found.insert(text[i + 1].toLower(), text);
            break;
        }
    };
    for (const QLabel *label : window.findChildren<QLabel *>()) {
        // Only labels with a buddy are counted, since Qt acts on a label's mnemonic only through
        // its buddy.
        if (label->buddy())
            add(label->text());
    }
    // Buttons and group box titles are read whatever their state, hidden ones included.
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>())
        add(button->text());
    for (const QGroupBox *box : window.findChildren<QGroupBox *>())
        add(box->title());
    return found;
}

/// Sends `seconds` of a 700 Hz tone in noise as 16-bit samples at 48 kHz, `channels`
/// interleaved, in real time.
void sendTone(quint16 port, double seconds, int channels)
{
    QUdpSocket sender;
    QElapsedTimer clock;
    clock.start();
    long long sent = 0;
    // Samples per channel: 2.5 s gives 120000.
    const long long total = std::llround(seconds * 48000);
    // A fixed seed, so every call sends the same noise.
    quint32 noise = 12345;
    while (sent < total) {
        // Keeps about 100 ms ahead of the clock at 48 samples per ms: at 500 ms elapsed, samples
        // up to 28800 are due, capped at the total.
        const long long due = std::min(total, (clock.elapsed() + 100) * 48);
        QByteArray datagram;
        while (sent < due) {
            // A fixed pseudo-random sequence; its top 16 bits become noise of about ±0.05 of full
            // scale, added to a sine of 0.3.
            noise = noise * 1664525u + 1013904223u;
            const double value = 0.3 * std::sin(2 * M_PI * 700 * double(sent) / 48000)
                                 + 0.05 * (double(noise >> 16) / 32768.0 - 1);
            // Rounded to 16 bits, then taken as unsigned so the shifts give its bytes. Each sample
            // is written little-endian, once into each channel.
            const auto sample = quint16(qint16(std::lround(value * 32767)));
            for (int c = 0; c < channels; ++c) {
                datagram += char(sample & 0xFF);
                datagram += char(sample >> 8);
            }
            ++sent;
            // Datagrams are cut at about 1400 bytes; whatever is left from a round goes out after
            // the inner loop.
            if (datagram.size() >= 1400) {
                sender.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port);
                datagram.clear();
            }
        }
        if (!datagram.isEmpty())
            sender.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port);
        // Waiting 20 ms lets the event loop run, including the window's reading of the datagrams,
        // while sending continues.
        QTest::qWait(20);
    }
}

/// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject
{
public:
    // Several widgets can share one counter, and paints is then their total.
    void watch(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets every paint through; the filter only counts.
        return false;
    }
};

/// Lets the layouts and paints that the last changes asked for happen.
void settle()
{
    // Several rounds are run because a layout done in one round can post further events, such as
    // paints, for the next.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    // Port 0 lets the system choose. The socket closes when the function returns, leaving the port
    // free for the window to bind. The result is 0 on failure.
    if (!probe.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.localPort();
}

} // namespace

class tst_ListenWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensOnceAndIsRaised_data();
    void opensOnceAndIsRaised();
    void frameFillsAsTyping_data();
    void frameFillsAsTyping();
    void incompleteFrameFillsNothing();
    void doubtfulCharacterIsMarkedUntilEdited_data();
    void doubtfulCharacterIsMarkedUntilEdited();
    void savedFrameIsStoredAsHeard_data();
    void savedFrameIsStoredAsHeard();
    void clipboardFrameFillsTheReadings_data();
    void clipboardFrameFillsTheReadings();
    void beaconInTheHeardTextFills_data();
    void beaconInTheHeardTextFills();
    void heardTextMarksDoubtAndBreaksLines();
    void waterfallScrollsDownWithTheTone_data();
    void waterfallScrollsDownWithTheTone();
    void waterfallRowsStayInOrder_data();
    void waterfallRowsStayInOrder();
    void waterfallTableKeepsTheColours_data();
    void waterfallTableKeepsTheColours();
    void meterChangesLeaveTheScrollBarsAlone();
    void sourceIsRemembered();
    void failureIsShownAndKeepsTheText_data();
    void failureIsShownAndKeepsTheText();
    void recordingFillsTheReadings();
    void closingStopsListening_data();
    void closingStopsListening();
    void doubtfulFrameWaitsForFillAnyway_data();
    void doubtfulFrameWaitsForFillAnyway();
    void passIsReadAsOne_data();
    void passIsReadAsOne();
    void doubtfulMarkLeavesTheReadingVisible_data();
    void doubtfulMarkLeavesTheReadingVisible();
    void saveOfDoubtfulReadingsAsksFirst_data();
    void saveOfDoubtfulReadingsAsksFirst();
    void missingAudioIsShownAndLayoutFound_data();
    void missingAudioIsShownAndLayoutFound();
    void recordingShowsItsPosition_data();
    void recordingShowsItsPosition();
    void frameTypedAnywhereIsFound_data();
    void frameTypedAnywhereIsFound();
    void completeFrameIsKeptAndShared_data();
    void completeFrameIsKeptAndShared();
    void keptFrameReachesTheServerOnce_data();
    void keptFrameReachesTheServerOnce();
    void snrSaysItsBandwidth_data();
    void snrSaysItsBandwidth();
    void operatorControlsAreRemembered();
    void cutNumbersReachTheSession_data();
    void cutNumbersReachTheSession();
    void heardTextIsSaved_data();
    void heardTextIsSaved();
    void mnemonicsAreUniqueAndWindowFits();
    void levelTextIsReadable_data();
    void levelTextIsReadable();

private:
    void showAndActivate(QWidget &window);
    // Opens Listen through the form's menu action and returns the window it made, or null.
    ListenWindow *openListen(Form1 &form);
    /// Opens Listen from `form`, recording into `historyFile`, and types a frame of
    /// `readings` into its heard text; none when the window did not come.
    ListenWindow *typeInListen(Form1 &form, const QString &historyFile,
                               const QStringList &readings);

    // Each test runs with this folder as the current one, so relative files such as the report
    // land in it.
    QTemporaryDir m_workDir;
    // The folder that was current before init, restored in cleanup.
    QString m_previousDir;
};

void tst_ListenWindow::initTestCase()
{
    // Switches QStandardPaths to its test locations; the names set next decide where QSettings
    // keeps this test's values.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kovtel"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_listenwindow"));
}

void tst_ListenWindow::init()
{
    QVERIFY(m_workDir.isValid());
    m_previousDir = QDir::currentPath();
    // Relative paths used by the tests, such as ReportFileName, then resolve inside the temporary
    // folder.
    QVERIFY(QDir::setCurrent(m_workDir.path()));
    // Each test starts with no remembered settings, which sourceIsRemembered and
    // operatorControlsAreRemembered rely on for their starting values.
    QSettings().clear();
}

void tst_ListenWindow::cleanup()
{
    QDir::setCurrent(m_previousDir);
}

void tst_ListenWindow::showAndActivate(QWidget &window)
{
    // A QVERIFY failure here returns from this helper only; the test is marked failed and carries
    // on.
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

ListenWindow *tst_ListenWindow::openListen(Form1 &form)
{
    // Opens through the form's menu action, as a user would.
    child<QAction>(form, QStringLiteral("MenuListen"))->trigger();
    return form.listenWindow();
}

ListenWindow *tst_ListenWindow::typeInListen(Form1 &form, const QString &historyFile,
                                             const QStringList &readings)
{
    // The history file is set before the window opens, so a frame kept from the typed text goes
    // into it.
    form.setHistoryFile(historyFile);
    form.show();
    QApplication::setActiveWindow(&form);
    ListenWindow *window = openListen(form);
    if (!window || !QTest::qWaitForWindowActive(window))
        return nullptr;
    auto *text = child<QPlainTextEdit>(*window, QStringLiteral("HeardText"));
    text->setFocus();
    // Spaces on both sides mark where the frame starts and ends in the text.
    QTest::keyClicks(text, QLatin1Char(' ') + beaconText(readings) + QLatin1Char(' '));
    return window;
}

void tst_ListenWindow::opensOnceAndIsRaised_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Alt+L") << true;
    QTest::newRow("menu item") << false;
}

// Each row opens the window twice, once fresh and once after closing it; the second open must give
// the same object with its text kept.
void tst_ListenWindow::opensOnceAndIsRaised()
{
    QFETCH(bool, byKey);
    Form1 form;
    showAndActivate(form);
    const auto open = [&] {
        // Alt+L is sent to whichever widget has focus in the active form.
        if (byKey)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
        else
            child<QAction>(form, QStringLiteral("MenuListen"))->trigger();
    };
    open();
    QTRY_VERIFY(form.listenWindow() && form.listenWindow()->isVisible());
    ListenWindow *first = form.listenWindow();
    QCOMPARE(first->windowTitle(), QStringLiteral("Listen"));

    // Shut and asked for again: the same window, with what it heard.
    first->addSymbols({{HeardSymbol::Kind::Character, "K", 0, 1}});
    first->close();
    QVERIFY(!first->isVisible());
    showAndActivate(form);
    open();
    QTRY_VERIFY(form.listenWindow()->isVisible());
    QCOMPARE(form.listenWindow(), first);
    QCOMPARE(child<QPlainTextEdit>(*first, QStringLiteral("HeardText"))->toPlainText(),
             QStringLiteral("K"));
}

void tst_ListenWindow::frameFillsAsTyping_data()
{
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<QDateTime>("heardAt");
    QTest::addColumn<QString>("spoken");

    // A local moment with no zone; the third row uses a UTC one, which momentTexts shows in local
    // time.
    const QDateTime local(QDate(2026, 12, 13), QTime(5, 6, 7));
    QTest::newRow("all in range") << Beacon << local
                                  << QStringLiteral("Frame complete, 12 in range");
    // Channels 1 and 11 out of range: "12 in range" becomes 10, and the spoken list names both
    // channels in channel order.
    QTest::newRow("two out of range")
        << beaconWith({{1, QStringLiteral("260")}, {11, QStringLiteral("181")}}) << local
        << QStringLiteral("Frame complete, 10 in range, 2 out of range: IBS, TSBB");
    QTest::newRow("heard at a UTC moment")
        << beaconWith({{0, QStringLiteral("99")}})
        << QDateTime(QDate(2027, 1, 2), QTime(23, 59, 58), QTimeZone::utc())
        << QStringLiteral("Frame complete, 11 in range, 1 out of range: UBS");
}

void tst_ListenWindow::frameFillsAsTyping()
{
    QFETCH(QStringList, readings);
    QFETCH(QDateTime, heardAt);
    QFETCH(QString, spoken);

    // The same readings reach two forms, typed key by key into one and filled from a frame into
    // the other; everything derived from them must match.
    Form1 typed;
    showAndActivate(typed);
    for (int i = 0; i < ChannelCount; ++i) {
        QTest::mouseClick(entry(typed, i), Qt::LeftButton);
        QTest::keyClicks(entry(typed, i), readings[i]);
    }
    QTest::mouseClick(dateTimeBox(typed, 0), Qt::LeftButton); // leaves the last entry
    QCOMPARE(entryTexts(typed), readings);

    Form1 heard;
    showAndActivate(heard);
    heard.fillReadings(frameOf(readings), heardAt);

    QCOMPARE(entryTexts(heard), readings);
    for (int i = 0; i < ChannelCount; ++i) {
        QCOMPARE(valueBox(heard, i)->text(), valueBox(typed, i)->text());
        QCOMPARE(background(valueBox(heard, i)), background(valueBox(typed, i)));
        QCOMPARE(valueBox(heard, i)->accessibleDescription(),
                 valueBox(typed, i)->accessibleDescription());
    }
    // panelState's channels compare what the panel derived from the readings, beyond the texts
    // shown.
    QVERIFY(heard.panelState().channels == typed.panelState().channels);
    QCOMPARE(dateTimeTexts(heard), momentTexts(heardAt));
    // The announcement can come after the fill, so it is polled.
    QTRY_COMPARE(announcer(heard)->lastMessage(), spoken);
}

void tst_ListenWindow::incompleteFrameFillsNothing()
{
    Form1 form;
    showAndActivate(form);
    // Taken before any fill, to show that an incomplete frame leaves the date and time alone.
    const QStringList before = dateTimeTexts(form);
    ListenWindow *window = openListen(form);
    QSignalSpy fills(window, &ListenWindow::fillRequested);

    // The first 11 readings padded with empty ones: a readingCount of 11, so the frame is not
    // complete.
    QStringList readings = Beacon.mid(0, 11);
    while (readings.size() < ChannelCount)
        readings.append(QString());
    window->showFrame(frameOf(readings), QDateTime::currentDateTime());
    // The pass is read on a thread of its own: its reading has come back.
    QTRY_COMPARE(window->pass().frameCount, 1);

    // fillRequested is never emitted for an incomplete frame.
    QCOMPARE(fills.count(), 0);
    QVERIFY(child<QLabel>(*window, QStringLiteral("FrameState"))
                ->text()
                .contains(QStringLiteral("incomplete: 11 of 16")));
    // Form1 refuses the incomplete frame as well, whatever moment comes with it.
    form.fillReadings(frameOf(readings), QDateTime(QDate(2020, 1, 1), QTime(1, 2, 3)));
    QCOMPARE(entryTexts(form), QStringList(ChannelCount, QString()));
    QCOMPARE(dateTimeTexts(form), before);
}

void tst_ListenWindow::doubtfulCharacterIsMarkedUntilEdited_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("reading");
    QTest::addColumn<QList<int>>("doubtful");
    QTest::addColumn<QString>("toolTip");

    // Doubt positions are 0-based character indices and the tool tip counts from 1, so index 1 of
    // "152" is the 2nd character.
    QTest::newRow("one") << 0 << QStringLiteral("152") << QList<int>{1}
                         << QStringLiteral(
                                "Doubtful: the 2nd character \"5\" was heard with low confidence");
    QTest::newRow("two") << 6 << QStringLiteral("123") << QList<int>{0, 2}
                         << QStringLiteral("Doubtful: the 1st character \"1\" and the 3rd "
                                           "character \"3\" were heard with low confidence");
    QTest::newRow("code") << 15 << QStringLiteral("OK") << QList<int>{1}
                          << QStringLiteral(
                                 "Doubtful: the 2nd character \"K\" was heard with low confidence");
}

void tst_ListenWindow::doubtfulCharacterIsMarkedUntilEdited()
{
    QFETCH(int, channel);
    QFETCH(QString, reading);
    QFETCH(QList<int>, doubtful);
    QFETCH(QString, toolTip);

    Form1 form;
    showAndActivate(form);
    BeaconFrame frame = frameOf(beaconWith({{channel, reading}}));
    for (const int at : doubtful)
        frame.readings[std::size_t(channel)].doubtful.push_back(std::size_t(at));
    // A second channel three further on, wrapping past the last, so channel 15 pairs with channel
    // 2. It carries doubt on its first character and must keep its mark through the edits to the
    // first channel.
    const int other = (channel + 3) % ChannelCount;
    frame.readings[std::size_t(other)].doubtful.push_back(0);
    form.fillReadings(frame, QDateTime::currentDateTime());

    QAction *mark = doubtfulMark(form, channel);
    QVERIFY(mark);
    QCOMPARE(mark->toolTip(), toolTip);
    // The mark carries an icon as well as a tool tip.
    QVERIFY(!mark->icon().isNull());
    QVERIFY(entry(form, channel)->accessibleDescription().startsWith(toolTip));
    QTRY_VERIFY(announcer(form)->lastMessage().contains(QStringLiteral("doubtful")));
    QVERIFY(doubtfulMark(form, other));
    // No channel other than these two is marked.
    for (int i = 0; i < ChannelCount; ++i) {
        if (i != channel && i != other)
            QVERIFY2(!doubtfulMark(form, i), qPrintable(QString::number(i)));
    }

    // Moving into the entry and out again keeps the reading and its mark.
    QTest::mouseClick(entry(form, channel), Qt::LeftButton);
    QTest::keyClick(entry(form, channel), Qt::Key_Tab);
    QCOMPARE(entry(form, channel)->text(), reading);
    QVERIFY(doubtfulMark(form, channel));

    // The operator's own reading takes the mark away, from that entry only.
    QTest::mouseClick(entry(form, channel), Qt::LeftButton);
    // Typing the reading, even the same characters, counts as the operator's own reading and
    // removes the mark.
    QTest::keyClicks(entry(form, channel), reading);
    QVERIFY(!doubtfulMark(form, channel));
    QVERIFY(!entry(form, channel)->accessibleDescription().contains(QStringLiteral("Doubtful")));
    QVERIFY(doubtfulMark(form, other));

    // A later frame without doubt clears the other mark.
    form.fillReadings(frameOf(Beacon), QDateTime::currentDateTime());
    QVERIFY(!doubtfulMark(form, other));
}

void tst_ListenWindow::savedFrameIsStoredAsHeard_data()
{
    QTest::addColumn<int>("retyped"); // an entry typed again before Save; -1: none
    QTest::addColumn<SnapshotSource>("source");
    QTest::newRow("as heard") << -1 << SnapshotSource::Heard;
    // Retyping a single reading is enough to make the saved snapshot Typed.
    QTest::newRow("one reading typed over") << 5 << SnapshotSource::Typed;
}

void tst_ListenWindow::savedFrameIsStoredAsHeard()
{
    QFETCH(int, retyped);
    QFETCH(SnapshotSource, source);
    const QString historyFile = m_workDir.filePath(QStringLiteral("history.sqlite"));
    // Removed so that the one snapshot found afterwards is this save's.
    QFile::remove(historyFile);

    Form1 form;
    form.setHistoryFile(historyFile);
    showAndActivate(form);
    // Every reading comes from a frame, so Save records the snapshot as heard unless an entry is
    // typed over.
    form.fillReadings(frameOf(Beacon), QDateTime::currentDateTime());
    if (retyped >= 0) {
        QTest::mouseClick(entry(form, retyped), Qt::LeftButton);
        QTest::keyClicks(entry(form, retyped), Beacon[retyped]);
    }
    QSignalSpy recorded(&form, &Form1::historyRecorded);
    // Command1 is the save button; historyRecorded is awaited for up to 10 s.
    QTest::mouseClick(child<QPushButton>(form, QStringLiteral("Command1")), Qt::LeftButton);
    QVERIFY(recorded.wait(10000));

    HistoryStore store(historyFile);
    QVERIFY(store.open(HistoryStore::Mode::Read));
    const QList<Snapshot> stored = store.snapshots();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].source, source);
    // The stored panel equals what the form shows.
    QVERIFY(stored[0].panel.channels == form.panelState().channels);
}

void tst_ListenWindow::clipboardFrameFillsTheReadings_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QStringList>("filled"); // empty: nothing fills

    // The second frame differs in the first and last readings, so the last frame on the clipboard
    // can be told from the first.
    const QStringList second = beaconWith({{0, QStringLiteral("150")}, {15, QStringLiteral("KO")}});
    QTest::newRow("one frame") << beaconText(Beacon) << Beacon;
    // Lower case and a newline and tab in place of spaces still parse as the same frame.
    QTest::newRow("lower case, broken lines")
        << beaconText(Beacon).toLower().replace(QStringLiteral(" 110 "), QStringLiteral("\n110\t"))
        << Beacon;
    QTest::newRow("two frames: the last")
        << beaconText(Beacon) + QStringLiteral("\n") + beaconText(second) << second;
    // A frame cut short after it does not hide the complete frame before it.
    QTest::newRow("a complete frame, then a broken one")
        << beaconText(Beacon) + QStringLiteral(" KOVTEL 135 123") << Beacon;
    QTest::newRow("junk") << QStringLiteral("Dear operator, the pass is at noon.") << QStringList();
    QTest::newRow("empty") << QString() << QStringList();
}

void tst_ListenWindow::clipboardFrameFillsTheReadings()
{
    QFETCH(QString, clipboard);
    QFETCH(QStringList, filled);

    Form1 form;
    showAndActivate(form);
    QApplication::clipboard()->setText(clipboard);
    QTest::mouseClick(entry(form, 4), Qt::LeftButton);
    // Ctrl+Shift+V in an entry, here the fifth, fills the whole panel from the clipboard.
    QTest::keyClick(entry(form, 4), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);

    // When nothing is found, every entry stays empty and the same refusal text is both shown on
    // the status line and announced.
    if (filled.isEmpty()) {
        QCOMPARE(entryTexts(form), QStringList(ChannelCount, QString()));
        QCOMPARE(statusLine(form), Form1::noFrameOnClipboardStatus());
        QCOMPARE(announcer(form)->lastMessage(), Form1::noFrameOnClipboardStatus());
    } else {
        QCOMPARE(entryTexts(form), filled);
        QTRY_VERIFY(announcer(form)->lastMessage().startsWith(QStringLiteral("Frame complete")));
    }
}

void tst_ListenWindow::beaconInTheHeardTextFills_data()
{
    QTest::addColumn<bool>("fill");
    QTest::addColumn<bool>("typed"); // key by key, else pasted
    QTest::newRow("pasted") << true << false;
    QTest::newRow("typed") << true << true;
    QTest::newRow("pasted, filling off") << false << false;
    QTest::newRow("typed, filling off") << false << true;
}

void tst_ListenWindow::beaconInTheHeardTextFills()
{
    QFETCH(bool, fill);
    QFETCH(bool, typed);

    Form1 form;
    showAndActivate(form);
    ListenWindow *window = openListen(form);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // FillReadings decides only whether the form is filled; the frame is found either way, as
    // FrameState shows below.
    child<QCheckBox>(*window, QStringLiteral("FillReadings"))->setChecked(fill);
    auto *text = child<QPlainTextEdit>(*window, QStringLiteral("HeardText"));
    // An earlier character and a line end, so the frame is typed after existing text and not into
    // an empty document.
    window->addSymbols(
        {{HeardSymbol::Kind::Character, "E", 0, 1}, {HeardSymbol::Kind::LineEnd, "", 1, 1}});
    text->moveCursor(QTextCursor::End);

    const QStringList readings = beaconWith({{2, QStringLiteral("170")}});
    if (typed) {
        QTest::keyClicks(text, beaconText(readings));
        // The last reading is still being typed: "O" is no reading yet, even after a pause.
        QTest::qWait(RereadWaitMs);
        QCOMPARE(entryTexts(form), QStringList(ChannelCount, QString()));
        // Return ends the last reading, after which the frame can be read.
        QTest::keyClick(text, Qt::Key_Return);
    } else {
        QApplication::clipboard()->setText(beaconText(readings));
        // A paste brings the whole frame at once, with no reading left open.
        QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
    }

    if (fill)
        QTRY_COMPARE(entryTexts(form), readings);
    else
        QTest::qWait(RereadWaitMs);
    QCOMPARE(entryTexts(form), fill ? readings : QStringList(ChannelCount, QString()));
    // Typing adds the newline from Return, while a paste ends at the frame.
    QVERIFY(text->toPlainText().endsWith(beaconText(readings) + (typed ? "\n" : "")));
    QVERIFY(child<QLabel>(*window, QStringLiteral("FrameState"))
                ->text()
                .endsWith(QStringLiteral("complete")));

    // The frame found already is not found again: a stray word fills nothing more.
    form.fillReadings(frameOf(Beacon), QDateTime::currentDateTime());
    QTest::keyClicks(text, QStringLiteral(" QRZ "));
    // Waits past the reread pause so that any refill would have happened; the entries stay the
    // Beacon readings filled just before.
    QTest::qWait(RereadWaitMs);
    QCOMPARE(entryTexts(form), Beacon);
}

void tst_ListenWindow::heardTextMarksDoubtAndBreaksLines()
{
    ListenWindow window;
    // Confidence is per character, and the O at 0.2 is the doubtful one. The word space and the
    // line end add a space and a newline to the text.
    window.addSymbols({{HeardSymbol::Kind::Character, "K", 0.0, 0.9f},
                       {HeardSymbol::Kind::Character, "O", 0.1, 0.2f},
                       {HeardSymbol::Kind::WordSpace, "", 0.2, 1},
                       {HeardSymbol::Kind::Character, "5", 0.3, 0.9f},
                       {HeardSymbol::Kind::LineEnd, "", 2.5, 1},
                       {HeardSymbol::Kind::Character, "T", 3.0, 0.9f}});
    auto *text = child<QPlainTextEdit>(window, QStringLiteral("HeardText"));
    QCOMPARE(text->toPlainText(), QStringLiteral("KO 5\nT"));

    const QTextBlock first = text->document()->firstBlock();
    // Finds the fragment of the first block that covers a position, counted from the block's
    // start, and returns its underline; past the last fragment there is none.
    const auto underlineAt = [&first](int position) {
        for (auto it = first.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (position >= fragment.position() - first.position()
                && position < fragment.position() - first.position() + fragment.length())
                return fragment.charFormat().underlineStyle();
        }
        return QTextCharFormat::NoUnderline;
    };
    QCOMPARE(underlineAt(0), QTextCharFormat::NoUnderline);
    // Position 1 is the O heard with low confidence, so it is underlined; K at 0 and 5 at 3 are
    // not.
    QVERIFY(underlineAt(1) != QTextCharFormat::NoUnderline);
    QCOMPARE(underlineAt(3), QTextCharFormat::NoUnderline);
}

void tst_ListenWindow::waterfallScrollsDownWithTheTone_data()
{
    QTest::addColumn<int>("bins");
    QTest::addColumn<double>("hzPerBin");
    QTest::addColumn<double>("toneHz");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("300 bins, 700 Hz") << 300 << 10.0 << 700.0 << 5;
    QTest::newRow("150 bins, 2400 Hz") << 150 << 20.0 << 2400.0 << 40;
    // Rows - 1 rows after the tone push it to the bottom row, so the row below it in the check
    // wraps round to row 0.
    QTest::newRow("last row kept") << 300 << 10.0 << 1000.0 << WaterfallView::Rows - 1;
}

void tst_ListenWindow::waterfallScrollsDownWithTheTone()
{
    QFETCH(int, bins);
    QFETCH(double, hzPerBin);
    QFETCH(double, toneHz);
    QFETCH(int, rowsAfter);

    WaterfallView view;
    const QVector<float> noise(bins, -90.0f);
    QVector<float> tone = noise;
    // The tone's bin is its frequency over the Hz per bin: 700 / 10 gives bin 70, and 2400 / 20
    // gives bin 120.
    const int toneBin = int(toneHz / hzPerBin);
    tone[toneBin] = -30.0f;
    // Twenty rows of plain noise first, so the rows around the tone hold noise.
    for (int i = 0; i < 20; ++i)
        view.addRow(noise, hzPerBin);
    view.addRow(tone, hzPerBin);
    for (int i = 0; i < rowsAfter; ++i)
        view.addRow(noise, hzPerBin);

    // The top of the scale is bins times Hz per bin, 3000 Hz in every row.
    QCOMPARE(view.topHz(), bins * hzPerBin);
    QCOMPARE(view.image().width(), bins);
    const QImage &image = view.image();
    // The tone's row has moved down one row for each row after it, and stands out from
    // the noise beside it and from the rows above and below.
    const int toneRow = rowsAfter;
    const int lit = qGray(image.pixel(toneBin, toneRow));
    QVERIFY(lit > qGray(image.pixel(toneBin, toneRow - 1)) + 60);
    // A margin of 60 grey levels counts as standing out; the neighbouring pixel checked in the row
    // is half the width away, wrapping round.
    QVERIFY(lit > qGray(image.pixel(toneBin, (toneRow + 1) % WaterfallView::Rows)) + 60);
    QVERIFY(lit > qGray(image.pixel((toneBin + bins / 2) % bins, toneRow)) + 60);

    // The description mentions the tone's frequency only once the view is locked to it.
    QVERIFY(!view.accessibleDescription().contains(QString::number(qRound(toneHz))));
    view.setLock(true, toneHz);
    QVERIFY(view.accessibleDescription().contains(QString::number(qRound(toneHz))));
    view.resize(view.sizeHint());
    // Drawn at its size hint, the view must give a picture.
    QVERIFY(!view.grab().isNull());
}

void tst_ListenWindow::waterfallRowsStayInOrder_data()
{
    QTest::addColumn<int>("rows");
    // Row counts just below the ring's size, at it, just past it and several times round it, so
    // every place where the view wraps is covered.
    QTest::newRow("one short of full") << WaterfallView::Rows - 1;
    QTest::newRow("full") << WaterfallView::Rows;
    QTest::newRow("one more than it keeps") << WaterfallView::Rows + 1;
    QTest::newRow("round and round") << 3 * WaterfallView::Rows + 17;
}

void tst_ListenWindow::waterfallRowsStayInOrder()
{
    QFETCH(int, rows);
    constexpr int Bins = 300;
    // Row n has its tone in bin 7n mod 300: every row kept is told apart by it.
    const auto toneBin = [](int row) {
        // Worked example: rows 0, 1 and 43 put their tone in bins 0, 7 and 1.
        return row * 7 % Bins;
    };
    WaterfallView view;
    for (int n = 0; n < rows; ++n) {
        QVector<float> powers(Bins, -90.0f);
        powers[toneBin(n)] = -30.0f;
        view.addRow(powers, 10);
    }

    const QImage image = view.image();
    QCOMPARE(image.size(), QSize(Bins, WaterfallView::Rows));
    for (int y = 0; y < WaterfallView::Rows; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        // Rows never written must be the colour of level 0 in every pixel.
        if (y >= rows) {
            // Below the oldest row heard: the picture as it started.
            QVERIFY(std::all_of(line, line + Bins,
                                [](QRgb pixel) { return pixel == WaterfallColour(0); }));
            continue;
        }
        // The brightest pixel of row y is the tone of row rows - 1 - y, the newest at the top:
        // with Rows + 1 rows written, row 0 shows row Rows, the last one added.
        const QRgb *brightest = std::max_element(
            line, line + Bins, [](QRgb a, QRgb b) { return qGray(a) < qGray(b); });
        QCOMPARE(int(brightest - line), toneBin(rows - 1 - y));
    }

    // Drawn one pixel per bin and per row, the widget shows that very picture.
    view.resize(Bins, view.sizeHint().height());
    const QImage drawn = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(drawn.copy(0, 0, Bins, WaterfallView::Rows), image);
}

void tst_ListenWindow::waterfallTableKeepsTheColours_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("tableLevel"); // whose colour the table gives
    // Top is the highest level index, and level i of the table sits at i / Top.
    constexpr double Top = WaterfallColourLevels - 1;
    // A level that falls exactly on the table gives its own colour.
    for (int i = 0; i < WaterfallColourLevels; ++i)
        QTest::addRow("level %d of %d", i, int(Top)) << i / Top << i / Top;
    // Between levels the nearest one is used: 100.3 goes to level 100 and 100.7 to level 101.
    QTest::newRow("just above a level") << 100.3 / Top << 100 / Top;
    QTest::newRow("just below a level") << 100.7 / Top << 101 / Top;
    QTest::newRow("a colour stop between levels") << 0.88 << 224 / Top;
    // Out-of-range levels are clamped to 0 or 1, while NaN and infinity both get level 0's colour.
    QTest::newRow("below the floor") << -0.5 << 0.0;
    QTest::newRow("above the top") << 7.0 << 1.0;
    QTest::newRow("not a number") << std::nan("") << 0.0;
    QTest::newRow("infinite") << HUGE_VAL << 0.0;
}

void tst_ListenWindow::waterfallTableKeepsTheColours()
{
    QFETCH(double, level);
    QFETCH(double, tableLevel);
    const QRgb table = WaterfallTableColour(level);
    QCOMPARE(table, WaterfallColour(tableLevel));
    // Between its levels, no channel is more than a few steps off the colour itself.
    const QRgb exact = WaterfallColour(level);
    // A tolerance of 4 per channel against the colour computed directly for the same level.
    QVERIFY2(std::abs(qRed(table) - qRed(exact)) <= 4
                 && std::abs(qGreen(table) - qGreen(exact)) <= 4
                 && std::abs(qBlue(table) - qBlue(exact)) <= 4,
             qPrintable(
                 QStringLiteral("%1 against %2").arg(QColor(table).name(), QColor(exact).name())));
}

void tst_ListenWindow::meterChangesLeaveTheScrollBarsAlone()
{
    // The C locale fixes how the level and lock figures are formatted.
    QLocale::setDefault(QLocale::c());
    ListenWindow window;
    // 400 by 300 is small enough for both scroll bars to appear.
    window.resize(400, 300);
    showAndActivate(window);
    auto *scroll = child<QScrollArea>(window, QStringLiteral("ListenScroll"));
    QScrollBar *vertical = scroll->verticalScrollBar();
    QScrollBar *horizontal = scroll->horizontalScrollBar();
    // Only with both shown does a needless layout of the scroll area repaint them.
    QTRY_VERIFY(vertical->isVisible() && horizontal->isVisible());
    auto *level = labelOf(window, QStringLiteral("InputLevelText"));
    // The level label is scrolled into view so its paints can be counted.
    scroll->ensureWidgetVisible(level);
    // Pending layouts finish before the counters are installed, so only the updates below are
    // counted.
    settle();

    PaintCounter bars;
    bars.watch(vertical);
    bars.watch(horizontal);
    PaintCounter meter;
    meter.watch(level);
    // Twelve updates of level and lock, each followed by settle. Every fourth lock, at i = 3, 7
    // and 11, is unlocked, so both states are shown.
    for (int i = 0; i < 12; ++i) {
        window.showLevel(-55.0f + 4.5f * float(i));
        DecoderLock lock;
        lock.locked = i % 4 != 3;
        lock.pitchHz = 640 + 35 * i;
        lock.wpm = 14 + i;
        lock.snrDb = 3 + 2 * i;
        lock.snr2500Db = -4 + 2 * i;
        window.showLock(lock);
        settle();
    }
    // At least one meter paint per update, and not a single paint of either scroll bar.
    QVERIFY(meter.paints >= 12);
    QCOMPARE(bars.paints, 0);

    // Contents that grow still reach the scroll bars.
    const int reach = vertical->maximum();
    // A two-line failure message makes the contents taller.
    window.showFailure(QStringLiteral("The sound card went away.\nIt was unplugged."));
    QTRY_VERIFY(vertical->maximum() > reach);
}

void tst_ListenWindow::sourceIsRemembered()
{
    const QString missing = m_workDir.filePath(QStringLiteral("no such recording.wav"));
    {
        // Settings made here must be found by a new window after this one is destroyed.
        ListenWindow window;
        auto *kind = child<QComboBox>(window, QStringLiteral("SourceKind"));
        kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::File)));
        child<QLineEdit>(window, QStringLiteral("SourceFile"))->setText(missing);
        // Starting and stopping once with a file that does not exist is enough for the choice to
        // be kept.
        window.startListening();
        window.stopListening();
    }
    ListenWindow again;
    QCOMPARE(again.source().kind, ListenSource::Kind::File);
    QCOMPARE(again.source().file, missing);
    // The UDP port, never set here, comes back as 7355.
    QCOMPARE(again.source().port, quint16(7355));
}

void tst_ListenWindow::failureIsShownAndKeepsTheText_data()
{
    QTest::addColumn<QString>("fileName");    // empty: a UDP port another program holds
    QTest::addColumn<QByteArray>("contents"); // written unless empty
    QTest::newRow("a text file") << QStringLiteral("notes.wav")
                                 << QByteArray("Pass at 12:40, beacon weak.\n");
    QTest::newRow("a missing file") << QStringLiteral("gone.wav") << QByteArray();
    QTest::newRow("a UDP port in use") << QString() << QByteArray();
}

void tst_ListenWindow::failureIsShownAndKeepsTheText()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);

    ListenWindow window;
    showAndActivate(window);
    // K and O, the O at low confidence, must survive the failure.
    window.addSymbols(
        {{HeardSymbol::Kind::Character, "K", 0, 1}, {HeardSymbol::Kind::Character, "O", 0, 0.1f}});
    auto *kind = child<QComboBox>(window, QStringLiteral("SourceKind"));
    QUdpSocket holder;
    QString named; // what the message must name
    if (fileName.isEmpty()) {
        // DontShareAddress keeps the window from binding the same port, so its start fails.
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
        kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::Udp)));
        child<QLineEdit>(window, QStringLiteral("SourceAddress"))
            ->setText(QStringLiteral("127.0.0.1"));
        child<QSpinBox>(window, QStringLiteral("SourcePort"))->setValue(holder.localPort());
        // The message must name the port number here, or the file name in the file rows.
        named = QString::number(holder.localPort());
    } else {
        const QString path = m_workDir.filePath(fileName);
        QFile::remove(path);
        if (!contents.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::File)));
        child<QLineEdit>(window, QStringLiteral("SourceFile"))->setText(path);
        named = fileName;
    }

    // failed carries the message as its first argument, and the Announcer must have spoken it
    // last.
    QSignalSpy failed(window.session(), &ListenSession::failed);
    window.startListening();
    QVERIFY(failed.wait(5000));
    QTRY_VERIFY(child<QWidget>(window, QStringLiteral("ListenMessageBar"))->isVisible());
    QVERIFY2(child<QLabel>(window, QStringLiteral("ListenMessage"))->text().contains(named),
             qPrintable(child<QLabel>(window, QStringLiteral("ListenMessage"))->text()));
    // After the failure the window stops listening without being told to.
    QTRY_VERIFY(!window.isListening());
    QCOMPARE(child<QPlainTextEdit>(window, QStringLiteral("HeardText"))->toPlainText(),
             QStringLiteral("KO"));
    // A screen reader hears why, and the end of listening does not talk over it.
    QCOMPARE(child<Announcer>(window, QStringLiteral("Announcer"))->lastMessage(),
             failed.first().first().toString());
}

void tst_ListenWindow::recordingFillsTheReadings()
{
    // Seed 7 with a 2-second lead; the same seed rebuilds the readings that were sent.
    const std::uint32_t seed = 7;
    const QString path = writeBeaconRecording(m_workDir.path(), seed, 2);
    QStringList readings;
    for (const std::string &reading : TestAudio::RandomReadings(seed))
        readings.append(QString::fromStdString(reading));

    const QString historyFile = m_workDir.filePath(QStringLiteral("heard.sqlite"));
    QFile::remove(historyFile);
    Form1 form;
    form.setHistoryFile(historyFile);
    showAndActivate(form);
    ListenWindow *window = openListen(form);
    auto *kind = child<QComboBox>(*window, QStringLiteral("SourceKind"));
    kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::File)));
    child<QLineEdit>(*window, QStringLiteral("SourceFile"))->setText(path);

    QSignalSpy started(window->session(), &ListenSession::started);
    QSignalSpy frames(window->session(), &ListenSession::frameFound);
    // The variable stays set for later tests; recordingShowsItsPosition and
    // cutNumbersReachTheSession clear it before they run.
    qputenv("KOVTEL_LISTEN_FILE_PACE", "0"); // as fast as it decodes
    window->startListening();
    QVERIFY(started.wait(5000));
    // The first frame is awaited for up to 90 s, because decoding can be slow.
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 90000);

    const auto frame = frames.first().first().value<BeaconFrame>();
    QVERIFY(frame.complete);
    QTRY_COMPARE(entryTexts(form), readings); // once the pass is read
    // started carries the start moment as its second argument, and the frame's time counts seconds
    // from it, so a frame at 3.25 s is shown 3250 ms later.
    const QDateTime startedAt = started.first().at(1).toDateTime();
    QCOMPARE(dateTimeTexts(form),
             momentTexts(startedAt.addMSecs(qint64(std::llround(frame.time * 1000)))));
    QVERIFY(child<QPlainTextEdit>(*window, QStringLiteral("HeardText"))
                ->toPlainText()
                .contains(readings.join(QLatin1Char(' '))));

    // Kept in the history as heard, at the moment it was heard.
    HistoryStore history(historyFile);
    // Opened for writing and prepared, as the other tests do before reading frames().
    QVERIFY(history.open(HistoryStore::Mode::Write));
    FrameStore kept(history);
    QVERIFY(kept.prepare());
    const QList<StoredFrame> stored = kept.frames();
    // On failure, the frame state and the message bar are printed to show why nothing was kept.
    QVERIFY2(!stored.isEmpty(),
             qPrintable(labelOf(*window, QStringLiteral("FrameState"))->text() + u'|'
                        + child<QLabel>(*window, QStringLiteral("ListenMessage"))->text()));
    // A frame heard from audio is stored with the source "heard", its text rebuilt with the KOVTEL
    // prefix, and its heardUtc at the start moment plus the frame's time.
    QCOMPARE(stored[0].source, QStringLiteral("heard"));
    QCOMPARE(stored[0].text, QStringLiteral("KOVTEL ") + readings.join(QLatin1Char(' ')));
    QCOMPARE(stored[0].heardUtc, startedAt.addMSecs(qint64(std::llround(frame.time * 1000))));
}

void tst_ListenWindow::closingStopsListening_data()
{
    // No key: closed by the window system's close button.
    QTest::addColumn<QKeyCombination>("key");
    // A default combination carries no key, which the test takes as a close from the window
    // system.
    QTest::newRow("closed") << QKeyCombination();
    QTest::newRow("Esc") << QKeyCombination(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeyCombination(Qt::ControlModifier, Qt::Key_W);
}

void tst_ListenWindow::closingStopsListening()
{
    QFETCH(QKeyCombination, key);
    // Seed 3 with a 20-second lead, so playback is still early in the recording when the window
    // closes.
    const QString path = writeBeaconRecording(m_workDir.path(), 3, 20);
    ListenWindow window;
    showAndActivate(window);
    auto *kind = child<QComboBox>(window, QStringLiteral("SourceKind"));
    kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::File)));
    child<QLineEdit>(window, QStringLiteral("SourceFile"))->setText(path);

    QSignalSpy started(window.session(), &ListenSession::started);
    QSignalSpy stopped(window.session(), &ListenSession::stopped);
    qputenv("KOVTEL_LISTEN_FILE_PACE", "1"); // in real time: still playing when closed
    window.startListening();
    QVERIFY(started.wait(5000));
    QTRY_VERIFY(window.isListening());
    QVERIFY(stopped.isEmpty());

    // Either no-key value leads to close() instead of a key press.
    if (key.key() == Qt::Key_unknown || key.key() == Qt::Key(0)) {
        window.close();
    } else {
        // From the heard text, where a key is most likely to be taken as typing.
        auto *text = child<QPlainTextEdit>(window, QStringLiteral("HeardText"));
        text->setFocus();
        const QString heard = text->toPlainText();
        QTest::keyClick(text, key.key(), key.keyboardModifiers());
        // The key closes the window without being typed into the heard text.
        QCOMPARE(text->toPlainText(), heard);
    }
    QTRY_VERIFY(!window.isVisible());
    // Closing stops the session exactly once.
    QTRY_COMPARE(stopped.count(), 1);
    QVERIFY(!window.isListening());
    QCOMPARE(child<Announcer>(window, QStringLiteral("Announcer"))->lastMessage(),
             QStringLiteral("Stopped listening"));
}

void tst_ListenWindow::doubtfulFrameWaitsForFillAnyway_data()
{
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<int>("doubtfulAt"); // a character heard without confidence; -1: none
    QTest::addColumn<QString>("doubt");  // what the window says of it
    QTest::addColumn<bool>("byKey");

    // Letters in the reading at index 2, which the window names as channel 3.
    const QStringList letters = beaconWith({{2, QStringLiteral("1X0")}});
    QTest::newRow("letters in a number, clicked")
        << letters << -1 << QStringLiteral("channel 3 (") << false;
    QTest::newRow("letters in a number, Alt+A")
        << letters << -1 << QStringLiteral("channel 3 (") << true;
    // Doubt on the first character of the reading at index 5, with every reading in range.
    QTest::newRow("a character heard unsurely")
        << Beacon << 0 << QStringLiteral("a character heard without confidence") << true;
}

void tst_ListenWindow::doubtfulFrameWaitsForFillAnyway()
{
    QFETCH(QStringList, readings);
    QFETCH(int, doubtfulAt);
    QFETCH(QString, doubt);
    QFETCH(bool, byKey);

    Form1 form;
    showAndActivate(form);
    ListenWindow *window = openListen(form);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QSignalSpy fills(window, &ListenWindow::fillRequested);
    BeaconFrame frame = judged(readings);
    if (doubtfulAt >= 0) {
        // After the doubt is set, JudgeFrame must run again for the verdict to take it into
        // account.
        frame.readings[5].doubtful = {std::size_t(doubtfulAt)};
        JudgeFrame(frame);
    }
    // Both kinds of row must be judged Doubtful before the window sees them.
    QCOMPARE(frame.verdict, FrameVerdict::Doubtful);
    window->showFrame(frame, QDateTime::currentDateTime());
    QTRY_COMPARE(window->pass().frameCount, 1);

    // Shown with its doubt, never filled on its own.
    const QString state = labelOf(*window, QStringLiteral("FrameState"))->text();
    QVERIFY2(state.contains(QStringLiteral("doubtful")) && state.contains(doubt),
             qPrintable(state));
    // A doubtful but complete frame is not reported as incomplete.
    QVERIFY2(!state.contains(QStringLiteral("incomplete")), qPrintable(state));
    QCOMPARE(fills.count(), 0);
    QCOMPARE(entryTexts(form), QStringList(ChannelCount, QString()));

    auto *fillAnyway = child<QPushButton>(*window, QStringLiteral("FillAnyway"));
    QVERIFY(fillAnyway->isEnabled());
    // Alt+A is sent to the focus widget and reaches FillAnyway as its mnemonic.
    if (byKey)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
    else
        QTest::mouseClick(fillAnyway, Qt::LeftButton);
    QTRY_COMPARE(fills.count(), 1); // a mnemonic clicks the button a moment later
    QCOMPARE(entryTexts(form), readings);
    // Once its frame is filled, the button is disabled, so it cannot fill twice.
    QVERIFY(!fillAnyway->isEnabled());
}

void tst_ListenWindow::passIsReadAsOne_data()
{
    QTest::addColumn<QList<QStringList>>("frames");
    QTest::addColumn<QList<double>>("silences"); // before each frame
    QTest::addColumn<QStringList>("filled");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("agree"); // the channel's agreement shown
    QTest::addColumn<int>("frameCount");

    // "1X0" at index 2 cannot be read as a number, so that channel is taken from the other frames.
    const QStringList garbled = beaconWith({{2, QStringLiteral("1X0")}});
    const QStringList later = beaconWith({{0, QStringLiteral("140")}});
    QTest::newRow("a garbled channel read from the others")
        << QList<QStringList>{garbled, Beacon, Beacon} << QList<double>{5, 2, 2} << Beacon << 2
        << QStringLiteral("2/3") << 3;
    // Channel 0 changes from 135 to 140 halfway through: the later reading wins, 2 of 4 frames
    // agree, and the change is marked in the label's HTML.
    QTest::newRow("a value changed during the pass")
        << QList<QStringList>{Beacon, Beacon, later, later} << QList<double>{5, 2, 2, 2} << later
        << 0 << QStringLiteral("2/4<br><b>changed</b>") << 4;
    // 300 s of silence before the second frame starts a new pass that holds only that frame.
    QTest::newRow("a long silence starts a new pass")
        << QList<QStringList>{later, Beacon} << QList<double>{5, 300} << Beacon << 0
        << QStringLiteral("1/1") << 1;
}

void tst_ListenWindow::passIsReadAsOne()
{
    QFETCH(QList<QStringList>, frames);
    QFETCH(QList<double>, silences);
    QFETCH(QStringList, filled);
    QFETCH(int, channel);
    QFETCH(QString, agree);
    QFETCH(int, frameCount);

    Form1 form;
    showAndActivate(form);
    ListenWindow *window = openListen(form);
    double time = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        // Worked times for silences of 5, 2 and 2: frames at 5, 37 and 69 s, each followed by 30 s
        // of frame time.
        time += silences[i];
        // The moment passed moves on with the frame's time, in whole seconds.
        window->showFrame(judged(frames[i], time, silences[i]),
                          QDateTime::currentDateTime().addSecs(qint64(time)));
        time += 30;
    }
    // The pass is read on a thread of its own: wait for the reading after the last frame.
    QTRY_VERIFY(window->pass().frameCount == frameCount && entryTexts(form) == filled);
    // Agreement_n and PassReading_n are per-channel labels, where n is the 0-based channel index.
    QCOMPARE(labelOf(*window, QStringLiteral("Agreement_%1").arg(channel))->text(), agree);
    QCOMPARE(labelOf(*window, QStringLiteral("PassReading_%1").arg(channel))->text(),
             filled[channel]);
    QVERIFY(labelOf(*window, QStringLiteral("PassState"))
                ->text()
                .contains(QStringLiteral("%1 frame").arg(frameCount)));
}

void tst_ListenWindow::doubtfulMarkLeavesTheReadingVisible_data()
{
    QTest::addColumn<int>("pixels"); // the window's font
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("reading");

    // Three font sizes times four readings of 1 to 3 characters, at channels spread across the
    // panel.
    for (const int pixels : {9, 11, 13}) {
        for (const auto &[channel, reading] :
             QList<QPair<int, QString>>{{0, "135"}, {3, "5"}, {12, "1A"}, {15, "OK"}}) {
            QTest::addRow("%dpx, %s", pixels, qPrintable(reading)) << pixels << channel << reading;
        }
    }
}

void tst_ListenWindow::doubtfulMarkLeavesTheReadingVisible()
{
    QFETCH(int, pixels);
    QFETCH(int, channel);
    QFETCH(QString, reading);

    Form1 form;
    QFont font = form.font();
    font.setPixelSize(pixels);
    // The font is set on the form before it is shown, so the entries are laid out at that size.
    form.setFont(font);
    showAndActivate(form);
    BeaconFrame frame = frameOf(beaconWith({{channel, reading}}));
    // Only the first character is doubtful, which is enough to show the mark.
    frame.readings[std::size_t(channel)].doubtful = {0};
    form.fillReadings(frame, QDateTime::currentDateTime());

    QLineEdit *box = entry(form, channel);
    QVERIFY(doubtfulMark(form, channel));
    auto *icon = box->findChild<QLabel *>(QStringLiteral("DoubtfulIcon"));
    QVERIFY(icon && icon->isVisible() && !icon->pixmap().isNull());
    // Where the reading is drawn: from before its first character to after its last.
    box->setCursorPosition(0);
    // The cursor rectangles at position 0 and after the last character bound the drawn reading.
    const QRect first = box->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    box->setCursorPosition(int(reading.size()));
    const QRect last = box->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // A cursor's rectangle has a few pixels either side of the line it draws.
    const QRect text(QPoint(first.center().x(), first.top()),
                     QPoint(last.center().x(), last.bottom()));
    QCOMPARE(box->text(), reading);
    // The span between the two cursors must be at least the reading's advance, less a pixel for
    // rounding; a shorter span means part of the reading is cut off or scrolled away.
    QVERIFY2(last.left() - first.left() >= box->fontMetrics().horizontalAdvance(reading) - 1,
             "the reading is drawn whole");
    QVERIFY2(box->rect().contains(text), qPrintable(QStringLiteral("text %1,%2 %3x%4 in %5x%6")
                                                        .arg(text.x())
                                                        .arg(text.y())
                                                        .arg(text.width())
                                                        .arg(text.height())
                                                        .arg(box->width())
                                                        .arg(box->height())));
    // The mark's icon must not overlap the text's rectangle.
    QVERIFY2(!text.intersects(icon->geometry()),
             qPrintable(QStringLiteral("text %1,%2 %3x%4, mark %5,%6 %7x%8")
                            .arg(text.x())
                            .arg(text.y())
                            .arg(text.width())
                            .arg(text.height())
                            .arg(icon->x())
                            .arg(icon->y())
                            .arg(icon->width())
                            .arg(icon->height())));
    // The icon lies wholly inside the entry.
    QVERIFY(box->rect().contains(icon->geometry()));
}

void tst_ListenWindow::saveOfDoubtfulReadingsAsksFirst_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("Save") << true;
    QTest::newRow("Cancel") << false;
}

void tst_ListenWindow::saveOfDoubtfulReadingsAsksFirst()
{
    QFETCH(bool, save);
    // ReportFileName is relative, so it refers to the temporary folder made current in init.
    QFile::remove(QLatin1String(ReportFileName));
    const QString historyFile = m_workDir.filePath(QStringLiteral("doubt-history.sqlite"));
    QFile::remove(historyFile);

    Form1 form;
    form.setHistoryFile(historyFile);
    showAndActivate(form);
    BeaconFrame frame = frameOf(Beacon);
    // Doubt in channels 1 and 14, so the question has two channels to list.
    frame.readings[1].doubtful = {0};
    frame.readings[14].doubtful = {1};
    form.fillReadings(frame, QDateTime::currentDateTime());
    QSignalSpy recorded(&form, &Form1::historyRecorded);
    QTest::mouseClick(child<QPushButton>(form, QStringLiteral("Command1")), Qt::LeftButton);

    QMessageBox *question = nullptr;
    // The question is found by object name, and the assignment inside QTRY keeps the pointer once
    // it appears.
    QTRY_VERIFY((question = form.findChild<QMessageBox *>(QStringLiteral("SaveDoubtfulQuestion"))));
    QTRY_VERIFY(question->isVisible());
    // The list is comma separated: channel 1's mnemonic, the same one frameFillsAsTyping speaks
    // for channel 1, followed by a comma, and then channel 14's mnemonic from ChannelTable.
    QVERIFY2(question->informativeText().contains(QStringLiteral("IBS, ")),
             qPrintable(question->informativeText()));
    QVERIFY(question->informativeText().contains(
        QString::fromStdU16String(std::u16string(ChannelTable[14].mnemonic))));
    // Nothing is written while the question is open.
    QVERIFY(!QFile::exists(QLatin1String(ReportFileName)));
    QTest::mouseClick(question->button(save ? QMessageBox::Save : QMessageBox::Cancel),
                      Qt::LeftButton);
    if (save) {
        QVERIFY(recorded.wait(10000));
        QVERIFY(QFile::exists(QLatin1String(ReportFileName)));
    } else {
        // 300 ms is allowed for anything a Cancel might still write.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(QLatin1String(ReportFileName)));
        QCOMPARE(recorded.count(), 0);
    }
    QFile::remove(QLatin1String(ReportFileName));
}

void tst_ListenWindow::missingAudioIsShownAndLayoutFound_data()
{
    QTest::addColumn<int>("chosen"); // 0 detect, 1 mono, 2 stereo
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("found");
    QTest::newRow("stereo detected") << 0 << 2 << QStringLiteral("heard as stereo");
    QTest::newRow("mono detected") << 0 << 1 << QStringLiteral("heard as mono");
    QTest::newRow("stereo chosen") << 2 << 2 << QStringLiteral("heard as stereo");
}

void tst_ListenWindow::missingAudioIsShownAndLayoutFound()
{
    QFETCH(int, chosen);
    QFETCH(int, sent);
    QFETCH(QString, found);

    // A port that was free a moment ago, for the window to listen on.
    const quint16 port = freeUdpPort();
    QVERIFY(port != 0);
    ListenWindow window;
    showAndActivate(window);
    auto *kind = child<QComboBox>(window, QStringLiteral("SourceKind"));
    kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::Udp)));
    child<QSpinBox>(window, QStringLiteral("SourcePort"))->setValue(port);
    auto *layout = child<QComboBox>(window, QStringLiteral("UdpLayout"));
    layout->setCurrentIndex(layout->findData(chosen));
    // udpChannels takes the chosen item's data: 0 to detect, 1 for mono, 2 for stereo.
    QCOMPARE(window.source().udpChannels, chosen);

    QSignalSpy started(window.session(), &ListenSession::started);
    window.startListening();
    QVERIFY(started.wait(5000));
    // Nothing sent yet: said in words, and the waterfall stands still.
    auto *state = labelOf(window, QStringLiteral("AudioState"));
    QTRY_VERIFY_WITH_TIMEOUT(state->isVisible(), 5000);
    QVERIFY2(state->text().startsWith(QStringLiteral("no audio for ")), qPrintable(state->text()));
    auto *waterfall = child<WaterfallView>(window, QStringLiteral("Waterfall"));
    QVERIFY(waterfall->isFrozen());
    const QImage before = waterfall->image();
    // A frozen waterfall ignores new rows, so the picture stays the same.
    waterfall->addRow(QVector<float>(before.width(), -20.0f), 10);
    QCOMPARE(waterfall->image(), before);

    // 2.5 s of tone in the row's layout, sent in real time.
    sendTone(port, 2.5, sent);
    QTRY_VERIFY_WITH_TIMEOUT(!state->isVisible(), 5000);
    QVERIFY(!waterfall->isFrozen());
    // The detected or chosen layout is reported as the one heard.
    QTRY_COMPARE(labelOf(window, QStringLiteral("UdpLayoutFound"))->text(), found);
    window.stopListening();
}

void tst_ListenWindow::recordingShowsItsPosition_data()
{
    QTest::addColumn<int>("paceIndex");
    QTest::addColumn<double>("pace");
    QTest::newRow("real time") << 0 << 1.0;
    QTest::newRow("as fast as it decodes") << 1 << 0.0;
}

void tst_ListenWindow::recordingShowsItsPosition()
{
    QFETCH(int, paceIndex);
    QFETCH(double, pace);
    // Cleared so that the RecordingPace box, and not a variable left by an earlier test, sets the
    // pace.
    qunsetenv("KOVTEL_LISTEN_FILE_PACE");
    const QString path = writeBeaconRecording(m_workDir.path(), 11, 2);

    ListenWindow window;
    showAndActivate(window);
    auto *kind = child<QComboBox>(window, QStringLiteral("SourceKind"));
    kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::File)));
    child<QLineEdit>(window, QStringLiteral("SourceFile"))->setText(path);
    // Index 0 is real time with a pace of 1; index 1 is as fast as it decodes, with a pace of 0.
    child<QComboBox>(window, QStringLiteral("RecordingPace"))->setCurrentIndex(paceIndex);
    QCOMPARE(window.source().pace, pace);

    auto *progress = child<QProgressBar>(window, QStringLiteral("RecordingProgress"));
    // The position bar is visible as soon as a file is the source, before listening starts.
    QVERIFY(progress->isVisible());
    QSignalSpy stopped(window.session(), &ListenSession::stopped);
    QElapsedTimer clock;
    clock.start();
    window.startListening();
    // The bar's text reads mm:ss of mm:ss.
    const QRegularExpression shown(QStringLiteral("^(\\d\\d):(\\d\\d) of (\\d\\d):(\\d\\d)$"));
    if (pace > 0) {
        // 2.5 s into real-time play, the position must read 1 to 4 s, allowing for start-up, of a
        // recording at least 20 s long.
        QTest::qWait(2500);
        const QRegularExpressionMatch match = shown.match(progress->format());
        QVERIFY2(match.hasMatch(), qPrintable(progress->format()));
        const int at = match.captured(1).toInt() * 60 + match.captured(2).toInt();
        const int total = match.captured(3).toInt() * 60 + match.captured(4).toInt();
        QVERIFY2(at >= 1 && at <= 4 && total >= 20, qPrintable(progress->format()));
        QVERIFY(window.isListening());
        QVERIFY(progress->value() < progress->maximum());
        window.stopListening();
    } else {
        QVERIFY(stopped.wait(90000));
        const QRegularExpressionMatch match = shown.match(progress->format());
        QVERIFY2(match.hasMatch(), qPrintable(progress->format()));
        // Played to its end, the position and the total texts are the same.
        QCOMPARE(match.captured(1) + match.captured(2), match.captured(3) + match.captured(4));
        QVERIFY(match.captured(3).toInt() * 60 + match.captured(4).toInt() >= 20);
        QCOMPARE(progress->value(), progress->maximum());
        // Faster than the recording lasts.
        QVERIFY(clock.elapsed() < progress->maximum());
    }
}

void tst_ListenWindow::frameTypedAnywhereIsFound_data()
{
    QTest::addColumn<QString>("where"); // start, middle or end of what is there
    QTest::addColumn<bool>("typed");    // key by key, else pasted
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<bool>("fills"); // complete: fills; doubtful: waits for Fill anyway

    // "3Q" at index 4 makes the frame doubtful, and the window names it as channel 5.
    const QStringList doubtful = beaconWith({{4, QStringLiteral("3Q")}});
    QTest::newRow("typed at the start") << "start" << true << Beacon << true;
    QTest::newRow("pasted in the middle") << "middle" << false << Beacon << true;
    QTest::newRow("typed in the middle") << "middle" << true << Beacon << true;
    QTest::newRow("pasted at the end, doubtful") << "end" << false << doubtful << false;
}

void tst_ListenWindow::frameTypedAnywhereIsFound()
{
    QFETCH(QString, where);
    QFETCH(bool, typed);
    QFETCH(QStringList, readings);
    QFETCH(bool, fills);

    Form1 form;
    showAndActivate(form);
    ListenWindow *window = openListen(form);
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *text = child<QPlainTextEdit>(*window, QStringLiteral("HeardText"));
    // The existing text is QR, a line end, then EE, so position 3 is the start of the second line.
    window->addSymbols({{HeardSymbol::Kind::Character, "Q", 0, 1},
                        {HeardSymbol::Kind::Character, "R", 0, 1},
                        {HeardSymbol::Kind::LineEnd, "", 1, 1},
                        {HeardSymbol::Kind::Character, "E", 3, 1},
                        {HeardSymbol::Kind::Character, "E", 3, 1}});
    QTextCursor cursor(text->document());
    if (where == QLatin1String("middle"))
        cursor.setPosition(3); // the start of the second line
    else if (where == QLatin1String("end"))
        cursor.movePosition(QTextCursor::End);
    text->setTextCursor(cursor);
    text->setFocus();

    // Spaces on both sides separate the frame from the letters around it.
    const QString frame = QLatin1Char(' ') + beaconText(readings) + QLatin1Char(' ');
    if (typed) {
        QTest::keyClicks(text, frame);
    } else {
        QApplication::clipboard()->setText(frame);
        QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
    }
    QVERIFY(text->toPlainText().contains(frame));
    auto *fillAnyway = child<QPushButton>(*window, QStringLiteral("FillAnyway"));
    if (fills) {
        QTRY_COMPARE(entryTexts(form), readings);
        QVERIFY(!fillAnyway->isEnabled());
    } else {
        QTRY_VERIFY(fillAnyway->isEnabled());
        QCOMPARE(entryTexts(form), QStringList(ChannelCount, QString()));
        QVERIFY2(labelOf(*window, QStringLiteral("FrameState"))
                     ->text()
                     .contains(QStringLiteral("channel 5 (")),
                 qPrintable(labelOf(*window, QStringLiteral("FrameState"))->text()));
        // A direct click fills at once, unlike the Alt+A mnemonic in
        // doubtfulFrameWaitsForFillAnyway, which needs QTRY.
        QTest::mouseClick(fillAnyway, Qt::LeftButton);
        QCOMPARE(entryTexts(form), readings);
    }
}

void tst_ListenWindow::snrSaysItsBandwidth_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<double>("snrDb");
    QTest::addColumn<double>("snr2500Db");
    QTest::addColumn<QString>("shown");
    // The SNR shown is the 2500 Hz figure rounded, not snrDb: 6.2 shows 6, and -3.4 shows -3.
    QTest::newRow("locked") << true << 21.0 << 6.2 << QStringLiteral("SNR 6 dB in 2500 Hz");
    QTest::newRow("below zero") << true << 12.0 << -3.4 << QStringLiteral("SNR -3 dB in 2500 Hz");
    // When unlocked, a dash replaces the number whatever the figures are.
    QTest::newRow("nothing followed")
        << false << 21.0 << 6.2 << QStringLiteral("SNR – dB in 2500 Hz");
}

void tst_ListenWindow::snrSaysItsBandwidth()
{
    QFETCH(bool, locked);
    QFETCH(double, snrDb);
    QFETCH(double, snr2500Db);
    QFETCH(QString, shown);

    QLocale::setDefault(QLocale::c());
    ListenWindow window;
    DecoderLock lock;
    lock.locked = locked;
    lock.pitchHz = 700;
    lock.wpm = 20;
    lock.snrDb = snrDb;
    lock.snr2500Db = snr2500Db;
    window.showLock(lock);
    QCOMPARE(labelOf(window, QStringLiteral("DecoderSnr"))->text(), shown);
}

void tst_ListenWindow::operatorControlsAreRemembered()
{
    {
        ListenWindow window;
        showAndActivate(window);
        QCOMPARE(window.decoderSettings().lockedPitchHz, 0.0);
        QCOMPARE(window.decoderSettings().lockedWpm, 0.0);
        // A click on the waterfall at about 1000 Hz holds that pitch.
        auto *waterfall = child<WaterfallView>(window, QStringLiteral("Waterfall"));
        // The pixel column for 1000 Hz on a scale of topHz across the widget's width; one pixel
        // covers topHz / width Hz, hence the 20 Hz allowance.
        const int x = int(waterfall->width() * 1000 / waterfall->topHz());
        QTest::mouseClick(waterfall, Qt::LeftButton, {}, QPoint(x, 10));
        // A click that holds a pitch turns FollowPitch off.
        QVERIFY(!child<QCheckBox>(window, QStringLiteral("FollowPitch"))->isChecked());
        QVERIFY(std::abs(window.decoderSettings().lockedPitchHz - 1000) <= 20);
        child<QSpinBox>(window, QStringLiteral("LockedSpeed"))->setValue(25);
        QCOMPARE(window.decoderSettings().lockedWpm, 25.0);
        child<QSpinBox>(window, QStringLiteral("Squelch"))->setValue(14);
        child<QCheckBox>(window, QStringLiteral("CutNumbers"))->setChecked(true);
    }
    // A new window reads all four controls back from the settings.
    ListenWindow again;
    QVERIFY(std::abs(again.decoderSettings().lockedPitchHz - 1000) <= 20);
    QCOMPARE(again.decoderSettings().lockedWpm, 25.0);
    QCOMPARE(again.decoderSettings().squelchDb, 14.0);
    QVERIFY(again.readingRules().cutNumbers);
    // Following again lets the pitch go, and is remembered too.
    child<QCheckBox>(again, QStringLiteral("FollowPitch"))->setChecked(true);
    QCOMPARE(again.decoderSettings().lockedPitchHz, 0.0);
    // The third window remembers that the pitch is followed again, while the held speed is kept.
    ListenWindow third;
    QCOMPARE(third.decoderSettings().lockedPitchHz, 0.0);
    QCOMPARE(third.decoderSettings().lockedWpm, 25.0);
}

void tst_ListenWindow::cutNumbersReachTheSession_data()
{
    QTest::addColumn<bool>("cutNumbers");
    QTest::newRow("cut numbers read") << true;
    QTest::newRow("cut numbers not read") << false;
}

void tst_ListenWindow::cutNumbersReachTheSession()
{
    QFETCH(bool, cutNumbers);
    qunsetenv("KOVTEL_LISTEN_FILE_PACE");
    // The beacon sends 1T5 for 105 and 9E for 95.
    const QStringList sent = beaconWith({{0, QStringLiteral("1T5")}, {3, QStringLiteral("9E")}});
    // What the readings must become once cut numbers are read.
    const QStringList read = beaconWith({{0, QStringLiteral("105")}, {3, QStringLiteral("95")}});
    TestAudio::Conditions conditions;
    conditions.seed = 5;
    conditions.snrDb = 25;
    const QString path = m_workDir.filePath(QStringLiteral("cut.wav"));
    QVERIFY(TestAudio::WriteWav16(
        path.toStdString(), TestAudio::RenderMorse(beaconText(sent).toStdString(), conditions),
        conditions.sampleRate));

    Form1 form;
    showAndActivate(form);
    ListenWindow *window = openListen(form);
    child<QCheckBox>(*window, QStringLiteral("CutNumbers"))->setChecked(cutNumbers);
    auto *kind = child<QComboBox>(*window, QStringLiteral("SourceKind"));
    kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::File)));
    child<QLineEdit>(*window, QStringLiteral("SourceFile"))->setText(path);
    // Index 1 is the fast pace, as in recordingShowsItsPosition.
    child<QComboBox>(*window, QStringLiteral("RecordingPace"))->setCurrentIndex(1);
    QSignalSpy frames(window->session(), &ListenSession::frameFound);
    QSignalSpy stopped(window->session(), &ListenSession::stopped);
    window->startListening();
    QVERIFY(stopped.wait(90000));
    // The recording holds one beacon, so exactly one frame is found.
    QCOMPARE(frames.count(), 1);
    const auto frame = frames.first().first().value<BeaconFrame>();
    // With cut numbers read, the frame is complete and fills the form; without them, the letters
    // make it doubtful and it waits for Fill anyway.
    if (cutNumbers) {
        QCOMPARE(frame.verdict, FrameVerdict::Complete);
        QTRY_COMPARE(entryTexts(form), read);
    } else {
        QCOMPARE(frame.verdict, FrameVerdict::Doubtful);
        QTRY_VERIFY(child<QPushButton>(*window, QStringLiteral("FillAnyway"))->isEnabled());
        QCOMPARE(entryTexts(form), QStringList(ChannelCount, QString()));
    }
}

void tst_ListenWindow::heardTextIsSaved_data()
{
    QTest::addColumn<QString>("path");   // relative to the work folder unless absolute
    QTest::addColumn<QString>("reason"); // empty: saved
    QTest::newRow("saved") << QStringLiteral("heard.txt") << QString();
    QTest::newRow("no such folder")
        << QStringLiteral("gone/heard.txt") << QStringLiteral("No such file or directory");
    // The full-disk row is added only where the device exists.
    if (QFile::exists(QStringLiteral("/dev/full")))
        QTest::newRow("a full disk")
            << QStringLiteral("/dev/full") << QStringLiteral("No space left on device");
}

void tst_ListenWindow::heardTextIsSaved()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    const QString file = QDir::isAbsolutePath(path) ? path : m_workDir.filePath(path);
    // An empty name stands in for the device, so the device itself is never removed.
    QFile::remove(file == QLatin1String("/dev/full") ? QString() : file);

    ListenWindow window;
    window.addSymbols({{HeardSymbol::Kind::Character, "K", 0, 1},
                       {HeardSymbol::Kind::Character, "O", 0, 0.2f},
                       {HeardSymbol::Kind::LineEnd, "", 1, 1},
                       {HeardSymbol::Kind::Character, "5", 2, 1}});
    auto *text = child<QPlainTextEdit>(window, QStringLiteral("HeardText"));
    // Cyrillic letters and a degree sign show that the file is written as UTF-8.
    text->appendPlainText(QStringLiteral("Привет °"));
    const bool saved = window.saveTextTo(file);
    QCOMPARE(saved, reason.isEmpty());
    if (saved) {
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Lines are joined with newlines and end with one; the doubtful O is saved as a plain
        // character.
        QCOMPARE(QString::fromUtf8(written.readAll()), QStringLiteral("KO\n5\nПривет °\n"));
    } else {
        const QString message = labelOf(window, QStringLiteral("ListenMessage"))->text();
        // The message names the path with native separators and the system's reason.
        QVERIFY2(message.contains(QDir::toNativeSeparators(file)) && message.contains(reason),
                 qPrintable(message));
    }

    // Clear empties the text.
    QTest::mouseClick(child<QPushButton>(window, QStringLiteral("ClearText")), Qt::LeftButton);
    QVERIFY(text->toPlainText().isEmpty());
}

void tst_ListenWindow::mnemonicsAreUniqueAndWindowFits()
{
    ListenWindow window;
    const QMultiMap<QChar, QString> mnemonics = mnemonicsOf(window);
    // At least 20 mnemonics are expected.
    QVERIFY(mnemonics.size() >= 20);
    // Each key must belong to only one text; a failure lists every text that shares it.
    for (const QChar key : mnemonics.uniqueKeys()) {
        QVERIFY2(
            mnemonics.count(key) == 1,
            qPrintable(QStringLiteral("Alt+%1: %2")
                           .arg(key)
                           .arg(QStringList(mnemonics.values(key)).join(QStringLiteral(", ")))));
    }
    // A 1280×800 screen, less a title bar and a panel: the window may shrink to this, and
    // opens no larger than the screen with its title bar.
    const QSize room(1280, 800 - 80);
    QVERIFY2(window.minimumSizeHint().width() <= room.width()
                 && window.minimumSizeHint().height() <= room.height(),
             qPrintable(QStringLiteral("%1×%2")
                            .arg(window.minimumSizeHint().width())
                            .arg(window.minimumSizeHint().height())));
    // The window's starting size must fit within 1280 by 760.
    QVERIFY2(window.width() <= 1280 && window.height() <= 800 - 40,
             qPrintable(QStringLiteral("%1×%2").arg(window.width()).arg(window.height())));
}

void tst_ListenWindow::levelTextIsReadable_data()
{
    QTest::addColumn<float>("dbfs");
    QTest::addColumn<QString>("text");
    // Levels below -60 dBFS are shown as -60.
    QTest::newRow("silence") << -120.0f << QStringLiteral("-60 dBFS");
    QTest::newRow("quiet") << -45.0f << QStringLiteral("-45 dBFS");
    QTest::newRow("half way") << -30.0f << QStringLiteral("-30 dBFS");
    QTest::newRow("loud") << -6.0f << QStringLiteral("-6 dBFS");
    QTest::newRow("full scale") << 0.0f << QStringLiteral("0 dBFS");
}

void tst_ListenWindow::levelTextIsReadable()
{
    QFETCH(float, dbfs);
    QFETCH(QString, text);
    ListenWindow window;
    showAndActivate(window);
    window.showLevel(dbfs);
    auto *bar = child<QProgressBar>(window, QStringLiteral("InputLevel"));
    auto *label = child<QLabel>(window, QStringLiteral("InputLevelText"));
    QCOMPARE(label->text(), text);
    QVERIFY(label->isVisible());

    // The row as drawn: the text's pixels, wherever they fall, stand out from what is
    // around them by at least WCAG's 4.5:1, and none of them lies on the bar.
    QWidget *row = bar->parentWidget();
    const QImage image = row->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    // Widget geometry is in logical pixels; multiplied by the grab's device pixel ratio, it lines
    // up with the image's pixels.
    const QRect textArea(QRectF(QRectF(label->geometry()).topLeft() * ratio,
                                QRectF(label->geometry()).size() * ratio)
                             .toRect());
    const QRect barArea(
        QRectF(QRectF(bar->geometry()).topLeft() * ratio, QRectF(bar->geometry()).size() * ratio)
            .toRect());
    QVERIFY(!textArea.intersects(barArea));
    // Relative luminance with the sRGB transfer curve, so that the ratio (lighter + 0.05) /
    // (darker + 0.05) runs from 1 to 21.
    const auto luminance = [](QRgb rgb) {
        const auto linear = [](int channel) {
            const double c = channel / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb))
               + 0.0722 * linear(qBlue(rgb));
    };
    // The label's top-left pixel is taken as its background, and every pixel of another colour
    // counts as ink.
    const QRgb background = image.pixel(textArea.topLeft());
    double bestContrast = 1;
    int inked = 0;
    for (int y = textArea.top(); y <= textArea.bottom(); ++y) {
        for (int x = textArea.left(); x <= textArea.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (pixel == background)
                continue;
            ++inked;
            const double lighter = std::max(luminance(pixel), luminance(background));
            const double darker = std::min(luminance(pixel), luminance(background));
            // The best ratio of any ink pixel is kept, since antialiased edges lower the rest;
            // only the strongest pixel must reach 4.5.
            bestContrast = std::max(bestContrast, (lighter + 0.05) / (darker + 0.05));
        }
    }
    // More than 20 ink pixels are required, so a blank label cannot pass.
    QVERIFY2(inked > 20, "no text drawn");
    QVERIFY2(bestContrast >= 4.5, qPrintable(QString::number(bestContrast)));
}

// Defines main to run every slot of tst_ListenWindow, including those defined below it, which need
// only the class declaration.
QTEST_MAIN(tst_ListenWindow)
void tst_ListenWindow::completeFrameIsKeptAndShared_data()
{
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<bool>("sharing");       // turned on, with the station set
    QTest::addColumn<bool>("usableHistory"); // else a folder that cannot be made
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("queued");
    QTest::addColumn<QString>("told"); // in the frame's state, or the failure shown

    const QStringList doubtful = beaconWith({{4, QStringLiteral("3Q")}});
    // With sharing off, the frame is kept but not queued.
    QTest::newRow("sharing off") << Beacon << false << true << 1 << 0 << "kept in the history";
    QTest::newRow("sharing on") << Beacon << true << true << 1 << 1
                                << "kept in the history, queued to share";
    // An empty told skips the text check; a doubtful frame is neither kept nor queued.
    QTest::newRow("doubtful, kept nowhere") << doubtful << true << true << 0 << 0 << "";
    // In this row, told is the start of the failure shown in ListenMessage, not of the frame's
    // state.
    QTest::newRow("history cannot be made")
        << Beacon << true << false << 0 << 0 << "The frame was not kept: the history ";
}

void tst_ListenWindow::completeFrameIsKeptAndShared()
{
    QFETCH(QStringList, readings);
    QFETCH(bool, sharing);
    QFETCH(bool, usableHistory);
    QFETCH(int, kept);
    QFETCH(int, queued);
    QFETCH(QString, told);

    QSettings settings;
    // The callsign set here is what the kept frame stores as its station.
    settings.setValue(QStringLiteral("share/enabled"), sharing);
    settings.setValue(QStringLiteral("station/callsign"), QStringLiteral("N0CALL"));
    settings.setValue(QStringLiteral("satellite/norad"), 99999);
    settings.sync();
    // /proc takes no new folders, even from root.
    const QString historyFile = usableHistory ? m_workDir.filePath(QStringLiteral("kept.sqlite"))
                                              : QStringLiteral("/proc/kovtel-none/kept.sqlite");
    // Removed so that the counts start from an empty history.
    QFile::remove(historyFile);

    Form1 form;
    ListenWindow *window = typeInListen(form, historyFile, readings);
    QVERIFY(window);

    auto *state = labelOf(*window, QStringLiteral("FrameState"));
    // Every row first shows the frame as found in the text, whether or not it is then kept.
    QTRY_VERIFY(state->text().startsWith(QStringLiteral("Frame found in the text")));
    if (!told.isEmpty()) {
        const auto shown = [&] {
            return usableHistory ? state->text()
                                 : child<QLabel>(*window, QStringLiteral("ListenMessage"))->text();
        };
        QTRY_VERIFY2(shown().contains(told), qPrintable(shown()));
    }
    // The last row has no history to open.
    if (!usableHistory)
        return;

    HistoryStore history(historyFile);
    QVERIFY(history.open(HistoryStore::Mode::Write));
    FrameStore frames(history);
    QVERIFY(frames.prepare());
    const QList<StoredFrame> stored = frames.frames();
    QCOMPARE(stored.size(), kept);
    // queued counts frames waiting to be shared, which is 1 only with sharing on.
    QCOMPARE(frames.counts().queued, qint64(queued));
    if (kept > 0) {
        QCOMPARE(stored[0].text, QStringLiteral("KOVTEL ") + readings.join(QLatin1Char(' ')));
        // A frame typed into the heard text has the source "typed", not "heard".
        QCOMPARE(stored[0].source, QStringLiteral("typed"));
        QCOMPARE(stored[0].station, QStringLiteral("N0CALL"));
    }
}

void tst_ListenWindow::keptFrameReachesTheServerOnce_data()
{
    QTest::addColumn<QString>("answers"); // the server's status for each POST in turn
    QTest::addColumn<int>("posts");
    QTest::addColumn<QString>("told");
    QTest::newRow("taken") << "201" << 1 << ": 1 sent, 0 waiting, 0 refused";
    // A server error is tried again, after a second or so, without being asked.
    QTest::newRow("server error, then taken") << "500,201" << 2 << ": 1 sent, 0 waiting, 0 refused";
    QTest::newRow("refused") << "403" << 1 << ": 0 sent, 0 waiting, 1 refused";
}

void tst_ListenWindow::keptFrameReachesTheServerOnce()
{
#ifndef SIDS_SERVER
    // Without the server script configured at build time, the test is skipped.
    QSKIP("no Python for the SatNOGS DB stand-in");
#else
    QFETCH(QString, answers);
    QFETCH(int, posts);
    QFETCH(QString, told);
    // The SatNOGS DB stand-in on 127.0.0.1, checking every field of each POST.
    const QString log = m_workDir.filePath(QStringLiteral("posts-%1.jsonl").arg(answers));
    QFile::remove(log);
    QProcess server;
    // The server gets the log path, the NORAD ID and the comma-separated answers to give in turn.
    server.start(QStringLiteral(SIDS_PYTHON),
                 {QStringLiteral(SIDS_SERVER), QStringLiteral("--log"), log,
                  QStringLiteral("--norad"), QStringLiteral("99999"), QStringLiteral("--answers"),
                  answers});
    QVERIFY(server.waitForReadyRead(10000));
    // The server's first line is PORT followed by the port number, which mid(5) reads.
    const QByteArray portLine = server.readLine().trimmed();
    QVERIFY2(portLine.startsWith("PORT "), portLine.constData());
    // Reads the log as one JSON object per line and keeps the POST entries; lines that are not
    // JSON give empty objects and are dropped.
    const auto postsLogged = [&log] {
        QList<QJsonObject> out;
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QJsonObject entry = QJsonDocument::fromJson(line).object();
                if (entry.value(QStringLiteral("method")).toString() == QLatin1String("POST"))
                    out.append(entry);
            }
        }
        return out;
    };

    QSettings settings;
    // Sharing is on, points at this server and comes from this station, whose longitude is
    // negative.
    settings.setValue(QStringLiteral("share/enabled"), QStringLiteral("true"));
    settings.setValue(QStringLiteral("share/server"),
                      QStringLiteral("http://127.0.0.1:%1").arg(portLine.mid(5).toInt()));
    settings.setValue(QStringLiteral("station/callsign"), QStringLiteral("N0CALL"));
    settings.setValue(QStringLiteral("station/latitude"), QStringLiteral("55.750000"));
    settings.setValue(QStringLiteral("station/longitude"), QStringLiteral("-37.620000"));
    settings.setValue(QStringLiteral("satellite/norad"), 99999);
    settings.sync();
    // A history per data row, named by the row's tag, so rows do not see each other's frames.
    const QString historyFile
        = m_workDir.filePath(QStringLiteral("shared-%1.sqlite").arg(QTest::currentDataTag()));
    QFile::remove(historyFile);

    Form1 form;
    ListenWindow *window = typeInListen(form, historyFile, Beacon);
    QVERIFY(window);

    auto *sharing = labelOf(*window, QStringLiteral("SharingState"));
    // Up to 15 s, allowing time for the retry after a server error.
    QTRY_VERIFY2_WITH_TIMEOUT(sharing->text().endsWith(told), qPrintable(sharing->text()), 15000);
    QVERIFY2(sharing->text().startsWith(QStringLiteral("Shared with 127.0.0.1")),
             qPrintable(sharing->text()));
    // Every attempt reached the server once, in the convention's format; none more follow.
    QTest::qWait(1500);
    const QList<QJsonObject> logged = postsLogged();
    QCOMPARE(logged.size(), posts);
    const QByteArray frameText
        = (QStringLiteral("KOVTEL ") + Beacon.join(QLatin1Char(' '))).toLatin1();
    for (const QJsonObject &post : logged) {
        QVERIFY2(post.value(QStringLiteral("problems")).toArray().isEmpty(),
                 QJsonDocument(post).toJson().constData());
        const QJsonObject fields = post.value(QStringLiteral("fields")).toObject();
        // The frame field is the frame text's Latin-1 bytes in upper-case hex.
        QCOMPARE(fields.value(QStringLiteral("frame")).toString().toLatin1(),
                 frameText.toHex().toUpper());
        QCOMPARE(fields.value(QStringLiteral("source")).toString(), QStringLiteral("N0CALL"));
        // A longitude of -37.62 is sent as 37.6200W: four decimals, with a hemisphere letter in
        // place of the sign.
        QCOMPARE(fields.value(QStringLiteral("longitude")).toString(), QStringLiteral("37.6200W"));
    }
    // The server process is killed once the checks are done.
    server.kill();
    server.waitForFinished();
#endif
}

#include "tst_listenwindow.moc"

#include "announcer.h"
#include "beacon_audio.h"
#include "form1.h"
#include "history_store.h"
#include "listen_window.h"
#include "waterfall_view.h"
#include "window_probe.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimeZone>
#include <QUdpSocket>

Q_DECLARE_METATYPE(Kovtel::SnapshotSource)

using namespace Kovtel;
using namespace Kovtel::Probe;

namespace {

/// A whole beacon, every numeric reading in range.
const QStringList Beacon{"135", "123", "100", "50", "30", "45", "125", "118",
                         "110", "112", "105", "92", "1A", "3F", "ON",  "OK"};

/// The beacon with some readings replaced.
QStringList beaconWith(const QList<QPair<int, QString>> &changes)
{
    QStringList readings = Beacon;
    for (const auto &[channel, reading] : changes)
        readings[channel] = reading;
    return readings;
}

BeaconFrame frameOf(const QStringList &readings)
{
    BeaconFrame frame;
    for (int i = 0; i < readings.size() && i < BeaconChannelCount; ++i) {
        frame.readings[std::size_t(i)].text = readings[i].toStdString();
        if (!readings[i].isEmpty())
            ++frame.readingCount;
    }
    frame.complete = frame.readingCount == BeaconChannelCount;
    return frame;
}

QString beaconText(const QStringList &readings)
{
    return QStringLiteral("KOVTEL ") + readings.join(QLatin1Char(' '));
}

QStringList entryTexts(const Form1 &form)
{
    QStringList texts;
    for (int i = 0; i < ChannelCount; ++i)
        texts.append(entry(form, i)->text());
    return texts;
}

QAction *doubtfulMark(const Form1 &form, int channel)
{
    for (QAction *action : entry(form, channel)->actions()) {
        if (action->objectName() == QLatin1String("DoubtfulMark"))
            return action;
    }
    return nullptr;
}

Announcer *announcer(const Form1 &form)
{
    return child<Announcer>(form, QStringLiteral("Announcer"));
}

QString statusLine(const Form1 &form)
{
    return child<QLabel>(form, QStringLiteral("Label5"))->text();
}

/// The date and time boxes as the window shows a moment at start-up.
QStringList momentTexts(const QDateTime &moment)
{
    const QLocale locale;
    const QDateTime local = moment.toLocalTime();
    return {locale.toString(local.date(), QLocale::ShortFormat),
            locale.toString(local.time(),
                            Form1::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)))};
}

QStringList dateTimeTexts(const Form1 &form)
{
    return {dateTimeBox(form, 0)->text(), dateTimeBox(form, 1)->text()};
}

/// A beacon recording of `seconds` lead-in, as the sound card would hear it.
QString writeBeaconRecording(const QString &folder, std::uint32_t seed, double leadSeconds = 1)
{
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
    void sourceIsRemembered();
    void failureIsShownAndKeepsTheText_data();
    void failureIsShownAndKeepsTheText();
    void recordingFillsTheReadings();
    void closingStopsListening();

private:
    void showAndActivate(QWidget &window);
    ListenWindow *openListen(Form1 &form);

    QTemporaryDir m_workDir;
    QString m_previousDir;
};

void tst_ListenWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kovtel"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_listenwindow"));
}

void tst_ListenWindow::init()
{
    QVERIFY(m_workDir.isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_workDir.path()));
    QSettings().clear();
}

void tst_ListenWindow::cleanup()
{
    QDir::setCurrent(m_previousDir);
}

void tst_ListenWindow::showAndActivate(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

ListenWindow *tst_ListenWindow::openListen(Form1 &form)
{
    child<QAction>(form, QStringLiteral("MenuListen"))->trigger();
    return form.listenWindow();
}

void tst_ListenWindow::opensOnceAndIsRaised_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Alt+L") << true;
    QTest::newRow("menu item") << false;
}

void tst_ListenWindow::opensOnceAndIsRaised()
{
    QFETCH(bool, byKey);
    Form1 form;
    showAndActivate(form);
    const auto open = [&] {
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

    const QDateTime local(QDate(2026, 12, 13), QTime(5, 6, 7));
    QTest::newRow("all in range") << Beacon << local
                                  << QStringLiteral("Frame complete, 12 in range");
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
    QVERIFY(heard.panelState().channels == typed.panelState().channels);
    QCOMPARE(dateTimeTexts(heard), momentTexts(heardAt));
    QTRY_COMPARE(announcer(heard)->lastMessage(), spoken);
}

void tst_ListenWindow::incompleteFrameFillsNothing()
{
    Form1 form;
    showAndActivate(form);
    const QStringList before = dateTimeTexts(form);
    ListenWindow *window = openListen(form);
    QSignalSpy fills(window, &ListenWindow::fillRequested);

    QStringList readings = Beacon.mid(0, 11);
    while (readings.size() < ChannelCount)
        readings.append(QString());
    window->showFrame(frameOf(readings), QDateTime::currentDateTime());

    QCOMPARE(fills.count(), 0);
    QVERIFY(child<QLabel>(*window, QStringLiteral("FrameState"))
                ->text()
                .contains(QStringLiteral("incomplete: 11 of 16")));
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
    const int other = (channel + 3) % ChannelCount;
    frame.readings[std::size_t(other)].doubtful.push_back(0);
    form.fillReadings(frame, QDateTime::currentDateTime());

    QAction *mark = doubtfulMark(form, channel);
    QVERIFY(mark);
    QCOMPARE(mark->toolTip(), toolTip);
    QVERIFY(!mark->icon().isNull());
    QVERIFY(entry(form, channel)->accessibleDescription().startsWith(toolTip));
    QTRY_VERIFY(announcer(form)->lastMessage().contains(QStringLiteral("doubtful")));
    QVERIFY(doubtfulMark(form, other));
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
    QTest::newRow("one reading typed over") << 5 << SnapshotSource::Typed;
}

void tst_ListenWindow::savedFrameIsStoredAsHeard()
{
    QFETCH(int, retyped);
    QFETCH(SnapshotSource, source);
    const QString historyFile = m_workDir.filePath(QStringLiteral("history.sqlite"));
    QFile::remove(historyFile);

    Form1 form;
    form.setHistoryFile(historyFile);
    showAndActivate(form);
    form.fillReadings(frameOf(Beacon), QDateTime::currentDateTime());
    if (retyped >= 0) {
        QTest::mouseClick(entry(form, retyped), Qt::LeftButton);
        QTest::keyClicks(entry(form, retyped), Beacon[retyped]);
    }
    QSignalSpy recorded(&form, &Form1::historyRecorded);
    QTest::mouseClick(child<QPushButton>(form, QStringLiteral("Command1")), Qt::LeftButton);
    QVERIFY(recorded.wait(10000));

    HistoryStore store(historyFile);
    QVERIFY(store.open(HistoryStore::Mode::Read));
    const QList<Snapshot> stored = store.snapshots();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].source, source);
    QVERIFY(stored[0].panel.channels == form.panelState().channels);
}

void tst_ListenWindow::clipboardFrameFillsTheReadings_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QStringList>("filled"); // empty: nothing fills

    const QStringList second = beaconWith({{0, QStringLiteral("150")}, {15, QStringLiteral("KO")}});
    QTest::newRow("one frame") << beaconText(Beacon) << Beacon;
    QTest::newRow("lower case, broken lines")
        << beaconText(Beacon).toLower().replace(QStringLiteral(" 110 "), QStringLiteral("\n110\t"))
        << Beacon;
    QTest::newRow("two frames: the last")
        << beaconText(Beacon) + QStringLiteral("\n") + beaconText(second) << second;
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
    QTest::keyClick(entry(form, 4), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);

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
    child<QCheckBox>(*window, QStringLiteral("FillReadings"))->setChecked(fill);
    auto *text = child<QPlainTextEdit>(*window, QStringLiteral("HeardText"));
    window->addSymbols(
        {{HeardSymbol::Kind::Character, "E", 0, 1}, {HeardSymbol::Kind::LineEnd, "", 1, 1}});
    text->moveCursor(QTextCursor::End);

    const QStringList readings = beaconWith({{2, QStringLiteral("170")}});
    if (typed) {
        QTest::keyClicks(text, beaconText(readings));
        // The last reading is still being typed: "O" is no reading yet.
        QCOMPARE(entryTexts(form), QStringList(ChannelCount, QString()));
        QTest::keyClick(text, Qt::Key_Return);
    } else {
        QApplication::clipboard()->setText(beaconText(readings));
        QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
    }

    QCOMPARE(entryTexts(form), fill ? readings : QStringList(ChannelCount, QString()));
    QVERIFY(text->toPlainText().endsWith(beaconText(readings) + (typed ? "\n" : "")));
    QVERIFY(child<QLabel>(*window, QStringLiteral("FrameState"))
                ->text()
                .startsWith(QStringLiteral("Complete")));

    // Text typed after the frame is searched on its own: a stray word fills nothing more.
    form.fillReadings(frameOf(Beacon), QDateTime::currentDateTime());
    QTest::keyClicks(text, QStringLiteral("QRZ "));
    QCOMPARE(entryTexts(form), Beacon);
}

void tst_ListenWindow::heardTextMarksDoubtAndBreaksLines()
{
    ListenWindow window;
    window.addSymbols({{HeardSymbol::Kind::Character, "K", 0.0, 0.9f},
                       {HeardSymbol::Kind::Character, "O", 0.1, 0.2f},
                       {HeardSymbol::Kind::WordSpace, "", 0.2, 1},
                       {HeardSymbol::Kind::Character, "5", 0.3, 0.9f},
                       {HeardSymbol::Kind::LineEnd, "", 2.5, 1},
                       {HeardSymbol::Kind::Character, "T", 3.0, 0.9f}});
    auto *text = child<QPlainTextEdit>(window, QStringLiteral("HeardText"));
    QCOMPARE(text->toPlainText(), QStringLiteral("KO 5\nT"));

    const QTextBlock first = text->document()->firstBlock();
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
    const int toneBin = int(toneHz / hzPerBin);
    tone[toneBin] = -30.0f;
    for (int i = 0; i < 20; ++i)
        view.addRow(noise, hzPerBin);
    view.addRow(tone, hzPerBin);
    for (int i = 0; i < rowsAfter; ++i)
        view.addRow(noise, hzPerBin);

    QCOMPARE(view.topHz(), bins * hzPerBin);
    QCOMPARE(view.image().width(), bins);
    const QImage &image = view.image();
    // The tone's row has moved down one row for each row after it, and stands out from
    // the noise beside it and from the rows above and below.
    const int toneRow = rowsAfter;
    const int lit = qGray(image.pixel(toneBin, toneRow));
    QVERIFY(lit > qGray(image.pixel(toneBin, toneRow - 1)) + 60);
    QVERIFY(lit > qGray(image.pixel(toneBin, (toneRow + 1) % WaterfallView::Rows)) + 60);
    QVERIFY(lit > qGray(image.pixel((toneBin + bins / 2) % bins, toneRow)) + 60);

    QVERIFY(!view.accessibleDescription().contains(QString::number(qRound(toneHz))));
    view.setLock(true, toneHz);
    QVERIFY(view.accessibleDescription().contains(QString::number(qRound(toneHz))));
    view.resize(view.sizeHint());
    QVERIFY(!view.grab().isNull());
}

void tst_ListenWindow::sourceIsRemembered()
{
    const QString missing = m_workDir.filePath(QStringLiteral("no such recording.wav"));
    {
        ListenWindow window;
        auto *kind = child<QComboBox>(window, QStringLiteral("SourceKind"));
        kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::File)));
        child<QLineEdit>(window, QStringLiteral("SourceFile"))->setText(missing);
        window.startListening();
        window.stopListening();
    }
    ListenWindow again;
    QCOMPARE(again.source().kind, ListenSource::Kind::File);
    QCOMPARE(again.source().file, missing);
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
    window.addSymbols(
        {{HeardSymbol::Kind::Character, "K", 0, 1}, {HeardSymbol::Kind::Character, "O", 0, 0.1f}});
    auto *kind = child<QComboBox>(window, QStringLiteral("SourceKind"));
    QUdpSocket holder;
    QString named; // what the message must name
    if (fileName.isEmpty()) {
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
        kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::Udp)));
        child<QLineEdit>(window, QStringLiteral("SourceAddress"))
            ->setText(QStringLiteral("127.0.0.1"));
        child<QSpinBox>(window, QStringLiteral("SourcePort"))->setValue(holder.localPort());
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

    QSignalSpy failed(window.session(), &ListenSession::failed);
    window.startListening();
    QVERIFY(failed.wait(5000));
    QTRY_VERIFY(child<QWidget>(window, QStringLiteral("ListenMessageBar"))->isVisible());
    QVERIFY2(child<QLabel>(window, QStringLiteral("ListenMessage"))->text().contains(named),
             qPrintable(child<QLabel>(window, QStringLiteral("ListenMessage"))->text()));
    QTRY_VERIFY(!window.isListening());
    QCOMPARE(child<QPlainTextEdit>(window, QStringLiteral("HeardText"))->toPlainText(),
             QStringLiteral("KO"));
    // A screen reader hears why, and the end of listening does not talk over it.
    QCOMPARE(child<Announcer>(window, QStringLiteral("Announcer"))->lastMessage(),
             failed.first().first().toString());
}

void tst_ListenWindow::recordingFillsTheReadings()
{
    const std::uint32_t seed = 7;
    const QString path = writeBeaconRecording(m_workDir.path(), seed, 2);
    QStringList readings;
    for (const std::string &reading : TestAudio::RandomReadings(seed))
        readings.append(QString::fromStdString(reading));

    Form1 form;
    showAndActivate(form);
    ListenWindow *window = openListen(form);
    auto *kind = child<QComboBox>(*window, QStringLiteral("SourceKind"));
    kind->setCurrentIndex(kind->findData(int(ListenSource::Kind::File)));
    child<QLineEdit>(*window, QStringLiteral("SourceFile"))->setText(path);

    QSignalSpy started(window->session(), &ListenSession::started);
    QSignalSpy frames(window->session(), &ListenSession::frameFound);
    qputenv("KOVTEL_LISTEN_FILE_PACE", "0"); // as fast as it decodes
    window->startListening();
    QVERIFY(started.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 90000);

    const auto frame = frames.first().first().value<BeaconFrame>();
    QVERIFY(frame.complete);
    QCOMPARE(entryTexts(form), readings);
    const QDateTime startedAt = started.first().at(1).toDateTime();
    QCOMPARE(dateTimeTexts(form),
             momentTexts(startedAt.addMSecs(qint64(std::llround(frame.time * 1000)))));
    QVERIFY(child<QPlainTextEdit>(*window, QStringLiteral("HeardText"))
                ->toPlainText()
                .contains(readings.join(QLatin1Char(' '))));
}

void tst_ListenWindow::closingStopsListening()
{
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

    window.close();
    QTRY_COMPARE(stopped.count(), 1);
    QVERIFY(!window.isListening());
    QCOMPARE(child<Announcer>(window, QStringLiteral("Announcer"))->lastMessage(),
             QStringLiteral("Stopped listening"));
}

QTEST_MAIN(tst_ListenWindow)
#include "tst_listenwindow.moc"

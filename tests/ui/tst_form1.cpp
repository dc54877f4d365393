/*
 * Qt Test suite that drives the decoder's main window, Form1, through simulated clicks and
 * keystrokes and checks entries, value boxes, colours, focus order, accessibility text, caption
 * sizes and the saved report against golden fixture files. Most tests build their own Form1 and
 * make it the active window through showAndActivate, because the checks depend on focus. init
 * moves the working directory into one temporary directory, so the report file kovtel_telem.txt is
 * written there and starts absent; cleanup restores the directory and the default locale. The
 * helpers in the anonymous namespace type readings the way an operator would, so the form's enter,
 * leave and click handling runs as it would in use. Data-driven tests pair a _data slot with
 * columns read back by QFETCH.
 */
#include "form1.h"
#include "form2.h"
#include "window_probe.h"
#include "window_style.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace Kovtel;
using namespace Kovtel::Probe;

namespace {

// Entry 0 is the reference: its background is what a value box has before it is ever coloured, so
// the comparison holds under any style or palette.
QColor untouchedBackground(const Form1 &form)
{
    // An editable entry shows the ordinary background of a text box.
    return background(entry(form, 0));
}

// REPORT_FIXTURES is a directory supplied at build time. A missing file stops the whole run with
// qFatal instead of failing a single test, because every report comparison would be meaningless
// without it.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(REPORT_FIXTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// Reads the report from the current directory, which init has set to the temporary one. It yields
// an empty array when no report exists or it cannot be opened (for example when a directory stands
// at that name), so comparing with QByteArray() checks that nothing was written.
QByteArray savedReport()
{
    QFile file(QStringLiteral("kovtel_telem.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Clicks into an entry (which empties it) and types a reading.
void typeInto(const Form1 &form, int channel, const QString &text)
{
    QTest::mouseClick(entry(form, channel), Qt::LeftButton);
    // The keys go straight to the entry rather than to the focus widget, so the reading lands in
    // the intended channel even if the click moved focus elsewhere.
    QTest::keyClicks(entry(form, channel), text);
}

/// A whole beacon, a reading for each channel, every one in range.
const QStringList Beacon{"135", "123", "100", "50", "30", "45", "125", "118",
                         "110", "112", "105", "92", "1A", "3F", "ON",  "OK"};

/// Types the beacon from the keyboard, a reading and Tab for each entry, ending on Save.
void typeBeacon(const Form1 &form)
{
    // After the first click every key goes to whatever widget holds the focus, so this helper
    // relies on Tab stepping from entry to entry. With 16 readings, the last Tab leaves entry 15
    // and lands on Save; a change in the tab order would put readings into the wrong widgets.
    QTest::mouseClick(entry(form, 0), Qt::LeftButton);
    for (const QString &reading : Beacon) {
        QTest::keyClicks(QApplication::focusWidget(), reading);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

/// The date and time the golden reports were written with.
void setReportMoment(const Form1 &form)
{
    // The text is set directly, without keystrokes, so the saved report is independent of the
    // clock and can match the fixtures byte for byte.
    dateTimeBox(form, 0)->setText(QStringLiteral("12.12.2026"));
    dateTimeBox(form, 1)->setText(QStringLiteral("22:28:54"));
}

/// Tabs from wherever the focus is until it reaches `target`.
void tabTo(QWidget *target)
{
    // The cycle has 36 stops (date, Exit, 16 value boxes, 16 entries, Save, time), so the cap of
    // 60 covers a full lap from anywhere. The cap also ends the loop if the target is never
    // reached; callers then check the focus themselves.
    for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
}

} // namespace

// QTest runs the private slots in declaration order and calls init before and cleanup after each
// test function, once per data row for data-driven ones.
class tst_Form1 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpState();
    void typingDecodesEveryKeystroke();
    void tabMovesOnAndEmptiesTheNextEntry();
    void clickingBackEmptiesTheEntryButKeepsTheValue();
    void switchingWindowsKeepsAHalfTypedReading();
    void housekeepingEntryIsCopiedAndNeverColoured();
    void tabCycleFollowsTheWindowOrder();
    void editingTheTimeChangesNothingElse();
    void commaLocaleShowsAComma();
    void valueBoxesTellTheirVerdict();
    void timeFormatWithoutZone_data();
    void timeFormatWithoutZone();
    void everyCaptionFits();
    void theFontChoiceIsRememberedUntilItsGroundsChange();
    void saveWritesTheReport_data();
    void saveWritesTheReport();
    void failedSaveWarnsAndKeepsEverything();
    void exitClosesEveryWindow();
    void passingThroughKeepsTheReadings_data();
    void passingThroughKeepsTheReadings();
    void leavingAnEmptiedEntry_data();
    void leavingAnEmptiedEntry();
    void menuBarTripKeepsTheEntry_data();
    void menuBarTripKeepsTheEntry();
    void clickAfterAnotherWindowStartsANewReading_data();
    void clickAfterAnotherWindowStartsANewReading();
    void enterPressesAFocusedButton_data();
    void enterPressesAFocusedButton();
    void enterMovesToTheNextEntry_data();
    void enterMovesToTheNextEntry();
    void ctrlSSaves_data();
    void ctrlSSaves();
    void focusedButtonsLookPlain_data();
    void focusedButtonsLookPlain();
    void everyLocaleShowsTheTimeWithoutItsZone();

private:
    void showAndActivate(Form1 &form);

    // Created once for the whole test object, so every test shares one directory. init removes the
    // report left by the previous test, both as a file and as the directory that
    // failedSaveWarnsAndKeepsEverything leaves behind.
    QTemporaryDir m_workDir;
    QString m_previousDir;
};

void tst_Form1::init()
{
    QVERIFY(m_workDir.isValid());
    m_previousDir = QDir::currentPath();
    // If the directory cannot be entered, the test fails here instead of writing a report into the
    // real working directory.
    QVERIFY(QDir::setCurrent(m_workDir.path()));
    QFile::remove(QStringLiteral("kovtel_telem.txt"));
    // rmdir removes only an empty directory, which is the state failedSaveWarnsAndKeepsEverything
    // leaves.
    QDir().rmdir(QStringLiteral("kovtel_telem.txt"));
}

void tst_Form1::cleanup()
{
    QDir::setCurrent(m_previousDir);
    // commaLocaleShowsAComma switches the default to German; without this reset, later forms would
    // decode and show numbers with a decimal comma.
    QLocale::setDefault(QLocale::c());
}

// Focus assertions only hold once the window is active, so this both requests activation and waits
// for the window system to confirm it.
void tst_Form1::showAndActivate(Form1 &form)
{
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

void tst_Form1::startUpState()
{
    Form1 form;
    showAndActivate(form);
    for (int i = 0; i < ChannelCount; ++i) {
        QCOMPARE(entry(form, i)->text(), QString());
        QCOMPARE(valueBox(form, i)->text(), QStringLiteral("0"));
        QCOMPARE(background(valueBox(form, i)), untouchedBackground(form));
        QVERIFY(valueBox(form, i)->isReadOnly());
    }
    QCOMPARE(child<QLabel>(form, QStringLiteral("Label5"))->text(), QString());
    QVERIFY(!dateTimeBox(form, 0)->text().isEmpty());
    QVERIFY(dateTimeBox(form, 1)->text().contains(QLatin1Char(':')));
    // At start-up the focus sits in the time box, dateTimeBox 1, which is also where
    // tabCycleFollowsTheWindowOrder begins its lap.
    QCOMPARE(QApplication::focusWidget(), dateTimeBox(form, 1));
    QCOMPARE(form.windowTitle(), QStringLiteral("Kovtel CW Telemetry Decoder"));
    QCOMPARE(form.centralWidget()->size(), QSize(714, 370));
    // Each drawn size as it is, a size between two from the next larger one.
    for (const int side : {16, 20, 48, 64})
        QCOMPARE(form.windowIcon().pixmap(side).size(), QSize(side, side));
    // The icon holds six drawn sizes; together with the loop above, this checks that 16, 20, 48
    // and 64 are served at exactly their requested size.
    QCOMPARE(form.windowIcon().availableSizes().size(), 6);
    const QPixmap name = child<QLabel>(form, QStringLiteral("Picture1"))->pixmap();
    // Device-independent sizes keep these checks valid on high-DPI screens, where the pixmap's
    // pixel size is scaled.
    QCOMPARE(name.deviceIndependentSize().toSize(), QSize(92, 22));
    const QPixmap satellite = child<QLabel>(form, QStringLiteral("Image1"))->pixmap();
    QCOMPARE(satellite.deviceIndependentSize().toSize(), QSize(100, 131));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
}

// The value is recomputed on every keystroke: channel 0 shows the reading divided by ten, so 1
// gives 0.1, 13 gives 1.3 and 135 gives 13.5. Only 13.5 falls in range and turns green.
void tst_Form1::typingDecodesEveryKeystroke()
{
    Form1 form;
    showAndActivate(form);
    QTest::mouseClick(entry(form, 0), Qt::LeftButton);
    const struct
    {
        char key;
        const char *value;
        QColor colour;
    } steps[] = {{'1', "0.1", LightRed}, {'3', "1.3", LightRed}, {'5', "13.5", LightGreen}};
    for (const auto &step : steps) {
        QTest::keyClick(entry(form, 0), step.key);
        QCOMPARE(valueBox(form, 0)->text(), QLatin1String(step.value));
        QCOMPARE(background(valueBox(form, 0)), step.colour);
    }
}

void tst_Form1::tabMovesOnAndEmptiesTheNextEntry()
{
    Form1 form;
    showAndActivate(form);
    // Entry 1 gets a reading first, so the test can see that tabbing into it empties the entry
    // while its value box keeps 7 divided by a hundred, 0.07.
    typeInto(form, 1, QStringLiteral("7"));
    typeInto(form, 0, QStringLiteral("135"));
    QTest::keyClick(entry(form, 0), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), entry(form, 1));
    // QTRY_COMPARE polls, so the form may empty the entry after the focus event has been handled
    // rather than during it.
    QTRY_COMPARE(entry(form, 1)->text(), QString());
    QCOMPARE(valueBox(form, 1)->text(), QStringLiteral("0.07"));
    QCOMPARE(valueBox(form, 0)->text(), QStringLiteral("13.5"));
    QCOMPARE(background(valueBox(form, 0)), LightGreen);
}

// A click back into a used numeric entry empties the entry but not its value box. panelState's raw
// text follows the entry, not the value box, so it becomes empty too.
void tst_Form1::clickingBackEmptiesTheEntryButKeepsTheValue()
{
    Form1 form;
    showAndActivate(form);
    typeInto(form, 0, QStringLiteral("135"));
    typeInto(form, 1, QStringLiteral("300"));
    QTest::mouseClick(entry(form, 0), Qt::LeftButton);
    QCOMPARE(entry(form, 0)->text(), QString());
    QCOMPARE(valueBox(form, 0)->text(), QStringLiteral("13.5"));
    QCOMPARE(background(valueBox(form, 0)), LightGreen);
    QCOMPARE(form.panelState().channels[0].raw, std::u16string());
}

// Coming back by window activation is not a click, so the half-typed reading and the focus must
// both survive.
void tst_Form1::switchingWindowsKeepsAHalfTypedReading()
{
    Form1 form;
    showAndActivate(form);
    typeInto(form, 2, QStringLiteral("12"));

    // The operator glances at another program and comes back to the same entry.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QVERIFY(QTest::qWaitForWindowActive(&other));
    other.hide();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QCOMPARE(QApplication::focusWidget(), entry(form, 2));
    QCOMPARE(entry(form, 2)->text(), QStringLiteral("12"));
}

// Channel 12 is copied verbatim, spaces and punctuation included, and its box keeps the uncoloured
// background whatever the text.
void tst_Form1::housekeepingEntryIsCopiedAndNeverColoured()
{
    Form1 form;
    showAndActivate(form);
    typeInto(form, 12, QStringLiteral(" A-1, b.2 "));
    QCOMPARE(valueBox(form, 12)->text(), QStringLiteral(" A-1, b.2 "));
    QCOMPARE(background(valueBox(form, 12)), untouchedBackground(form));
    // Every other housekeeping box follows its empty entry.
    QCOMPARE(valueBox(form, 13)->text(), QString());
    // Clicking inside the entry that has the focus is no coming back to it.
    QTest::mouseClick(entry(form, 12), Qt::LeftButton);
    QCOMPARE(entry(form, 12)->text(), QStringLiteral(" A-1, b.2 "));
    // Unlike a numeric channel, whose value box kept 13.5 after a click back, this box follows its
    // entry and is emptied once the entry is left and clicked into again.
    QTest::mouseClick(entry(form, 13), Qt::LeftButton);
    QTest::mouseClick(entry(form, 12), Qt::LeftButton);
    QCOMPARE(valueBox(form, 12)->text(), QString());
}

// The lap starts in the time box. The read-only value boxes are in the chain in reverse channel
// order, 15 down to 0, before the entries in forward order.
void tst_Form1::tabCycleFollowsTheWindowOrder()
{
    Form1 form;
    showAndActivate(form);
    QList<QWidget *> expected{dateTimeBox(form, 0),
                              child<QPushButton>(form, QStringLiteral("CommandExit"))};
    for (int i = ChannelCount - 1; i >= 0; --i)
        expected.append(valueBox(form, i));
    for (int i = 0; i < ChannelCount; ++i)
        expected.append(entry(form, i));
    expected.append(child<QPushButton>(form, QStringLiteral("Command1")));
    expected.append(dateTimeBox(form, 1)); // and round again

    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void tst_Form1::editingTheTimeChangesNothingElse()
{
    Form1 form;
    showAndActivate(form);
    typeInto(form, 0, QStringLiteral("135"));
    // PanelState is compared with operator==. Copying the old time back into after isolates every
    // other field, so only the time may differ.
    const PanelState before = form.panelState();
    // The keys go straight to the time box even though entry 0 holds the focus, so entry 0 sees no
    // focus change and keeps "135".
    QTest::keyClicks(dateTimeBox(form, 1), QStringLiteral("99"));
    PanelState after = form.panelState();
    QCOMPARE_NE(after.time, before.time);
    after.time = before.time;
    QVERIFY(after == before);
    QCOMPARE(entry(form, 0)->text(), QStringLiteral("135"));
}

void tst_Form1::commaLocaleShowsAComma()
{
    // Set before the form is built, so the form is created under the German locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Form1 form;
    showAndActivate(form);
    typeInto(form, 0, QStringLiteral("13,5")); // the comma stops the reading at 13
    // The reading stops at the comma, so 13 is decoded and shown as 1.3 with a comma.
    QCOMPARE(valueBox(form, 0)->text(), QStringLiteral("1,3"));
    typeInto(form, 1, QStringLiteral("12.5"));
    // A period is still taken as the decimal point here: 12.5 on channel 1, divided by a hundred,
    // is 0.125, shown as 0,125.
    QCOMPARE(valueBox(form, 1)->text(), QStringLiteral("0,125"));
    QCOMPARE(dateTimeBox(form, 0)->text(),
             QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
}

void tst_Form1::valueBoxesTellTheirVerdict()
{
    Form1 form;
    showAndActivate(form);
    // Before any reading the box carries no verdict at all, neither in range nor out of range.
    QCOMPARE(valueBox(form, 0)->accessibleDescription(), QString());
    typeInto(form, 0, QStringLiteral("135"));
    QCOMPARE(valueBox(form, 0)->accessibleDescription(), QStringLiteral("in range"));
    // 1e400 is beyond the largest double, so the box shows "Overflow", is judged out of range and
    // turns red.
    typeInto(form, 0, QStringLiteral("1e400"));
    QCOMPARE(valueBox(form, 0)->text(), QStringLiteral("Overflow"));
    QCOMPARE(valueBox(form, 0)->accessibleDescription(), QStringLiteral("out of range"));
    QCOMPARE(background(valueBox(form, 0)), LightRed);
    // The accessible names carry the channel names, so a screen reader can tell the entry apart
    // from its value box.
    QVERIFY(entry(form, 0)->accessibleName().startsWith(QStringLiteral("UBS")));
    QVERIFY(valueBox(form, 0)->accessibleName().contains(QStringLiteral("OnBoard Voltage")));
}

// Each row pairs a time format with the expected result: the zone letter t goes together with the
// space, comma or brackets that only surrounded it. Quoted text stays, even when it holds t,
// brackets or spaces, and a format without t comes back unchanged.
void tst_Form1::timeFormatWithoutZone_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zoneLast") << "HH:mm:ss t"
                              << "HH:mm:ss";
    QTest::newRow("zoneAfterAmPm") << "h:mm:ss AP t"
                                   << "h:mm:ss AP";
    QTest::newRow("zoneFirst") << "t HH:mm:ss"
                               << "HH:mm:ss";
    QTest::newRow("quotedT") << "HH 'tt' mm:ss t"
                             << "HH 'tt' mm:ss";
    QTest::newRow("bracketedZone") << "H:mm:ss (t)"
                                   << "H:mm:ss";
    QTest::newRow("squareBracketedZone") << "APh:mm:ss [t]"
                                         << "APh:mm:ss";
    QTest::newRow("fullWidthBracketedZone") << "HH:mm:ss（t）"
                                            << "HH:mm:ss";
    QTest::newRow("commaBeforeZone") << "h:mm:ss AP, t"
                                     << "h:mm:ss AP";
    QTest::newRow("zoneBetweenFields") << "AP t h:mm"
                                       << "AP h:mm";
    QTest::newRow("quotedWordBeforeBracketedZone") << "'Klock' H.mm:ss (t)"
                                                   << "'Klock' H.mm:ss";
    // The dot follows a quoted word, so it belongs to the abbreviation and is kept while the zone
    // after it is dropped.
    QTest::newRow("abbreviationDotKept") << "H:mm:ss 'ч'. t"
                                         << "H:mm:ss 'ч'.";
    QTest::newRow("quotedZoneLetterKept") << "'t' HH:mm"
                                          << "'t' HH:mm";
    QTest::newRow("quotedBracketsKept") << "HH:mm '(t)'"
                                        << "HH:mm '(t)'";
    QTest::newRow("quotedSpacesKept") << "HH'  'mm t"
                                      << "HH'  'mm";
    QTest::newRow("noZone") << "HH:mm:ss"
                            << "HH:mm:ss";
}

void tst_Form1::timeFormatWithoutZone()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    // timeFormatWithoutZone is static, so no form is needed.
    QCOMPARE(Form1::timeFormatWithoutZone(format), expected);
}

void tst_Form1::theFontChoiceIsRememberedUntilItsGroundsChange()
{
    // The settings file lives in its own temporary directory, so no real user settings are read or
    // changed.
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("font-choice.ini")), QSettings::IniFormat);
    // With empty settings the family is measured and chosen anew, and must equal what
    // windowFontFamily picks.
    const QString chosen = rememberedWindowFontFamily(settings);
    QCOMPARE(chosen, windowFontFamily());
    const QStringList remembered
        = settings.value(QStringLiteral("window/fontChoice")).toStringList();
    // The stored value is a two-item list: first the grounds the choice was made on, then the
    // chosen family.
    QCOMPARE(remembered.size(), 2);
    QCOMPARE(remembered[1], chosen);

    // Another installed face remembered under the same grounds is taken without measuring.
    const QString other = QFontDatabase::families().constFirst() != chosen
                              ? QFontDatabase::families().constFirst()
                              : QFontDatabase::families().constLast();
    QVERIFY(other != chosen);
    settings.setValue(QStringLiteral("window/fontChoice"), QStringList{remembered[0], other});
    QCOMPARE(rememberedWindowFontFamily(settings), other);

    // Remembered on other grounds (other faces, captions or Qt), or a face since removed:
    // chosen again and remembered anew.
    const QStringList stale[] = {{QStringLiteral("0123"), other},
                                 {remembered[0], QStringLiteral("No Such Face Anywhere")}};
    // Both stale cases, grounds that differ ("0123") and a face that is not installed, must lead
    // back to the measured choice and rewrite the setting to exactly the list first stored.
    for (const QStringList &entry : stale) {
        settings.setValue(QStringLiteral("window/fontChoice"), entry);
        QCOMPARE(rememberedWindowFontFamily(settings), chosen);
        QCOMPARE(settings.value(QStringLiteral("window/fontChoice")).toStringList(), remembered);
    }
}

void tst_Form1::everyCaptionFits()
{
    Form1 form;
    form.show();
    // Only geometry and font metrics matter here, so exposure is enough and activation is not
    // awaited.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(entry(form, 0), Qt::LeftButton);
    QTest::keyClicks(entry(form, 0), QStringLiteral("1"));
    QPushButton *save = child<QPushButton>(form, QStringLiteral("Command1"));
    save->click(); // puts the status text on show
    form.findChild<QAction *>(QStringLiteral("MenuInfo"))->trigger();
    // The About window is opened through its menu action so that its labels are checked as well.
    QVERIFY(form.aboutWindow());

    for (const QWidget *window :
         {static_cast<const QWidget *>(&form), static_cast<const QWidget *>(form.aboutWindow())}) {
        for (const QLabel *label : window->findChildren<QLabel *>()) {
            if (label->text().isEmpty())
                continue;
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            QVERIFY2(needed <= label->contentsRect().width(),
                     qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3 px")
                                    .arg(label->text())
                                    .arg(needed)
                                    .arg(label->contentsRect().width())));
            // A label may be up to 2 px shorter than the line height before the text counts as
            // clipped.
            QVERIFY2(label->fontMetrics().height() <= label->height() + 2,
                     qPrintable(label->text()));
        }
        for (const QPushButton *button : window->findChildren<QPushButton *>()) {
            const int needed = button->fontMetrics().horizontalAdvance(button->text());
            // Buttons must leave 8 px beside the text and group boxes 16 px, room for the frame
            // and padding around a caption.
            QVERIFY2(needed + 8 <= button->width(), qPrintable(button->text()));
        }
        for (const QGroupBox *frame : window->findChildren<QGroupBox *>()) {
            const int needed = frame->fontMetrics().horizontalAdvance(frame->title());
            QVERIFY2(needed + 16 <= frame->width(), qPrintable(frame->title()));
        }
    }
}

void tst_Form1::saveWritesTheReport_data()
{
    QTest::addColumn<QStringList>("readings"); // one per channel, empty ones skipped
    QTest::addColumn<QString>("fixture");
    // QStringList's size constructor gives ChannelCount empty strings, and empty readings are not
    // typed at all.
    QStringList none(ChannelCount);
    QStringList example = none;
    example[0] = "135";
    example[1] = "123";
    example[2] = "100";
    example[3] = "50";
    QStringList foreign = none;
    // Channel 13 is copied verbatim, so it can carry characters beyond ASCII, including one that
    // needs a UTF-16 surrogate pair. The fixture holds the bytes the report must then contain.
    foreign[13] = QString::fromUtf16(u"\u0416\u20AC\u00B0 x\U0001F600");
    QTest::newRow("startUp") << none << "startup.txt";
    QTest::newRow("example") << example << "example.txt";
    QTest::newRow("outsideCodePage") << foreign << "outside-code-page.txt";
}

void tst_Form1::saveWritesTheReport()
{
    QFETCH(QStringList, readings);
    QFETCH(QString, fixture);
    Form1 form;
    showAndActivate(form);
    for (int i = 0; i < ChannelCount; ++i) {
        if (readings[i].isEmpty())
            continue;
        QTest::mouseClick(entry(form, i), Qt::LeftButton);
        // insert() rather than keystrokes, so characters no test keyboard produces, such as the
        // emoji, reach the entry. The click before it empties the entry as an operator's click
        // would.
        entry(form, i)->insert(readings[i]);
    }
    dateTimeBox(form, 0)->setText(QStringLiteral("12.12.2026"));
    dateTimeBox(form, 1)->setText(QStringLiteral("22:28:54"));
    QTest::mouseClick(child<QPushButton>(form, QStringLiteral("Command1")), Qt::LeftButton);

    // The leading :: picks the file-reading helper, because the local QString named fixture hides
    // it.
    QCOMPARE(savedReport(), ::fixture(qPrintable(fixture)));
    const QLabel *status = child<QLabel>(form, QStringLiteral("Label5"));
    QCOMPARE(status->text(), QStringLiteral("File saved to: kovtel_telem.txt"));
    // After a successful save the status text is drawn in a dark grey of 64, 64, 64.
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(64, 64, 64));
}

void tst_Form1::failedSaveWarnsAndKeepsEverything()
{
    Form1 form;
    showAndActivate(form);
    typeInto(form, 0, QStringLiteral("135"));
    QPushButton *save = child<QPushButton>(form, QStringLiteral("Command1"));
    QTest::mouseClick(save, Qt::LeftButton);
    const QLabel *status = child<QLabel>(form, QStringLiteral("Label5"));
    QCOMPARE(status->text(), QStringLiteral("File saved to: kovtel_telem.txt"));
    // The out-of-range reading makes channel 1 red, a state the failed save must then leave as it
    // was.
    typeInto(form, 1, QStringLiteral("300"));
    const PanelState before = form.panelState();

    // A directory standing at the report's name stops any write, even for root.
    QVERIFY(QFile::remove(QStringLiteral("kovtel_telem.txt")));
    QVERIFY(QDir().mkdir(QStringLiteral("kovtel_telem.txt")));
    QTest::mouseClick(save, Qt::LeftButton);

    // The warning is a child of the form with a known object name. QTRY_VERIFY polls, so it may
    // appear after the click has returned.
    QMessageBox *message = form.findChild<QMessageBox *>(QStringLiteral("SaveFailedMessage"));
    QVERIFY(message);
    QTRY_VERIFY(message->isVisible());
    QVERIFY(message->text().contains(QStringLiteral("kovtel_telem.txt")));
    QVERIFY(!message->informativeText().isEmpty());
    // The status still shows the earlier success, and the panel, entries and colours are
    // unchanged.
    QCOMPARE(status->text(), QStringLiteral("File saved to: kovtel_telem.txt"));
    QVERIFY(form.panelState() == before);
    QCOMPARE(entry(form, 0)->text(), QStringLiteral("135"));
    QCOMPARE(background(valueBox(form, 1)), LightRed);
    QVERIFY(form.isVisible());
    // The directory is the only thing in the working folder, so the failed save left no other file
    // beside it.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("kovtel_telem.txt")});
    // Closes the warning before the form is destroyed.
    message->accept();
}

void tst_Form1::exitClosesEveryWindow()
{
    Form1 form;
    showAndActivate(form);
    form.findChild<QAction *>(QStringLiteral("MenuInfo"))->trigger();
    // QPointer becomes null if the About window is deleted, so the check below accepts a window
    // that is gone as well as one that is hidden.
    QPointer<Form2> about = form.aboutWindow();
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowExposed(about));

    QTest::mouseClick(child<QPushButton>(form, QStringLiteral("CommandExit")), Qt::LeftButton);
    QVERIFY(!form.isVisible());
    QTRY_VERIFY(!about || !about->isVisible());
}

void tst_Form1::everyLocaleShowsTheTimeWithoutItsZone()
{
    // A fixed-offset zone is named alike on every system and is spelled out by no locale.
    const QDateTime moment(QDate(2024, 3, 1), QTime(23, 52, 55), QTimeZone(3 * 3600 + 30 * 60));
    // Matches an empty pair of round, square, full-width or CJK brackets, possibly with spaces
    // inside, as removing a bracketed zone could leave behind.
    static const QRegularExpression emptyBrackets(
        QString::fromUtf16(u"[(\\[\uff08\u3010]\\s*[)\\]\uff09\u3011]"));
    // What a dropped zone would leave at either end of the text.
    const QString separators = QString::fromUtf16(u",;:-\u060c\u3001([\uff08\u3010)]\uff09\u3011");
    const QList<QLocale> locales
        = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    // Guards against missing locale data, which would let the loop pass without checking anything.
    QVERIFY(locales.size() > 100);
    for (const QLocale &locale : locales) {
        const QString format = Form1::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
        const QString shown = locale.toString(moment, format);
        const QString zone = locale.toString(moment, QStringLiteral("t"));
        const QByteArray where
            = QStringLiteral("%1: \"%2\" from \"%3\"").arg(locale.name(), shown, format).toUtf8();
        // The zone text must be non-empty, so the absence check is not vacuous.
        QVERIFY2(!zone.isEmpty() && !shown.contains(zone), where.constData());
        QVERIFY2(!shown.contains(emptyBrackets), where.constData());
        QVERIFY2(!shown.isEmpty(), where.constData());
        for (const QChar end : {shown.front(), shown.back()})
            QVERIFY2(!end.isSpace() && !separators.contains(end), where.constData());
        // The minutes of the moment, 52, must still be in the text, so stripping the zone cannot
        // remove the time itself.
        QVERIFY2(shown.contains(locale.toString(moment, QStringLiteral("mm"))), where.constData());
    }
}

void tst_Form1::passingThroughKeepsTheReadings_data()
{
    QTest::addColumn<int>("channel"); // clicked into after the beacon is typed
    QTest::addColumn<QString>("retyped");
    QTest::addColumn<int>("tabs"); // from there to Save
    QTest::addColumn<QString>("fixture");
    // From channel 11, five Tabs pass entries 12 to 15 and reach Save. From channel 0, sixteen
    // Tabs pass entries 1 to 15 and reach Save.
    QTest::newRow("retypeOneAndTabOn") << 11 << "96" << 5 << "beacon-one-retyped.txt";
    QTest::newRow("tabThroughEveryEntry") << 0 << "" << 16 << "beacon.txt";
}

void tst_Form1::passingThroughKeepsTheReadings()
{
    QFETCH(int, channel);
    QFETCH(QString, retyped);
    QFETCH(int, tabs);
    QFETCH(QString, fixture);
    Form1 form;
    showAndActivate(form);
    typeBeacon(form);
    setReportMoment(form);

    // The click empties the entry, so an empty retyped value means the entry is merely passed
    // through and must show its beacon reading again.
    QTest::mouseClick(entry(form, channel), Qt::LeftButton);
    QTest::keyClicks(entry(form, channel), retyped);
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QPushButton *save = child<QPushButton>(form, QStringLiteral("Command1"));
    QCOMPARE(QApplication::focusWidget(), save);
    // Space presses the focused Save button, so the save starts from the keyboard with the focus
    // on the button.
    QTest::keyClick(save, Qt::Key_Space);

    QCOMPARE(savedReport(), ::fixture(qPrintable(fixture)));
    QStringList expected = Beacon;
    if (!retyped.isEmpty())
        expected[channel] = retyped;
    for (int i = 0; i < ChannelCount; ++i) {
        QCOMPARE(entry(form, i)->text(), expected[i]);
        // Numeric channels are checked by colour; the others are copied, so their value boxes must
        // equal the reading.
        if (ChannelTable[std::size_t(i)].isNumeric())
            QCOMPARE(background(valueBox(form, i)), LightGreen);
        else
            QCOMPARE(valueBox(form, i)->text(), expected[i]);
    }
}

void tst_Form1::leavingAnEmptiedEntry_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QKeySequence>("keys"); // pressed in the emptied entry
    QTest::addColumn<bool>("byMouse");      // left by a click elsewhere, else by Tab
    QTest::addColumn<QString>("shown");     // in the entry after the keys
    QTest::addColumn<QString>("kept");      // in the entry once left
    QTest::addColumn<QString>("value");
    // The clipboard holds "96"; channel 0 had "135", channel 12 "1A".
    QTest::newRow("backspaceStands") << 12 << QKeySequence(Qt::Key_Backspace) << false << ""
                                     << ""
                                     << "";
    QTest::newRow("deleteStands") << 12 << QKeySequence(Qt::Key_Delete) << true << ""
                                  << ""
                                  << "";
    QTest::newRow("undoBringsItBack") << 0 << QKeySequence(QKeySequence::Undo) << false << "135"
                                      << "135"
                                      << "13.5";
    QTest::newRow("pasteStands") << 0 << QKeySequence(QKeySequence::Paste) << false << "96"
                                 << "96"
                                 << "9.6";
    QTest::newRow("tabGivesItBack") << 12 << QKeySequence() << false << ""
                                    << "1A"
                                    << "1A";
    QTest::newRow("clickElsewhereGivesItBack") << 12 << QKeySequence() << true << ""
                                               << "1A"
                                               << "1A";
}

void tst_Form1::leavingAnEmptiedEntry()
{
    QFETCH(int, channel);
    QFETCH(QKeySequence, keys);
    QFETCH(bool, byMouse);
    QFETCH(QString, shown);
    QFETCH(QString, kept);
    QFETCH(QString, value);
    Form1 form;
    showAndActivate(form);
    QApplication::clipboard()->setText(QStringLiteral("96"));
    typeInto(form, channel, Beacon[channel]);
    // Leaving for the time box and clicking back is what empties the entry; a click inside the
    // focused entry would not.
    QTest::mouseClick(dateTimeBox(form, 1), Qt::LeftButton);
    QTest::mouseClick(entry(form, channel), Qt::LeftButton);
    QCOMPARE(entry(form, channel)->text(), QString());

    if (!keys.isEmpty())
        QTest::keySequence(entry(form, channel), keys);
    QCOMPARE(entry(form, channel)->text(), shown);
    if (byMouse)
        QTest::mouseClick(dateTimeBox(form, 0), Qt::LeftButton);
    else
        QTest::keyClick(entry(form, channel), Qt::Key_Tab);

    QVERIFY(QApplication::focusWidget() != entry(form, channel));
    QCOMPARE(entry(form, channel)->text(), kept);
    QCOMPARE(valueBox(form, channel)->text(), value);
    // The stored raw text must match what the entry keeps, so the report follows the entry rather
    // than the value box.
    QCOMPARE(form.panelState().channels[std::size_t(channel)].raw, kept.toStdU16String());
}

void tst_Form1::menuBarTripKeepsTheEntry_data()
{
    QTest::addColumn<Qt::Key>("back"); // the key that leaves the menu bar
    QTest::addColumn<bool>("emptied"); // the operator had just moved back into the entry
    QTest::newRow("altEscape") << Qt::Key_Escape << false;
    QTest::newRow("altTwice") << Qt::Key_Alt << false;
    QTest::newRow("altEscapeInAnEmptiedEntry") << Qt::Key_Escape << true;
}

// Alt moves the focus to the menu bar and Escape or a second Alt brings it back. This round trip
// must not count as leaving and re-entering the entry.
void tst_Form1::menuBarTripKeepsTheEntry()
{
    QFETCH(Qt::Key, back);
    QFETCH(bool, emptied);
    Form1 form;
    showAndActivate(form);
    QLineEdit *modb = entry(form, 12);
    typeInto(form, 12, QStringLiteral("1A"));
    if (emptied) {
        QTest::mouseClick(dateTimeBox(form, 1), Qt::LeftButton);
        QTest::mouseClick(modb, Qt::LeftButton);
    }
    // In the emptied case this is "", and the value box must stay empty too until the entry is
    // really left.
    const QString before = modb->text();

    QTest::keyClick(modb, Qt::Key_Alt);
    QCOMPARE(QApplication::focusWidget(), form.menuBar());
    QCOMPARE(modb->text(), before);
    QTest::keyClick(form.menuBar(), back);
    QCOMPARE(QApplication::focusWidget(), modb);
    QCOMPARE(modb->text(), before);
    QCOMPARE(valueBox(form, 12)->text(), before);

    // A real Tab away restores the reading "1A" to both the emptied entry and its value box.
    QTest::keyClick(modb, Qt::Key_Tab);
    QCOMPARE(modb->text(), QStringLiteral("1A"));
    QCOMPARE(valueBox(form, 12)->text(), QStringLiteral("1A"));
}

void tst_Form1::clickAfterAnotherWindowStartsANewReading_data()
{
    QTest::addColumn<bool>("aboutWindow"); // the other window is the about window
    QTest::addColumn<bool>("clickBack");   // back into the entry by a click, else by keys
    QTest::addColumn<QString>("typed");    // on coming back, after "135"
    QTest::addColumn<QString>("reading");
    QTest::addColumn<QString>("value");
    // Clicking back after another window replaces the reading: 140 divided by ten is 14. Coming
    // back by keys appends instead: 135 plus "5" is 1355, shown as 135.5.
    QTest::newRow("aboutWindowThenClick") << true << true << "140"
                                          << "140"
                                          << "14";
    QTest::newRow("otherProgramThenClick") << false << true << "140"
                                           << "140"
                                           << "14";
    QTest::newRow("otherProgramThenKeys") << false << false << "5"
                                          << "1355"
                                          << "135.5";
}

void tst_Form1::clickAfterAnotherWindowStartsANewReading()
{
    QFETCH(bool, aboutWindow);
    QFETCH(bool, clickBack);
    QFETCH(QString, typed);
    QFETCH(QString, reading);
    QFETCH(QString, value);
    Form1 form;
    showAndActivate(form);
    typeInto(form, 0, QStringLiteral("135"));

    QWidget otherProgram;
    QWidget *other = &otherProgram;
    if (aboutWindow) {
        QTest::keyClick(entry(form, 0), Qt::Key_I, Qt::AltModifier);
        other = form.aboutWindow();
        QVERIFY(other);
    } else {
        otherProgram.show();
        QApplication::setActiveWindow(&otherProgram);
    }
    QVERIFY(QTest::qWaitForWindowActive(other));
    // Waits until the main window is no longer the active one, so the return below is a real
    // reactivation.
    QTRY_COMPARE(QApplication::activeWindow(), other); // the main window has let go too
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), entry(form, 0));

    // Unlike switchingWindowsKeepsAHalfTypedReading, a click on coming back starts a new reading.
    if (clickBack)
        QTest::mouseClick(entry(form, 0), Qt::LeftButton);
    QTest::keyClicks(entry(form, 0), typed);
    QCOMPARE(entry(form, 0)->text(), reading);
    QCOMPARE(valueBox(form, 0)->text(), value);
    // Now the operator is at work in the entry: a click only moves the caret.
    QTest::mouseClick(entry(form, 0), Qt::LeftButton);
    QCOMPARE(entry(form, 0)->text(), reading);
}

void tst_Form1::enterPressesAFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("saveReturn") << "Command1" << Qt::Key_Return
                                << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("saveKeypadEnter")
        << "Command1" << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier);
    QTest::newRow("exitReturn") << "CommandExit" << Qt::Key_Return
                                << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("exitKeypadEnter")
        << "CommandExit" << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier);
}

// Save with no readings and the fixed moment must write the start-up fixture and keep the window
// open. Exit must hide the window without writing any report.
void tst_Form1::enterPressesAFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    Form1 form;
    showAndActivate(form);
    setReportMoment(form);
    QPushButton *pressed = child<QPushButton>(form, button);
    tabTo(pressed);
    QCOMPARE(QApplication::focusWidget(), pressed);

    QTest::keyClick(pressed, key, modifiers);
    if (button == QLatin1String("Command1")) {
        QCOMPARE(savedReport(), ::fixture("startup.txt"));
        QVERIFY(form.isVisible());
    } else {
        QVERIFY(!form.isVisible());
        QCOMPARE(savedReport(), QByteArray());
    }
}

void tst_Form1::enterMovesToTheNextEntry_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("return") << Qt::Key_Return << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("keypadEnter") << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier);
}

void tst_Form1::enterMovesToTheNextEntry()
{
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    Form1 form;
    showAndActivate(form);
    // Entries 1 and 2 already hold 999, so the test shows that Enter empties the next entry just
    // as Tab does.
    typeInto(form, 1, QStringLiteral("999"));
    typeInto(form, 2, QStringLiteral("999"));

    QTest::mouseClick(entry(form, 0), Qt::LeftButton);
    const QStringList readings{"135", "120", "150"};
    for (const QString &reading : readings) {
        QTest::keyClicks(QApplication::focusWidget(), reading);
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    // Channel 0 divides by ten, channel 1 by a hundred and channel 2 by ten: 13.5, 1.2 and 15.
    const QStringList values{"13.5", "1.2", "15"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(entry(form, i)->text(), readings[i]);
        QCOMPARE(valueBox(form, i)->text(), values[i]);
    }
    QCOMPARE(QApplication::focusWidget(), entry(form, 3));
}

void tst_Form1::ctrlSSaves_data()
{
    QTest::addColumn<QString>("retyped"); // into TSBB, just clicked into
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("typedOn"); // after the save
    QTest::addColumn<QString>("reading");
    // Saving from an entry passed over untouched reports and shows its reading again;
    // typing then replaces it, as in any entry just moved into.
    QTest::newRow("untouchedEntry") << ""
                                    << "beacon.txt"
                                    << "97"
                                    << "97";
    QTest::newRow("retypedEntry") << "96"
                                  << "beacon-one-retyped.txt"
                                  << "7"
                                  << "967";
}

void tst_Form1::ctrlSSaves()
{
    QFETCH(QString, retyped);
    QFETCH(QString, fixture);
    QFETCH(QString, typedOn);
    QFETCH(QString, reading);
    Form1 form;
    showAndActivate(form);
    typeBeacon(form);
    setReportMoment(form);
    QTest::mouseClick(entry(form, 11), Qt::LeftButton);
    QTest::keyClicks(entry(form, 11), retyped);

    // Ctrl+S goes to the entry, so the shortcut must work while an entry has the focus.
    QTest::keyClick(entry(form, 11), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(savedReport(), ::fixture(qPrintable(fixture)));
    QCOMPARE(child<QLabel>(form, QStringLiteral("Label5"))->text(), Form1::savedStatus());
    // Saving by shortcut leaves the focus in the same entry.
    QCOMPARE(QApplication::focusWidget(), entry(form, 11));
    QCOMPARE(entry(form, 11)->text(), retyped.isEmpty() ? Beacon[11] : retyped);

    QTest::keyClicks(entry(form, 11), typedOn);
    QCOMPARE(entry(form, 11)->text(), reading);
}

void tst_Form1::focusedButtonsLookPlain_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("save") << "Command1";
    QTest::newRow("exit") << "CommandExit";
}

void tst_Form1::focusedButtonsLookPlain()
{
    QFETCH(QString, button);
    Form1 form;
    showAndActivate(form);
    QPushButton *command = child<QPushButton>(form, button);
    // Taking Enter must not turn the focused button into a default button with its frame.
    QPushButton plain(command->text(), command->parentWidget());
    plain.setAutoDefault(false);
    plain.setFont(command->font());
    plain.setGeometry(command->geometry());
    plain.show();
    // plain is the newest child, so it joins the tab chain and tabTo can reach it.
    tabTo(&plain);
    QCOMPARE(QApplication::focusWidget(), &plain);
    const QImage expected = plain.grab().toImage();

    tabTo(command);
    QCOMPARE(QApplication::focusWidget(), command);
    // The real button, once focused, must render pixel for pixel like the plain one.
    QCOMPARE(command->grab().toImage(), expected);
}

// Creates the QApplication and runs the slots. The moc include is needed because the Q_OBJECT
// class is declared in this source file.
QTEST_MAIN(tst_Form1)
#include "tst_form1.moc"

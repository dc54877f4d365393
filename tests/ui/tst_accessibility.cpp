/*
 * Qt Test suite that checks what a screen reader and a keyboard user get from the main telemetry
 * window (Form1), its info window (Form2) and the listen and history windows opened from its menu.
 * The helpers in the anonymous namespace gather the keyboard-reachable widgets, the Alt mnemonics
 * and the editable boxes of a window; Watchdog aborts the run if an accessibility text query
 * hangs, and Listener records the announcer's name each time it is shown. init and cleanup move
 * the working directory into one temporary directory for each test function, so Save and the
 * history database write there, and cleanup flushes deferred deletions. Each `_data` function
 * feeds rows to the test function of the same name through QFETCH.
 */
#include "announcer.h"
#include "channel_table.h"
#include "form1.h"
#include "form2.h"
#include "history_store.h"
#include "history_window.h"
#include "listen_window.h"
#include "report_import.h"
#include "window_probe.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMultiMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace Kovtel;
using namespace Kovtel::Probe;

namespace {

/// What a screen reader is told about a widget.
QAccessibleInterface *accessible(QObject *object)
{
    // Failing hard here lets every caller use the result without a null check; qFatal ends the
    // whole run, not just the current test function.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}

/// Every widget of a window that the keyboard can reach.
QList<QWidget *> interactiveWidgets(const QWidget &window)
{
    QList<QWidget *> widgets;
    // findChildren is recursive, so inner widgets such as a spin box's own line edit are listed
    // too; visibility is not checked.
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        // StrongFocus and TabFocus both contain the TabFocus bit, while ClickFocus and NoFocus do
        // not.
        if (widget->focusPolicy() & Qt::TabFocus)
            widgets.append(widget);
    }
    return widgets;
}

/// Ends the test program with a message when the work it watches outlasts its time: a query
/// that never returns fails the test instead of hanging it.
class Watchdog
{
public:
    // The thread starts in the member initializer list, so it relies on m_thread being declared
    // last: the mutex, condition variable, flag and string are built before the lambda can touch
    // them.
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
            std::unique_lock lock(m_mutex);
            // The predicate guards against spurious wakeups. The limit runs once from
            // construction, not per watch() call, so it bounds all the work done while this object
            // lives.
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                std::fprintf(stderr, "Still not answered after %lld s: %s\n",
                             static_cast<long long>(limit.count()), m_current.c_str());
                // The stuck call is on the main thread and cannot be interrupted, so the process
                // is ended instead of recording a test failure.
                std::abort();
            }
        })
    {}

    // The flag is set under the lock before notifying, so the waiting thread cannot miss it
    // between its check and its wait. join then keeps the thread from outliving the members it
    // reads.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

    // The last text passed here is what the abort message names, so callers set it before each
    // query.
    void watch(const QString &what)
    {
        std::lock_guard lock(m_mutex);
        m_current = what.toStdString();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::string m_current;
    std::thread m_thread;
};

/// What a screen reader is told as notifications, in order: the announcer's name each
/// time it appears (a screen reader presents a notification as it appears).
class Listener : public QObject
{
public:
    // The filter sees the announcer's events before the announcer handles them; the Listener must
    // outlive nothing but the announcer it watches.
    explicit Listener(Announcer *announcer)
        : m_announcer(announcer)
    {
        announcer->installEventFilter(this);
    }

    // One entry per Show event, in order, so the same name shown twice is heard twice.
    QStringList heard;

protected:
    // Only a Show of the announcer whose role is Notification counts. Returning false lets every
    // event go on to the announcer unchanged.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_announcer && event->type() == QEvent::Show) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_announcer);
            if (iface && iface->role() == QAccessible::Notification)
                heard.append(iface->text(QAccessible::Name));
        }
        return false;
    }

private:
    Announcer *m_announcer;
};

/// The key Alt gives each mnemonic in a text, or a null character.
QChar mnemonicIn(const QString &text)
{
    // Stops one short of the end so text[i + 1] always exists; a trailing '&' is no mnemonic. Only
    // the first mnemonic is returned, lower-cased.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        // "&&" is a literal ampersand, so both characters are skipped. For "Save && &Quit" the
        // pair at 5 and 6 is passed over, and the '&' at 8 yields 'q'.
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

/// Every widget and menu item of a window that answers an Alt+key, by the key: labels with
/// a buddy, buttons, group boxes, the menu bar's items and actions bound to Alt+key.
/// `reachableOnly` leaves out those hidden or disabled, which let the key through.
QMultiMap<QChar, QString> mnemonicsOf(const QWidget &window, bool reachableOnly)
{
    // Keyed by the lower-case key, with the source text as value; a multimap keeps duplicates so
    // callers can count them.
    QMultiMap<QChar, QString> found;
    const auto add = [&](const QWidget *widget, const QString &text) {
        // The reachability checked is that of the widget that takes the key: for a label, its
        // buddy. isVisibleTo measures against the window, so this works before the window is
        // shown.
        if (reachableOnly && !(widget->isVisibleTo(&window) && widget->isEnabled()))
            return;
        if (const QChar key = mnemonicIn(text); !key.isNull())
            found.insert(key, text);
    };
    for (const QLabel *label : window.findChildren<QLabel *>()) {
        if (label->buddy())
            add(label->buddy(), label->text());
    }
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>())
        add(button, button->text());
    for (const QGroupBox *box : window.findChildren<QGroupBox *>())
        add(box, box->title());
    // Menu bar items are counted under the bar; with reachableOnly both the bar and the item's
    // action must be visible and enabled.
    for (const QMenuBar *bar : window.findChildren<QMenuBar *>()) {
        for (const QAction *action : bar->actions()) {
            if (!reachableOnly || (action->isVisible() && action->isEnabled()))
                add(bar, action->text());
        }
    }
    // Only single-chord Alt+key shortcuts count, and their value is the shortcut's text, such as
    // "Alt+S". Qt's key codes for letters and digits match their upper-case characters, so toLower
    // gives the same key form as the mnemonics above. Here reachableOnly checks only that the
    // action is enabled.
    for (const QAction *action : window.findChildren<QAction *>()) {
        for (const QKeySequence &shortcut : action->shortcuts()) {
            const QKeyCombination combination = shortcut[0];
            if (shortcut.count() == 1 && combination.keyboardModifiers() == Qt::AltModifier
                && (!reachableOnly || action->isEnabled()))
                found.insert(QChar(combination.key()).toLower(), shortcut.toString());
        }
    }
    return found;
}

/// The boxes of a window that take typing, as the keyboard reaches them: a spin box rather
/// than the line inside it.
QList<QWidget *> textBoxesOf(const QWidget &window)
{
    QList<QWidget *> boxes;
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        // The line edit inside a spin box or combo box is skipped: the keyboard reaches the outer
        // control, and the outer spin box is listed below.
        if (qobject_cast<QLineEdit *>(widget)
            && (qobject_cast<QAbstractSpinBox *>(widget->parentWidget())
                || qobject_cast<QComboBox *>(widget->parentWidget())))
            continue;
        // Read-only boxes take no typing and are left out. The three kinds checked belong to
        // separate class trees, so each widget matches at most one branch.
        if (const auto *line = qobject_cast<QLineEdit *>(widget); line && !line->isReadOnly())
            boxes.append(widget);
        else if (const auto *text = qobject_cast<QPlainTextEdit *>(widget);
                 text && !text->isReadOnly())
            boxes.append(widget);
        else if (const auto *spin = qobject_cast<QAbstractSpinBox *>(widget);
                 spin && !spin->isReadOnly())
            boxes.append(widget);
    }
    return boxes;
}

// Expects a widget of one of the three kinds textBoxesOf returns; any other reaches the last cast
// as null.
QString textOf(const QWidget *box)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(box))
        return line->text();
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(box))
        return text->toPlainText();
    return qobject_cast<const QAbstractSpinBox *>(box)->text();
}

} // namespace

// QTest runs the private slots in declaration order, calling init before and cleanup after each,
// and once per data row for functions with a `_data` partner.
class tst_Accessibility : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyInteractiveWidgetIsNamedAndDescribed();
    void channelBoxesTellRangeAndVerdict_data();
    void channelBoxesTellRangeAndVerdict();
    void infoMenuOpensWithAltI();
    void saveWorksFromTheKeyboard();
    void aboutWindowReadsAsText();
    void textQueriesAnswerAtEveryBoundary_data();
    void textQueriesAnswerAtEveryBoundary();
    void textAroundTheCaret_data();
    void textAroundTheCaret();
    void verdictIsToldOnceTypingPauses_data();
    void verdictIsToldOnceTypingPauses();
    void saveTellsItsOutcome();
    void mnemonicsAreUniqueInEveryWindow_data();
    void mnemonicsAreUniqueInEveryWindow();
    void altKeysTypeNothing_data();
    void altKeysTypeNothing();
    void historyTableSpeaksColumnValueAndVerdict();
    void listenControlsAreNamed();

private:
    /// The main window with a history, and the window named opened from it as a user does.
    static QWidget *openWindow(Form1 &form, const QString &name);

    // Shows, activates and waits for the window; a failed wait is recorded but only returns from
    // this helper, so the caller goes on.
    static void showAndActivate(QWidget &window);

    // Made once for the test object, so the same directory and the files left in it are shared by
    // all test functions, including history.sqlite.
    QTemporaryDir m_workDir;
    QString m_previousDir;
};

void tst_Accessibility::init()
{
    // Save writes into the working directory.
    QVERIFY(m_workDir.isValid());
    // Kept so cleanup can put the process back where it was.
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_workDir.path()));
}

void tst_Accessibility::cleanup()
{
    QDir::setCurrent(m_previousDir);
    // Objects scheduled with deleteLater during the test are destroyed here, before the next test
    // builds its windows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_Accessibility::showAndActivate(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

void tst_Accessibility::everyInteractiveWidgetIsNamedAndDescribed()
{
    Form1 form;
    showAndActivate(form);

    // Both the read-only value boxes (Text2_) and the entries (Text1_) are expected to be in the
    // Tab order, one of each per channel.
    QStringList expected{QStringLiteral("Text3_0"), QStringLiteral("Text3_1"),
                         QStringLiteral("CommandExit"), QStringLiteral("Command1")};
    for (int i = 0; i < ChannelCount; ++i)
        expected << QStringLiteral("Text1_%1").arg(i) << QStringLiteral("Text2_%1").arg(i);
    QStringList found;
    for (QWidget *widget : interactiveWidgets(form)) {
        found.append(widget->objectName());
        QAccessibleInterface *iface = accessible(widget);
        // The object name is the failure message, so a failing widget is named in the output.
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
        // A value box is described by its verdict alone, and has none before a reading.
        if (!widget->objectName().startsWith(QLatin1String("Text2_"))) {
            QVERIFY2(!iface->text(QAccessible::Description).isEmpty(),
                     qPrintable(widget->objectName()));
        }
        // The policy filter above already chose these widgets; this checks the accessibility layer
        // reports the same.
        QVERIFY(iface->state().focusable);
    }
    // Sorting makes the comparison independent of findChildren order; a duplicated or missing name
    // still fails it.
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);

    // Fixed controls with the exact name and role a screen reader must announce.
    const struct
    {
        const char *object;
        const char *name;
        QAccessible::Role role;
    } named[] = {
        {"Text3_0", "Date", QAccessible::EditableText},
        {"Text3_1", "Time", QAccessible::EditableText},
        {"CommandExit", "Exit", QAccessible::Button},
        {"Command1", "Save", QAccessible::Button},
    };
    for (const auto &widget : named) {
        QAccessibleInterface *iface
            = accessible(child<QWidget>(form, QLatin1String(widget.object)));
        QCOMPARE(iface->text(QAccessible::Name), QLatin1String(widget.name));
        QCOMPARE(iface->role(), widget.role);
    }

    // The menu bar takes no focus; its items are reached by their mnemonics.
    QAccessibleInterface *menuBar = accessible(form.menuBar());
    const struct
    {
        const char *name;
        Qt::Key mnemonic;
    } items[] = {
        {"Info", Qt::Key_I}, {"Listen", Qt::Key_L}, {"History", Qt::Key_H}, {"Station", Qt::Key_S}};
    // Compared by position: the item at index i must match items[i], so reordering the menu breaks
    // this test.
    QCOMPARE(menuBar->childCount(), int(std::size(items)));
    for (int i = 0; i < menuBar->childCount(); ++i) {
        QAccessibleInterface *item = menuBar->child(i);
        QCOMPARE(item->role(), QAccessible::MenuItem);
        QCOMPARE(item->text(QAccessible::Name), QLatin1String(items[i].name));
        // Compared with the text QKeySequence builds, the portable form such as "Alt+I", rather
        // than a written string.
        QCOMPARE(item->text(QAccessible::Accelerator),
                 QKeySequence(Qt::ALT | items[i].mnemonic).toString());
    }
}

void tst_Accessibility::channelBoxesTellRangeAndVerdict_data()
{
    QTest::addColumn<int>("channel");
    // Holds a %1 that becomes "reading" or "value", e.g. "UBS reading, OnBoard Voltage".
    QTest::addColumn<QString>("subject"); // what both boxes of the channel are about
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("accepted"); // a reading inside the range
    QTest::addColumn<QString>("rejected"); // one outside; none where there is no range

    // The degree sign is built from a UTF-16 escape so the source file's encoding does not matter.
    const QString celsius = QString::fromUtf16(u"\u00B0C");
    const QString temperature = QStringLiteral("raw 0 to 180, shown as raw - 100 ") + celsius;
    const QString housekeeping = QStringLiteral("Housekeeping code, shown as typed");
    // 170 is the top of the raw range and 171 the first value past it.
    QTest::newRow("UBS") << 0 << "UBS %1, OnBoard Voltage"
                         << "raw 100 to 170, shown as raw / 10 V"
                         << "170"
                         << "171";
    // 10 is the bottom of the range and 9 just below it.
    QTest::newRow("IBS") << 1 << "IBS %1, OnBoard Current"
                         << "raw 10 to 250, shown as raw / 100 mA"
                         << "10"
                         << "9";
    QTest::newRow("USUN") << 2 << "USUN %1, Charge Voltage from Solar Batterie"
                          << "raw 0 to 180, shown as raw / 10 V"
                          << "0"
                          << "-1";
    // A fraction past the top, 180.5, must also be rejected.
    QTest::newRow("ISUN") << 3 << "ISUN %1, Charge current from solar battery"
                          << "raw 0 to 180, shown as raw / 100 mA"
                          << "180"
                          << "180.5";
    // A non-decimal spelling is out of range rather than read as a number.
    QTest::newRow("ITXA") << 4 << "ITXA %1, D.C. current of the 435 MHz TX"
                          << "raw 0 to 180, shown as raw / 100 mA"
                          << "90"
                          << "&HFF";
    // "1e2" is 100, inside the range; "1e400" is beyond what a double holds.
    QTest::newRow("ITXB") << 5 << "ITXB %1, D.C. current of the 145 MHz TX"
                          << "raw 0 to 180, shown as raw / 100 mA"
                          << "1e2"
                          << "1e400";
    // Temperatures are shown as raw minus 100, so raw 120 shows as 20 °C.
    QTest::newRow("TTXA") << 6 << "TTXA %1, Temperature of the 435 MHz TX" << temperature << "120"
                          << "200";
    QTest::newRow("TTXB") << 7 << "TTXB %1, Temperature of the 145 MHz TX" << temperature << "100"
                          << "-5";
    QTest::newRow("TNAP") << 8 << "TNAP %1, Temperature of the Navigation Unit" << temperature
                          << "125"
                          << "181";
    QTest::newRow("TCTR") << 9 << "TCTR %1, Temperature of the Controller" << temperature << "99"
                          << "500";
    QTest::newRow("TSBA") << 10 << "TSBA %1, Temperature of the inner case" << temperature << "110"
                          << "1000";
    QTest::newRow("TSBB") << 11 << "TSBB %1, Temperature of the outer case" << temperature << "105"
                          << "-100";
    // Housekeeping channels have no range: the null rejected cell makes the test only check that
    // the text is passed through, even "-1".
    QTest::newRow("MODB") << 12 << "MODB %1, Housekeeping info" << housekeeping << "A1"
                          << QString();
    QTest::newRow("MODC") << 13 << "MODC %1, Housekeeping info" << housekeeping << "999"
                          << QString();
    QTest::newRow("MTX") << 14 << "MTX %1, Housekeeping info" << housekeeping << "-1" << QString();
    QTest::newRow("MRX") << 15 << "MRX %1, Housekeeping info" << housekeeping << "ok" << QString();
}

void tst_Accessibility::channelBoxesTellRangeAndVerdict()
{
    QFETCH(int, channel);
    QFETCH(QString, subject);
    QFETCH(QString, toolTip);
    QFETCH(QString, accepted);
    QFETCH(QString, rejected);

    Form1 form;
    showAndActivate(form);
    QLineEdit *reading = entry(form, channel);
    QLineEdit *value = valueBox(form, channel);
    // The base colour before any reading is the reference for "no verdict".
    const QColor untouched = reading->palette().color(QPalette::Base);

    QAccessibleInterface *readingIface = accessible(reading);
    QCOMPARE(readingIface->text(QAccessible::Name), subject.arg(QLatin1String("reading")));
    QCOMPARE(readingIface->text(QAccessible::Description), toolTip);
    QCOMPARE(reading->toolTip(), toolTip);
    // Its name is its own: no label stands in for it with the bare mnemonic.
    QCOMPARE(readingIface->relations(QAccessible::Label).size(), 0);
    QVERIFY(!readingIface->state().readOnly);

    QAccessibleInterface *valueIface = accessible(value);
    QCOMPARE(valueIface->text(QAccessible::Name), subject.arg(QLatin1String("value")));
    QCOMPARE(value->toolTip(), toolTip);
    QVERIFY(valueIface->state().readOnly);
    // No verdict is no description: the tooltip does not stand in for one.
    QCOMPARE(valueIface->text(QAccessible::Description), QString());
    // The value box starts with no colour as well as no description.
    QCOMPARE(value->palette().color(QPalette::Base), untouched);

    // The description says in words what the background says in colour.
    const auto type = [&](const QString &text) {
        // Coming into the entry from elsewhere empties it for the new reading.
        QTest::mouseClick(child<QLineEdit>(form, QStringLiteral("Text3_1")), Qt::LeftButton);
        // Clicking the time box first means the entry is entered anew and emptied; without it,
        // typing the rejected text after the accepted one would give "170171".
        QTest::mouseClick(reading, Qt::LeftButton);
        QTest::keyClicks(reading, text);
    };

    type(accepted);
    // Housekeeping rows end here: the value mirrors what was typed, with no description and no
    // colour.
    if (rejected.isEmpty()) {
        QCOMPARE(valueIface->text(QAccessible::Value), accepted);
        QCOMPARE(valueIface->text(QAccessible::Description), QString());
        QCOMPARE(value->palette().color(QPalette::Base), untouched);
        return;
    }
    // The description and the colour must agree; LightGreen and LightRed are the colours the code
    // under test uses.
    QCOMPARE(valueIface->text(QAccessible::Description), QStringLiteral("in range"));
    QCOMPARE(value->palette().color(QPalette::Base), LightGreen);

    type(rejected);
    QCOMPARE(valueIface->text(QAccessible::Description), QStringLiteral("out of range"));
    QCOMPARE(value->palette().color(QPalette::Base), LightRed);
}

void tst_Accessibility::infoMenuOpensWithAltI()
{
    Form1 form;
    showAndActivate(form);
    // From wherever the focus is, without a mouse.
    QTest::mouseClick(entry(form, 3), Qt::LeftButton);
    // The key goes to the focused entry, so the shortcut has to reach the menu from there rather
    // than from the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_I, Qt::AltModifier);
    QVERIFY(form.aboutWindow());
    QVERIFY(QTest::qWaitForWindowExposed(form.aboutWindow()));
    // An empty entry shows the Alt key typed nothing.
    QCOMPARE(entry(form, 3)->text(), QString()); // the key went to the menu, not the entry
    QCOMPARE(accessible(form.aboutWindow())->text(QAccessible::Name), QStringLiteral("Info"));
}

void tst_Accessibility::saveWorksFromTheKeyboard()
{
    Form1 form;
    showAndActivate(form);
    // Shift+Tab from the time box goes round to Save, the last stop of the cycle.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QPushButton *save = child<QPushButton>(form, QStringLiteral("Command1"));
    QCOMPARE(QApplication::focusWidget(), save);
    // One more Shift+Tab reaches the last entry; type a reading and Tab back to Save.
    QTest::keyClick(save, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), entry(form, 15));
    QTest::keyClicks(entry(form, 15), QStringLiteral("OK"));
    QTest::keyClick(entry(form, 15), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), save);
    // Space presses the focused button, as a keyboard user would.
    QTest::keyClick(save, Qt::Key_Space);

    QLabel *status = child<QLabel>(form, QStringLiteral("Label5"));
    QCOMPARE(status->text(), Form1::savedStatus());
    // The confirmation is read out, not only shown.
    QCOMPARE(accessible(status)->text(QAccessible::Name), Form1::savedStatus());
    // Relative to the working directory init set, so the report lands in the temporary directory.
    QFile report(QStringLiteral("kovtel_telem.txt"));
    QVERIFY(report.open(QIODevice::ReadOnly));
    QVERIFY(report.readAll().contains("OK"));
}

void tst_Accessibility::aboutWindowReadsAsText()
{
    Form2 about;
    showAndActivate(about);
    // Nothing in it to operate, so nothing a keyboard could miss; a screen reader reads
    // each line as it stands.
    QCOMPARE(interactiveWidgets(about), QList<QWidget *>());
    QAccessibleInterface *window = accessible(&about);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Info"));
    // A dialog, which a screen reader reads out whole as it opens.
    QCOMPARE(window->role(), QAccessible::Dialog);
    QStringList read;
    // Only static text children are collected, in child order, so the order of the lines is part
    // of the check.
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface *line = window->child(i);
        if (line->role() == QAccessible::StaticText)
            read.append(line->text(QAccessible::Name));
    }
    const QStringList shown{Form2::title(), Form2::versionLine(), Form2::credit(0),
                            Form2::credit(1), Form2::credit(2)};
    QCOMPARE(read, shown);
}

void tst_Accessibility::textQueriesAnswerAtEveryBoundary_data()
{
    // Each text goes into every text box in turn; an empty cell keeps what the box shows.
    QTest::addColumn<QString>("text");
    // A null QString, unlike "", leaves the box's own text in place, because the test checks
    // isNull rather than isEmpty.
    QTest::newRow("as shown") << QString();
    QTest::newRow("date in words") << "13 Dec 2026";
    QTest::newRow("reading") << "135";
    QTest::newRow("decimal reading") << "13.5";
    QTest::newRow("one character") << "7";
    // Leading and trailing spaces test where word boundaries begin and end.
    QTest::newRow("spaces around") << "  A1 ok  ";
    QTest::newRow("punctuation only") << "-.-";
    QTest::newRow("sentences") << "Low. Check it! Now";
}

void tst_Accessibility::textQueriesAnswerAtEveryBoundary()
{
    QFETCH(QString, text);

    Form1 form;
    showAndActivate(form);
    // Both date and time boxes, then each channel's entry and value box.
    QList<QLineEdit *> boxes{dateTimeBox(form, 0), dateTimeBox(form, 1)};
    for (int i = 0; i < ChannelCount; ++i)
        boxes << entry(form, i) << valueBox(form, i);

    const struct
    {
        QAccessible::TextBoundaryType type;
        const char *name;
    } boundaries[] = {
        {QAccessible::CharBoundary, "character"},    {QAccessible::WordBoundary, "word"},
        {QAccessible::SentenceBoundary, "sentence"}, {QAccessible::ParagraphBoundary, "paragraph"},
        {QAccessible::LineBoundary, "line"},         {QAccessible::NoBoundary, "no boundary"},
    };
    enum class Query { At, Before, After };

    // A screen reader asks these at the caret and around it as the operator moves.
    Watchdog watchdog(std::chrono::seconds(120));
    for (QLineEdit *box : boxes) {
        if (!text.isNull())
            box->setText(text);
        const QString shown = box->text();
        const int length = int(shown.size());
        QAccessibleTextInterface *textIface = accessible(box)->textInterface();
        QVERIFY2(textIface, qPrintable(box->objectName()));
        QCOMPARE(textIface->characterCount(), length);

        for (const auto &boundary : boundaries) {
            // Offsets 0, the last character, the end and one past it; for "135" that is 0, 2, 3
            // and 4. For an empty text it is 0, -1, 0 and 1, so a negative offset is asked too.
            for (const int offset : {0, length - 1, length, length + 1}) {
                for (const Query query : {Query::At, Query::Before, Query::After}) {
                    const QString asked
                        = QStringLiteral("%1 of %2 \"%3\" at %4 by %5")
                              .arg(query == Query::At       ? "text at"
                                   : query == Query::Before ? "text before"
                                                            : "text after",
                                   box->objectName(), shown, QString::number(offset),
                                   QLatin1String(boundary.name));
                    watchdog.watch(asked);
                    // Starting at -2 fails the range check below if a query leaves start and end
                    // untouched.
                    int start = -2;
                    int end = -2;
                    QString answer;
                    switch (query) {
                    case Query::At:
                        answer = textIface->textAtOffset(offset, boundary.type, &start, &end);
                        break;
                    case Query::Before:
                        answer = textIface->textBeforeOffset(offset, boundary.type, &start, &end);
                        break;
                    case Query::After:
                        answer = textIface->textAfterOffset(offset, boundary.type, &start, &end);
                        break;
                    }
                    // The answer is always the part of the text it claims to be.
                    if (start == -1 && end == -1) {
                        QVERIFY2(answer.isEmpty(), qPrintable(asked));
                        continue;
                    }
                    QVERIFY2(0 <= start && start <= end && end <= length, qPrintable(asked));
                    QCOMPARE(answer, shown.mid(start, end - start));
                    // Further checks apply only to "text at" with an offset inside 0..length;
                    // before and after are only held to the range and substring rules.
                    if (query != Query::At || offset < 0 || offset > length)
                        continue;
                    if (boundary.type == QAccessible::LineBoundary
                        || boundary.type == QAccessible::ParagraphBoundary
                        || boundary.type == QAccessible::NoBoundary) {
                        // One line, whole wherever the caret is: "135", never "13".
                        QCOMPARE(answer, shown);
                    } else if (offset < length) {
                        QVERIFY2(start <= offset && offset < end, qPrintable(asked));
                    }
                }
            }
        }
    }
}

void tst_Accessibility::textAroundTheCaret_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    // The boundary is stored as an int column and cast back to the enum in the test.
    const int character = QAccessible::CharBoundary;
    const int word = QAccessible::WordBoundary;
    const int line = QAccessible::LineBoundary;
    const QString date = QStringLiteral("13 Dec 2026");
    // For "13 Dec 2026" at offset 0 the word is "13", nothing comes before it and the space
    // follows it.
    QTest::newRow("first word") << date << word << 0 << "13"
                                << ""
                                << " ";
    QTest::newRow("word in the middle") << date << word << 4 << "Dec"
                                        << " "
                                        << " ";
    // Offset 11 is the end of the text; the word the caret ends is still "2026".
    QTest::newRow("last word, caret at its end") << date << word << 11 << "2026"
                                                 << " "
                                                 << "";
    QTest::newRow("last character") << date << character << 10 << "6"
                                    << "2"
                                    << "";
    // At the end no character is under the caret, but the one before is "6".
    QTest::newRow("character at the end") << date << character << 11 << ""
                                          << "6"
                                          << "";
    QTest::newRow("line, caret at the end") << "135" << line << 3 << "135"
                                            << ""
                                            << "";
    QTest::newRow("line of a decimal") << "13.5" << line << 2 << "13.5"
                                       << ""
                                       << "";
    // The decimal point does not split the word: "13.5" stays whole.
    QTest::newRow("words of a decimal") << "13.5" << word << 4 << "13.5"
                                        << ""
                                        << "";
}

void tst_Accessibility::textAroundTheCaret()
{
    QFETCH(QString, text);
    QFETCH(int, boundary);
    QFETCH(int, offset);
    QFETCH(QString, at);
    QFETCH(QString, before);
    QFETCH(QString, after);

    // The window is not shown; the text interface answers for a hidden box.
    Form1 form;
    QLineEdit *box = dateTimeBox(form, 0);
    box->setText(text);
    QAccessibleTextInterface *textIface = accessible(box)->textInterface();
    const auto type = QAccessible::TextBoundaryType(boundary);
    // start and end are shared by the three calls; only the answers are compared.
    int start = 0;
    int end = 0;
    Watchdog watchdog(std::chrono::seconds(120));
    QCOMPARE(textIface->textAtOffset(offset, type, &start, &end), at);
    QCOMPARE(textIface->textBeforeOffset(offset, type, &start, &end), before);
    QCOMPARE(textIface->textAfterOffset(offset, type, &start, &end), after);
}

void tst_Accessibility::verdictIsToldOnceTypingPauses_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("reading");
    QTest::addColumn<QString>("told");    // empty: nothing to tell
    QTest::addColumn<QString>("retyped"); // the last character again after a pause
    QTest::addColumn<QString>("changed"); // another last character, and what is then told
    QTest::addColumn<QString>("toldAfterChange");

    // Raw 99 is 9.9 V, below the range that starts at 100. Backspace then "9" gives "99" again;
    // "8" gives "98", told as 9.8 V.
    QTest::newRow("voltage out of range") << 0 << "99"
                                          << "9.9 volts, out of range"
                                          << "9"
                                          << "8"
                                          << "9.8 volts, out of range";
    // Raw 10 is 0.1 mA; changing the last digit to 1 gives 11, told as 0.11 mA.
    QTest::newRow("current in range") << 1 << "10"
                                      << "0.1 milliamperes, in range"
                                      << "0"
                                      << "1"
                                      << "0.11 milliamperes, in range";
    // Raw 120 shows as 20 °C; "129" shows as 29 °C.
    QTest::newRow("temperature in range") << 6 << "120"
                                          << "20 degrees Celsius, in range"
                                          << "0"
                                          << "9"
                                          << "29 degrees Celsius, in range";
    // Backspace leaves "1e40" and both retyped and changed restore "1e400", so the same words come
    // back and nothing new may be told.
    QTest::newRow("overflow") << 5 << "1e400"
                              << "Overflow, out of range"
                              << "0"
                              << "0"
                              << "Overflow, out of range";
    // A housekeeping code has no verdict, so nothing is told at any step.
    QTest::newRow("housekeeping code") << 15 << "ok" << QString() << "k"
                                       << "x" << QString();
}

void tst_Accessibility::verdictIsToldOnceTypingPauses()
{
    QFETCH(int, channel);
    QFETCH(QString, reading);
    QFETCH(QString, told);
    QFETCH(QString, retyped);
    QFETCH(QString, changed);
    QFETCH(QString, toldAfterChange);

    Form1 form;
    showAndActivate(form);
    auto *announcer = child<Announcer>(form, QStringLiteral("Announcer"));
    Listener listener(announcer);

    QLineEdit *box = entry(form, channel);
    QTest::mouseClick(box, Qt::LeftButton);
    // Typed in one go: nothing is told for the characters on the way.
    QTest::keyClicks(box, reading);
    // Polls for up to 10 s, processing events, until the announcer has nothing pending: the pause
    // after typing.
    QTRY_VERIFY_WITH_TIMEOUT(!announcer->isWaiting(), 10000);
    const QStringList first = told.isEmpty() ? QStringList() : QStringList{told};
    QCOMPARE(listener.heard, first);

    // The same value again after a pause is not told twice.
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, retyped);
    QTRY_VERIFY_WITH_TIMEOUT(!announcer->isWaiting(), 10000);
    QCOMPARE(listener.heard, first);

    // A new value is.
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, changed);
    QTRY_VERIFY_WITH_TIMEOUT(!announcer->isWaiting(), 10000);
    QStringList all = first;
    // A change that yields the same words as the first verdict adds nothing, as in the overflow
    // row.
    if (!toldAfterChange.isEmpty() && toldAfterChange != told)
        all.append(toldAfterChange);
    QCOMPARE(listener.heard, all);
}

void tst_Accessibility::saveTellsItsOutcome()
{
    Form1 form;
    showAndActivate(form);
    Listener listener(child<Announcer>(form, QStringLiteral("Announcer")));

    QTest::mouseClick(entry(form, 0), Qt::LeftButton);
    QTest::keyClicks(entry(form, 0), QStringLiteral("135"));
    // Saved twice in a row, told twice, and before the reading's own verdict is due.
    QTest::keyClick(entry(form, 0), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(entry(form, 0), Qt::Key_S, Qt::ControlModifier);
    const QString saved = QStringLiteral("Saved to kovtel_telem.txt");
    QCOMPARE(listener.heard, QStringList({saved, saved}));
    QVERIFY(QFile::exists(QStringLiteral("kovtel_telem.txt")));

    // A failed Save opens an alert that reads out why.
    QVERIFY(QFile::remove(QStringLiteral("kovtel_telem.txt")));
    // A directory with the report's name makes the next Save fail to write.
    QVERIFY(QDir().mkdir(QStringLiteral("kovtel_telem.txt")));
    QTest::keyClick(entry(form, 0), Qt::Key_S, Qt::ControlModifier);
    // The alert is found by object name among the form's children.
    auto *alert = form.findChild<QWidget *>(QStringLiteral("SaveFailedMessage"));
    QVERIFY(alert);
    QAccessibleInterface *alertIface = accessible(alert);
    QCOMPARE(alertIface->role(), QAccessible::AlertMessage);
    const QString description = alertIface->text(QAccessible::Description);
    QVERIFY2(description.startsWith(QStringLiteral("The report could not be saved to")),
             qPrintable(description));
    QVERIFY2(description.endsWith(QStringLiteral("Your readings are still in the window.")),
             qPrintable(description));
    alert->close();
}

QWidget *tst_Accessibility::openWindow(Form1 &form, const QString &name)
{
    // The history database sits in the temporary working directory, shared with other tests.
    form.setHistoryFile(QDir::current().filePath(QStringLiteral("history.sqlite")));
    form.show();
    if (name == QLatin1String("Main"))
        return &form;
    // The menu action's object name is "Menu" followed by the window name, e.g. "MenuHistory".
    child<QAction>(form, QStringLiteral("Menu") + name)->trigger();
    if (name == QLatin1String("Info"))
        return form.aboutWindow();
    if (name == QLatin1String("Listen"))
        return form.listenWindow();
    // Any name other than Main, Info or Listen returns the history window.
    return form.historyWindow();
}

void tst_Accessibility::mnemonicsAreUniqueInEveryWindow_data()
{
    QTest::addColumn<QString>("window");
    // Four rows, reused by altKeysTypeNothing through its own `_data` function.
    for (const char *window : {"Main", "Info", "Listen", "History"})
        QTest::newRow(window) << QString::fromLatin1(window);
}

void tst_Accessibility::mnemonicsAreUniqueInEveryWindow()
{
    QFETCH(QString, window);
    Form1 form;
    QWidget *opened = openWindow(form, window);
    QVERIFY(opened);
    QVERIFY(QTest::qWaitForWindowExposed(opened));
    // Hidden ones too: the sound card's error banner and each source's page come and go.
    const QMultiMap<QChar, QString> mnemonics = mnemonicsOf(*opened, false);
    for (const QChar key : mnemonics.uniqueKeys()) {
        // The message names the key and every text that claims it, such as two labels for the same
        // Alt+S.
        QVERIFY2(
            mnemonics.count(key) == 1,
            qPrintable(QStringLiteral("Alt+%1 answers %2")
                           .arg(key.toUpper())
                           .arg(QStringList(mnemonics.values(key)).join(QStringLiteral(" and ")))));
    }
}

void tst_Accessibility::altKeysTypeNothing_data()
{
    mnemonicsAreUniqueInEveryWindow_data();
}

void tst_Accessibility::altKeysTypeNothing()
{
    QFETCH(QString, window);
    Form1 form;
    QWidget *opened = openWindow(form, window);
    QVERIFY(opened);
    showAndActivate(*opened);
    // Each of Listen's source pages in turn: each has its own boxes.
    auto *pages = opened->findChild<QStackedWidget *>();
    auto *kind = opened->findChild<QComboBox *>(QStringLiteral("SourceKind"));
    const int pageCount = kind ? kind->count() : 1;
    int boxesTried = 0;
    for (int page = 0; page < pageCount; ++page) {
        if (kind) {
            kind->setCurrentIndex(page);
            QCOMPARE(pages->currentIndex(), page);
        }
        // A key a reachable mnemonic answers acts (a file dialog, say); the rest must not type.
        const QMultiMap<QChar, QString> answered = mnemonicsOf(*opened, true);
        for (QWidget *box : textBoxesOf(*opened)) {
            if (!box->isVisibleTo(opened) || !box->isEnabled())
                continue;
            ++boxesTried;
            // Runs over digits and letters; the check below skips the punctuation keys whose codes
            // lie between them.
            for (int key = Qt::Key_0; key <= Qt::Key_Z; ++key) {
                if (key > Qt::Key_9 && key < Qt::Key_A)
                    continue;
                // A key a reachable mnemonic answers may act, so it is not expected to do nothing.
                if (answered.contains(QChar(key).toLower()))
                    continue;
                // Focus is set again before each key so the key reaches this box.
                box->setFocus();
                const QString before = textOf(box);
                QTest::keyClick(box, Qt::Key(key), Qt::AltModifier);
                QVERIFY2(textOf(box) == before,
                         qPrintable(QStringLiteral("Alt+%1 typed into %2: \"%3\"")
                                        .arg(QChar(key), box->objectName(), textOf(box))));
            }
        }
    }
    // The info window has no text boxes, so only there may no box be tried.
    QVERIFY(boxesTried > 0 || window == QLatin1String("Info"));
}

void tst_Accessibility::historyTableSpeaksColumnValueAndVerdict()
{
    // One pass in the history: the beacon report, read back as an import.
    {
        HistoryStore store(QDir::current().filePath(QStringLiteral("history.sqlite")));
        QVERIFY(store.open());
        const ImportSummary summary
            = ImportReports(store, {QStringLiteral(REPORT_FIXTURES "/beacon.txt")});
        QCOMPARE(summary.stored, 1);
    }
    Form1 form;
    auto *history = qobject_cast<HistoryWindow *>(openWindow(form, QStringLiteral("History")));
    QVERIFY(history);
    // The spy is made before the window is shown so no plotted signal can be missed.
    QSignalSpy plotted(history, &HistoryWindow::plotted);
    showAndActivate(*history);
    auto *table = child<QTableView>(*history, QStringLiteral("HistoryTable"));
    // Waits for the model to load the one imported pass.
    QTRY_COMPARE(table->model()->rowCount(), 1);

    // Moving along the row: each cell says its column, then its value with its verdict.
    QAccessibleTableInterface *cells = accessible(table)->tableInterface();
    QVERIFY(cells);
    // The station's cell says whose pass it is, never "blank".
    const struct
    {
        int column;
        const char *header;
        const char *spoken;
    } expected[] = {{HistoryTableModel::ValueColumn, "UBS (V)", "13.5 V, in range"},
                    {HistoryTableModel::StationColumn, "Station", "this station"}};
    for (const auto &one : expected) {
        QAccessibleInterface *cell = cells->cellAt(0, one.column);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QLatin1String(one.spoken));
        const QList<QAccessibleInterface *> headers
            = cell->tableCellInterface()->columnHeaderCells();
        // Qt makes the header cells afresh for each question and leaves them to the asker.
        const auto release = qScopeGuard([&headers] {
            for (QAccessibleInterface *header : headers)
                QAccessible::deleteAccessibleInterface(
                    QAccessible::registerAccessibleInterface(header));
        });
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers[0]->text(QAccessible::Name), QLatin1String(one.header));
    }

    // The plot's text alternative: the table, with the plotted channels alone.
    history->plotChannels({0, 1});
    QTRY_VERIFY(!plotted.isEmpty());
    QAccessibleInterface *plot
        = accessible(child<QWidget>(*history, QStringLiteral("HistoryPlot")));
    // Polls until the description reflects the plot, then prints it on failure.
    QTRY_VERIFY2(plot->text(QAccessible::Description).startsWith(QStringLiteral("UBS (V), ")),
                 qPrintable(plot->text(QAccessible::Description)));
    const QString description = plot->text(QAccessible::Description);
    QVERIFY2(description.contains(QStringLiteral("over 1 snapshots"))
                 && description.contains(QStringLiteral("UBS 13.5 V, in range; ")),
             qPrintable(description));
    // A channel not plotted is not told.
    const QString third = QString::fromStdU16String(std::u16string(ChannelTable[2].mnemonic));
    QVERIFY2(!description.contains(QLatin1Char(' ') + third + QLatin1Char(' ')),
             qPrintable(description));
}

void tst_Accessibility::listenControlsAreNamed()
{
    Form1 form;
    QWidget *listen = openWindow(form, QStringLiteral("Listen"));
    QVERIFY(listen);
    showAndActivate(*listen);
    // Every control the keyboard reaches has a name a screen reader says: its own or its
    // label's.
    QStringList unnamed;
    for (QWidget *widget : interactiveWidgets(*listen)) {
        // A spin box's line is the spin box's to name.
        if (!widget->isVisibleTo(listen) || qobject_cast<QScrollBar *>(widget)
            || qobject_cast<QAbstractSpinBox *>(widget->parentWidget()))
            continue;
        QAccessibleInterface *iface = accessible(widget);
        QString name = iface->text(QAccessible::Name);
        // Labels that point at the widget add their names, so a control named only by its label
        // passes.
        for (const auto &relation : iface->relations(QAccessible::Labelled))
            name += relation.first->text(QAccessible::Name);
        if (name.trimmed().isEmpty())
            unnamed << widget->metaObject()->className() + QStringLiteral(" ")
                           + widget->objectName();
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    // The level is read as a value with its unit.
    QAccessibleInterface *level = accessible(child<QWidget>(*listen, QStringLiteral("InputLevel")));
    QVERIFY(level->valueInterface());
    // The level's value interface must report -60 when the window opens.
    QCOMPARE(level->valueInterface()->currentValue().toInt(), -60);
}

// Creates the QApplication and runs the slots; the moc include is needed because the Q_OBJECT
// class is defined in this .cpp.
QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"

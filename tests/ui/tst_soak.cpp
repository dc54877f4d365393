/*
 * Soak tests for the main window, checked after every step against a separate model of the panel.
 * PanelModel listens to each entry's textChanged and runs DecodeAll on its own PanelState, so
 * checkPanel can compare each entry's text, each value box's text and colour, and the form's own
 * panelState with it. Operator picks weighted actions from a seeded generator, so a failing run
 * repeats exactly. randomOperatorActions drives it in a decimal-point locale and a decimal-comma
 * locale, and compares every saved report byte for byte with ReportText.
 * megabytePasteDecodesWithinAFrame times the fastest of five pastes against FrameBudgetNs. All
 * reports go to a temporary working directory that lasts for the whole run.
 */
#include "form1.h"
#include "form2.h"
#include "qt_text.h"
#include "report_file.h"
#include "system_code_page.h"
#include "window_probe.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>

using namespace Kovtel;
using namespace Kovtel::Probe;

// The sanitizers make every step several times slower; the timing bound allows for it.
#if defined(__SANITIZE_ADDRESS__)
#define KOVTEL_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KOVTEL_UNDER_SANITIZER 1
#endif
#endif

namespace {

#ifdef KOVTEL_UNDER_SANITIZER
// An unoptimised build under the sanitizers runs this path about six times slower.
constexpr qint64 FrameBudgetNs = 100'000'000;
#else
// 16 ms, one frame at 60 Hz.
constexpr qint64 FrameBudgetNs = 16'000'000;
#endif

// 1 << 20 = 1,048,576 UTF-16 code units per large paste.
constexpr int Megabyte = 1 << 20;

QByteArray savedReport()
{
    // Reads from the working directory that initTestCase sets. A missing report reads as empty.
    QFile file(QString::fromLatin1(ReportFileName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Types one character into the widget as a key press; beyond ASCII as a key without a
/// code, the way an input method or a foreign layout delivers it.
void typeCharacter(QWidget *target, const QString &character)
{
    // Needs a non-empty string. A surrogate pair has size 2, so it goes down the second branch
    // along with every control or non-ASCII character.
    const char16_t c = character.front().unicode();
    // Printable ASCII, 0x20 to 0x7E, can go as a plain char, which QTest maps to its key code.
    if (character.size() == 1 && c >= 0x20 && c < 0x7F)
        QTest::keyClick(target, char(c));
    else
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, character, Qt::NoModifier);
}

/// What the window ought to show: the panel decoded again on every change of an entry,
/// in the order the changes happen, as the operator's own reckoning would go.
class PanelModel
{
public:
    // Each entry's change stores the new text as that channel's raw and decodes every channel
    // again, not just the one that changed, with the separator given here.
    PanelModel(const Form1 &form, const QString &decimalSeparator)
        : m_separator(decimalSeparator.toStdU16String())
    {
        for (int i = 0; i < ChannelCount; ++i) {
            QObject::connect(entry(form, i), &QLineEdit::textChanged, &m_context,
                             [this, i](const QString &text) {
                                 m_state.channels[std::size_t(i)].raw = text.toStdU16String();
                                 DecodeAll(m_state, m_separator);
                             });
        }
    }

    const PanelState &state() const { return m_state; }

private:
    std::u16string m_separator;
    PanelState m_state;
    QObject m_context; // last, so the connections go before the state they update
};

/// The operator's random actions on the main window, reproducible from the seed.
class Operator
{
public:
    Operator(Form1 &form, quint32 seed)
        : m_form(form)
        , m_random(seed)
    {}

    /// Performs one action and says what it was, for the failure message.
    QString act();

private:
    // Returns 0 to bound-1. bound must be positive.
    int below(int bound) { return int(m_random.bounded(bound)); }
    QString someCharacters(int count);
    QLineEdit *typingTarget();
    void activateMain();
    QString clickEntry(int channel);
    QString paste(const QString &text, const char *what);

    QString typeKeys();
    QString typeReading();
    QString pressTab();
    QString clickRandomEntry() { return clickEntry(below(ChannelCount)); }
    QString pasteShortText() { return paste(someCharacters(1 + below(40)), "a short text"); }
    QString pasteMegabyte();
    QString save();
    QString openAbout();
    QString closeAbout();
    QString editDateOrTime();
    QString clickValueBox();

    Form1 &m_form;
    QRandomGenerator m_random;
    // Built on the first megabyte paste and reused after that.
    QString m_megabyte;
};

QString Operator::act()
{
    // How often each action comes, in parts of the whole.
    static constexpr struct
    {
        int weight;
        QString (Operator::*action)();
    } actions[] = {
        {360, &Operator::typeKeys},      {100, &Operator::typeReading},
        {120, &Operator::pressTab},      {120, &Operator::clickRandomEntry},
        {50, &Operator::pasteShortText}, {5, &Operator::pasteMegabyte},
        {65, &Operator::save},           {40, &Operator::openAbout},
        {30, &Operator::closeAbout},     {70, &Operator::editDateOrTime},
        {40, &Operator::clickValueBox},
    };
    // The weights add up to 1000, so each is a share in thousandths.
    int total = 0;
    for (const auto &choice : actions)
        total += choice.weight;
    // A roll walks the table by subtraction. For example, 470 passes typeKeys (0 to 359) and
    // typeReading (360 to 459) and lands in pressTab (460 to 579).
    int roll = below(total);
    for (const auto &choice : actions) {
        if (roll < choice.weight)
            return (this->*choice.action)();
        roll -= choice.weight;
    }
    // The roll is always below total, so the loop returns before getting here.
    Q_UNREACHABLE();
}

QString Operator::someCharacters(int count)
{
    // Mostly what a reading is made of, then letters, blanks and characters beyond
    // ASCII, some outside the report's code page and one outside the 16-bit range.
    static const QString pool[] = {
        QStringLiteral("0123456789"),
        QStringLiteral("0123456789+-.,eE"),
        QStringLiteral("&HhOo0F7"),
        QStringLiteral("ABCXYZabcxyz "),
        QString::fromUtf16(u"\u00B0\u00B5\u00E4\u00E9\u20AC\u0416\u03BB\u65E5\U0001F680"),
    };
    QString text;
    // The extra one allows for a surrogate pair added when text is one short of count.
    text.reserve(count + 1);
    while (text.size() < count) {
        // Six draws in ten come from the digits. The other four sets share the rest, one draw in
        // ten each.
        const QString &set = pool[below(100) < 60 ? 0 : 1 + below(4)];
        const int at = below(int(set.size()));
        // A low surrogate drawn alone is skipped, and a high surrogate brings its partner, so no
        // pair is ever split. The high surrogate never comes last, so at + 1 stays in range.
        if (set.at(at).isLowSurrogate())
            continue;
        text += set.at(at);
        if (set.at(at).isHighSurrogate())
            text += set.at(at + 1);
    }
    return text;
}

void Operator::activateMain()
{
    // Coming back from the about window: the window system activates the main window
    // before the click or key arrives.
    if (QApplication::activeWindow() == &m_form)
        return;
    QApplication::setActiveWindow(&m_form);
    // qFatal ends the whole run, since every later action would otherwise go to the wrong window.
    if (!QTest::qWaitForWindowActive(&m_form))
        qFatal("the main window cannot be activated");
}

QLineEdit *Operator::typingTarget()
{
    activateMain();
    // An editable line edit that already has focus is kept, so keys can go on into the same entry.
    // Read-only line edits are passed over, and a random entry is clicked instead.
    auto *focused = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    if (focused && !focused->isReadOnly())
        return focused;
    const int channel = below(ChannelCount);
    clickEntry(channel);
    return entry(m_form, channel);
}

QString Operator::clickEntry(int channel)
{
    activateMain();
    QTest::mouseClick(entry(m_form, channel), Qt::LeftButton);
    return QStringLiteral("click into entry %1").arg(channel);
}

QString Operator::typeKeys()
{
    QLineEdit *target = typingTarget();
    QString typed;
    // One to eight keystrokes. Each is a character four times in five, otherwise an editing key.
    // typed records both for the failure trail.
    const int count = 1 + below(8);
    for (int k = 0; k < count; ++k) {
        const int roll = below(100);
        if (roll < 80) {
            const QString character = someCharacters(1);
            typeCharacter(target, character);
            typed += character;
            continue;
        }
        static const struct
        {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char *name;
        } editing[] = {
            {Qt::Key_Backspace, Qt::NoModifier, "<BS>"},
            {Qt::Key_Delete, Qt::NoModifier, "<Del>"},
            {Qt::Key_Left, Qt::NoModifier, "<Left>"},
            {Qt::Key_Right, Qt::NoModifier, "<Right>"},
            {Qt::Key_Home, Qt::NoModifier, "<Home>"},
            {Qt::Key_End, Qt::NoModifier, "<End>"},
            {Qt::Key_A, Qt::ControlModifier, "<Ctrl+A>"},
            {Qt::Key_Z, Qt::ControlModifier, "<Ctrl+Z>"},
        };
        const auto &edit = editing[below(int(std::size(editing)))];
        QTest::keyClick(target, edit.key, edit.modifiers);
        typed += QLatin1String(edit.name);
    }
    return QStringLiteral("type \"%1\" into %2").arg(typed, target->objectName());
}

QString Operator::typeReading()
{
    // Plausible readings, so that both verdicts come up often.
    const int channel = below(ChannelCount);
    // The click comes first, so the reading replaces the entry's text instead of extending it.
    clickEntry(channel);
    // Readings from 0 to 299.
    const QString reading = QString::number(below(300));
    QTest::keyClicks(entry(m_form, channel), reading);
    return QStringLiteral("type reading %1 into entry %2").arg(reading).arg(channel);
}

QString Operator::pressTab()
{
    activateMain();
    // One press in four is Shift+Tab.
    const bool back = below(4) == 0;
    QWidget *from = QApplication::focusWidget();
    // With nothing focused, the key goes to the form itself.
    QTest::keyClick(from ? from : &m_form, back ? Qt::Key_Backtab : Qt::Key_Tab,
                    back ? Qt::ShiftModifier : Qt::NoModifier);
    return QStringLiteral("%1 from %2")
        .arg(back ? QLatin1String("Shift+Tab") : QLatin1String("Tab"),
             from ? from->objectName() : QStringLiteral("nowhere"));
}

QString Operator::paste(const QString &text, const char *what)
{
    QLineEdit *target = typingTarget();
    // Goes through the real clipboard and Ctrl+V, the same path an operator's paste takes.
    QApplication::clipboard()->setText(text);
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    return QStringLiteral("paste %1 into %2").arg(QLatin1String(what), target->objectName());
}

QString Operator::pasteMegabyte()
{
    // Only the first call draws from the generator. Later megabyte pastes leave the random
    // sequence untouched.
    if (m_megabyte.isEmpty())
        m_megabyte = someCharacters(Megabyte);
    return paste(m_megabyte, "a mebibyte of text");
}

QString Operator::save()
{
    activateMain();
    // Removing the report first means a save that writes nothing leaves savedReport empty, so the
    // comparison afterwards fails instead of passing on an older file.
    QFile::remove(QLatin1String(ReportFileName));
    QTest::mouseClick(child<QPushButton>(m_form, QStringLiteral("Command1")), Qt::LeftButton);
    return QStringLiteral("Save");
}

QString Operator::openAbout()
{
    activateMain();
    QAction *info = child<QAction>(m_form, QStringLiteral("MenuInfo"));
    // Half the time the action is triggered directly, half the time by a click at its place on the
    // menu bar.
    if (below(2) == 0) {
        info->trigger();
    } else {
        QMenuBar *bar = m_form.menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(info).center());
    }
    // Both ways must leave an about window open and active, or the run stops.
    if (!m_form.aboutWindow() || !QTest::qWaitForWindowActive(m_form.aboutWindow()))
        qFatal("Info did not bring up an active about window");
    return QStringLiteral("Info");
}

QString Operator::closeAbout()
{
    // Also safe to call with no about window open; then it only brings the main window back.
    if (Form2 *about = m_form.aboutWindow()) {
        about->close();
        // The event loop would delete the closed window before the next click.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    activateMain();
    return QStringLiteral("close the about window");
}

QString Operator::editDateOrTime()
{
    activateMain();
    // 0 or 1 picks one of the two date and time boxes.
    const int index = below(2);
    QLineEdit *box = dateTimeBox(m_form, index);
    QTest::mouseClick(box, Qt::LeftButton);
    // Ctrl+A selects everything, so the typed text replaces it. A count of 0 leaves the text
    // selected and unchanged.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    const QString text = someCharacters(below(12));
    // The loop steps by code point, so a surrogate pair reaches typeCharacter whole: i moves by
    // length - 1 here and by 1 in the loop header.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() ? 2 : 1;
        typeCharacter(box, text.mid(i, length));
        i += length - 1;
    }
    return QStringLiteral("type \"%1\" over %2").arg(text, box->objectName());
}

QString Operator::clickValueBox()
{
    activateMain();
    const int channel = below(ChannelCount);
    QTest::mouseClick(valueBox(m_form, channel), Qt::LeftButton);
    return QStringLiteral("click into value box %1").arg(channel);
}

} // namespace

class tst_Soak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void megabytePasteDecodesWithinAFrame_data();
    void megabytePasteDecodesWithinAFrame();
    void randomOperatorActions_data();
    void randomOperatorActions();

private:
    void showAndActivate(Form1 &form);
    void checkPanel(const Form1 &form, const PanelState &model);

    QTemporaryDir m_workDir;
    QString m_previousDir;
};

void tst_Soak::initTestCase()
{
    QVERIFY(m_workDir.isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_workDir.path()));
}

void tst_Soak::cleanupTestCase()
{
    QDir::setCurrent(m_previousDir);
}

void tst_Soak::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

void tst_Soak::showAndActivate(Form1 &form)
{
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

void tst_Soak::checkPanel(const Form1 &form, const PanelState &model)
{
    // Entry 0's own background stands for the colour of a box that has no range verdict.
    const QColor untouched = background(entry(form, 0));
    for (int i = 0; i < ChannelCount; ++i) {
        const ChannelState &expected = model.channels[std::size_t(i)];
        QCOMPARE(entry(form, i)->text(), ToQString(expected.raw));
        QCOMPARE(valueBox(form, i)->text(), ToQString(expected.display));
        const QColor colour = expected.range == RangeState::InRange      ? LightGreen
                              : expected.range == RangeState::OutOfRange ? LightRed
                                                                         : untouched;
        QCOMPARE(background(valueBox(form, i)), colour);
    }
    // Compares every field of every channel, including those no widget shows.
    QVERIFY(form.panelState().channels == model.channels);
}

void tst_Soak::megabytePasteDecodesWithinAFrame_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("text");
    const auto repeated = [](const char *head, char fill) {
        // The head plus fill always makes exactly Megabyte characters. For example, "&H" and
        // 1,048,574 'F's.
        return QLatin1String(head) + QString(Megabyte - int(qstrlen(head)), QLatin1Char(fill));
    };
    QTest::newRow("digits") << 0 << repeated("", '7');
    QTest::newRow("fraction") << 1 << repeated("0.", '0');
    QTest::newRow("blanks") << 2 << repeated("", ' ');
    QTest::newRow("hexadecimal") << 3 << repeated("&H", 'F');
    QTest::newRow("octal") << 4 << repeated("&O", '7');
    QTest::newRow("housekeeping") << 12 << repeated("MODB ", 'x');
    QString mixed;
    // The pattern is 9 code units, the rocket counting 2. 116,508 whole repeats make 1,048,572,
    // and the cut keeps the next 4 units "1° 5", so no pair is split.
    while (mixed.size() < Megabyte)
        mixed += QString::fromUtf16(u"1\u00B0 5\u20AC.\U0001F680e");
    mixed.truncate(Megabyte);
    QTest::newRow("beyondAscii") << 13 << mixed;
}

void tst_Soak::megabytePasteDecodesWithinAFrame()
{
    QFETCH(int, channel);
    QFETCH(QString, text);
    Form1 form;
    showAndActivate(form);
    // The separator comes from the default locale, the same one the form was built under.
    PanelModel model(form, QLocale().decimalPoint());
    QTest::mouseClick(entry(form, channel), Qt::LeftButton);
    QApplication::clipboard()->setText(text);

    // The fastest of a few pastes, so that a busy machine does not decide the outcome.
    qint64 fastest = std::numeric_limits<qint64>::max();
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt pastes into an emptied entry. The clear also fires textChanged, so the
        // model follows.
        entry(form, channel)->clear();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(entry(form, channel), Qt::Key_V, Qt::ControlModifier);
        fastest = std::min(fastest, timer.nsecsElapsed());
    }
    QVERIFY(!entry(form, channel)->text().isEmpty());
    // The entry may keep only a leading part of the paste, but never nothing and never other text.
    // The failure message reports how much it kept.
    QVERIFY(text.startsWith(entry(form, channel)->text()));
    checkPanel(form, model.state());
    QVERIFY2(fastest < FrameBudgetNs,
             qPrintable(QStringLiteral("pasting %1 characters took %2 ms; the entry kept %3")
                            .arg(text.size())
                            .arg(double(fastest) / 1e6, 0, 'f', 2)
                            .arg(entry(form, channel)->text().size())));
}

void tst_Soak::randomOperatorActions_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("actions");
    // Fixed seeds, so a failing row replays the same actions.
    QTest::newRow("decimalPoint") << QLocale::c() << 20240517u << 3000;
    QTest::newRow("decimalComma") << QLocale(QLocale::German, QLocale::Germany) << 19071969u
                                  << 1000;
}

void tst_Soak::randomOperatorActions()
{
    QFETCH(QLocale, locale);
    QFETCH(quint32, seed);
    QFETCH(int, actions);
    // Set before the form is built, so the form picks it up. cleanup puts the C locale back after
    // each function.
    QLocale::setDefault(locale);
    Form1 form;
    showAndActivate(form);
    // The model uses the row's separator, so the German row decodes with a comma.
    PanelModel model(form, locale.decimalPoint());
    Operator user(form, seed);
    const QLabel *status = child<QLabel>(form, QStringLiteral("Label5"));

    QStringList recent;
    int saves = 0;
    for (int step = 0; step < actions; ++step) {
        const QString action = user.act();
        // Runs whatever the action posted, such as repaints or deferred deletes, before the state
        // is checked.
        QCoreApplication::processEvents();
        // Keeps the last eight actions, each cut to 200 characters, for the failure message.
        recent.append(QStringLiteral("%1: %2").arg(step).arg(action.left(200)));
        if (recent.size() > 8)
            recent.removeFirst();
        // QCOMPARE in checkPanel returns only from checkPanel, so the loop asks whether the test
        // has failed, prints the trail and stops.
        const auto failed = [&recent] {
            if (!QTest::currentTestFailed())
                return false;
            qWarning("last actions:\n%s", qPrintable(recent.join(QLatin1Char('\n'))));
            return true;
        };

        QVERIFY2(!form.findChild<QMessageBox *>(QStringLiteral("SaveFailedMessage")),
                 qPrintable(action));
        checkPanel(form, model.state());
        if (failed())
            return;
        if (action == QLatin1String("Save")) {
            ++saves;
            // The file must equal ReportText for the current panel, encoded in the system's code
            // page. save removed any older file just before.
            QCOMPARE(savedReport(),
                     QByteArray::fromStdString(ReportText(form.panelState(), SystemCodePage())));
            QCOMPARE(status->text(), Form1::savedStatus());
            if (failed())
                return;
        }
    }
    // Reports were compared along the way, not merely never written.
    QVERIFY(saves > 0);
}

// Creates the QApplication and runs tst_Soak's slots in declaration order.
QTEST_MAIN(tst_Soak)

#include "tst_soak.moc"

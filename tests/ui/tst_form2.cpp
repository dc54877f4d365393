#include "form1.h"
#include "form2.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace Kovtel;

class tst_Form2 : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void versionLineIgnoresTheLocale_data();
    void versionLineIgnoresTheLocale();
    void isAFixedWindowOfItsOwn();
    void infoTwiceGivesOneWindowInFront();
    void infoAfterClosingOpensItAgain();
    void mainWindowKeepsDecodingWhileItIsOpen();
    void closingTheMainWindowWaitsForIt();
    void belongsToTheMainWindow();
    void keyboardClosesIt_data();
    void keyboardClosesIt();

private:
    static void clickInfo(Form1 &form)
    {
        form.findChild<QAction *>(QStringLiteral("MenuInfo"))->trigger();
    }
    static QList<Form2 *> openAboutWindows()
    {
        QList<Form2 *> windows;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *about = qobject_cast<Form2 *>(widget); about && about->isVisible())
                windows.append(about);
        }
        return windows;
    }
};

void tst_Form2::cleanup()
{
    QLocale::setDefault(QLocale::c());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_Form2::versionLineIgnoresTheLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("c") << QLocale::c();
    QTest::newRow("german") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("americanEnglish") << QLocale(QLocale::English, QLocale::UnitedStates);
}

void tst_Form2::versionLineIgnoresTheLocale()
{
    QFETCH(QLocale, locale);
    QLocale::setDefault(locale);
    Form2 about;
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("Label2"))->text(),
             QStringLiteral("Version 1.3    (20.10.2007)"));
}

void tst_Form2::isAFixedWindowOfItsOwn()
{
    Form2 about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.windowTitle(), QStringLiteral("Info"));
    QCOMPARE(about.size(), QSize(290, 130));
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QVERIFY(!(about.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(about.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!about.windowIcon().pixmap(32).isNull());
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("Label1"))->text(),
             QStringLiteral("Simple Kovtel Telemetry Decoder"));
}

void tst_Form2::infoTwiceGivesOneWindowInFront()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    clickInfo(form);
    Form2 *first = form.aboutWindow();
    QVERIFY(first);
    QVERIFY(QTest::qWaitForWindowActive(first));
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));

    clickInfo(form);
    QCOMPARE(form.aboutWindow(), first);
    QCOMPARE(openAboutWindows(), QList<Form2 *>{first});
    QVERIFY(QTest::qWaitForWindowActive(first));
}

void tst_Form2::infoAfterClosingOpensItAgain()
{
    Form1 form;
    form.show();
    clickInfo(form);
    QPointer<Form2> first = form.aboutWindow();
    QVERIFY(first);
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    QCOMPARE(openAboutWindows(), QList<Form2 *>{});

    clickInfo(form);
    QVERIFY(form.aboutWindow());
    QVERIFY(form.aboutWindow()->isVisible());
    QCOMPARE(form.aboutWindow()->findChild<QLabel *>(QStringLiteral("Label2"))->text(),
             QStringLiteral("Version 1.3    (20.10.2007)"));
}

void tst_Form2::mainWindowKeepsDecodingWhileItIsOpen()
{
    Form1 form;
    form.show();
    clickInfo(form);
    QVERIFY(QTest::qWaitForWindowExposed(form.aboutWindow()));
    QLineEdit *ubs = form.findChild<QLineEdit *>(QStringLiteral("Text1_0"));
    ubs->insert(QStringLiteral("135"));
    QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("Text2_0"))->text(),
             QStringLiteral("13.5"));
    QVERIFY(form.aboutWindow()->isVisible());
}

void tst_Form2::closingTheMainWindowWaitsForIt()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    clickInfo(form);
    QPointer<Form2> about = form.aboutWindow();
    QVERIFY(QTest::qWaitForWindowExposed(about));

    // The program ends from its event loop, so run one: close the main window, look
    // whether the program is still running, then close the about window.
    bool runningAfterMainClosed = false;
    QTimer::singleShot(0, &form, [&] {
        form.close();
        QTimer::singleShot(50, about, [&] {
            runningAfterMainClosed = about->isVisible();
            about->close();
        });
    });
    QTimer hang; // a program that never ends fails instead of stalling the run
    hang.setSingleShot(true);
    connect(&hang, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    hang.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(runningAfterMainClosed);
    QVERIFY(!form.isVisible());
}

void tst_Form2::belongsToTheMainWindow()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    clickInfo(form);
    QVERIFY(QTest::qWaitForWindowActive(form.aboutWindow()));
    // The desktop keeps it above the main window and groups it with it.
    QCOMPARE(form.aboutWindow()->windowHandle()->transientParent(), form.windowHandle());
}

void tst_Form2::keyboardClosesIt_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void tst_Form2::keyboardClosesIt()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);

    Form1 form;
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    clickInfo(form);
    QPointer<Form2> about = form.aboutWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));

    QTest::keyClick(about->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(!about || !about->isVisible());
    QVERIFY(form.isVisible());
}

QTEST_MAIN(tst_Form2)
#include "tst_form2.moc"

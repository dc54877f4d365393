// Every box the window colours keeps readable text under a light and a dark system theme:
// a background of the window's own comes with a text colour of its own.

#include "form1.h"
#include "window_probe.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace Kovtel;
using namespace Kovtel::Probe;

namespace {

/// Relative luminance as the Web Content Accessibility Guidelines define it.
double luminance(const QColor &colour)
{
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
           + 0.0722 * linear(colour.blueF());
}

/// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// What a dark desktop theme gives every widget: light text on dark grounds.
QPalette darkTheme()
{
    QPalette palette;
    const QColor dark(0x20, 0x20, 0x20);
    const QColor light(0xee, 0xee, 0xee);
    for (const QPalette::ColorRole role :
         {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
        palette.setColor(role, dark);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, light);
    return palette;
}

// The level the guidelines ask of normal text.
constexpr double ReadableContrast = 4.5;

} // namespace

class tst_ThemeColours : public QObject
{
    Q_OBJECT

private slots:
    void everyColouredBoxIsReadable_data();
    void everyColouredBoxIsReadable();
};

void tst_ThemeColours::everyColouredBoxIsReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light theme") << false;
    QTest::newRow("dark theme") << true;
}

void tst_ThemeColours::everyColouredBoxIsReadable()
{
    QFETCH(bool, dark);
    const QPalette previous = QApplication::palette();
    if (dark)
        QApplication::setPalette(darkTheme());
    QTemporaryDir workDir;
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir.path()));

    {
        Form1 form;
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::mouseClick(entry(form, 0), Qt::LeftButton);
        QTest::keyClicks(entry(form, 0), QStringLiteral("135"));
        QTest::mouseClick(entry(form, 1), Qt::LeftButton);
        QTest::keyClicks(entry(form, 1), QStringLiteral("300"));
        QTest::mouseClick(child<QPushButton>(form, QStringLiteral("Command1")), Qt::LeftButton);
        QCOMPARE(background(valueBox(form, 0)), LightGreen);
        QCOMPARE(background(valueBox(form, 1)), LightRed);

        const QList<const QLineEdit *> boxes{valueBox(form, 0), valueBox(form, 1),
                                             dateTimeBox(form, 0), dateTimeBox(form, 1)};
        for (const QLineEdit *box : boxes) {
            const QPalette &palette = box->palette();
            QVERIFY2(contrast(palette.color(QPalette::Text), palette.color(QPalette::Base))
                         >= ReadableContrast,
                     qPrintable(box->objectName()));
        }
        const QLabel *status = child<QLabel>(form, QStringLiteral("Label5"));
        QVERIFY(!status->text().isEmpty());
        const QColor statusGround = status->autoFillBackground()
                                        ? status->palette().color(QPalette::Window)
                                        : form.palette().color(QPalette::Window);
        QVERIFY2(contrast(status->palette().color(QPalette::WindowText), statusGround)
                     >= ReadableContrast,
                 "Label5");
    }

    QDir::setCurrent(previousDir);
    QApplication::setPalette(previous);
}

QTEST_MAIN(tst_ThemeColours)
#include "tst_theme_colours.moc"

// Opens the main window and the about window the way a user does and prints, as JSON, the
// screen's available area and each window's frame and client area in logical pixels.
// The scale factor and the screen come from the environment, as they do for the program.

#include "form1.h"
#include "form2.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTest>
#include <QTextStream>

namespace {

QJsonArray toJson(QRect rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

QJsonObject placement(const QWidget &window)
{
    return {{QStringLiteral("frame"), toJson(window.frameGeometry())},
            {QStringLiteral("client"), toJson(window.geometry())},
            {QStringLiteral("available"), toJson(window.screen()->availableGeometry())}};
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Kovtel::Form1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.findChild<QAction *>(QStringLiteral("MenuInfo"))->trigger();
    Kovtel::Form2 *about = form.aboutWindow();
    if (!about || !QTest::qWaitForWindowExposed(about))
        return 1;

    const QJsonObject report{{QStringLiteral("Form1"), placement(form)},
                             {QStringLiteral("Form2"), placement(*about)},
                             {QStringLiteral("devicePixelRatio"), form.devicePixelRatioF()}};
    QTextStream(stdout) << QJsonDocument(report).toJson(QJsonDocument::Compact) << Qt::endl;
    return 0;
}

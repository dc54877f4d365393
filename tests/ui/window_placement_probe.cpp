// Opens the main window and the about window the way a user does and prints, as JSON, the
// screen's available area and each window's frame and client area in logical pixels.
// The scale factor and the screen come from the environment, as they do for the program.
//   window_placement_probe [--listen] [--move-listen X,Y,WIDTH,HEIGHT]
// --listen opens the Listen window from the menu as well and adds it, and the main window's
// buttons, to the report; --move-listen then moves it as the user would and closes it, so
// that the next run finds its place remembered.

#include "form1.h"
#include "form2.h"
#include "listen_window.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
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
    QCoreApplication::setOrganizationName(QStringLiteral("Kovtel"));
    QCoreApplication::setApplicationName(QStringLiteral("window_placement_probe"));
    const QStringList arguments = QCoreApplication::arguments();
    Kovtel::Form1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.findChild<QAction *>(QStringLiteral("MenuInfo"))->trigger();
    Kovtel::Form2 *about = form.aboutWindow();
    if (!about || !QTest::qWaitForWindowExposed(about))
        return 1;

    QJsonObject report{{QStringLiteral("Form1"), placement(form)},
                       {QStringLiteral("Form2"), placement(*about)},
                       {QStringLiteral("devicePixelRatio"), form.devicePixelRatioF()}};
    if (arguments.contains(QStringLiteral("--listen"))) {
        about->close();
        form.findChild<QAction *>(QStringLiteral("MenuListen"))->trigger();
        Kovtel::ListenWindow *listen = form.listenWindow();
        if (!listen || !QTest::qWaitForWindowExposed(listen))
            return 1;
        report.insert(QStringLiteral("Listen"), placement(*listen));
        QJsonObject buttons;
        for (const QPushButton *button : form.findChildren<QPushButton *>()) {
            buttons.insert(button->objectName(),
                           toJson(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
        }
        report.insert(QStringLiteral("buttons"), buttons);
        const qsizetype move = arguments.indexOf(QStringLiteral("--move-listen"));
        if (move > 0 && move + 1 < arguments.size()) {
            const QStringList to = arguments[move + 1].split(u',');
            if (to.size() != 4)
                return 2;
            listen->setGeometry(to[0].toInt(), to[1].toInt(), to[2].toInt(), to[3].toInt());
            QTest::qWait(50);
            listen->close();
        }
    }
    QTextStream(stdout) << QJsonDocument(report).toJson(QJsonDocument::Compact) << Qt::endl;
    return 0;
}

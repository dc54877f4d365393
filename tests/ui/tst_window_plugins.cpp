// The Listen, History and Station windows as the program gets them: from their plugins, the shared
// libraries built beside this test as beside the program, not compiled in. Each plugin
// carries its own copy of the libraries it shares with the main window, which the tests
// that link the windows cannot see.

#include "form1.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Kovtel;

namespace {

QStringList warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        warnings.append(message);
}

QWidget *topLevel(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

} // namespace

class tst_WindowPlugins : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void menuOpensTheWindowFromItsPlugin_data();
    void menuOpensTheWindowFromItsPlugin();
    void saveReachesTheHistoryWindowOfThePlugin();
    void historyWindowFetchAsksTheSharingCommandsForTheToken();

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
};

void tst_WindowPlugins::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Kovtel"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_window_plugins"));
}

void tst_WindowPlugins::init()
{
    m_previousDir = QDir::currentPath();
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));
    warnings.clear();
}

void tst_WindowPlugins::cleanup()
{
    QDir::setCurrent(m_previousDir);
}

void tst_WindowPlugins::menuOpensTheWindowFromItsPlugin_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("Listen") << "MenuListen"
                            << "ListenWindow" << QByteArray("Kovtel::ListenWindow");
    QTest::newRow("History") << "MenuHistory"
                             << "HistoryWindow" << QByteArray("Kovtel::HistoryWindow");
    QTest::newRow("Station") << "MenuStation"
                             << "StationDialog" << QByteArray("Kovtel::StationDialog");
}

void tst_WindowPlugins::menuOpensTheWindowFromItsPlugin()
{
    QFETCH(QString, menu);
    QFETCH(QString, window);
    QFETCH(QByteArray, type);
    Form1 form;
    form.setHistoryFile(m_dir.filePath(QStringLiteral("history.sqlite")));
    form.show();
    QVERIFY(!topLevel(window));
    form.findChild<QAction *>(menu)->trigger();
    QTRY_VERIFY(topLevel(window));
    QCOMPARE(QByteArray(topLevel(window)->metaObject()->className()), type);
    // A second time raises the same window.
    QWidget *first = topLevel(window);
    form.findChild<QAction *>(menu)->trigger();
    QCOMPARE(topLevel(window), first);
}

void tst_WindowPlugins::saveReachesTheHistoryWindowOfThePlugin()
{
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    {
        Form1 form;
        form.setHistoryFile(m_dir.filePath(QStringLiteral("history.sqlite")));
        form.show();
        form.findChild<QAction *>(QStringLiteral("MenuHistory"))->trigger();
        QTRY_VERIFY(topLevel(QStringLiteral("HistoryWindow")));
        auto *table = topLevel(QStringLiteral("HistoryWindow"))
                          ->findChild<QTableView *>(QStringLiteral("HistoryTable"));
        QVERIFY(table);
        const int before = table->model()->rowCount();

        // Two Saves: the recorder of the main window and the window's own store each hold a
        // connection of their own, under names that must not collide.
        for (int save = 0; save < 2; ++save) {
            form.findChild<QLineEdit *>(QStringLiteral("Text1_0"))
                ->setText(QString::number(130 + save));
            QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Command1")),
                              Qt::LeftButton);
            QTRY_COMPARE(table->model()->rowCount(), before + save + 1);
        }
    }
    qInstallMessageHandler(previous);
    for (const QString &warning : std::as_const(warnings))
        QVERIFY2(!warning.contains(QLatin1String("database"), Qt::CaseInsensitive),
                 qPrintable(warning));
}

void tst_WindowPlugins::historyWindowFetchAsksTheSharingCommandsForTheToken()
{
#ifndef SIDS_SERVER
    QSKIP("no Python for the SatNOGS DB stand-in");
#else
    // The keychain is the sharing commands' plugin's: the window's fetch asks it for the
    // token. Never the keychain of whoever runs the tests: a session bus that is not there.
    qunsetenv("KOVTEL_SATNOGS_TOKEN");
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            QStringLiteral("unix:path=%1").arg(m_dir.filePath("no-bus")).toUtf8());
    {
        QFile pages(m_dir.filePath(QStringLiteral("pages.json")));
        QVERIFY(pages.open(QIODevice::WriteOnly));
        pages.write(QJsonDocument(QJsonArray{QJsonArray{}}).toJson());
    }
    QProcess server;
    server.start(QStringLiteral(SIDS_PYTHON),
                 {QStringLiteral(SIDS_SERVER), QStringLiteral("--log"),
                  m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("--norad"),
                  QStringLiteral("99999"), QStringLiteral("--pages"),
                  m_dir.filePath(QStringLiteral("pages.json")), QStringLiteral("--token"),
                  QStringLiteral("t0k")});
    QVERIFY(server.waitForReadyRead(10000));
    const QByteArray portLine = server.readLine().trimmed();
    QVERIFY2(portLine.startsWith("PORT "), portLine.constData());
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(portLine.mid(5).toInt()));
    QSettings().setValue(QStringLiteral("satellite/norad"), 99999);

    Form1 form;
    form.setHistoryFile(m_dir.filePath(QStringLiteral("history.sqlite")));
    form.show();
    form.findChild<QAction *>(QStringLiteral("MenuHistory"))->trigger();
    QTRY_VERIFY(topLevel(QStringLiteral("HistoryWindow")));
    QWidget *window = topLevel(QStringLiteral("HistoryWindow"));
    QVERIFY(
        QMetaObject::invokeMethod(window, "setSatnogsServers", Q_ARG(QUrl, url), Q_ARG(QUrl, url)));
    QSignalSpy ended(window, SIGNAL(satnogsRunEnded(bool, QString)));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("FetchSatnogsButton")),
                      Qt::LeftButton);
    QVERIFY(ended.wait(30000));
    const QString message = ended.front().at(1).toString();
    server.kill();
    server.waitForFinished();
    QSettings().clear();
    QVERIFY(!ended.front().at(0).toBool());
    // The server refused the fetch without its token, and the window gives the keychain's
    // reason for sending none: the sharing commands were loaded and asked.
    QVERIFY2(message.contains(QLatin1String("HTTP 401"))
                 && !message.contains(QLatin1String("cannot be loaded")),
             qPrintable(message));
#ifdef KOVTEL_WITH_KEYCHAIN
    QVERIFY2(message.contains(QLatin1String("keychain"))
                 && message.contains(QLatin1String("could not be read")),
             qPrintable(message));
#endif
#endif
}

QTEST_MAIN(tst_WindowPlugins)
#include "tst_window_plugins.moc"

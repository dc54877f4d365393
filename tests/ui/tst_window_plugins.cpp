// The Listen, History and Station windows as the program gets them: from their plugins, the shared
// libraries built beside this test as beside the program, not compiled in. Each plugin
// carries its own copy of the libraries it shares with the main window, which the tests
// that link the windows cannot see.

#include "form1.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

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
    void init();
    void cleanup();
    void menuOpensTheWindowFromItsPlugin_data();
    void menuOpensTheWindowFromItsPlugin();
    void saveReachesTheHistoryWindowOfThePlugin();

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
};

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

QTEST_MAIN(tst_WindowPlugins)
#include "tst_window_plugins.moc"

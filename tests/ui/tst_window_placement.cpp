#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

/// Where both windows open on a screen of a given size at a given scale factor. The factor
/// is read once as a program starts, so each case runs the windows in a program of its own.
class tst_WindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void windowsOpenOnTheScreen_data();
    void windowsOpenOnTheScreen();
    void listenOpensBesideTheMainWindow_data();
    void listenOpensBesideTheMainWindow();
    void listenPlaceIsRememberedWhileItsScreenIsThere();

private:
    /// Runs the probe on these screens at this scale factor and gives its report.
    QJsonObject probe(const QList<QRect> &screens, const QString &scaleFactor,
                      const QStringList &arguments = {});

    QTemporaryDir m_dir;
};

namespace {

QRect toRect(const QJsonValue &value)
{
    const QJsonArray array = value.toArray();
    return QRect(array[0].toInt(), array[1].toInt(), array[2].toInt(), array[3].toInt());
}

/// What is wrong with one axis of a window, if anything: it must be centred in the area when
/// it fits, else start where the area starts. `slack` is the frame around the client, which
/// the window system may add only once the window is shown, plus a pixel for rounding.
QByteArray misplacement(const QByteArray &axis, int start, int length, int areaStart,
                        int areaLength, int slack)
{
    const QByteArray where = axis + ": window at " + QByteArray::number(start) + " length "
                             + QByteArray::number(length) + ", area at "
                             + QByteArray::number(areaStart) + " length "
                             + QByteArray::number(areaLength);
    if (start < areaStart || start >= areaStart + areaLength)
        return where + ", its corner is outside the area";
    if (length > areaLength)
        return start == areaStart ? QByteArray() : where + ", too large but not at the start";
    if (start + length > areaStart + areaLength)
        return where + ", it fits but runs past the end";
    const int offCentre = (2 * start + length) - (2 * areaStart + areaLength);
    return qAbs(offCentre) <= 2 * slack ? QByteArray() : where + ", not centred";
}

} // namespace

void tst_WindowPlacement::windowsOpenOnTheScreen_data()
{
    QTest::addColumn<QString>("scaleFactor");
    QTest::addColumn<QRect>("screen");
    const QRect sxga(0, 0, 1280, 1024);
    QTest::newRow("1280x1024 at 1") << "1" << sxga;
    QTest::newRow("1280x1024 at 1.5") << "1.5" << sxga;
    QTest::newRow("1280x1024 at 2") << "2" << sxga;
    QTest::newRow("1280x1024 at 3") << "3" << sxga;
    // A screen right of another one: the area's corner is not the origin.
    QTest::newRow("1280x1024 beside another at 2") << "2" << QRect(1920, 56, 1280, 1024);
}

QJsonObject tst_WindowPlacement::probe(const QList<QRect> &screens, const QString &scaleFactor,
                                       const QStringList &arguments)
{
    if (!m_dir.isValid())
        qFatal("no temporary folder");
    QJsonArray screenConfigs;
    for (const QRect &screen : screens) {
        screenConfigs.append(QJsonObject{
            {QStringLiteral("name"), QStringLiteral("test%1").arg(screenConfigs.size())},
            {QStringLiteral("x"), screen.x()},
            {QStringLiteral("y"), screen.y()},
            {QStringLiteral("width"), screen.width()},
            {QStringLiteral("height"), screen.height()},
            {QStringLiteral("logicalDpi"), 96},
            {QStringLiteral("logicalBaseDpi"), 96},
            {QStringLiteral("dpr"), 1.0}});
    }
    const QString configPath = m_dir.filePath(QStringLiteral("screen.json"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the screens");
    config.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"), screenConfigs}}).toJson());
    config.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("offscreen:configfile=") + configPath);
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
    environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    environment.remove(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"));
    // The probe's settings stay in the test's own folder, from one run to the next.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(m_dir.path());
    probe.start(QStringLiteral(WINDOW_PLACEMENT_PROBE), arguments);
    if (!probe.waitForFinished(60000))
        qFatal("probe: %s", qPrintable(probe.errorString()));
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        qFatal("probe failed: %s", probe.readAllStandardError().constData());
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

void tst_WindowPlacement::windowsOpenOnTheScreen()
{
    QFETCH(QString, scaleFactor);
    QFETCH(QRect, screen);
    const QJsonObject report = probe({screen}, scaleFactor);
    QCOMPARE(report.value(QStringLiteral("devicePixelRatio")).toDouble(), scaleFactor.toDouble());
    for (const QString &name : {QStringLiteral("Form1"), QStringLiteral("Form2")}) {
        const QJsonObject window = report.value(name).toObject();
        const QRect frame = toRect(window.value(QStringLiteral("frame")));
        const QRect client = toRect(window.value(QStringLiteral("client")));
        const QRect available = toRect(window.value(QStringLiteral("available")));
        QVERIFY2(!frame.isEmpty() && !available.isEmpty(), qPrintable(name));
        QVERIFY2(frame.contains(client), qPrintable(name));
        const int slack
            = qMax(frame.width() - client.width(), frame.height() - client.height()) + 1;
        const QByteArray alongX = misplacement(name.toLatin1() + " x", frame.x(), frame.width(),
                                               available.x(), available.width(), slack);
        QVERIFY2(alongX.isEmpty(), alongX.constData());
        const QByteArray alongY = misplacement(name.toLatin1() + " y", frame.y(), frame.height(),
                                               available.y(), available.height(), slack);
        QVERIFY2(alongY.isEmpty(), alongY.constData());
    }
}

void tst_WindowPlacement::listenOpensBesideTheMainWindow_data()
{
    QTest::addColumn<QString>("scaleFactor");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<bool>("besideFits"); // the screen has room beside the main window
    const QRect wxga(0, 0, 1280, 800);
    const QRect fullHd(0, 0, 1920, 1080);
    QTest::newRow("1280x800 at 1") << "1" << wxga << false;
    QTest::newRow("1280x800 at 1.5") << "1.5" << wxga << false;
    QTest::newRow("1280x800 at 2") << "2" << wxga << false;
    // A centred main window leaves 590 pixels either side: narrower than Listen's sixteen
    // channel columns, so it goes over the main window, clear of its buttons.
    QTest::newRow("1920x1080 at 1") << "1" << fullHd << false;
    QTest::newRow("1920x1080 at 1.5") << "1.5" << fullHd << false;
    QTest::newRow("1920x1080 at 2") << "2" << fullHd << false;
    QTest::newRow("1920x1080 beside another at 1") << "1" << QRect(1280, 0, 1920, 1080) << false;
    // A screen wide enough for both side by side.
    QTest::newRow("2560x1440 at 1") << "1" << QRect(0, 0, 2560, 1440) << true;
}

void tst_WindowPlacement::listenOpensBesideTheMainWindow()
{
    QFETCH(QString, scaleFactor);
    QFETCH(QRect, screen);
    QFETCH(bool, besideFits);
    QDir(m_dir.filePath(QStringLiteral("config"))).removeRecursively();
    const QJsonObject report = probe({screen}, scaleFactor, {QStringLiteral("--listen")});
    const QJsonObject listen = report.value(QStringLiteral("Listen")).toObject();
    const QRect frame = toRect(listen.value(QStringLiteral("frame")));
    const QRect available = toRect(listen.value(QStringLiteral("available")));
    const QRect mainFrame
        = toRect(report.value(QStringLiteral("Form1")).toObject().value(QStringLiteral("frame")));
    const QString where = QStringLiteral("Listen %1,%2 %3x%4 on %5,%6 %7x%8, main %9,%10 %11x%12")
                              .arg(frame.x())
                              .arg(frame.y())
                              .arg(frame.width())
                              .arg(frame.height())
                              .arg(available.x())
                              .arg(available.y())
                              .arg(available.width())
                              .arg(available.height())
                              .arg(mainFrame.x())
                              .arg(mainFrame.y())
                              .arg(mainFrame.width())
                              .arg(mainFrame.height());
    QVERIFY2(available.contains(frame), qPrintable(where));
    // Save and Exit stay in sight, as far as the screen shows them at all.
    const QJsonObject buttons = report.value(QStringLiteral("buttons")).toObject();
    for (const QString &name : {QStringLiteral("Command1"), QStringLiteral("CommandExit")}) {
        const QRect button = toRect(buttons.value(name)).intersected(available);
        QVERIFY2(!button.isEmpty() || scaleFactor == QLatin1String("2"), qPrintable(name));
        QVERIFY2(!frame.intersects(button),
                 qPrintable(name + QStringLiteral(" covered: ") + where));
    }
    QVERIFY2(!frame.intersects(mainFrame) == besideFits, qPrintable(where));
}

void tst_WindowPlacement::listenPlaceIsRememberedWhileItsScreenIsThere()
{
    QDir(m_dir.filePath(QStringLiteral("config"))).removeRecursively();
    const QRect left(0, 0, 1280, 800);
    const QRect right(1280, 0, 1920, 1080);
    // Moved by the user to the second screen and closed.
    probe({left, right}, QStringLiteral("1"),
          {QStringLiteral("--listen"), QStringLiteral("--move-listen"),
           QStringLiteral("2000,150,800,700")});
    // Opened again with both screens there: where it was left.
    QJsonObject report = probe({left, right}, QStringLiteral("1"), {QStringLiteral("--listen")});
    QRect frame
        = toRect(report.value(QStringLiteral("Listen")).toObject().value(QStringLiteral("client")));
    QCOMPARE(frame, QRect(2000, 150, 800, 700));
    // The second screen is gone: back on the one left, whole.
    report = probe({left}, QStringLiteral("1"), {QStringLiteral("--listen")});
    const QJsonObject listen = report.value(QStringLiteral("Listen")).toObject();
    frame = toRect(listen.value(QStringLiteral("frame")));
    QVERIFY2(left.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())));
}

QTEST_MAIN(tst_WindowPlacement)
#include "tst_window_placement.moc"

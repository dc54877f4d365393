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

private:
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

void tst_WindowPlacement::windowsOpenOnTheScreen()
{
    QFETCH(QString, scaleFactor);
    QFETCH(QRect, screen);
    QVERIFY(m_dir.isValid());

    const QJsonObject screenConfig{{QStringLiteral("name"), QStringLiteral("test")},
                                   {QStringLiteral("x"), screen.x()},
                                   {QStringLiteral("y"), screen.y()},
                                   {QStringLiteral("width"), screen.width()},
                                   {QStringLiteral("height"), screen.height()},
                                   {QStringLiteral("logicalDpi"), 96},
                                   {QStringLiteral("logicalBaseDpi"), 96},
                                   {QStringLiteral("dpr"), 1.0}};
    const QString configPath = m_dir.filePath(QStringLiteral("screen.json"));
    QFile config(configPath);
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(
        QJsonDocument(QJsonObject{{QStringLiteral("screens"), QJsonArray{screenConfig}}}).toJson());
    config.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("offscreen:configfile=") + configPath);
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
    environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    environment.remove(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(m_dir.path());
    probe.start(QStringLiteral(WINDOW_PLACEMENT_PROBE), {});
    QVERIFY2(probe.waitForFinished(60000), qPrintable(probe.errorString()));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             probe.readAllStandardError().constData());

    const QJsonObject report = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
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

QTEST_MAIN(tst_WindowPlacement)
#include "tst_window_placement.moc"

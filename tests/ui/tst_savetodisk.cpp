// Save on a real file system that fills up or turns read-only under the program, the way
// an operator's disk does during a pass. It mounts a tiny tmpfs of its own, so it needs
// root; elsewhere it is skipped (exit code 77) and says why.

#include "form1.h"
#include "window_probe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace Kovtel;
using namespace Kovtel::Probe;

namespace {

const QString ReportName = QStringLiteral("kovtel_telem.txt");

QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

/// A tmpfs of two pages: room for one report and little else.
class TinyFileSystem
{
public:
    bool mount()
    {
        m_mounted = m_dir.isValid()
                    && run(QStringLiteral("mount"),
                           {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                            QStringLiteral("size=8k"), QStringLiteral("tmpfs"), m_dir.path()});
        return m_mounted;
    }
    bool makeReadOnly()
    {
        return run(QStringLiteral("mount"),
                   {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_dir.path()});
    }
    /// Writes a file until the kernel refuses more.
    void fill()
    {
        QFile filler(m_dir.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'x');
        for (int i = 0; i < 1024 && filler.write(block) == block.size(); ++i) {
        }
        QCOMPARE(filler.error(), QFileDevice::ResourceError); // ENOSPC
    }
    QString path() const { return m_dir.path(); }
    ~TinyFileSystem()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {m_dir.path()});
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

/// Clicks into an entry (which empties it) and types a reading.
void typeInto(const Form1 &form, int channel, const QString &text)
{
    QTest::mouseClick(entry(form, channel), Qt::LeftButton);
    QTest::keyClicks(entry(form, channel), text);
}

} // namespace

class tst_SaveToDisk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failedSaveKeepsTheReportAndSaysWhy_data();
    void failedSaveKeepsTheReportAndSaysWhy();

private:
    std::unique_ptr<TinyFileSystem> m_disk;
    QString m_previousDir;
};

void tst_SaveToDisk::init()
{
    m_disk = std::make_unique<TinyFileSystem>();
    QVERIFY(m_disk->mount());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_disk->path()));
}

void tst_SaveToDisk::cleanup()
{
    QDir::setCurrent(m_previousDir);
    m_disk.reset();
}

void tst_SaveToDisk::failedSaveKeepsTheReportAndSaysWhy_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << false << QStringLiteral("No space left on device");
    QTest::newRow("mount turned read-only") << true << QStringLiteral("Read-only file system");
}

void tst_SaveToDisk::failedSaveKeepsTheReportAndSaysWhy()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, reason);

    Form1 form;
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    typeInto(form, 0, QStringLiteral("135"));
    QPushButton *save = child<QPushButton>(form, QStringLiteral("Command1"));
    QTest::mouseClick(save, Qt::LeftButton);
    const QLabel *status = child<QLabel>(form, QStringLiteral("Label5"));
    QCOMPARE(status->text(), QStringLiteral("File saved to: kovtel_telem.txt"));
    const QByteArray saved = readFile(ReportName);
    QVERIFY(saved.startsWith(QByteArray(80, '-')));

    const QStringList filesBefore
        = readOnly ? QStringList{ReportName} : QStringList{QStringLiteral("filler"), ReportName};
    if (readOnly)
        QVERIFY(m_disk->makeReadOnly());
    else
        m_disk->fill();
    typeInto(form, 1, QStringLiteral("300"));
    const PanelState before = form.panelState();
    QTest::mouseClick(save, Qt::LeftButton);

    auto *message = form.findChild<QMessageBox *>(QStringLiteral("SaveFailedMessage"));
    QVERIFY(message);
    QTRY_VERIFY(message->isVisible());
    QVERIFY2(message->informativeText().startsWith(reason), qPrintable(message->informativeText()));
    QCOMPARE(readFile(ReportName), saved);
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), filesBefore);
    QCOMPARE(status->text(), QStringLiteral("File saved to: kovtel_telem.txt"));
    QVERIFY(form.panelState() == before);
    QCOMPARE(entry(form, 1)->text(), QStringLiteral("300"));
    QCOMPARE(background(valueBox(form, 0)), LightGreen);
    QCOMPARE(background(valueBox(form, 1)), LightRed);
    message->accept();
}

/// Skips the whole test, as CTest understands, where no tmpfs can be mounted.
static int skipUnlessMountable()
{
    TinyFileSystem probe;
    if (probe.mount())
        return 0;
    std::fprintf(stderr, "SKIP: mounting a tmpfs needs root (or the mount was refused)\n");
    return 77;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (const int skip = skipUnlessMountable(); skip != 0)
        return skip;
    tst_SaveToDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savetodisk.moc"

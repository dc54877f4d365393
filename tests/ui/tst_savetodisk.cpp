// Save on a real file system that fills up or turns read-only under the program, the way
// an operator's disk does during a pass, and in a folder the operator may not create files
// in. It mounts a tiny tmpfs of its own and takes another user's identity, so it needs
// root; elsewhere it is skipped (exit code 77) and says why.

#include "form1.h"
#include "report_folder.h"
#include "window_probe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kovtel;
using namespace Kovtel::Probe;

namespace {

// A relative name, so the report lands in the current directory, which init sets to the tmpfs.
const QString ReportName = QStringLiteral("kovtel_telem.txt");

// A file that cannot be opened reads as empty, so a missing report never matches a saved one that
// has contents.
QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Standard error passes through to the test's own output, so a failed mount explains itself.
// Success means the command finished within 30 seconds, exited normally and returned 0.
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
    // m_mounted records success, so the destructor unmounts only what this object mounted, and a
    // failed mount unmounts nothing.
    bool mount()
    {
        m_mounted = m_dir.isValid()
                    && run(QStringLiteral("mount"),
                           {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                            QStringLiteral("size=8k"), QStringLiteral("tmpfs"), m_dir.path()});
        return m_mounted;
    }
    // The remount happens in place, so files already there stay readable, and the tests can still
    // compare the old report afterwards.
    bool makeReadOnly()
    {
        return run(QStringLiteral("mount"),
                   {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_dir.path()});
    }
    /// Writes a file until the kernel refuses more.
    void fill()
    {
        // Unbuffered, so each block reaches the kernel at once and the first refused write comes
        // back as a short write here instead of surfacing later at a flush.
        QFile filler(m_dir.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'x');
        // At most 1024 blocks of 1 KiB, far more than the 8 KiB size. The loop stops at the first
        // write that does not take the whole block, and the cap ends it even if the file system
        // never refuses.
        for (int i = 0; i < 1024 && filler.write(block) == block.size(); ++i) {
        }
        // Qt maps ENOSPC to ResourceError, so any other error means the disk did not actually
        // fill.
        QCOMPARE(filler.error(), QFileDevice::ResourceError); // ENOSPC
    }
    QString path() const { return m_dir.path(); }
    // The body runs before the members are destroyed, so the tmpfs is gone before QTemporaryDir
    // removes its directory on the file system underneath.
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
    // The click must come first: typed after it, the reading replaces what the entry held instead
    // of being added to it.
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
    void folderTakingNoNewFile_data();
    void folderTakingNoNewFile();
    void startedWhereNoReportCanBeWritten();

private:
    // A fresh tmpfs for every test function. Resetting the pointer unmounts it.
    std::unique_ptr<TinyFileSystem> m_disk;
    QString m_previousDir;
};

void tst_SaveToDisk::init()
{
    // Each test starts with an empty tmpfs as its working directory, so the form's relative report
    // path points into it. The old directory is kept so cleanup can return to it.
    m_disk = std::make_unique<TinyFileSystem>();
    QVERIFY(m_disk->mount());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_disk->path()));
}

void tst_SaveToDisk::cleanup()
{
    // The directory is left before the unmount, because umount refuses a mount point that is still
    // the process's working directory.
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
    // A first save while there is room gives the test a report that the failed save must leave
    // alone.
    typeInto(form, 0, QStringLiteral("135"));
    QPushButton *save = child<QPushButton>(form, QStringLiteral("Command1"));
    QTest::mouseClick(save, Qt::LeftButton);
    const QLabel *status = child<QLabel>(form, QStringLiteral("Label5"));
    QCOMPARE(status->text(), QStringLiteral("File saved to: kovtel_telem.txt"));
    const QByteArray saved = readFile(ReportName);
    // A real report begins with a rule of 80 dashes, so an empty or foreign file fails here.
    QVERIFY(saved.startsWith(QByteArray(80, '-')));

    // entryList sorts by name, so in the full-disk row "filler" comes before the report. In the
    // read-only row nothing else can have appeared.
    const QStringList filesBefore
        = readOnly ? QStringList{ReportName} : QStringList{QStringLiteral("filler"), ReportName};
    if (readOnly)
        QVERIFY(m_disk->makeReadOnly());
    else
        m_disk->fill();
    // Channel 1 changes after the first save, so a second save that got through would differ from
    // saved.
    typeInto(form, 1, QStringLiteral("300"));
    const PanelState before = form.panelState();
    QTest::mouseClick(save, Qt::LeftButton);

    auto *message = form.findChild<QMessageBox *>(QStringLiteral("SaveFailedMessage"));
    QVERIFY(message);
    // QTRY waits for the event loop, in case the box is shown without blocking the click.
    QTRY_VERIFY(message->isVisible());
    // The reason must lead the text: the system's wording for the error that stopped the write.
    QVERIFY2(message->informativeText().startsWith(reason), qPrintable(message->informativeText()));
    // The old report must survive byte for byte. The listing below also proves that no
    // half-written or temporary file was left beside it.
    QCOMPARE(readFile(ReportName), saved);
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), filesBefore);
    QCOMPARE(status->text(), QStringLiteral("File saved to: kovtel_telem.txt"));
    QVERIFY(form.panelState() == before);
    QCOMPARE(entry(form, 1)->text(), QStringLiteral("300"));
    // 135 on channel 0 decodes green, 300 on channel 1 decodes red. The failed save must not have
    // reset either reading or colour.
    QCOMPARE(background(valueBox(form, 0)), LightGreen);
    QCOMPARE(background(valueBox(form, 1)), LightRed);
    // Closes the box before the form that holds it goes out of scope.
    message->accept();
}

void tst_SaveToDisk::folderTakingNoNewFile_data()
{
    QTest::addColumn<bool>("reportWritable");
    QTest::addColumn<bool>("saved");
    QTest::newRow("report of the operator's own") << true << true;
    QTest::newRow("report of someone else") << false << false;
}

void tst_SaveToDisk::folderTakingNoNewFile()
{
    QFETCH(bool, reportWritable);
    QFETCH(bool, saved);

    // A folder of root's that others may read but not add to, holding a report that the
    // operator, here "nobody", owns or not.
    const passwd *nobody = getpwnam("nobody");
    QVERIFY(nobody);
    // Written while still root. Unless the row hands the file to nobody, it stays root's.
    const QByteArray old = "the previous report\r\n";
    QFile report(ReportName);
    QVERIFY(report.open(QIODevice::WriteOnly) && report.write(old) == old.size());
    report.close();
    // With mode 0755 on the tmpfs root, only root may create files here. Once the effective user
    // is nobody, a save can only rewrite a report that nobody may write.
    QVERIFY(::chmod(".", 0755) == 0);
    if (reportWritable)
        QVERIFY(::chown(qPrintable(ReportName), nobody->pw_uid, nobody->pw_gid) == 0);

    Form1 form;
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    typeInto(form, 0, QStringLiteral("135"));
    // Only the click runs as nobody. Switching back is possible because the real uid is still
    // root, and it comes right after so that the checks and cleanup run as root again.
    QVERIFY(::seteuid(nobody->pw_uid) == 0);
    QTest::mouseClick(child<QPushButton>(form, QStringLiteral("Command1")), Qt::LeftButton);
    QVERIFY(::seteuid(0) == 0);

    const QLabel *status = child<QLabel>(form, QStringLiteral("Label5"));
    auto *message = form.findChild<QMessageBox *>(QStringLiteral("SaveFailedMessage"));
    // A writable report is rewritten in place with the new reading. Otherwise the box names the
    // error, the status stays empty and the old report stays as it was.
    if (saved) {
        QVERIFY(!message);
        QCOMPARE(status->text(), QStringLiteral("File saved to: kovtel_telem.txt"));
        QVERIFY(readFile(ReportName).contains("UBS  135    IBS"));
    } else {
        QVERIFY(message);
        QVERIFY2(message->informativeText().startsWith(QStringLiteral("Permission denied")),
                 qPrintable(message->informativeText()));
        QVERIFY(status->text().isEmpty());
        QCOMPARE(readFile(ReportName), old);
    }
    // Either way, exactly one file: a save must not leave a new or temporary file in a folder it
    // may not add to.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{ReportName});
}

void tst_SaveToDisk::startedWhereNoReportCanBeWritten()
{
    // Like an install folder or the "/" of a program started from a desktop's menu, the
    // working directory takes no file at all, the report's least of all.
    QVERIFY(m_disk->makeReadOnly());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // qgetenv gives a null array for an unset variable, which lets the guard tell unset from empty
    // and unset XDG_CONFIG_HOME again.
    const QByteArray previousHome = qgetenv("HOME");
    const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    // The guard restores the environment even when a QVERIFY returns early.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", previousHome);
        if (previousConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", previousConfig);
    });
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    const QString documents = home.filePath(QStringLiteral("Documents/Kovtel"));

    {
        // As main does before it opens the window: the folder is chosen there.
        const QString movedTo = MoveToWritableFolder();
        // With the working directory read-only, MoveToWritableFolder must pick Documents/Kovtel
        // under the new HOME. The check at 262 shows that it also moves the working directory
        // there.
        QCOMPARE(movedTo, documents);
        Form1 form;
        form.showReportFolder(movedTo);
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const QLabel *status = child<QLabel>(form, QStringLiteral("Label5"));
        QCOMPARE(status->text(), QStringLiteral("Reports go to ") + documents);
        QCOMPARE(QDir::currentPath(), documents);

        typeInto(form, 0, QStringLiteral("135"));
        QTest::mouseClick(child<QPushButton>(form, QStringLiteral("Command1")), Qt::LeftButton);
        QVERIFY(!form.findChild<QMessageBox *>(QStringLiteral("SaveFailedMessage")));
        QCOMPARE(status->text(), QStringLiteral("File saved to: kovtel_telem.txt"));
        QVERIFY(readFile(documents + QStringLiteral("/") + ReportName).contains("UBS  135    IBS"));
    }
    // The inner block has already destroyed the form. The read-only start directory must still be
    // empty: nothing was written or left there.
    QCOMPARE(QDir(m_disk->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

/// Skips the whole test, as CTest understands, where no tmpfs can be mounted.
static int skipUnlessMountable()
{
    TinyFileSystem probe;
    // The uid is checked first, so no mount is tried without root. The probe's destructor unmounts
    // its tmpfs on either return.
    if (::geteuid() == 0 && probe.mount())
        return 0;
    std::fprintf(stderr, "SKIP: mounting a tmpfs and acting as another user need root\n");
    return 77;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The probe runs before any test, so a run without root exits at once instead of failing in
    // every init.
    if (const int skip = skipUnlessMountable(); skip != 0)
        return skip;
    tst_SaveToDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savetodisk.moc"

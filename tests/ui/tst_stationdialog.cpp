// The Station settings as the operator fills them in: typed into the dialog, checked by the
// rules `kovtel-decoder config` applies, stored only when every entry can be, and a refusal
// that names the entry and leaves the dialog open.

#include "station_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Kovtel;

// Tests StationDialog the way the operator uses it: they find its child widgets by object name,
// type into them with simulated keys, then press Return or call accept(). Afterwards they read the
// StationProblem label and the stored QSettings. Every QSettings here is default-constructed and
// points into a temporary folder, which is emptied before each run. Each data row gives either the
// refusal text expected or the key=value pairs read back after a store. For the server list,
// share/more-servers is stored before the dialog is built, because the dialog shows what is stored
// when it is constructed.
class tst_StationDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void storesWhatTheRulesTake_data();
    void storesWhatTheRulesTake();
    void showsWhatIsStored();
    void editsTheListOfServers_data();
    void editsTheListOfServers();

private:
    // Holds the settings for the whole run; QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir m_config;
};

void tst_StationDialog::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Both formats are pointed at the folder, so a default QSettings writes here and not into the
    // user's own configuration, whichever format the platform uses.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
    // A default-constructed QSettings takes its file from these two names, so they must be set
    // before any test touches settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Kovtel test"));
    QCoreApplication::setApplicationName(QStringLiteral("station dialog test"));
}

void tst_StationDialog::init()
{
    // Qt Test calls init() before every data row, so each row starts from an empty store; the
    // refusal checks rely on this when they expect no keys at all.
    QSettings().clear();
}

namespace {

// Clears the field first and then sends real key clicks, so the dialog sees the text as typed; an
// empty text leaves the field blank. A QVERIFY failure here returns only from this helper, though
// the failure is still recorded.
void type(StationDialog &dialog, const char *name, const QString &text)
{
    auto *edit = dialog.findChild<QLineEdit *>(QLatin1String(name));
    QVERIFY(edit);
    edit->clear();
    QTest::keyClicks(edit, text);
}

} // namespace

void tst_StationDialog::storesWhatTheRulesTake_data()
{
    // The order must match the names array in storesWhatTheRulesTake, which types the six entries
    // by position.
    QTest::addColumn<QStringList>(
        "entries"); // callsign, locator, latitude, longitude, norad, server
    QTest::addColumn<bool>("share");
    // Matched with contains(), so a leading part such as "SiDS server cannot be" is enough.
    QTest::addColumn<QString>("problem");    // what the refusal says; empty when stored
    QTest::addColumn<QStringList>("stored"); // key=value pairs read back when stored

    // The callsign is stored upper-cased. The position is the centre of the KO85ts square:
    // latitude 50 + 5 + 18×2.5′ + 1.25′ = 55.770833. A blank server adds no share/server key.
    QTest::newRow("a locator sets the position")
        << QStringList{"r4uab", "KO85ts", "", "", "99001", ""} << true << QString()
        << QStringList{"station/callsign=R4UAB",     "station/locator=KO85ts",
                       "station/latitude=55.770833", "station/longitude=37.625000",
                       "satellite/norad=99001",      "share/enabled=true"};
    // Typed coordinates are stored with six decimals, and a server that is typed is stored as
    // given.
    QTest::newRow("a position typed by hand")
        << QStringList{"dl1abc", "", "-33.5", "151.25", "", "https://sids.example.org"} << false
        << QString()
        << QStringList{"station/callsign=DL1ABC", "station/latitude=-33.500000",
                       "station/longitude=151.250000", "share/enabled=false",
                       "share/server=https://sids.example.org"};
    QTest::newRow("a callsign with a space")
        << QStringList{"r4 uab", "KO85ts", "", "", "99001", ""} << false
        << QStringLiteral("Callsign cannot be \"r4 uab\"") << QStringList{};
    QTest::newRow("letters in the NORAD ID")
        << QStringList{"r4uab", "KO85ts", "", "", "12a", ""} << false
        << QStringLiteral("NORAD ID cannot be \"12a\"") << QStringList{};
    QTest::newRow("a latitude past the pole")
        << QStringList{"r4uab", "", "91", "37", "99001", ""} << false
        << QStringLiteral("Latitude cannot be \"91\"") << QStringList{};
    QTest::newRow("a server that is not http")
        << QStringList{"r4uab", "KO85ts", "", "", "99001", "ftp://sids.example.org"} << false
        << QStringLiteral("SiDS server cannot be") << QStringList{};
    // Sharing is switched on, but the NORAD ID is blank.
    QTest::newRow("sharing without the satellite")
        << QStringList{"r4uab", "KO85ts", "", "", "", ""} << true
        << QStringLiteral("Sharing needs the callsign") << QStringList{};
}

void tst_StationDialog::storesWhatTheRulesTake()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, share);
    QFETCH(QString, problem);
    QFETCH(QStringList, stored);

    StationDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const char *const names[] = {"StationCallsign",  "StationLocator", "StationLatitude",
                                 "StationLongitude", "SatelliteNorad", "ShareServer"};
    // The count of six is fixed, so every row must carry six entries.
    for (int i = 0; i < 6; ++i)
        type(dialog, names[i], entries[i]);
    dialog.findChild<QCheckBox *>(QStringLiteral("ShareEnabled"))->setChecked(share);
    // QDialog turns Return into a click on its default button, which is the path the operator
    // takes.
    QTest::keyClick(&dialog, Qt::Key_Return);

    const QString said = dialog.findChild<QLabel *>(QStringLiteral("StationProblem"))->text();
    if (problem.isEmpty()) {
        QVERIFY2(said.isEmpty(), qPrintable(said));
        // Stored means the dialog was accepted and has closed.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        const QSettings settings;
        for (const QString &pair : stored) {
            // section(…, 1) takes everything after the first '=', so a value that itself holds '='
            // is still compared whole. Keys not listed are not checked.
            const QString key = pair.section(QLatin1Char('='), 0, 0);
            QCOMPARE(settings.value(key).toString(), pair.section(QLatin1Char('='), 1));
        }
    } else {
        // A refusal names the entry and leaves the dialog open.
        QVERIFY2(said.contains(problem), qPrintable(said));
        QVERIFY(dialog.isVisible());
        // Nothing at all is stored until every entry can be.
        QVERIFY2(QSettings().allKeys().isEmpty(), qPrintable(QSettings().allKeys().join(' ')));
    }
}

void tst_StationDialog::showsWhatIsStored()
{
    {
        QSettings settings;
        settings.setValue(QStringLiteral("station/callsign"), QStringLiteral("R4UAB"));
        settings.setValue(QStringLiteral("satellite/norad"), 99001);
        settings.setValue(QStringLiteral("share/enabled"), QStringLiteral("true"));
    }
    StationDialog dialog;
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("StationCallsign"))->text(),
             QStringLiteral("R4UAB"));
    // The NORAD ID is stored as a number but shown as its text.
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("SatelliteNorad"))->text(),
             QStringLiteral("99001"));
    QVERIFY(dialog.findChild<QCheckBox *>(QStringLiteral("ShareEnabled"))->isChecked());
    // The server left as it is: SatNOGS DB's, shown as the entry's hint.
    QVERIFY(dialog.findChild<QLineEdit *>(QStringLiteral("ShareServer"))->text().isEmpty());
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("ShareServer"))->placeholderText(),
             QStringLiteral("https://db.satnogs.org"));
}

void tst_StationDialog::editsTheListOfServers_data()
{
    // If empty, nothing is stored, and the list must start with no rows.
    QTest::addColumn<QStringList>("before"); // share/more-servers as stored
    QTest::addColumn<QString>("first");      // typed as the SiDS server
    QTest::addColumn<QStringList>("added");
    // The row that is selected and then removed with the Remove button.
    QTest::addColumn<int>("removedRow"); // -1: none
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("server");   // share/server when stored
    QTest::addColumn<QStringList>("more"); // share/more-servers when stored

    const QString sids = QStringLiteral("https://sids.example.org");
    const QString local = QStringLiteral("http://127.0.0.1:8001");
    // With the first server left blank, share/server is stored as the SatNOGS DB address, and the
    // added servers keep the order in which they were added.
    QTest::newRow("two added after SatNOGS DB")
        << QStringList() << QString() << QStringList{sids, local} << -1 << QString()
        << QStringLiteral("https://db.satnogs.org") << QStringList{sids, local};
    QTest::newRow("one removed") << QStringList{sids, local} << QString() << QStringList() << 0
                                 << QString() << QStringLiteral("https://db.satnogs.org")
                                 << QStringList{local};
    QTest::newRow("after a server of its own") << QStringList() << local << QStringList{sids} << -1
                                               << QString() << local << QStringList{sids};
    // The problem counts positions in the list from 1, so the second server added is "2".
    QTest::newRow("one cannot be taken")
        << QStringList() << QString() << QStringList{sids, QStringLiteral("ftp://x.example.org")}
        << -1 << QStringLiteral("More servers: 2 cannot be \"ftp://x.example.org\"") << QString()
        << QStringList();
    // The same address, typed as the first server and added again, is refused.
    QTest::newRow("listed twice") << QStringList() << sids << QStringList{sids} << -1
                                  << QStringLiteral("listed twice") << QString() << QStringList();
}

void tst_StationDialog::editsTheListOfServers()
{
    QFETCH(QStringList, before);
    QFETCH(QString, first);
    QFETCH(QStringList, added);
    QFETCH(int, removedRow);
    QFETCH(QString, problem);
    QFETCH(QString, server);
    QFETCH(QStringList, more);
    // Stored before the dialog is built, since the dialog fills its list when it is constructed.
    if (!before.isEmpty())
        QSettings().setValue(QStringLiteral("share/more-servers"), before);
    StationDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("ShareMoreServers"));
    QVERIFY(list);
    QCOMPARE(list->count(), before.size());
    type(dialog, "ShareServer", first);
    for (const QString &one : added) {
        type(dialog, "ShareServerToAdd", one);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("ShareServerAdd")),
                          Qt::LeftButton);
    }
    if (removedRow >= 0) {
        // Remove acts on the current row, so the row is selected first.
        list->setCurrentRow(removedRow);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("ShareServerRemove")),
                          Qt::LeftButton);
    }
    // Called directly instead of pressing Return; the refusal branch still expects the checks to
    // run and the dialog to stay open.
    dialog.accept();

    const QString said = dialog.findChild<QLabel *>(QStringLiteral("StationProblem"))->text();
    const QSettings settings;
    if (problem.isEmpty()) {
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QCOMPARE(settings.value(QStringLiteral("share/server")).toString(), server);
        QCOMPARE(settings.value(QStringLiteral("share/more-servers")).toStringList(), more);
    } else {
        QVERIFY2(said.contains(problem), qPrintable(said));
        QVERIFY(dialog.isVisible());
        // On a refusal nothing is written: there is no share/server, and share/more-servers keeps
        // what was stored before.
        QVERIFY(!settings.contains(QStringLiteral("share/server")));
        QCOMPARE(settings.value(QStringLiteral("share/more-servers")).toStringList(), before);
    }
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_StationDialog)
#include "tst_stationdialog.moc"

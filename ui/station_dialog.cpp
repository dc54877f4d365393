/*
 * Edits the station's callsign, place, satellite NORAD ID and sharing servers, loading them from
 * QSettings when built and writing them back on OK. store() first runs each entry through
 * StoreStationSetting and the servers through StoreShareServers against a scratch INI file, so a
 * refused value is reported with focus on its field. Only when every check passes, and sharing has
 * what it needs, are the real settings written and synced. accept() closes the dialog only when
 * store() returns no problem.
 */
#include "station_dialog.h"

#include "station_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace Kovtel {

namespace {

// Each field gets an object name and an accessible name, so it can be found by name and read out
// by assistive technology.
QLineEdit *entry(const char *objectName, const QString &accessibleName, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(objectName));
    edit->setAccessibleName(accessibleName);
    return edit;
}

} // namespace

StationDialog::StationDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("StationDialog"));
    setWindowTitle(QStringLiteral("Station"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    m_callsign = entry("StationCallsign", QStringLiteral("Callsign"), this);
    form->addRow(QStringLiteral("&Callsign"), m_callsign);
    m_locator = entry("StationLocator", QStringLiteral("Maidenhead locator"), this);
    m_locator->setPlaceholderText(QStringLiteral("e.g. KO85ts; sets the position"));
    form->addRow(QStringLiteral("&Locator"), m_locator);
    m_latitude
        = entry("StationLatitude", QStringLiteral("Latitude in degrees, north positive"), this);
    form->addRow(QStringLiteral("La&titude (°N)"), m_latitude);
    m_longitude
        = entry("StationLongitude", QStringLiteral("Longitude in degrees, east positive"), this);
    form->addRow(QStringLiteral("Lo&ngitude (°E)"), m_longitude);
    // A position typed by hand is no longer the locator's, and the other way round.
    connect(m_latitude, &QLineEdit::textEdited, m_locator, &QLineEdit::clear);
    connect(m_longitude, &QLineEdit::textEdited, m_locator, &QLineEdit::clear);
    m_norad = entry("SatelliteNorad", QStringLiteral("The satellite's NORAD ID"), this);
    m_norad->setPlaceholderText(QStringLiteral("needed to share and to fetch"));
    form->addRow(QStringLiteral("Satellite's &NORAD ID"), m_norad);
    m_share = new QCheckBox(QStringLiteral("&Share every frame heard with the network"), this);
    m_share->setObjectName(QStringLiteral("ShareEnabled"));
    form->addRow(QString(), m_share);
    m_server = entry("ShareServer", QStringLiteral("SiDS server"), this);
    m_server->setPlaceholderText(DefaultSatnogsDb().toString());
    form->addRow(QStringLiteral("SiDS se&rver"), m_server);
    // More servers get every frame heard from when they are added; each is edited in place
    // (F2 or a double-click), added from the entry below it, removed when selected.
    m_moreServers = new QListWidget(this);
    m_moreServers->setObjectName(QStringLiteral("ShareMoreServers"));
    m_moreServers->setAccessibleName(QStringLiteral("More SiDS servers"));
    // Keeps the list about six text lines high.
    m_moreServers->setMaximumHeight(m_moreServers->fontMetrics().height() * 6);
    form->addRow(QStringLiteral("&More servers"), m_moreServers);
    m_serverToAdd = entry("ShareServerToAdd", QStringLiteral("SiDS server to add"), this);
    m_serverToAdd->setPlaceholderText(QStringLiteral("https://… to share with as well"));
    auto *add = new QPushButton(QStringLiteral("&Add"), this);
    add->setObjectName(QStringLiteral("ShareServerAdd"));
    // Keeps Add and Remove from becoming the default button when focused, so Enter still goes to
    // the dialog's default button.
    add->setAutoDefault(false);
    auto *remove = new QPushButton(QStringLiteral("Re&move"), this);
    remove->setObjectName(QStringLiteral("ShareServerRemove"));
    remove->setAutoDefault(false);
    auto *adding = new QHBoxLayout;
    adding->addWidget(m_serverToAdd, 1);
    adding->addWidget(add);
    adding->addWidget(remove);
    form->addRow(QString(), adding);
    connect(add, &QPushButton::clicked, this, [this] {
        // The text is trimmed and an empty one ignored; duplicates are accepted, and each added
        // server is editable in place.
        const QString text = m_serverToAdd->text().trimmed();
        if (text.isEmpty())
            return;
        auto *item = new QListWidgetItem(text, m_moreServers);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        m_serverToAdd->clear();
    });
    connect(remove, &QPushButton::clicked, this,
            [this] { delete m_moreServers->takeItem(m_moreServers->currentRow()); });

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("StationProblem"));
    m_problem->setWordWrap(true);
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &StationDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &StationDialog::reject);
    layout->addWidget(buttons);
    load();
}

void StationDialog::load()
{
    // The locator as loaded is kept aside in m_loadedLocator as well as shown.
    const QSettings settings;
    m_callsign->setText(settings.value(QLatin1String(StationKey::Callsign)).toString());
    m_loadedLocator = settings.value(QLatin1String(StationKey::Locator)).toString();
    m_locator->setText(m_loadedLocator);
    m_latitude->setText(settings.value(QLatin1String(StationKey::Latitude)).toString());
    m_longitude->setText(settings.value(QLatin1String(StationKey::Longitude)).toString());
    m_norad->setText(settings.value(QLatin1String(StationKey::Norad)).toString());
    // Sharing is read as text and counts as on only for exactly "true", which store() writes.
    m_share->setChecked(settings.value(QLatin1String(StationKey::Share)).toString()
                        == QLatin1String("true"));
    m_server->setText(settings.value(QLatin1String(StationKey::Server)).toString());
    m_moreServers->clear();
    for (const QString &server :
         settings.value(QLatin1String(StationKey::MoreServers)).toStringList()) {
        auto *item = new QListWidgetItem(server, m_moreServers);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
}

// Returns an empty string on success, else the message shown under the fields.
QString StationDialog::store()
{
    // Checked in a copy first: nothing is stored unless every entry can be.
    struct Entry
    {
        const char *key;
        QString name;
        QLineEdit *edit;
        QString value;
    };
    // A non-empty locator decides the place: latitude and longitude are then neither checked nor
    // stored.
    const bool byLocator = !m_locator->text().trimmed().isEmpty();
    QList<Entry> entries{
        {StationKey::Callsign, QStringLiteral("Callsign"), m_callsign, m_callsign->text()},
        {StationKey::Norad, QStringLiteral("NORAD ID"), m_norad, m_norad->text()},
    };
    if (byLocator) {
        entries.append(
            {StationKey::Locator, QStringLiteral("Locator"), m_locator, m_locator->text()});
    } else {
        entries.append(
            {StationKey::Latitude, QStringLiteral("Latitude"), m_latitude, m_latitude->text()});
        entries.append(
            {StationKey::Longitude, QStringLiteral("Longitude"), m_longitude, m_longitude->text()});
    }
    QSettings settings;
    for (const Entry &one : std::as_const(entries)) {
        const QString key = QLatin1String(one.key);
        if (one.value.trimmed().isEmpty()) {
            // An entry left empty is not set.
            settings.remove(key);
            continue;
        }
        // The locator's rules set the position too; the others store as `config` does.
        QSettings scratch(QSettings::IniFormat, QSettings::UserScope,
                          QStringLiteral("kovtel-decoder-station-check"));
        if (const std::optional<QString> refused = StoreStationSetting(scratch, key, one.value)) {
            scratch.clear();
            one.edit->setFocus();
            one.edit->selectAll();
            return QStringLiteral("%1 cannot be \"%2\": %3.").arg(one.name, one.value, *refused);
        }
        scratch.clear();
    }
    // The servers: the first (SatNOGS DB's when left empty), then the list, each checked.
    QStringList servers;
    // The first server is the typed one, or SatNOGS DB's when left empty while more servers are
    // listed; with neither, the list stays empty.
    if (!m_server->text().trimmed().isEmpty())
        servers.append(m_server->text());
    else if (m_moreServers->count() > 0)
        servers.append(DefaultSatnogsDb().toString());
    // A refusal of the first server counts only when one was typed.
    if (const std::optional<QString> refused = RefusalOfShareServer(m_server->text());
        refused && !m_server->text().trimmed().isEmpty()) {
        m_server->setFocus();
        m_server->selectAll();
        return QStringLiteral("SiDS server cannot be \"%1\": %2.").arg(m_server->text(), *refused);
    }
    // Rows in the message count from 1, and the refused row is selected.
    for (int row = 0; row < m_moreServers->count(); ++row) {
        const QString server = m_moreServers->item(row)->text();
        if (const std::optional<QString> refused = RefusalOfShareServer(server)) {
            m_moreServers->setFocus();
            m_moreServers->setCurrentRow(row);
            return QStringLiteral("More servers: %1 cannot be \"%2\": %3.")
                .arg(row + 1)
                .arg(server, *refused);
        }
        servers.append(server);
    }
    {
        // The whole list is then checked as one in the same scratch file.
        QSettings scratch(QSettings::IniFormat, QSettings::UserScope,
                          QStringLiteral("kovtel-decoder-station-check"));
        const std::optional<QString> refused = StoreShareServers(scratch, servers);
        scratch.clear();
        if (refused) {
            m_moreServers->setFocus();
            return QStringLiteral("The SiDS servers cannot be stored: %1.").arg(*refused);
        }
    }
    const bool sharing = m_share->isChecked();
    // Sharing can be turned on only with a callsign, a NORAD ID and a place, either a locator or
    // both coordinates.
    if (sharing
        && (m_callsign->text().trimmed().isEmpty() || m_norad->text().trimmed().isEmpty()
            || (!byLocator
                && (m_latitude->text().trimmed().isEmpty()
                    || m_longitude->text().trimmed().isEmpty())))) {
        m_share->setFocus();
        return QStringLiteral("Sharing needs the callsign, the place (a locator, or latitude "
                              "and longitude) and the satellite's NORAD ID.");
    }
    // Every value here has already passed the scratch check, so the results are not looked at
    // again.
    for (const Entry &one : std::as_const(entries)) {
        if (!one.value.trimmed().isEmpty())
            StoreStationSetting(settings, QLatin1String(one.key), one.value);
    }
    // None left: the server goes back to SatNOGS DB's.
    StoreShareServers(settings, servers);
    // Stored as the text "true" or "false", which load() compares against.
    StoreStationSetting(settings, QLatin1String(StationKey::Share),
                        sharing ? QStringLiteral("true") : QStringLiteral("false"));
    // sync() writes to disk now, so a write failure shows in status() before the dialog closes.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("The settings \"%1\" could not be written.").arg(settings.fileName());
    return QString();
}

// A problem stays shown under the fields and keeps the dialog open; an empty one clears the label
// and closes it.
void StationDialog::accept()
{
    const QString problem = store();
    m_problem->setText(problem);
    if (problem.isEmpty())
        QDialog::accept();
}

} // namespace Kovtel

#include "station_dialog.h"

#include "station_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>

namespace Kovtel {

namespace {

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
    const QSettings settings;
    m_callsign->setText(settings.value(QLatin1String(StationKey::Callsign)).toString());
    m_loadedLocator = settings.value(QLatin1String(StationKey::Locator)).toString();
    m_locator->setText(m_loadedLocator);
    m_latitude->setText(settings.value(QLatin1String(StationKey::Latitude)).toString());
    m_longitude->setText(settings.value(QLatin1String(StationKey::Longitude)).toString());
    m_norad->setText(settings.value(QLatin1String(StationKey::Norad)).toString());
    m_share->setChecked(settings.value(QLatin1String(StationKey::Share)).toString()
                        == QLatin1String("true"));
    m_server->setText(settings.value(QLatin1String(StationKey::Server)).toString());
}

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
    const bool byLocator = !m_locator->text().trimmed().isEmpty();
    QList<Entry> entries{
        {StationKey::Callsign, QStringLiteral("Callsign"), m_callsign, m_callsign->text()},
        {StationKey::Norad, QStringLiteral("NORAD ID"), m_norad, m_norad->text()},
        {StationKey::Server, QStringLiteral("SiDS server"), m_server, m_server->text()},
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
            // An entry left empty is not set: the server goes back to SatNOGS DB's.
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
    const bool sharing = m_share->isChecked();
    if (sharing
        && (m_callsign->text().trimmed().isEmpty() || m_norad->text().trimmed().isEmpty()
            || (!byLocator
                && (m_latitude->text().trimmed().isEmpty()
                    || m_longitude->text().trimmed().isEmpty())))) {
        m_share->setFocus();
        return QStringLiteral("Sharing needs the callsign, the place (a locator, or latitude "
                              "and longitude) and the satellite's NORAD ID.");
    }
    for (const Entry &one : std::as_const(entries)) {
        if (!one.value.trimmed().isEmpty())
            StoreStationSetting(settings, QLatin1String(one.key), one.value);
    }
    StoreStationSetting(settings, QLatin1String(StationKey::Share),
                        sharing ? QStringLiteral("true") : QStringLiteral("false"));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("The settings \"%1\" could not be written.").arg(settings.fileName());
    return QString();
}

void StationDialog::accept()
{
    const QString problem = store();
    m_problem->setText(problem);
    if (problem.isEmpty())
        QDialog::accept();
}

} // namespace Kovtel

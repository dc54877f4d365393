/*
 * Reads, validates and writes the station's settings through QSettings. load() turns the stored
 * text into a StationSettings: coordinates that fail to parse stay unset, and the server list
 * starts with the stored first server (or DefaultSatnogsDb) followed by the extra servers without
 * repeats. StoreStationSetting checks one key's value and writes it in a normalised form, keeping
 * the locator and coordinates, and the first and extra servers, consistent. RunConfig is the
 * command-line front: it prints a setting when no value is given and stores it otherwise. It
 * returns 0 on success, 2 for a refused request and 1 when writing fails.
 */
#include "station_settings.h"

#include "frame_store.h"
#include "maidenhead.h"
#include "token_command.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace Kovtel {

namespace {

// Each StationKey constant is made a QString, so it compares directly with the key a caller
// passes.
const QString CallsignKey = QLatin1String(StationKey::Callsign);
const QString LatitudeKey = QLatin1String(StationKey::Latitude);
const QString LongitudeKey = QLatin1String(StationKey::Longitude);
const QString LocatorKey = QLatin1String(StationKey::Locator);
const QString NoradKey = QLatin1String(StationKey::Norad);
const QString ShareKey = QLatin1String(StationKey::Share);
const QString ServerKey = QLatin1String(StationKey::Server);
const QString ServersKey = QLatin1String(StationKey::Servers);
const QString ServerAddKey = QLatin1String(StationKey::ServerAdd);
const QString ServerRemoveKey = QLatin1String(StationKey::ServerRemove);
const QString MoreServersKey = QLatin1String(StationKey::MoreServers);

// Writes the UTF-8 bytes as they are, with no newline added; a short write is not reported.
void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
}

// The C locale makes '.' the decimal separator whatever the user's locale. The negated range test
// also refuses NaN, because every comparison with NaN is false. For example, degrees("95", 90)
// gives none.
std::optional<double> degrees(const QString &text, double limit)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !(value >= -limit && value <= limit))
        return std::nullopt;
    return value;
}

// Uses six decimals in QString::number's locale-independent form, which degrees() reads back.
QString number(double value)
{
    return QString::number(value, 'f', 6);
}

} // namespace

StationSettings StationSettings::load()
{
    const QSettings settings;
    StationSettings station;
    station.callsign = settings.value(CallsignKey).toString();
    // A missing key leaves the coordinate unset, and so does a stored value that fails to parse or
    // lies out of range.
    if (settings.contains(LatitudeKey))
        station.latitude = degrees(settings.value(LatitudeKey).toString(), 90);
    if (settings.contains(LongitudeKey))
        station.longitude = degrees(settings.value(LongitudeKey).toString(), 180);
    station.norad = settings.value(NoradKey).toInt();
    // Only the exact text "true" turns sharing on; any other value, or none, leaves it off.
    station.shareEnabled = settings.value(ShareKey).toString() == QLatin1String("true");
    // The list always starts with one entry: the stored first server, whether or not it is valid,
    // or else the default.
    station.servers.append(settings.contains(ServerKey)
                               ? QUrl(settings.value(ServerKey).toString(), QUrl::StrictMode)
                               : DefaultSatnogsDb());
    // Each server once: two senders to one server could send a frame twice.
    for (const QString &more : settings.value(MoreServersKey).toStringList()) {
        const QUrl url(more, QUrl::StrictMode);
        // QUrl equality decides repeats, so an extra that equals the first server or an earlier
        // extra is dropped.
        if (!station.servers.contains(url))
            station.servers.append(url);
    }
    return station;
}

QStringList StationSettings::serverNames() const
{
    QStringList names;
    for (const QUrl &server : servers)
        names.append(server.toString());
    return names;
}

std::optional<QString> RefusalOfShareServer(const QString &text)
{
    // Whether plain http:// may be used (to this machine only) is judged when sending.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Any host over https or http passes here. An invalid URL, an empty host or any other scheme
    // gets the phrase that callers put after "is not" or "cannot be".
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return QStringLiteral("a server's https:// address");
    return std::nullopt;
}

std::optional<QString> StoreShareServers(QSettings &settings, const QStringList &servers)
{
    QStringList names;
    // The whole list is checked before anything is written, so a bad or repeated entry leaves the
    // settings untouched. Repeats are judged after normalising through QUrl::toString.
    for (const QString &server : servers) {
        if (const std::optional<QString> refused = RefusalOfShareServer(server))
            return QStringLiteral("\"%1\" is not %2").arg(server, *refused);
        const QString name = QUrl(server.trimmed(), QUrl::StrictMode).toString();
        if (names.contains(name))
            return QStringLiteral("%1 is listed twice").arg(name);
        names.append(name);
    }
    // The first name goes to the first-server key and the rest to the extra list. An empty list
    // removes both keys, so load() falls back to the default server.
    if (names.isEmpty())
        settings.remove(ServerKey);
    else
        settings.setValue(ServerKey, names.takeFirst());
    if (names.isEmpty())
        settings.remove(MoreServersKey);
    else
        settings.setValue(MoreServersKey, names);
    return std::nullopt;
}

QUrl DefaultSatnogsDb()
{
    return QUrl(QLatin1String(SatnogsDbAddress));
}

QUrl DefaultSatnogsNetwork()
{
    return QUrl(QStringLiteral("https://network.satnogs.org"));
}

// Returns why a value is refused, or none once it is written. Every refusal comes before any
// write, and a key not handled below is accepted without writing anything.
std::optional<QString> StoreStationSetting(QSettings &settings, const QString &key,
                                           const QString &value)
{
    const QString text = value.trimmed();
    const auto refuse = [](const QString &why) {
        return std::optional<QString>(why);
    };
    if (key == CallsignKey) {
        static const QRegularExpression callsign(QStringLiteral("^[A-Z0-9/-]{3,20}$"));
        // Case is folded before matching and storing, so "ab1cd/p" is stored as "AB1CD/P".
        if (!callsign.match(text.toUpper()).hasMatch())
            return refuse(QStringLiteral("letters, digits, \"/\" and \"-\", 3 to 20 of them"));
        settings.setValue(key, text.toUpper());
    } else if (key == LatitudeKey || key == LongitudeKey) {
        const double limit = key == LatitudeKey ? 90 : 180;
        const std::optional<double> parsed = degrees(text, limit);
        if (!parsed)
            return refuse(QStringLiteral("decimal degrees from -%1 to %1").arg(limit));
        // Stored with six decimals, so "51.5" becomes "51.500000".
        settings.setValue(key, number(*parsed));
        // A position entered by hand is no longer the locator's.
        settings.remove(LocatorKey);
    } else if (key == LocatorKey) {
        const std::optional<LatLon> centre = LocatorCentre(text);
        if (!centre)
            return refuse(QStringLiteral("a Maidenhead locator of 4, 6 or 8 characters"));
        // The case is normalised, so "io91WM" is stored as "IO91wm", and any characters past six
        // are kept as given. The locator's centre then overwrites both coordinates.
        settings.setValue(LocatorKey, text.left(2).toUpper() + text.mid(2, 2)
                                          + text.mid(4, 2).toLower() + text.mid(6));
        settings.setValue(LatitudeKey, number(centre->latitude));
        settings.setValue(LongitudeKey, number(centre->longitude));
    } else if (key == NoradKey) {
        // The leading-digit rule refuses 0 and leading zeros, and nine digits at most always fit
        // in an int.
        static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,8}$"));
        if (!digits.match(text).hasMatch())
            return refuse(QStringLiteral("a NORAD catalogue number, 1 to 999999999"));
        settings.setValue(key, text.toInt());
    } else if (key == ShareKey) {
        // Only lower-case "true" or "false" is accepted, matching the exact test load() makes.
        if (text != QLatin1String("true") && text != QLatin1String("false"))
            return refuse(QStringLiteral("true or false"));
        settings.setValue(key, text);
    } else if (key == ServerKey) {
        if (const std::optional<QString> refused = RefusalOfShareServer(text))
            return refused;
        const QString name = QUrl(text, QUrl::StrictMode).toString();
        // One of the servers added before becomes the first.
        QStringList more = settings.value(MoreServersKey).toStringList();
        // If the new first server was among the extras, it is taken out of them so it is not
        // listed twice. The old first server is then replaced, not moved to the extras.
        if (more.removeAll(name) > 0) {
            if (more.isEmpty())
                settings.remove(MoreServersKey);
            else
                settings.setValue(MoreServersKey, more);
        }
        settings.setValue(key, name);
    } else if (key == ServerAddKey || key == ServerRemoveKey) {
        // Read from `settings`, not the program's: the dialog checks in a copy.
        QStringList servers{settings.value(ServerKey, DefaultSatnogsDb().toString()).toString()};
        servers.append(settings.value(MoreServersKey).toStringList());
        if (const std::optional<QString> refused = RefusalOfShareServer(text))
            return refused;
        const QString name = QUrl(text, QUrl::StrictMode).toString();
        if (key == ServerAddKey) {
            if (servers.contains(name))
                return refuse(QStringLiteral("a server not yet among them (%1)")
                                  .arg(servers.join(QStringLiteral(", "))));
            servers.append(name);
        } else {
            if (!servers.contains(name))
                return refuse(QStringLiteral("one of the servers (%1)")
                                  .arg(servers.join(QStringLiteral(", "))));
            // The last remaining server cannot be removed, so the stored list never becomes empty.
            if (servers.size() == 1)
                return refuse(QStringLiteral("a server other than the only one; to share with "
                                             "none, set share/enabled false"));
            // Removing share/server makes the next one the first.
            servers.removeAll(name);
        }
        // StoreShareServers checks the changed list again and rewrites both keys from it.
        return StoreShareServers(settings, servers);
    }
    return std::nullopt;
}

int RunConfig(const QString &key, const std::optional<QString> &value, std::FILE *out,
              std::FILE *err)
{
    const QStringList keys{CallsignKey, LatitudeKey, LongitudeKey, LocatorKey,   NoradKey,
                           ShareKey,    ServerKey,   ServersKey,   ServerAddKey, ServerRemoveKey};
    if (!keys.contains(key)) {
        // The token key is not handled here, yet it is still listed among the known keys in this
        // message.
        write(err, QStringLiteral("kovtel-decoder: unknown setting %1 (known: %2)\n")
                       .arg(key, (keys + QStringList{QLatin1String(TokenConfigKey)})
                                     .join(QStringLiteral(", "))));
        return 2;
    }
    QSettings settings;
    // The server list is derived from the other two keys, so it can be read but not set.
    if (key == ServersKey && value) {
        write(err, QStringLiteral("kovtel-decoder: %1 is only read; change it with %2 URL and "
                                  "%3 URL\n")
                       .arg(key, ServerAddKey, ServerRemoveKey));
        return 2;
    }
    if ((key == ServerAddKey || key == ServerRemoveKey) && !value) {
        write(err, QStringLiteral("kovtel-decoder: %1 needs a server's URL\n").arg(key));
        return 2;
    }
    // With no value, the setting is printed. Sharing prints as "true" or "false", the first server
    // with the default filled in, and the server list one per line. Any other key prints only if
    // it is stored; otherwise nothing is printed and 0 is returned.
    if (!value) {
        if (key == ShareKey)
            write(out, settings.value(ShareKey).toString() == QLatin1String("true")
                           ? QStringLiteral("true\n")
                           : QStringLiteral("false\n"));
        else if (key == ServerKey)
            write(out, settings.value(ServerKey, DefaultSatnogsDb().toString()).toString()
                           + QLatin1Char('\n'));
        else if (key == ServersKey)
            write(out, StationSettings::load().serverNames().join(QLatin1Char('\n'))
                           + QLatin1Char('\n'));
        else if (settings.contains(key))
            write(out, settings.value(key).toString() + QLatin1Char('\n'));
        return 0;
    }
    if (const std::optional<QString> refused = StoreStationSetting(settings, key, *value)) {
        write(
            err,
            QStringLiteral("kovtel-decoder: %1 cannot be \"%2\": %3\n").arg(key, *value, *refused));
        return 2;
    }
    // sync() forces the write now, so a failure is seen here and returned as 1.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        write(err, QStringLiteral("kovtel-decoder: the settings %1 could not be written\n")
                       .arg(settings.fileName()));
        return 1;
    }
    return 0;
}

} // namespace Kovtel

#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <optional>

class QSettings;

namespace Kovtel {

/// The settings' keys, as `config` names them.
namespace StationKey {
inline constexpr char Callsign[] = "station/callsign";
inline constexpr char Latitude[] = "station/latitude";
inline constexpr char Longitude[] = "station/longitude";
inline constexpr char Locator[] = "station/locator";
inline constexpr char Norad[] = "satellite/norad";
inline constexpr char Share[] = "share/enabled";
inline constexpr char Server[] = "share/server";
/// Every server frames are shared with, one a line, share/server first; read only.
inline constexpr char Servers[] = "share/servers";
/// `config share/server/add URL` and `config share/server/remove URL` change the list.
inline constexpr char ServerAdd[] = "share/server/add";
inline constexpr char ServerRemove[] = "share/server/remove";
/// Where the servers after share/server are kept.
inline constexpr char MoreServers[] = "share/more-servers";
} // namespace StationKey

/// The station and sharing settings, as the program's QSettings hold them.
struct StationSettings
{
    QString callsign;
    std::optional<double> latitude;
    std::optional<double> longitude;
    int norad = 0; ///< 0 when the operator has not entered it
    bool shareEnabled = false;
    /// The SiDS servers frames are shared with, never none: share/server first (SatNOGS DB
    /// unless set), then those added.
    QList<QUrl> servers;

    /// The servers as the outbox names them.
    QStringList serverNames() const;

    static StationSettings load();
};

/// The SatNOGS DB server the program uses unless told otherwise.
QUrl DefaultSatnogsDb();

/// The SatNOGS Network server whose recordings `satnogs decode` reads unless told otherwise.
QUrl DefaultSatnogsNetwork();

/// Checks a value for a station setting and stores it in `settings` as the program keeps it
/// (a callsign upper-cased, a locator's centre as the position); none when stored, else why
/// the value cannot be taken. The key must be one of those RunConfig() knows.
std::optional<QString> StoreStationSetting(QSettings &settings, const QString &key,
                                           const QString &value);

/// Checks a SiDS server's address as share/server takes it; none when it can be taken.
std::optional<QString> RefusalOfShareServer(const QString &text);

/// Stores `servers` as the servers frames are shared with, the first as share/server, once
/// every one is checked; none when stored, else why not, naming the entry. No servers is
/// SatNOGS DB alone again.
std::optional<QString> StoreShareServers(QSettings &settings, const QStringList &servers);

/// `config KEY [VALUE]`: prints the setting's value to `out`, or sets it. Returns 0, 1 when
/// the settings could not be written, 2 for an unknown key or a value it cannot take.
int RunConfig(const QString &key, const std::optional<QString> &value, std::FILE *out,
              std::FILE *err);

} // namespace Kovtel

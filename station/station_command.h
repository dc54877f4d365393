#pragma once

#include <QString>
#include <QtPlugin>

#include <cstdio>

namespace Kovtel {

/// What the unattended station listens to: one source for its whole run.
struct StationOptions
{
    enum class Source { Udp, Folder, SoundCard };
    Source source = Source::Udp;
    QString udpAddress = QStringLiteral("127.0.0.1"); ///< --udp: an IP address
    quint16 udpPort = 7355;                           ///< --udp
    QString folder;                                   ///< --watch
    QString soundCard;                                ///< --sound-card: its name or id
};

/// The `station` command, built in a plugin of its own with the Morse decoder, Qt
/// Multimedia and Qt Network, so the rest of the program starts without them.
class StationCommand
{
public:
    virtual ~StationCommand() = default;
    /// As RunStation().
    virtual int run(const QString &historyFile, const StationOptions &options, std::FILE *out,
                    std::FILE *err)
        = 0;
    /// The first failed write or flush on `stream` in the plugin: it keeps them in its own
    /// copy of the checked output, which the program must hear of before it closes `stream`.
    virtual int firstOutputError(std::FILE *stream) = 0;
};

} // namespace Kovtel

#define KovtelStationCommand_iid "org.kovtel.CwTelemetryDecoder.StationCommand/1"
Q_DECLARE_INTERFACE(Kovtel::StationCommand, KovtelStationCommand_iid)

/*
 * Puts RunStation and FirstOutputError behind the StationCommand interface in a Qt plugin object,
 * so the program reaches the station and its output errors only through the loaded plugin.
 */
#include "station_command.h"

#include "checked_output.h"
#include "station.h"

#include <QObject>

namespace Kovtel {

class StationCommandPlugin : public QObject, public StationCommand
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KovtelStationCommand_iid FILE "station_command_plugin.json")
    Q_INTERFACES(Kovtel::StationCommand)

public:
    int run(const QString &historyFile, const StationOptions &options, std::FILE *out,
            std::FILE *err) override
    {
        return RunStation(historyFile, options, out, err);
    }

    int firstOutputError(std::FILE *stream) override { return FirstOutputError(stream); }
};

} // namespace Kovtel

#include "station_command_plugin.moc"

/*
 * Makes the listen command loadable as a Qt plugin: listen() passes straight to
 * ListenToRecording(), and firstOutputError() reads the failures recorded by the plugin's own copy
 * of the checked output.
 */
#include "listen_command.h"

#include "checked_output.h"

#include <QObject>

namespace Kovtel {

// Q_INTERFACES lets the program reach this object as a ListenCommand through qobject_cast once the
// plugin is loaded.
class ListenCommandPlugin : public QObject, public ListenCommand
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KovtelListenCommand_iid FILE "listen_command_plugin.json")
    Q_INTERFACES(Kovtel::ListenCommand)

public:
    int listen(const ListenOptions &options, const ReportStamp &stamp, std::FILE *out,
               std::FILE *err) override
    {
        return ListenToRecording(options, stamp, out, err);
    }

    int firstOutputError(std::FILE *stream) override { return FirstOutputError(stream); }
};

} // namespace Kovtel

#include "listen_command_plugin.moc"

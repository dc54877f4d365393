#include "station_dialog.h"
#include "window_plugin.h"

#include <QObject>

namespace Kovtel {

/// The Station settings as a plugin: Qt Network and the station's settings come with it.
class StationWindowPlugin : public QObject, public WindowPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KovtelWindowPlugin_iid FILE "station_window_plugin.json")
    Q_INTERFACES(Kovtel::WindowPlugin)

public:
    QWidget *create(WindowHost &) override
    {
        auto *dialog = new StationDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        return dialog;
    }
};

} // namespace Kovtel

#include "station_window_plugin.moc"

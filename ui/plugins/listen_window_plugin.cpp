#include "listen_window.h"
#include "window_plugin.h"

#include <QObject>

namespace Kovtel {

/// The Listen window as a plugin: Qt Multimedia, Qt Network and FFTW come with it.
class ListenWindowPlugin : public QObject, public WindowPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KovtelWindowPlugin_iid FILE "listen_window_plugin.json")
    Q_INTERFACES(Kovtel::WindowPlugin)

public:
    QWidget *create(WindowHost &host) override
    {
        auto *window = new ListenWindow;
        QObject::connect(window, &ListenWindow::fillRequested, window,
                         [&host](const BeaconFrame &frame, const QDateTime &heardAt) {
                             host.fillReadings(frame, heardAt);
                         });
        return window;
    }
};

} // namespace Kovtel

#include "listen_window_plugin.moc"

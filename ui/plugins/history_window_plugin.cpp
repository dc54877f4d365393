#include "history_window.h"
#include "window_plugin.h"

#include <QObject>

namespace Kovtel {

/// The History window as a plugin: Qt Charts and Qt SVG come with it.
class HistoryWindowPlugin : public QObject, public WindowPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KovtelWindowPlugin_iid FILE "history_window_plugin.json")
    Q_INTERFACES(Kovtel::WindowPlugin)

public:
    QWidget *create(WindowHost &host) override
    {
        auto *window = new HistoryWindow(host.historyFile());
        window->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(window, &HistoryWindow::loadRequested, window,
                         [&host](const PanelState &panel) { host.loadSnapshot(panel); });
        return window;
    }
};

} // namespace Kovtel

#include "history_window_plugin.moc"

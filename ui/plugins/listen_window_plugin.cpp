#include "frame_keeper.h"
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
        // Every complete frame is kept in the history the main window records into, and
        // shared from there when the operator turned sharing on.
        QObject::connect(
            window, &ListenWindow::frameComplete, window,
            [&host, window](const BeaconFrame &frame, const QDateTime &heardAt,
                            const QString &source) {
                const KeptFrame kept = KeepFrame(host.historyFile(), frame, heardAt, source);
                if (!kept.error.isEmpty())
                    window->showFrameKept(kept.error, true);
                else if (kept.queued)
                    window->showFrameKept(QStringLiteral("kept in the history, queued to share"),
                                          false);
                else if (kept.result == FrameStore::AddResult::Stored)
                    window->showFrameKept(QStringLiteral("kept in the history"), false);
            });
        return window;
    }
};

} // namespace Kovtel

#include "listen_window_plugin.moc"

#include "frame_keeper.h"
#include "listen_window.h"
#include "sharing_service.h"
#include "window_plugin.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QUrl>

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
        // One sender for the main window's life, from the first opening on: what the
        // outbox still holds from before goes out now. It ends with the main window, while
        // the application that runs its thread is still whole.
        if (!m_sharing || m_sharingFile != host.historyFile()) {
            delete m_sharing;
            m_sharingFile = host.historyFile();
            auto *owner = dynamic_cast<QObject *>(&host);
            m_sharing
                = new SharingService(m_sharingFile, owner ? owner : QCoreApplication::instance());
        }
        QObject::connect(m_sharing, &SharingService::roundDone, window,
                         [window](const QList<ServerSharing> &servers) {
                             bool problem = false;
                             QString text = DescribeSharingRound(servers, problem);
                             if (!text.isEmpty())
                                 text[0] = text[0].toUpper();
                             window->showSharing(text, problem);
                         });
        m_sharing->sendSoon();
        QObject::connect(window, &ListenWindow::fillRequested, window,
                         [&host](const BeaconFrame &frame, const QDateTime &heardAt) {
                             host.fillReadings(frame, heardAt);
                         });
        // Every complete frame is kept in the history the main window records into, and
        // shared from there when the operator turned sharing on. Kept on a thread of its
        // own: the window hears of it when it is done, and never waits on the history.
        auto *keeper = new FrameKeeperThread(window);
        QObject::connect(
            keeper, &FrameKeeperThread::kept, window, [this, window](const KeptFrame &kept) {
                if (!kept.error.isEmpty()) {
                    window->showFrameKept(kept.error, true);
                } else if (kept.queued) {
                    window->showFrameKept(QStringLiteral("kept in the history, queued to share"),
                                          false);
                    if (m_sharing)
                        m_sharing->sendSoon();
                } else if (kept.result == FrameStore::AddResult::Stored) {
                    window->showFrameKept(QStringLiteral("kept in the history"), false);
                }
            });
        QObject::connect(window, &ListenWindow::frameComplete, window,
                         [&host, keeper](const BeaconFrame &frame, const QDateTime &heardAt,
                                         const QString &source) {
                             keeper->keep(host.historyFile(), frame, heardAt, source);
                         });
        return window;
    }

private:
    QPointer<SharingService> m_sharing;
    QString m_sharingFile;
};

} // namespace Kovtel

#include "listen_window_plugin.moc"

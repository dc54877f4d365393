#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace Kovtel {

/// Turns the system's request to stop (SIGTERM and SIGINT on Unix, Ctrl+C, Ctrl+Break and
/// closing the console on Windows) into a signal on the thread that made this object, so
/// the station ends its work in order instead of being cut off. One at a time.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override; ///< the system's default handling comes back

    /// Whether the requests can be caught here; when not, a stop ends the program at once.
    bool isCaught() const { return m_caught; }

signals:
    /// The system asked the program to stop; `name` says how ("SIGTERM", "Ctrl+C").
    void stopRequested(const QString &name);

private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
    bool m_caught = false;
};

} // namespace Kovtel

#pragma once

#include <QString>
#include <QtPlugin>

class QDateTime;
class QWidget;

namespace Kovtel {

struct BeaconFrame;
struct PanelState;

/// What a window loaded on first use may ask of the main window.
class WindowHost
{
public:
    /// The history database the main window records into.
    virtual QString historyFile() const = 0;
    /// Fills the readings from a frame heard, as the Listen window's Fill does.
    virtual void fillReadings(const BeaconFrame &frame, const QDateTime &heardAt) = 0;
    /// Fills the readings from a stored snapshot, as the History window's rows do.
    virtual void loadSnapshot(const PanelState &panel) = 0;

protected:
    ~WindowHost() = default;
};

/// A window kept out of the program until the operator first opens it: built in a shared
/// library of its own beside the program, so Qt Charts, Qt Multimedia and FFTW are loaded
/// only with the window that needs them. The plugin's metadata names the window
/// ({"provides": "listen-window"}).
class WindowPlugin
{
public:
    virtual ~WindowPlugin() = default;
    /// A new top-level window serving `host`; the caller owns it.
    virtual QWidget *create(WindowHost &host) = 0;
};

} // namespace Kovtel

#define KovtelWindowPlugin_iid "org.kovtel.CwTelemetryDecoder.WindowPlugin/1"
Q_DECLARE_INTERFACE(Kovtel::WindowPlugin, KovtelWindowPlugin_iid)

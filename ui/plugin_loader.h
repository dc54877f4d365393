#pragma once

#include <QString>

class QObject;

namespace Kovtel {

/// The plugin that provides `part` ("listen-window", "history-window", "listen-command",
/// "satnogs-command"): one compiled into the program (as the tests do), else the shared
/// library kovtel-<part> beside the executable, loaded on first use and kept. A plugin names what
/// it provides in its metadata ({"provides": "listen-window"}). None when it cannot be
/// loaded, with the reason in `error`.
QObject *LoadPlugin(const QString &part, QString *error);

/// The file a part's plugin is built as, without the system's prefix and suffix.
QString PluginBaseName(const QString &part);

} // namespace Kovtel

#pragma once

#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace Kovtel {

/// Where the History and Listen windows go: beside the main window where the screen has
/// room, else on the largest part of the screen clear of `keepVisible` (the main window's
/// Save and Exit buttons) that holds `least`; never larger than `available`. All rectangles
/// are frames, in screen pixels.
QRect PlaceBeside(const QRect &available, const QRect &mainFrame, const QRect &keepVisible,
                  const QSize &wanted, const QSize &least = QSize(480, 360));

/// Puts `window` where it was last (under `geometryKey` in the settings) while that is still
/// on a screen in full; else beside the program's main window, as large as `wanted` and at
/// least `least` where there is room (an empty `least` takes the default). Sizes are of the
/// window's contents, without the frame the desktop draws around it.
void PlaceBesideMainWindow(QWidget &window, const QString &geometryKey, const QSize &wanted,
                           const QSize &least);

} // namespace Kovtel

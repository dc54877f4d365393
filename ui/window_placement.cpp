#include "window_placement.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <array>
#include <utility>

namespace Kovtel {

QRect PlaceBeside(const QRect &available, const QRect &mainFrame, const QRect &keepVisible,
                  const QSize &wanted, const QSize &leastWanted)
{
    constexpr int Gap = 8;
    const QSize least = leastWanted.boundedTo(wanted).boundedTo(available.size());
    const QSize size = wanted.boundedTo(available.size());
    const QRect main = mainFrame.intersected(available);
    // The parts of the screen beside the main window: right, left, below, above.
    const std::array<QRect, 4> beside{
        QRect(QPoint(main.right() + 1 + Gap, available.top()), available.bottomRight()),
        QRect(available.topLeft(), QPoint(main.left() - 1 - Gap, available.bottom())),
        QRect(QPoint(available.left(), main.bottom() + 1 + Gap), available.bottomRight()),
        QRect(available.topLeft(), QPoint(available.right(), main.top() - 1 - Gap))};
    const auto fit = [&size](const QRect &region, const QPoint &near) {
        const QSize fitted = size.boundedTo(region.size());
        const int x = std::clamp(near.x(), region.left(), region.right() - fitted.width() + 1);
        const int y = std::clamp(near.y(), region.top(), region.bottom() - fitted.height() + 1);
        return QRect(QPoint(x, y), fitted);
    };
    const auto nearMain = [&main, &size](int side) {
        switch (side) {
        case 0:
            return QPoint(main.right() + 1, main.top());
        case 1:
            return QPoint(main.left() - size.width(), main.top());
        case 2:
            return QPoint(main.left(), main.bottom() + 1);
        default:
            return QPoint(main.left(), main.top() - size.height());
        }
    };
    // The first side with room for the whole window, else the first with room enough.
    for (const QSize &room : {size, least}) {
        for (int side = 0; side < int(beside.size()); ++side) {
            const QRect &region = beside[std::size_t(side)];
            if (region.width() >= room.width() && region.height() >= room.height())
                return fit(region, nearMain(side));
        }
    }
    // No room beside it: over the main window, but clear of its buttons, on the largest
    // part of the screen they leave.
    const QRect keep = keepVisible.isValid() ? keepVisible.intersected(available) : main;
    const std::array<QRect, 4> clear{
        QRect(available.topLeft(), QPoint(available.right(), keep.top() - 1 - Gap)),
        QRect(QPoint(available.left(), keep.bottom() + 1 + Gap), available.bottomRight()),
        QRect(available.topLeft(), QPoint(keep.left() - 1 - Gap, available.bottom())),
        QRect(QPoint(keep.right() + 1 + Gap, available.top()), available.bottomRight())};
    const QRect *largest = &clear[0];
    const auto area = [](const QRect &r) {
        return r.isValid() ? qint64(r.width()) * r.height() : 0;
    };
    // A part that holds the least size wins over a larger one that would squeeze the window.
    const auto holds = [&least](const QRect &r) {
        return r.width() >= least.width() && r.height() >= least.height();
    };
    for (const QRect &region : clear) {
        if (std::pair(holds(region), area(region)) > std::pair(holds(*largest), area(*largest)))
            largest = &region;
    }
    return area(*largest) > 0 ? fit(*largest, available.topLeft())
                              : QRect(available.topLeft(), size);
}

namespace {

/// The main window of the program, to stand beside.
QWidget *MainWindowBeside(const QWidget &self)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != &self && widget->isVisible() && widget->inherits("QMainWindow"))
            return widget;
    }
    return nullptr;
}

} // namespace

void PlaceBesideMainWindow(QWidget &window, const QString &geometryKey, const QSize &wanted,
                           const QSize &least)
{
    // Where it was last, while that is still on a screen in full.
    if (window.restoreGeometry(QSettings().value(geometryKey).toByteArray())) {
        const QRect frame = window.frameGeometry();
        const QScreen *screen = QGuiApplication::screenAt(frame.center());
        if (screen && screen->availableGeometry().contains(frame))
            return;
    }
    // The screen it was on is gone, or it ran past an edge: beside the main window again.
    const QWidget *main = MainWindowBeside(window);
    const QScreen *screen = main ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect mainFrame;
    QRect buttons;
    if (main) {
        mainFrame = main->frameGeometry();
        for (const QPushButton *button : main->findChildren<QPushButton *>()) {
            if (button->isVisible())
                buttons |= QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
        }
    }
    // The frame around the window is a guess until the desktop has drawn one.
    const QRect inner = window.geometry();
    const QRect outer = window.frameGeometry();
    const QMargins decoration
        = outer != inner ? QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                    outer.right() - inner.right(), outer.bottom() - inner.bottom())
                         : QMargins(4, 30, 4, 4);
    const QRect frame = least.isEmpty()
                            ? PlaceBeside(available, mainFrame, buttons, wanted.grownBy(decoration))
                            : PlaceBeside(available, mainFrame, buttons, wanted.grownBy(decoration),
                                          least.grownBy(decoration));
    window.resize(frame.size().shrunkBy(decoration));
    window.move(frame.topLeft());
}

} // namespace Kovtel

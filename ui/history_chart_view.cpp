/*
 * Lets the mouse and the keyboard point at plotted points ("probes") on a QChartView. setProbes
 * sorts the probes by channel and then by x, so each channel's points form one run in time order.
 * stepCursor moves a keyboard cursor inside a run with Left/Right, and to the time-nearest point
 * of the adjoining run with Up/Down. speak shows a probe's text as a tooltip and emits
 * cursorMoved; for the keyboard cursor it also draws a ring on the chart. Hovering picks the
 * nearest probe in view. The wheel, +/-, Shift+arrows, Home and a middle-button drag zoom and pan
 * the chart.
 */
#include "history_chart_view.h"

#include <QGraphicsEllipseItem>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Kovtel {

namespace {

// Zooming in multiplies by this factor; zooming out uses its reciprocal, 0.8.
constexpr double ZoomStep = 1.25;
constexpr int PanStep = 40;
// The ring's bounding box is 12 by 12 chart pixels, centred on the point.
constexpr double RingRadius = 6;

} // namespace

HistoryChartView::HistoryChartView(QChart *chart, QWidget *parent)
    : QChartView(chart, parent)
{
    // A left drag outlines a rectangle to zoom into.
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing);
    setFocusPolicy(Qt::StrongFocus);
    // Tracking delivers button-less moves, which mouseMoveEvent turns into hover tips.
    viewport()->setMouseTracking(true);
}

void HistoryChartView::setProbes(QList<PlotProbe> probes)
{
    // The runs this ordering creates are what stepCursor's Left/Right and Up/Down logic relies on.
    std::stable_sort(probes.begin(), probes.end(), [](const PlotProbe &a, const PlotProbe &b) {
        return a.channel != b.channel ? a.channel < b.channel : a.at.x() < b.at.x();
    });
    m_probes = std::move(probes);
    // Old cursor indices point into the previous list, so the cursor is cleared.
    m_cursor = -1;
    m_cursorText.clear();
    // The ring belongs to the chart item, which a new plot keeps.
    if (!m_ring) {
        m_ring = new QGraphicsEllipseItem(chart());
        m_ring->setPen(QPen(palette().color(QPalette::Text), 2));
        // A high Z value keeps the ring drawn above the series.
        m_ring->setZValue(1000);
    }
    m_ring->hide();
}

QPointF HistoryChartView::positionOf(int probe) const
{
    const PlotProbe &p = m_probes[probe];
    // Maps the data value to chart-item coordinates, then to the scene, then to viewport pixels.
    return mapFromScene(chart()->mapToScene(chart()->mapToPosition(p.at, p.series)));
}

bool HistoryChartView::inView(int probe) const
{
    // A point zoomed out of the plot area is not there to point at; one on its edge, as the
    // first and last are when the axis begins and ends on them, is.
    return chart()
        ->plotArea()
        .adjusted(-1, -1, 1, 1)
        .contains(mapToScene(positionOf(probe).toPoint()));
}

// Returns -1 when no probe in view lies within ProbeReach pixels. Because the comparison is <=, a
// tie goes to the later index.
int HistoryChartView::probeNear(const QPointF &position) const
{
    int best = -1;
    double bestDistance = ProbeReach;
    for (int i = 0; i < m_probes.size(); ++i) {
        const QPointF at = positionOf(i);
        if (!inView(i))
            continue;
        const double distance = std::hypot(at.x() - position.x(), at.y() - position.y());
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

void HistoryChartView::speak(int probe, bool fromKeyboard)
{
    // From the mouse, a miss hides the tip. From the keyboard, it leaves the cursor and the tip as
    // they are.
    if (probe < 0) {
        if (!fromKeyboard)
            QToolTip::hideText();
        return;
    }
    const QPointF at = positionOf(probe);
    m_cursorText = m_probes[probe].text;
    // Only the keyboard moves m_cursor and the ring, so hovering never shifts the keyboard
    // position.
    if (fromKeyboard) {
        m_cursor = probe;
        const QPointF onChart = chart()->mapToPosition(m_probes[probe].at, m_probes[probe].series);
        m_ring->setRect(QRectF(onChart - QPointF(RingRadius, RingRadius),
                               QSizeF(2 * RingRadius, 2 * RingRadius)));
        m_ring->show();
    }
    // The tip sits 8 pixels right of and below the point.
    QToolTip::showText(viewport()->mapToGlobal(at.toPoint() + QPoint(8, 8)), m_cursorText,
                       viewport());
    emit cursorMoved(m_cursorText);
}

void HistoryChartView::stepCursor(int key)
{
    if (m_probes.isEmpty())
        return;
    // With no cursor yet, the first probe in view is chosen, or index 0 if none is in view.
    if (m_cursor < 0) {
        // The first point in view of the first channel.
        int first = 0;
        for (int i = 0; i < m_probes.size(); ++i) {
            if (inView(i)) {
                first = i;
                break;
            }
        }
        speak(first, true);
        return;
    }
    const int channel = m_probes[m_cursor].channel;
    int next = m_cursor;
    // At the end of a run, next stays m_cursor, so the same point is spoken again.
    if (key == Qt::Key_Left && m_cursor > 0 && m_probes[m_cursor - 1].channel == channel)
        next = m_cursor - 1;
    else if (key == Qt::Key_Right && m_cursor + 1 < m_probes.size()
             && m_probes[m_cursor + 1].channel == channel)
        next = m_cursor + 1;
    else if (key == Qt::Key_Up || key == Qt::Key_Down) {
        // The neighbouring channel's point nearest in time.
        const bool down = key == Qt::Key_Down;
        int other = -1;
        // Down takes the channel after the current run and Up the one before it. At the last or
        // first channel, other stays -1 and the cursor does not move.
        if (down) {
            for (int i = m_cursor + 1; i < m_probes.size(); ++i) {
                if (m_probes[i].channel != channel) {
                    other = m_probes[i].channel;
                    break;
                }
            }
        } else {
            for (int i = m_cursor - 1; i >= 0; --i) {
                if (m_probes[i].channel != channel) {
                    other = m_probes[i].channel;
                    break;
                }
            }
        }
        if (other >= 0) {
            const double x = m_probes[m_cursor].at.x();
            double bestGap = -1;
            for (int i = 0; i < m_probes.size(); ++i) {
                if (m_probes[i].channel != other)
                    continue;
                const double gap = std::abs(m_probes[i].at.x() - x);
                // Strict < keeps the earlier point on a tie. For example, with the cursor at x = 5
                // and the other channel's points at 3 and 7, x = 3 wins.
                if (bestGap < 0 || gap < bestGap) {
                    bestGap = gap;
                    next = i;
                }
            }
        }
    }
    speak(next, true);
}

bool HistoryChartView::viewportEvent(QEvent *event)
{
    // The scene would answer the pause of the mouse with no tip at all, hiding ours.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        speak(probeNear(help->pos()), false);
        // Returning true stops the event here, so the scene cannot clear the tip.
        return true;
    }
    return QChartView::viewportEvent(event);
}

void HistoryChartView::wheelEvent(QWheelEvent *event)
{
    // One notch is 120. A smaller delta, such as 60 from a touchpad, gives 0 steps and goes to the
    // base class. A delta of 240 still zooms by just one step.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        QChartView::wheelEvent(event);
        return;
    }
    chart()->zoom(steps > 0 ? ZoomStep : 1 / ZoomStep);
    event->accept();
}

void HistoryChartView::keyPressEvent(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        chart()->zoom(ZoomStep);
        break;
    case Qt::Key_Minus:
        chart()->zoom(1 / ZoomStep);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!shift) {
            stepCursor(event->key());
            break;
        }
        // Left and Right scroll x by -40 and +40; Up and Down scroll y by +40 and -40.
        chart()->scroll(event->key() == Qt::Key_Left    ? -PanStep
                        : event->key() == Qt::Key_Right ? PanStep
                                                        : 0,
                        event->key() == Qt::Key_Up     ? PanStep
                        : event->key() == Qt::Key_Down ? -PanStep
                                                       : 0);
        break;
    case Qt::Key_Home:
        chart()->zoomReset();
        break;
    default:
        // Returning here skips the ring update and the accept below.
        QChartView::keyPressEvent(event);
        return;
    }
    // The cursor's ring follows its point through a zoom or a pan.
    if (m_cursor >= 0 && m_ring) {
        const QPointF onChart
            = chart()->mapToPosition(m_probes[m_cursor].at, m_probes[m_cursor].series);
        m_ring->setRect(QRectF(onChart - QPointF(RingRadius, RingRadius),
                               QSizeF(2 * RingRadius, 2 * RingRadius)));
    }
    event->accept();
}

void HistoryChartView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) {
        // Other buttons reach the base class, which runs the rubber band.
        m_panning = true;
        m_panFrom = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void HistoryChartView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_panning) {
        const QPointF delta = event->position() - m_panFrom;
        // Only x is negated, because the viewport's y axis grows downward while the chart's value
        // axis grows upward.
        chart()->scroll(-delta.x(), delta.y());
        // Moving the anchor makes each move scroll only by the distance since the previous move.
        m_panFrom = event->position();
        event->accept();
        return;
    }
    // While a button is held, for example during a rubber-band drag, no hover tips are shown.
    if (event->buttons() == Qt::NoButton)
        speak(probeNear(event->position()), false);
    QChartView::mouseMoveEvent(event);
}

void HistoryChartView::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the middle button's release ends a pan; other releases pass through.
    if (m_panning && event->button() == Qt::MiddleButton) {
        m_panning = false;
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

} // namespace Kovtel

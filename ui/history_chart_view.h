#pragma once

#include <QChartView>

class QGraphicsEllipseItem;

namespace Kovtel {

/// A point of the plot the operator can ask about: where it is drawn and what to say.
struct PlotProbe
{
    QPointF at;                        ///< where it is drawn, in the series' axes
    QAbstractSeries *series = nullptr; ///< whose axes `at` is in
    int channel = 0;
    QString text; ///< time, channel, value and verdict
};

/// A chart that zooms and pans with the mouse and the keyboard: drag a rectangle to zoom
/// in, the wheel or + and - to zoom, a right click to zoom out, the middle button or
/// Shift and the arrows to pan, Home to see everything again. The point nearest the mouse
/// tells its time, value and verdict; with the plot focused, Left and Right step a cursor
/// from point to point along a channel and Up and Down move it to the next channel.
class HistoryChartView : public QChartView
{
    Q_OBJECT

public:
    /// How near, in pixels, the mouse must come to a point for it to speak.
    static constexpr double ProbeReach = 6;

    explicit HistoryChartView(QChart *chart, QWidget *parent = nullptr);

    /// The points that speak, replacing the last ones (a new plot drops the cursor).
    void setProbes(QList<PlotProbe> probes);
    /// The point nearest `position` (viewport pixels) within ProbeReach, or -1.
    int probeNear(const QPointF &position) const;
    /// What the keyboard cursor or the last hovered point says; empty without one.
    QString cursorText() const { return m_cursorText; }

signals:
    void cursorMoved(const QString &text);

protected:
    bool viewportEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointF positionOf(int probe) const;
    bool inView(int probe) const;
    void speak(int probe, bool fromKeyboard);
    void stepCursor(int key);

    QList<PlotProbe> m_probes; ///< by channel, then by time
    int m_cursor = -1;
    QString m_cursorText;
    QGraphicsEllipseItem *m_ring = nullptr;
    QPointF m_panFrom;
    bool m_panning = false;
};

} // namespace Kovtel

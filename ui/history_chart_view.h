#pragma once

#include <QChartView>

namespace Kovtel {

/// A chart that zooms and pans with the mouse and the keyboard: drag a rectangle to zoom
/// in, the wheel or + and - to zoom, a right click to zoom out, the middle button or the
/// arrows to pan, Home to see everything again.
class HistoryChartView : public QChartView
{
    Q_OBJECT

public:
    explicit HistoryChartView(QChart *chart, QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointF m_panFrom;
    bool m_panning = false;
};

} // namespace Kovtel

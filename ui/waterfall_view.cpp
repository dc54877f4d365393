/*
 * Turns rows of spectral powers into a scrolling colour picture, with a frequency scale beneath it
 * and a mark on the followed tone. addRow() tracks a noise floor from each row's median and
 * colours each bin by its level above that floor through a 256-entry table. It writes the row
 * twice into m_rows, so paintEvent() can draw the shown rows with one scaled copy. addRow() also
 * sets m_topHz, which the scale, the marker and hzAt() all read. setFrozen() stops new rows and
 * greys the picture.
 */
#include "waterfall_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Kovtel {

namespace {

/// The levels shown from the noise floor up to the top colour.
constexpr double SpanDb = 45;
/// How far above the row's median the floor sits: the noise shows dark, not black.
constexpr double FloorBelowMedianDb = 6;
/// How fast the floor follows a change of noise level, per row.
constexpr double FloorFollowing = 0.05;
// Pixels a tick reaches below the picture; the labels start just under it, and scaleHeight()
// counts it.
constexpr int TickLength = 4;

// A colour at one level; WaterfallColour() blends linearly between neighbouring stops.
struct ColourStop
{
    double at;
    int r, g, b;
};

// The `at` values rise strictly from 0 to 1, so no blend divides by zero and level 1 always meets
// the last stop.
constexpr std::array<ColourStop, 6> ColourStops{{{0.0, 0, 0, 24},
                                                 {0.25, 0, 40, 200},
                                                 {0.5, 0, 200, 230},
                                                 {0.7, 250, 240, 0},
                                                 {0.88, 255, 60, 0},
                                                 {1.0, 255, 255, 255}}};

const QColor PitchColour(255, 64, 255);

// Takes its values by copy because nth_element reorders them. With an even count it picks the
// upper middle, e.g. index 2 of 4; empty gives 0.
double median(QVector<float> values)
{
    if (values.isEmpty())
        return 0;
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return double(*middle);
}

/// Tick spacing so that the labels never touch: 250, 500 or 1000 Hz.
int tickStepHz(int width, int labelWidth, double topHz)
{
    // Example: width 600, label 60, top 3000. Step 250 gives 12 ticks 50 px apart, under the
    // needed 96; 500 gives 100 px and is taken. ticks > 0 skips a zero top.
    for (const int step : {250, 500, 1000}) {
        const double ticks = topHz / step;
        if (ticks > 0 && width / ticks >= labelWidth * 1.6)
            return step;
    }
    return 1500;
}

} // namespace

// Non-finite levels count as 0 and others are clamped. Example 0.6: f = 0.5 between the 0.5 and
// 0.7 stops, mixing (0,200,230) and (250,240,0) into (125,220,115).
QRgb WaterfallColour(double level)
{
    level = std::clamp(std::isfinite(level) ? level : 0.0, 0.0, 1.0);
    for (std::size_t i = 1; i < ColourStops.size(); ++i) {
        const ColourStop &low = ColourStops[i - 1];
        const ColourStop &high = ColourStops[i];
        if (level <= high.at) {
            const double f = (level - low.at) / (high.at - low.at);
            const auto mix = [f](int a, int b) {
                return int(std::lround(a + (b - a) * f));
            };
            return qRgb(mix(low.r, high.r), mix(low.g, high.g), mix(low.b, high.b));
        }
    }
    return qRgb(255, 255, 255);
}

QRgb WaterfallTableColour(double level)
{
    // Built once, on the first call, as a function-local static.
    static const std::array<QRgb, WaterfallColourLevels> table = [] {
        std::array<QRgb, WaterfallColourLevels> colours{};
        for (std::size_t i = 0; i < colours.size(); ++i)
            colours[i] = WaterfallColour(double(i) / (WaterfallColourLevels - 1));
        return colours;
    }();
    level = std::clamp(std::isfinite(level) ? level : 0.0, 0.0, 1.0);
    // Rounds to the nearest entry: 0.5 gives 128, 1 gives 255.
    return table[std::size_t(level * (WaterfallColourLevels - 1) + 0.5)];
}

WaterfallView::WaterfallView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Waterfall"));
    setAccessibleName(QStringLiteral("Waterfall, 0 to 3000 hertz"));
    setAccessibleDescription(QStringLiteral("No tone followed"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::CrossCursor);
    setToolTip(QStringLiteral("Click a tone to copy it"));
    // Every pixel is painted: what lies beneath need not be drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Starts at 300 bins wide; the first row of another width rebuilds the picture.
    clear();
}

void WaterfallView::clear()
{
    // Twice Rows lines: each row also lives Rows lines lower.
    m_rows = QImage(300, 2 * Rows, QImage::Format_RGB32);
    m_rows.fill(WaterfallColour(0));
    m_newest = 0;
    // The next row sets the floor outright instead of easing toward it.
    m_floorKnown = false;
    update();
}

QRect WaterfallView::shownRows() const
{
    return QRect(0, m_newest, m_rows.width(), Rows);
}

QImage WaterfallView::image() const
{
    return m_rows.copy(shownRows());
}

void WaterfallView::setFrozen(bool frozen)
{
    if (frozen == m_frozen)
        return;
    m_frozen = frozen;
    setAccessibleDescription(
        frozen     ? QStringLiteral("No audio")
        : m_locked ? QStringLiteral("Following a tone at %1 hertz").arg(qRound(m_pitchHz))
                   : QStringLiteral("No tone followed"));
    update();
}

double WaterfallView::hzAt(int x) const
{
    // x is clamped to the widget, so clicks past an edge give 0 or the top; a zero width gives 0.
    return width() > 0 ? std::clamp(double(x) / width(), 0.0, 1.0) * m_topHz : 0;
}

void WaterfallView::mousePressEvent(QMouseEvent *event)
{
    // Clicks on the scale strip, or with other buttons, go to QWidget.
    if (event->button() != Qt::LeftButton || event->position().y() >= height() - scaleHeight()) {
        QWidget::mousePressEvent(event);
        return;
    }
    emit pitchClicked(hzAt(int(event->position().x())));
}

void WaterfallView::addRow(const QVector<float> &powersDb, double hzPerBin)
{
    // Written as !(hzPerBin > 0) so a NaN spacing is rejected too.
    if (m_frozen || powersDb.isEmpty() || !(hzPerBin > 0))
        return;
    // Old rows cannot match a new bin count, so the picture restarts; the floor is kept.
    if (m_rows.width() != powersDb.size()) {
        m_rows = QImage(int(powersDb.size()), 2 * Rows, QImage::Format_RGB32);
        m_rows.fill(WaterfallColour(0));
        m_newest = 0;
    }
    // Example: 375 bins 8 Hz apart make a top of 3000 Hz.
    const double topHz = hzPerBin * double(powersDb.size());
    const bool newScale = topHz != m_topHz;
    m_topHz = topHz;

    // The floor sits 9 dB under the median (6 − 45/3), so median noise lands at level 9/45 = 0.2,
    // dark blue.
    const double floor = median(powersDb) + FloorBelowMedianDb - SpanDb / 3;
    if (std::isfinite(floor)) {
        // Eases 5% of the way per row; a non-finite target, from NaN or infinite powers, leaves
        // the floor as it was.
        m_floorDb = m_floorKnown ? m_floorDb + (floor - m_floorDb) * FloorFollowing : floor;
        m_floorKnown = true;
    }

    // The new row goes on top of those shown, and the oldest drops off the bottom.
    m_newest = (m_newest + Rows - 1) % Rows;
    auto *top = reinterpret_cast<QRgb *>(m_rows.scanLine(m_newest));
    for (qsizetype x = 0; x < powersDb.size(); ++x)
        top[x] = WaterfallTableColour((double(powersDb[x]) - m_floorDb) / SpanDb);
    // The copy Rows lines lower keeps the shown band in one piece.
    std::memcpy(m_rows.scanLine(m_newest + Rows), top, size_t(m_rows.bytesPerLine()));
    // The scale below stays as it is, unless the frequencies changed.
    update(newScale ? rect() : pictureArea());
}

void WaterfallView::setLock(bool locked, double pitchHz)
{
    // Same lock state and a pitch within half a hertz: nothing to redraw.
    if (locked == m_locked && std::abs(pitchHz - m_pitchHz) < 0.5)
        return;
    m_locked = locked;
    m_pitchHz = pitchHz;
    // While frozen the description stays "No audio"; setFrozen() picks the lock text on
    // unfreezing.
    if (!m_frozen)
        setAccessibleDescription(
            locked ? QStringLiteral("Following a tone at %1 hertz").arg(qRound(pitchHz))
                   : QStringLiteral("No tone followed"));
    update();
}

int WaterfallView::scaleHeight() const
{
    // A tick, one line of text and 2 px of space.
    return TickLength + fontMetrics().height() + 2;
}

QRect WaterfallView::pictureArea() const
{
    return QRect(0, 0, width(), height() - scaleHeight());
}

QSize WaterfallView::sizeHint() const
{
    // One pixel per kept row in height, plus the scale.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("0000")) * 14,
                 Rows + scaleHeight());
}

QSize WaterfallView::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("0000 Hz")) * 4,
                 fontMetrics().height() * 4 + scaleHeight());
}

int WaterfallView::xOfHz(double hz, const QRect &area) const
{
    // Example: 1500 Hz with a 3000 Hz top across 600 px gives x = 300 past the left.
    return area.left() + int(std::lround(hz / m_topHz * area.width()));
}

void WaterfallView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const QRect area = pictureArea();
    if (m_frozen) {
        // Grey, and said in words: what stands there is old.
        painter.drawImage(area, image().convertToFormat(QImage::Format_Grayscale8));
        painter.fillRect(area, QColor(128, 128, 128, 120));
        painter.setPen(Qt::white);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No audio"));
    } else {
        // The band from m_newest on, stretched to fill the area.
        painter.drawImage(area, m_rows, shownRows());
    }

    // The scale: a tick and its frequency every step, the last one with its unit. A new
    // row repaints the picture alone.
    const QRect scale(0, area.bottom() + 1, width(), scaleHeight());
    // A new row repaints only the picture, so the scale is skipped when untouched.
    if (event->rect().intersects(scale)) {
        painter.fillRect(scale, palette().window());
        painter.setPen(palette().color(QPalette::WindowText));
        const int labelWidth = metrics.horizontalAdvance(QStringLiteral("3000 Hz"));
        const int step = tickStepHz(area.width(), labelWidth, m_topHz);
        // The last tick, the one where another step would pass the rounded top, gets the unit:
        // with a 3000 Hz top and 500 Hz steps, "3000 Hz".
        for (int hz = 0; hz <= int(m_topHz + 0.5); hz += step) {
            // The tick at the top frequency would fall one pixel past the picture, so it is held
            // at the right edge.
            const int x = std::min(xOfHz(hz, area), area.right());
            painter.drawLine(x, area.bottom() + 1, x, area.bottom() + TickLength);
            const QString text = hz + step > int(m_topHz + 0.5) ? QStringLiteral("%1 Hz").arg(hz)
                                                                : QString::number(hz);
            const int textWidth = metrics.horizontalAdvance(text);
            // Labels are shifted to stay inside the widget at both ends.
            const int left = std::clamp(x - textWidth / 2, 0, std::max(0, width() - textWidth));
            painter.drawText(
                QRect(left, area.bottom() + TickLength + 1, textWidth + 1, metrics.height()),
                Qt::AlignLeft | Qt::AlignTop, text);
        }
    }

    if (!m_locked || m_topHz <= 0)
        return;
    // The tone followed: a line down the picture, a triangle pointing at it from the top
    // and its frequency beside it.
    const int x = std::clamp(xOfHz(m_pitchHz, area), area.left(), area.right());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(PitchColour, 1, Qt::DashLine));
    painter.drawLine(x, area.top(), x, area.bottom());

    // At least 8 px, else three quarters of a text line.
    const int side = std::max(8, metrics.height() * 3 / 4);
    QPainterPath triangle;
    triangle.moveTo(x - side / 2.0, area.top());
    triangle.lineTo(x + side / 2.0, area.top());
    triangle.lineTo(x, area.top() + side);
    triangle.closeSubpath();
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(PitchColour);
    painter.drawPath(triangle);

    // Laid out once for each pitch and font, not again for every row drawn.
    const QString text = QStringLiteral("%1 Hz").arg(qRound(m_pitchHz));
    // Laid out again only when the text or the font changes.
    if (m_pitchText.text() != text || m_pitchTextFont != font()) {
        m_pitchText.setText(text);
        m_pitchText.prepare(QTransform(), font());
        m_pitchTextFont = font();
        m_pitchTextWidth = metrics.horizontalAdvance(text);
    }
    const QSize box(m_pitchTextWidth + 8, metrics.height() + 2);
    int left = x + side;
    // Flips to the line's left when it would run past the right edge, and never starts left of 0.
    if (left + box.width() > area.right())
        left = x - side - box.width();
    const QRect label(QPoint(std::max(0, left), area.top() + 2), box);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.setPen(Qt::NoPen);
    painter.drawRect(label);
    painter.setPen(PitchColour);
    // Centred in the box, as drawText() with Qt::AlignCenter places it.
    painter.drawStaticText(QPointF(label.left() + (label.width() - m_pitchTextWidth) / 2.0,
                                   label.top() + (label.height() - metrics.height()) / 2.0),
                           m_pitchText);
}

} // namespace Kovtel

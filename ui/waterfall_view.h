#pragma once

#include <QFont>
#include <QImage>
#include <QStaticText>
#include <QVector>
#include <QWidget>

namespace Kovtel {

/// The audio's spectrum from 0 to 3 kHz as it scrolls down, newest row on top, with a
/// frequency scale and the tone the decoder follows marked on it.
class WaterfallView : public QWidget
{
    Q_OBJECT

public:
    explicit WaterfallView(QWidget *parent = nullptr);

    /// How many rows the picture keeps.
    static constexpr int Rows = 160;

    /// Adds one row of powers in dB, `hzPerBin` apart from 0 Hz up.
    void addRow(const QVector<float> &powersDb, double hzPerBin);
    /// Marks the tone followed, or takes the mark away.
    void setLock(bool locked, double pitchHz);
    void clear();
    /// No audio comes: the picture stands still in grey and takes no rows until unfrozen.
    void setFrozen(bool frozen);
    bool isFrozen() const { return m_frozen; }
    /// The frequency at `x` across the widget.
    double hzAt(int x) const;

    /// The highest frequency shown.
    double topHz() const { return m_topHz; }
    bool isLocked() const { return m_locked; }
    double pitchHz() const { return m_pitchHz; }
    /// The picture as it stands, one pixel per bin and per row, newest row on top.
    QImage image() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    /// The operator clicked the picture at this frequency: the tone to copy.
    void pitchClicked(double hz);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    int scaleHeight() const;
    /// Where the picture is drawn, above the scale.
    QRect pictureArea() const;
    int xOfHz(double hz, const QRect &area) const;
    /// The rows as they are shown, newest on top: Rows lines of m_rows from m_newest on.
    QRect shownRows() const;

    /// Every row twice, at r and r + Rows, so that the rows shown, newest on top, are
    /// always Rows lines in one piece: a new row costs two lines written, not the whole
    /// picture moved down, and is drawn with one scaled copy.
    QImage m_rows;
    /// The line of m_rows that holds the newest row, below Rows.
    int m_newest = 0;
    double m_topHz = 3000;
    double m_floorDb = 0;
    bool m_floorKnown = false;
    bool m_locked = false;
    double m_pitchHz = 0;
    bool m_frozen = false;
    QStaticText m_pitchText;
    QFont m_pitchTextFont;
    int m_pitchTextWidth = 0;
};

/// The colour of a level from 0 (the noise floor) to 1 (strong): black, blue, cyan,
/// yellow, red, white, so a keyed tone stands out from the noise at a glance.
QRgb WaterfallColour(double level);

/// How many levels WaterfallTableColour() tells apart.
constexpr int WaterfallColourLevels = 256;
/// WaterfallColour() of the nearest of WaterfallColourLevels levels from 0 to 1, looked up
/// in a table: the colour of every bin of every row.
QRgb WaterfallTableColour(double level);

} // namespace Kovtel

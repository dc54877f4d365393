#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QFrame;
class QSettings;
class QWidget;

namespace Kovtel {

/// A caption and the width its widget gives it, in logical pixels.
struct CaptionSpace
{
    QString text;
    int width;
    bool bold;
    int pixelSize;
};

/// Every caption of both windows with the room it has.
QList<CaptionSpace> captionSpaces();

/// The window font's family: the classic one where installed, else the first fallback
/// in which every caption fits its widget at the classic pixel size.
QString windowFontFamily();

/// The face windowFontFamily() takes, as remembered in `settings` from an earlier start,
/// or chosen afresh by measuring every caption in each candidate face (and remembered)
/// when Qt, the faces installed or the captions have changed since.
QString rememberedWindowFontFamily(QSettings &settings);

/// The window font at the given pixel size.
QFont windowFont(int pixelSize, bool bold = false);

/// Makes `window` a fixed-size window around a client area of `client` pixels, with no
/// minimise or maximise box, centred on the primary screen's available area; a window
/// larger than that area starts at its top-left corner, so the title and menu stay reachable.
void fixAndCentre(QWidget *window, QSize client);

/// A straight rule between two points of a client area, as a thin sunken line.
QFrame *addRule(QWidget *parent, QLine line, const char *name);

/// A picture from the resources, with its double-size drawing on high-density screens.
QPixmap sharpPixmap(const QString &path, const QString &doublePath, qreal devicePixelRatio);

/// The main window's icon, drawn at every size a desktop asks for.
QIcon programIcon();

/// The about window's icon.
QIcon aboutIcon();

/// Keeps an Alt+key from typing into the window's text, date and number boxes when no
/// mnemonic of the window answers it: called once the window has its boxes.
void keepAltKeysFromTyping(QWidget *window);

/// Makes sure the compiled-in pictures are registered (they live in a static library).
void loadResources();

} // namespace Kovtel

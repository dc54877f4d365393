#include "window_style.h"

#include "channel_table.h"
#include "form1.h"
#include "form2.h"
#include "layout.h"
#include "qt_text.h"

#include <QAbstractSpinBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace Kovtel {

namespace {

// Room a push button or a frame leaves around its caption for its border and padding.
constexpr int ButtonPadding = 8;
constexpr int FrameCaptionPadding = 16;

} // namespace

QList<CaptionSpace> captionSpaces()
{
    using namespace Layout;
    const int small = WindowFontPixels;
    QList<CaptionSpace> spaces;
    for (const TelemetryChannel &channel : ChannelTable) {
        spaces.append({ToQString(channel.mnemonic), fromTwips(mnemonicLabel(channel.index)).width(),
                       true, small});
        spaces.append({ToQString(channel.description),
                       fromTwips(descriptionLabel(channel.index)).width(), false, small});
        if (channel.isNumeric())
            spaces.append({ToQString(channel.unit), fromTwips(unitLabel(channel.index)).width(),
                           false, small});
    }
    for (std::size_t i = 0; i < DateTimeLabels.size(); ++i)
        spaces.append(
            {Form1::dateTimeCaption(int(i)), fromTwips(DateTimeLabels[i]).width(), false, small});
    spaces.append(
        {Form1::saveCaption(), fromTwips(SaveButton).width() - ButtonPadding, true, small});
    spaces.append(
        {Form1::exitCaption(), fromTwips(ExitButton).width() - ButtonPadding, true, small});
    spaces.append(
        {Form1::frameCaption(), fromTwips(EntryFrame).width() - FrameCaptionPadding, false, small});
    spaces.append({Form1::savedStatus(), fromTwips(StatusLine).width(), false, small});
    spaces.append({Form2::title(), fromTwips(AboutTitle).width(), true, TitleFontPixels});
    spaces.append({Form2::versionLine(), fromTwips(AboutVersion).width(), false, small});
    for (int i = 0; i < int(AboutCredits.size()); ++i)
        spaces.append(
            {Form2::credit(i), fromTwips(AboutCredits[std::size_t(i)]).width(), false, small});
    return spaces;
}

namespace {

bool everyCaptionFits(const QString &family)
{
    for (const CaptionSpace &space : captionSpaces()) {
        QFont font(family);
        font.setPixelSize(space.pixelSize);
        font.setBold(space.bold);
        if (QFontMetrics(font).horizontalAdvance(space.text) > space.width)
            return false;
    }
    return true;
}

QString chooseFamily()
{
    // The classic face first; then faces of the same height but narrower build, since
    // the widgets were sized for the classic face's narrow letters. Only outline faces
    // count: Windows' "MS Sans Serif" is a bitmap face, drawn at 125 % or 150 % scaling
    // in a size it lacks and measured in widths it is not drawn in; Windows then gets
    // its outline twin "Microsoft Sans Serif".
    const QStringList candidates{
        QStringLiteral("MS Sans Serif"),
        QStringLiteral("Microsoft Sans Serif"),
        QStringLiteral("Liberation Sans Narrow"),
        QStringLiteral("Arial Narrow"),
        QStringLiteral("DejaVu Sans Condensed"),
        QStringLiteral("Liberation Sans"),
        QStringLiteral("Arial"),
        QStringLiteral("Helvetica"),
    };
    for (const QString &family : candidates) {
        if (QFontDatabase::hasFamily(family) && QFontDatabase::isSmoothlyScalable(family)
            && everyCaptionFits(family))
            return family;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

} // namespace

QString windowFontFamily()
{
    static const QString family = chooseFamily();
    return family;
}

QFont windowFont(int pixelSize, bool bold)
{
    QFont font(windowFontFamily());
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void fixAndCentre(QWidget *window, QSize client)
{
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    window->setFixedSize(client);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // move() places the frame; one the window system has not told yet counts as the client.
        const QSize frame = window->frameGeometry().size();
        // Larger than the screen at high scale factors: the corner with the title and the
        // menu stays on the screen, and whatever does not fit runs off its far edges.
        const int x = available.x() + std::max(0, (available.width() - frame.width()) / 2);
        const int y = available.y() + std::max(0, (available.height() - frame.height()) / 2);
        window->move(x, y);
    }
}

QFrame *addRule(QWidget *parent, QLine line, const char *name)
{
    auto *rule = new QFrame(parent);
    rule->setObjectName(QLatin1String(name));
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule->setGeometry(line.x1(), line.y1(), line.x2() - line.x1(), 2);
    return rule;
}

QPixmap sharpPixmap(const QString &path, const QString &doublePath, qreal devicePixelRatio)
{
    if (devicePixelRatio > 1.0) {
        QPixmap doubled(doublePath);
        if (!doubled.isNull()) {
            doubled.setDevicePixelRatio(2.0);
            return doubled;
        }
    }
    return QPixmap(path);
}

// Icons come as drawn PNG sizes rather than SVG, so that no image plug-in is needed.
QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) // larger ones cost start-up time, unused
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/kovtel-decoder.png").arg(size));
    return icon;
}

QIcon aboutIcon()
{
    QIcon icon;
    for (int size : {32, 64})
        icon.addFile(QStringLiteral(":/icons/kovtel-about-%1.png").arg(size));
    return icon;
}

void loadResources()
{
    static const bool loaded = [] {
        initResources();
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace {

/// An Alt+key that reaches a box is no character to type: no mnemonic answered it.
class AltKeyGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
#ifdef Q_OS_MACOS
        // Option types letters of its own on a Mac.
        return false;
#else
        // Ctrl+Alt is AltGr on Windows, which types its character.
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        return (modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier)
               && !key->text().isEmpty() && key->text().at(0).isPrint();
#endif
    }
};

} // namespace

void keepAltKeysFromTyping(QWidget *window)
{
    auto *guard = new AltKeyGuard(window);
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // A spin box or a date box hands keys to its line by a direct call, past the
        // line's own filters: it is watched itself.
        if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QAbstractSpinBox *>(widget)
            || qobject_cast<QPlainTextEdit *>(widget) || qobject_cast<QTextEdit *>(widget))
            widget->installEventFilter(guard);
    }
}

} // namespace Kovtel

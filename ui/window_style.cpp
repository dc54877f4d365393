#include "window_style.h"

#include "channel_table.h"
#include "form1.h"
#include "form2.h"
#include "layout.h"
#include "qt_text.h"

#include <QAbstractSpinBox>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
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

/// What the choice depends on: Qt, the faces installed, and the captions with their sizes
/// and room. A face updated in place under the same name is not seen.
QByteArray fontChoiceFingerprint(const QStringList &installed)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayView(qVersion()));
    for (const QString &family : installed)
        hash.addData(family.toUtf8().append('\n'));
    for (const CaptionSpace &space : captionSpaces()) {
        hash.addData(QStringLiteral("%1|%2|%3|%4\n")
                         .arg(space.text)
                         .arg(space.width)
                         .arg(space.bold)
                         .arg(space.pixelSize)
                         .toUtf8());
    }
    return hash.result().toHex();
}

} // namespace

QString rememberedWindowFontFamily(QSettings &settings)
{
    static const QString Key = QStringLiteral("window/fontChoice");
    const QStringList installed = QFontDatabase::families();
    const QByteArray fingerprint = fontChoiceFingerprint(installed);
    const QStringList remembered = settings.value(Key).toStringList();
    if (remembered.size() == 2 && remembered[0].toLatin1() == fingerprint
        && installed.contains(remembered[1], Qt::CaseInsensitive))
        return remembered[1];
    const QString family = chooseFamily();
    settings.setValue(Key, QStringList{QString::fromLatin1(fingerprint), family});
    return family;
}

QString windowFontFamily()
{
    static const QString family = [] {
        QSettings settings;
        return rememberedWindowFontFamily(settings);
    }();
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

namespace {

/// A picture of the program's own, read by Qt's built-in reader for its suffix (PNG or
/// BMP). Left to find the format itself, QImageReader loads and asks every image plug-in
/// installed, which cost a sixth of the main window's start.
QPixmap builtInPicture(const QString &path)
{
    QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

/// An icon drawn in several sizes, each read the first time a size near it is asked for.
/// Windows asks for two sizes of the program's icon, the offscreen platform for none; X11
/// asks for all of them.
class PictureSizesEngine : public QIconEngine
{
public:
    PictureSizesEngine(QString pathPattern, QList<int> sizes)
        : m_pathPattern(std::move(pathPattern))
        , m_sizes(std::move(sizes))
        , m_pictures(m_sizes.size())
    {}

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        Q_UNUSED(state);
        if (m_sizes.isEmpty())
            return {};
        // The smallest drawn size that covers the request, else the largest.
        qsizetype at = m_sizes.size() - 1;
        for (qsizetype i = 0; i < m_sizes.size(); ++i) {
            if (m_sizes[i] >= std::max(size.width(), size.height())) {
                at = i;
                break;
            }
        }
        if (m_pictures[at].isNull())
            m_pictures[at] = builtInPicture(m_pathPattern.arg(m_sizes[at]));
        QPixmap picture = m_pictures[at];
        if (!picture.isNull() && picture.size() != size && size.isValid())
            picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Window icons only: they have no disabled or selected look of their own.
        Q_UNUSED(mode);
        return picture;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        for (const int side : m_sizes) {
            if (side >= std::max(size.width(), size.height()))
                return size.boundedTo(QSize(side, side));
        }
        return m_sizes.isEmpty() ? QSize() : size.boundedTo(QSize(m_sizes.last(), m_sizes.last()));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : m_sizes)
            sizes.append(QSize(side, side));
        return sizes;
    }

    QIconEngine *clone() const override { return new PictureSizesEngine(*this); }
    QString key() const override { return QStringLiteral("KovtelPictureSizes"); }

private:
    QString m_pathPattern;
    QList<int> m_sizes;
    QList<QPixmap> m_pictures;
};

QIcon iconOfSizes(const QString &pathPattern, QList<int> sizes)
{
    return QIcon(new PictureSizesEngine(pathPattern, std::move(sizes)));
}

} // namespace

QPixmap sharpPixmap(const QString &path, const QString &doublePath, qreal devicePixelRatio)
{
    if (devicePixelRatio > 1.0) {
        QPixmap doubled = builtInPicture(doublePath);
        if (!doubled.isNull()) {
            doubled.setDevicePixelRatio(2.0);
            return doubled;
        }
    }
    return builtInPicture(path);
}

// Icons come as drawn PNG sizes rather than SVG, so that no image plug-in is needed.
QIcon programIcon()
{
    // Larger sizes cost start-up time and go unused.
    return iconOfSizes(QStringLiteral(":/icons/hicolor/%1x%1/apps/kovtel-decoder.png"),
                       {16, 22, 24, 32, 48, 64});
}

QIcon aboutIcon()
{
    return iconOfSizes(QStringLiteral(":/icons/kovtel-about-%1.png"), {32, 64});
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

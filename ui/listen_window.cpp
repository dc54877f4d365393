/*
 * Runs the Listen window: it picks a sound source (sound card, recording or UDP stream), starts
 * and stops a ListenSession, shows the session's level, lock, waterfall and decoded text, and
 * shows the last beacon frame and the combined pass channel by channel. connectSession() wires the
 * session's signals to the show* methods. Frames go to a PassReader, whose passRead signal comes
 * back to showReadPass(). That method offers complete frames to the main window through
 * fillRequested, and doubtful ones only through the Fill anyway button. Text typed or pasted into
 * the heard text is read again after a pause by rereadText(), and a new frame found there is shown
 * and offered as well. The constructor's order matters: m_waterfall must exist before
 * buildDecoder() connects to it, m_text before buildTextButtons() makes it a buddy, and
 * m_passReader (made in connectSession) before readingRulesChanged() resets it.
 */
#include "listen_window.h"

#include "announcer.h"
#include "channel_table.h"
#include "form1.h"
#include "qt_text.h"
#include "waterfall_view.h"
#include "window_placement.h"
#include "window_style.h"

#include <QAction>
#include <QApplication>
#include <QAudioDevice>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMediaDevices>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Kovtel {

namespace {

// Keys for QSettings. The source keys are written only by saveSettings(), when listening starts.
// The decoder keys are written on each change in decoderSettingsChanged(), CutNumbersKey in
// readingRulesChanged(), TextFolderKey after a save dialog, and GeometryKey on every hide.
const QString DeviceKey = QStringLiteral("listen/device");
const QString KindKey = QStringLiteral("listen/source");
const QString FileKey = QStringLiteral("listen/file");
const QString AddressKey = QStringLiteral("listen/address");
const QString PortKey = QStringLiteral("listen/port");
const QString PaceKey = QStringLiteral("listen/pace");
const QString UdpChannelsKey = QStringLiteral("listen/udpChannels");
const QString PitchKey = QStringLiteral("listen/pitchHz");
const QString FollowPitchKey = QStringLiteral("listen/followPitch");
const QString WpmKey = QStringLiteral("listen/wpm");
const QString FollowSpeedKey = QStringLiteral("listen/followSpeed");
const QString SquelchKey = QStringLiteral("listen/squelchDb");
const QString CutNumbersKey = QStringLiteral("listen/cutNumbers");
const QString TextFolderKey = QStringLiteral("listen/textFolder");
const QString GeometryKey = QStringLiteral("listen/windowGeometry");
// The level meter's lowest value, in dBFS. A level below it or not finite is shown at it, and the
// meter falls back to it on stop and while audio is missing.
constexpr double MeterFloorDb = -60;
/// A pause this long in typing or pasting, and the text is read again for frames.
constexpr int RereadDelayMs = 400;
/// Doubts named in the window; all of them are in the tooltip.
constexpr int DoubtsShown = 3;

// Used for the red underlines in readings, for doubtful characters in the heard text, for the
// missing-audio note and for a sharing problem.
const QColor DoubtfulColour(220, 0, 0);
// The message bar's colours are fixed rather than taken from the palette, so its dark text stays
// on its light background under any theme.
const QColor MessageBackground(255, 236, 200);
const QColor MessageText(Qt::black);

QString mnemonicOf(int channel)
{
    // The channel index goes into ChannelTable unchecked. Callers pass only 0 to
    // BeaconChannelCount - 1.
    return ToQString(ChannelTable[std::size_t(channel)].mnemonic);
}

/// The reading as rich text, its doubtful characters underlined in red.
QString readingHtml(const FrameReading &reading)
{
    // Each character is escaped on its own, so a '&' or '<' in a reading stays text and never
    // becomes markup. reading.doubtful holds character indices and is searched once per character.
    // For example, text "12" with doubtful {1} gives "1<u style=\"color:#dc0000\">2</u>".
    const QString text = QString::fromStdString(reading.text);
    QString html;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QString c = QString(text[i]).toHtmlEscaped();
        const bool doubtful
            = std::find(reading.doubtful.begin(), reading.doubtful.end(), std::size_t(i))
              != reading.doubtful.end();
        html += doubtful
                    ? QStringLiteral("<u style=\"color:%1\">%2</u>").arg(DoubtfulColour.name(), c)
                    : c;
    }
    return html;
}

/// A frame found in the text, by what it reads.
QString frameKey(const BeaconFrame &frame)
{
    // Two frames with the same readings get the same key. rereadText() tells a frame already seen
    // from a new one this way.
    QStringList words;
    for (int i = 0; i < frame.readingCount; ++i)
        words.append(QString::fromStdString(frame.readings[std::size_t(i)].text));
    return words.join(QLatin1Char(' '));
}

QString clock(double seconds)
{
    // Rounds to whole seconds, treats non-finite and negative values as 0, and prints minutes and
    // seconds with two digits each. Minutes do not wrap into hours, so 3725 s gives "62:05".
    const long long whole = std::max(0LL, std::llround(std::isfinite(seconds) ? seconds : 0));
    return QStringLiteral("%1:%2")
        .arg(whole / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

/// The frame's doubts, the first few in words.
QString doubtsText(const BeaconFrame &frame, bool all)
{
    // With `all` false, the "N more" entry replaces the fourth description and the loop stops. So
    // 5 doubts give three descriptions and "2 more", while exactly 3 doubts list all three with no
    // "more".
    QStringList doubts;
    for (const FrameDoubt &doubt : frame.doubts) {
        if (!all && doubts.size() == DoubtsShown) {
            doubts.append(QStringLiteral("%1 more").arg(frame.doubts.size() - DoubtsShown));
            break;
        }
        doubts.append(QString::fromStdString(DescribeDoubt(doubt)));
    }
    return doubts.join(QStringLiteral("; "));
}

QString verdictText(const BeaconFrame &frame)
{
    // Incomplete leaves the switch and falls to the shared incomplete text, as would any verdict
    // not listed.
    switch (frame.verdict) {
    case FrameVerdict::Complete:
        return QStringLiteral("complete");
    case FrameVerdict::Doubtful:
        return QStringLiteral("doubtful: ") + doubtsText(frame, false);
    case FrameVerdict::Incomplete:
        break;
    }
    return ListenWindow::incompleteText(frame.readingCount);
}

QString wholeNumber(double value)
{
    // Formatted by the current locale with no decimals, so large values may carry group
    // separators.
    return QLocale().toString(value, 'f', 0);
}

/// A one-line label as big as the widest text it is to show, whatever it shows: its text
/// changes several times a second, and a label whose size may follow its text has every
/// change lay the whole window out again, scroll bars repainted and all.
class SteadyLabel : public QLabel
{
public:
    // Measured once at construction with the font it has then. changeEvent() measures again
    // whenever the font or style changes.
    SteadyLabel(const QString &widest, QWidget *parent)
        : QLabel(parent)
        , m_widest(widest)
    {
        fitWidest();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        // Fonts and styles change the widest text's size, so the fixed size is worked out again
        // after each such change.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            fitWidest();
    }

private:
    void fitWidest()
    {
        // Puts the widest text in place only to read its sizeHint, then restores what was shown. A
        // few pixels of slack are added to the width.
        const QString shown = text();
        setText(m_widest);
        const QSize widest = sizeHint();
        setText(shown);
        // Fixed both ways: only then does a new text leave the layout alone.
        setFixedSize(widest.width() + 4, widest.height());
    }

    QString m_widest;
};

/// Keeps from a scroll area the layout requests of its widget that change nothing for it.
/// A label given a new text has the widget ask the scroll area to lay itself out again,
/// whatever the widget needs, and a scroll area with both scroll bars shown then repaints
/// them both (raising the one, then the other): while listening that came several times a
/// second and cost more than drawing the waterfall.
class QuietScrollArea : public QObject
{
public:
    // Parented to the scroll area, so it is deleted with it. It filters the viewport's events and
    // reads the area's widget on each request.
    explicit QuietScrollArea(QScrollArea *area)
        : QObject(area)
        , m_area(area)
    {
        area->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only LayoutRequests at the viewport, and only while the area has a widget, are looked
        // at. A request is swallowed (true) only when the widget's needs equal those recorded at
        // the last request let through. Any change is recorded and passed on.
        if (event->type() != QEvent::LayoutRequest || watched != m_area->viewport()
            || !m_area->widget())
            return false;
        // m_needs starts from default, invalid sizes. So a first request is let through unless the
        // widget reports exactly those values.
        const Needs now = needsOf(*m_area->widget());
        if (now == m_needs)
            return true;
        m_needs = now;
        return false;
    }

private:
    /// What the scroll area sizes its widget and sets its scroll bars by.
    struct Needs
    {
        QSize minimumHint;
        QSize hint;
        QSize minimum;
        QSize maximum;
        // -1 stands for "no height-for-width", matching the value needsOf() records for a widget
        // without one.
        int heightForWidth = -1;

        bool operator==(const Needs &) const = default;
    };

    static Needs needsOf(const QWidget &widget)
    {
        // These five values are compared in full by the defaulted operator==. A change in any of
        // them lets the next request through.
        return {widget.minimumSizeHint(), widget.sizeHint(), widget.minimumSize(),
                widget.maximumSize(),
                widget.hasHeightForWidth() ? widget.heightForWidth(widget.width()) : -1};
    }

    QScrollArea *m_area;
    Needs m_needs;
};

} // namespace

ListenWindow::ListenWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    // Registered so that signals carrying these types can be queued between threads.
    qRegisterMetaType<Kovtel::HeardSymbol>();
    qRegisterMetaType<Kovtel::DecoderLock>();
    qRegisterMetaType<Kovtel::BeaconFrame>();
    qRegisterMetaType<QVector<Kovtel::HeardSymbol>>();

    setObjectName(QStringLiteral("ListenWindow"));
    setWindowTitle(QStringLiteral("Listen"));
    // Both are children of the window and go with it. The destructor still stops the session
    // first.
    m_session = new ListenSession(this);
    m_announcer = new Announcer(this);

    // On a small or magnified screen the window stays within it and its contents scroll.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // widgetResizable lets the contents follow the viewport's width. The contents scroll only
    // where they cannot shrink further.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ListenScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The keyboard goes through the controls; the page scrolls to the one with the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *contents = new QWidget(scroll);
    contents->setObjectName(QStringLiteral("ListenContents"));
    scroll->setWidget(contents);
    // Installed after setWidget(), because its filter looks at the area's widget.
    new QuietScrollArea(scroll);
    auto *layout = new QVBoxLayout(contents);

    // Hidden until showFailure(). Created with the window as parent, then moved into the scrolling
    // contents by the layout, so it scrolls with the controls.
    m_messageBar = new QFrame(this);
    m_messageBar->setObjectName(QStringLiteral("ListenMessageBar"));
    m_messageBar->setFrameShape(QFrame::StyledPanel);
    m_messageBar->setAutoFillBackground(true);
    QPalette barPalette = m_messageBar->palette();
    barPalette.setColor(QPalette::Window, MessageBackground);
    barPalette.setColor(QPalette::WindowText, MessageText);
    m_messageBar->setPalette(barPalette);
    auto *barLayout = new QHBoxLayout(m_messageBar);
    auto *icon = new QLabel(m_messageBar);
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize));
    m_message = new QLabel(m_messageBar);
    m_message->setObjectName(QStringLiteral("ListenMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *dismiss = new QPushButton(QStringLiteral("&Dismiss"), m_messageBar);
    // Dismiss only hides the bar. A new start, or a session that reports it started, hides it too.
    connect(dismiss, &QPushButton::clicked, m_messageBar, &QWidget::hide);
    barLayout->addWidget(icon, 0, Qt::AlignTop);
    barLayout->addWidget(m_message, 1);
    barLayout->addWidget(dismiss, 0, Qt::AlignTop);
    m_messageBar->hide();
    layout->addWidget(m_messageBar);

    // Created before the group boxes, because buildDecoder() connects to its pitchClicked signal.
    // It is added to the layout only after them.
    m_waterfall = new WaterfallView(this);
    auto *top = new QHBoxLayout;
    top->addWidget(buildSource(), 3);
    top->addWidget(buildDecoder(), 2);
    layout->addLayout(top);
    layout->addWidget(buildMeters());
    layout->addWidget(m_waterfall, 3);

    // Created before buildTextButtons(), whose caption label takes it as buddy. It goes into the
    // layout below that row.
    m_text = new QPlainTextEdit(this);
    layout->addWidget(buildTextButtons());
    m_text->setObjectName(QStringLiteral("HeardText"));
    m_text->setAccessibleName(QStringLiteral("Heard text"));
    m_text->setAccessibleDescription(
        QStringLiteral("What the decoder copied; doubtful characters are underlined in red"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The larger of the system fixed font and the window's own font, enlarged by 1.2. The box
    // keeps room for at least three lines of it.
    fixed.setPointSizeF(std::max(fixed.pointSizeF(), font().pointSizeF()) * 1.2);
    m_text->setFont(fixed);
    m_text->setMinimumHeight(QFontMetrics(fixed).lineSpacing() * 3);
    layout->addWidget(m_text, 2);
    // Single-shot, and start() restarts a running timer. So after a burst of edits rereadText()
    // runs once, 400 ms after the last one.
    m_reread = new QTimer(this);
    m_reread->setSingleShot(true);
    m_reread->setInterval(RereadDelayMs);
    connect(m_reread, &QTimer::timeout, this, [this] { rereadText(); });
    // Changes made by addSymbols() arrive with m_appending set and leave m_textEdited alone. The
    // reread they cause only updates m_textFrames and shows nothing.
    connect(m_text->document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) {
                if (m_appending) {
                    // Read again for the record only, without holding back an edit's turn.
                    if (!m_reread->isActive())
                        m_reread->start();
                    return;
                }
                textEdited(position, removed, added);
            });

    layout->addWidget(buildFrame());

    // connectSession() must come first, as it creates m_passReader. loadSettings() blocks the
    // decoder controls' signals, so the two calls below send the loaded values to the session
    // explicitly. showSourceKind() then shows the page and progress bar for the loaded kind.
    connectSession();
    loadSettings();
    showListening(false);
    showSourceKind();
    // The decoder and the parser as the operator left them.
    decoderSettingsChanged();
    readingRulesChanged();

    // Esc and Ctrl+W close this window only, and closing stops listening; the main window
    // keeps its own keys.
    auto *closeAction = new QAction(this);
    // WindowShortcut: the keys act only while this window is the active one.
    closeAction->setObjectName(QStringLiteral("CloseListen"));
    closeAction->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W),
                               QKeySequence(QKeySequence::Close)});
    closeAction->setShortcutContext(Qt::WindowShortcut);
    addAction(closeAction);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);

    // An Alt+key that no mnemonic here answers is no character to type.
    keepAltKeysFromTyping(this);

    // Roomy, but never taller or wider than the screen leaves (1280×800 and up).
    // Room for a scroll bar beside the contents, should the screen be too short for them.
    QSize size = (contents->sizeHint() + QSize(style()->pixelMetric(QStyle::PM_ScrollBarExtent), 0))
                     .expandedTo(QSize(fontMetrics().averageCharWidth() * 110,
                                       fontMetrics().height() * 34));
    // The contents' hint plus one scroll bar's width, but at least 110 average characters by 34
    // lines. That size is then capped to the screen's free area less 16 by 60 pixels.
    if (const QScreen *shown = screen())
        size = size.boundedTo(shown->availableSize() - QSize(16, 60));
    resize(size);
}

ListenWindow::~ListenWindow()
{
    // Stopped here as well as on close, so that a window destroyed while listening lets its source
    // go.
    m_session->stop();
}

QWidget *ListenWindow::buildSource()
{
    // The kind combo's items and the stacked pages are added in the same order. showSourceKind()
    // and loadSettings() use the combo's index as the page index.
    auto *box = new QGroupBox(QStringLiteral("Source"), this);
    auto *form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_kind = new QComboBox(box);
    m_kind->setObjectName(QStringLiteral("SourceKind"));
    // Each item's data is its ListenSource::Kind as an int. source() casts it back, and KindKey
    // stores it.
    m_kind->addItem(QStringLiteral("Sound card"), int(ListenSource::Kind::SoundCard));
    m_kind->addItem(QStringLiteral("Recording (WAV, FLAC, Ogg, Opus or MP3 file)"),
                    int(ListenSource::Kind::File));
    m_kind->addItem(QStringLiteral("UDP stream from an SDR program"), int(ListenSource::Kind::Udp));
    form->addRow(QStringLiteral("&Listen to:"), m_kind);

    m_pages = new QStackedWidget(box);
    // Sound card: the devices as the system names them.
    auto *devicePage = new QWidget(m_pages);
    auto *deviceForm = new QFormLayout(devicePage);
    deviceForm->setContentsMargins(0, 0, 0, 0);
    m_device = new QComboBox(devicePage);
    m_device->setObjectName(QStringLiteral("SourceDevice"));
    // Its width is fixed at 24 characters, so a long device name does not widen the window.
    m_device->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_device->setMinimumContentsLength(24);
    // Filled before the QMediaDevices connection. Later calls keep the chosen device where it is
    // still present.
    listDevices();
    // A headset plugged in while the window is open shows up at once.
    auto *devices = new QMediaDevices(this);
    connect(devices, &QMediaDevices::audioInputsChanged, this, [this] { listDevices(); });
    deviceForm->addRow(QStringLiteral("&Input device:"), m_device);
    m_pages->addWidget(devicePage);

    // A recording, played in real time or as fast as it decodes.
    auto *filePage = new QWidget(m_pages);
    auto *fileForm = new QFormLayout(filePage);
    fileForm->setContentsMargins(0, 0, 0, 0);
    auto *fileRow = new QHBoxLayout;
    m_file = new QLineEdit(filePage);
    m_file->setObjectName(QStringLiteral("SourceFile"));
    m_file->setAccessibleName(QStringLiteral("Recording"));
    auto *choose = new QPushButton(QStringLiteral("&Choose…"), filePage);
    choose->setObjectName(QStringLiteral("ChooseFile"));
    connect(choose, &QPushButton::clicked, this, [this] { chooseFile(); });
    m_pace = new QComboBox(filePage);
    m_pace->setObjectName(QStringLiteral("RecordingPace"));
    // The data is the pace handed to the session: 1.0 for real time, 0.0 for as fast as it
    // decodes. loadSettings() finds the stored value by exact match and falls back to the first
    // item.
    m_pace->addItem(QStringLiteral("Real time"), 1.0);
    m_pace->addItem(QStringLiteral("As fast as it decodes"), 0.0);
    auto *paceLabel = new QLabel(QStringLiteral("Pla&y:"), filePage);
    paceLabel->setBuddy(m_pace);
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(choose);
    fileRow->addWidget(paceLabel);
    fileRow->addWidget(m_pace);
    // A label given a layout has no buddy of its own: its mnemonic needs one.
    auto *fileLabel = new QLabel(QStringLiteral("Recordin&g:"), filePage);
    fileLabel->setBuddy(m_file);
    fileForm->addRow(fileLabel, fileRow);
    m_pages->addWidget(filePage);

    // An SDR program's UDP stream.
    auto *udpPage = new QWidget(m_pages);
    auto *udpForm = new QFormLayout(udpPage);
    udpForm->setContentsMargins(0, 0, 0, 0);
    auto *udpRow = new QHBoxLayout;
    m_address = new QLineEdit(QStringLiteral("127.0.0.1"), udpPage);
    m_address->setObjectName(QStringLiteral("SourceAddress"));
    m_address->setAccessibleName(QStringLiteral("Address"));
    m_port = new QSpinBox(udpPage);
    m_port->setObjectName(QStringLiteral("SourcePort"));
    m_port->setRange(1, 65535);
    m_port->setValue(7355);
    m_port->setAccessibleName(QStringLiteral("Port"));
    auto *portLabel = new QLabel(QStringLiteral("&Port:"), udpPage);
    portLabel->setBuddy(m_port);
    m_udpLayout = new QComboBox(udpPage);
    m_udpLayout->setObjectName(QStringLiteral("UdpLayout"));
    // The data is the channel count handed to the session, 0 meaning detect. m_udpFound reports
    // what detection found once the session says.
    m_udpLayout->addItem(QStringLiteral("Detect"), 0);
    m_udpLayout->addItem(QStringLiteral("Mono"), 1);
    m_udpLayout->addItem(QStringLiteral("Stereo"), 2);
    m_udpLayout->setToolTip(QStringLiteral(
        "Stereo is two interleaved channels, averaged; Detect tells them from the sound"));
    auto *layoutLabel = new QLabel(QStringLiteral("Layo&ut:"), udpPage);
    layoutLabel->setBuddy(m_udpLayout);
    m_udpFound = new QLabel(udpPage);
    m_udpFound->setObjectName(QStringLiteral("UdpLayoutFound"));
    udpRow->addWidget(m_address, 1);
    udpRow->addWidget(portLabel);
    udpRow->addWidget(m_port);
    udpRow->addWidget(layoutLabel);
    udpRow->addWidget(m_udpLayout);
    udpRow->addWidget(m_udpFound);
    auto *addressLabel = new QLabel(QStringLiteral("Addr&ess:"), udpPage);
    addressLabel->setBuddy(m_address);
    udpForm->addRow(addressLabel, udpRow);
    m_pages->addWidget(udpPage);

    form->addRow(m_pages);
    // Connected only after every page exists, so a change of kind always has a page to show.
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] { showSourceKind(); });

    auto *buttons = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("&Start"), box);
    m_start->setObjectName(QStringLiteral("StartListening"));
    m_stop = new QPushButton(QStringLiteral("S&top"), box);
    m_stop->setObjectName(QStringLiteral("StopListening"));
    m_state = new QLabel(box);
    m_state->setObjectName(QStringLiteral("ListenState"));
    m_state->setWordWrap(true);
    m_progress = new QProgressBar(box);
    m_progress->setObjectName(QStringLiteral("RecordingProgress"));
    m_progress->setAccessibleName(QStringLiteral("Position in the recording"));
    // A range of 0 to 1, not 0 to 0: an empty range would make the bar a busy indicator. The
    // minimum width fits "59:59 of 59:59" (3599 s) plus two more digits.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setFormat(progressText(0, 0));
    m_progress->setMinimumWidth(
        fontMetrics().horizontalAdvance(progressText(3599, 3599) + QStringLiteral("00")));
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_progress);
    buttons->addWidget(m_state, 1);
    form->addRow(buttons);
    connect(m_start, &QPushButton::clicked, this, [this] { startListening(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { stopListening(); });
    return box;
}

QWidget *ListenWindow::buildDecoder()
{
    // Pitch runs from 300 to 1500 Hz in 10 Hz steps (700 by default) and speed from 8 to 45 WPM
    // (20). The squelch range is 3 to 30 dB, its default taken from DecoderSettings.
    auto *box = new QGroupBox(QStringLiteral("Decoder"), this);
    box->setObjectName(QStringLiteral("DecoderSettings"));
    auto *grid = new QGridLayout(box);

    m_pitchHz = new QSpinBox(box);
    m_pitchHz->setObjectName(QStringLiteral("LockedPitch"));
    m_pitchHz->setRange(300, 1500);
    m_pitchHz->setSingleStep(10);
    m_pitchHz->setValue(700);
    m_pitchHz->setSuffix(QStringLiteral(" Hz"));
    m_pitchHz->setToolTip(QStringLiteral("The tone to copy; click it on the waterfall"));
    m_followPitch = new QCheckBox(QStringLiteral("Follow the to&ne"), box);
    m_followPitch->setObjectName(QStringLiteral("FollowPitch"));
    m_followPitch->setChecked(true);
    m_followPitch->setToolTip(QStringLiteral("Find the strongest tone and follow it"));
    auto *pitchLabel = new QLabel(QStringLiteral("Pitc&h:"), box);
    pitchLabel->setBuddy(m_pitchHz);

    m_wpm = new QSpinBox(box);
    m_wpm->setObjectName(QStringLiteral("LockedSpeed"));
    m_wpm->setRange(8, 45);
    m_wpm->setValue(20);
    m_wpm->setSuffix(QStringLiteral(" WPM"));
    m_followSpeed = new QCheckBox(QStringLiteral("F&ollow the speed"), box);
    m_followSpeed->setObjectName(QStringLiteral("FollowSpeed"));
    m_followSpeed->setChecked(true);
    m_followSpeed->setToolTip(QStringLiteral("Measure the speed and follow it"));
    auto *speedLabel = new QLabel(QStringLiteral("Speed (&WPM):"), box);
    speedLabel->setBuddy(m_wpm);

    m_squelch = new QSpinBox(box);
    m_squelch->setObjectName(QStringLiteral("Squelch"));
    m_squelch->setRange(3, 30);
    m_squelch->setValue(int(DecoderSettings{}.squelchDb));
    m_squelch->setSuffix(QStringLiteral(" dB"));
    m_squelch->setToolTip(QStringLiteral("How far above the noise a tone must be to be copied"));
    auto *squelchLabel = new QLabel(QStringLiteral("S&quelch:"), box);
    squelchLabel->setBuddy(m_squelch);

    m_cutNumbers = new QCheckBox(QStringLiteral("Cut nu&mbers (T=0 A=1 U=2 E=5 N=9)"), box);
    m_cutNumbers->setObjectName(QStringLiteral("CutNumbers"));
    m_cutNumbers->setToolTip(
        QStringLiteral("Read these letters as digits in numeric readings, as some beacons send"));

    grid->addWidget(pitchLabel, 0, 0);
    grid->addWidget(m_pitchHz, 0, 1);
    grid->addWidget(m_followPitch, 0, 2);
    grid->addWidget(speedLabel, 1, 0);
    grid->addWidget(m_wpm, 1, 1);
    grid->addWidget(m_followSpeed, 1, 2);
    grid->addWidget(squelchLabel, 2, 0);
    grid->addWidget(m_squelch, 2, 1);
    grid->addWidget(m_cutNumbers, 3, 0, 1, 3);
    grid->setColumnStretch(3, 1);

    const auto changed = [this] {
        decoderSettingsChanged();
    };
    // If Follow was checked, unchecking it emits toggled, which already calls
    // decoderSettingsChanged(). The settings are then sent twice, the second time unchanged.
    connect(m_pitchHz, &QSpinBox::valueChanged, this, [this] {
        // A pitch set is a pitch to hold.
        m_followPitch->setChecked(false);
        decoderSettingsChanged();
    });
    connect(m_wpm, &QSpinBox::valueChanged, this, [this] {
        m_followSpeed->setChecked(false);
        decoderSettingsChanged();
    });
    connect(m_followPitch, &QCheckBox::toggled, this, changed);
    connect(m_followSpeed, &QCheckBox::toggled, this, changed);
    connect(m_squelch, &QSpinBox::valueChanged, this, changed);
    connect(m_cutNumbers, &QCheckBox::toggled, this, [this] { readingRulesChanged(); });
    // Rounds the clicked frequency to the nearest 10 Hz: 723 Hz gives lround(72.3) = 72, so 720.
    // setValue() clamps to 300–1500 and emits nothing if the value is unchanged. The explicit
    // uncheck covers that case.
    connect(m_waterfall, &WaterfallView::pitchClicked, this, [this](double hz) {
        m_pitchHz->setValue(int(std::lround(hz / 10)) * 10);
        m_followPitch->setChecked(false);
    });
    return box;
}

QWidget *ListenWindow::buildTextButtons()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *heardLabel = new QLabel(QStringLiteral("Hea&rd (type or paste a beacon here too):"), row);
    heardLabel->setBuddy(m_text);
    auto *clear = new QPushButton(QStringLiteral("Clear te&xt"), row);
    clear->setObjectName(QStringLiteral("ClearText"));
    // m_textFrames is emptied along with the text, so the next reread compares against nothing.
    connect(clear, &QPushButton::clicked, this, [this] {
        m_text->clear();
        m_textFrames.clear();
    });
    auto *save = new QPushButton(QStringLiteral("Sa&ve text…"), row);
    save->setObjectName(QStringLiteral("SaveText"));
    connect(save, &QPushButton::clicked, this, [this] { chooseTextFile(); });
    layout->addWidget(heardLabel, 1);
    layout->addWidget(clear);
    layout->addWidget(save);
    return row;
}

QWidget *ListenWindow::buildMeters()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *levelLabel = new QLabel(QStringLiteral("Level:"), row);
    m_level = new QProgressBar(row);
    m_level->setObjectName(QStringLiteral("InputLevel"));
    m_level->setAccessibleName(QStringLiteral("Input level in decibels below full scale"));
    // The bar's range runs from the floor to 0 dBFS. Its "%v dBFS" format makes the text copied
    // beside it, e.g. "-23 dBFS".
    m_level->setRange(int(MeterFloorDb), 0);
    m_level->setValue(int(MeterFloorDb));
    m_level->setFormat(QStringLiteral("%v dBFS"));
    // Text on the bar would be half on its colour and half off it: it goes beside the bar.
    m_level->setTextVisible(false);
    m_level->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("-60 dBFS")) * 2);
    levelLabel->setBuddy(m_level);
    // Sized once for "-60 dBFS", the widest reading in range, so the several updates a second
    // never resize it.
    m_levelText = new SteadyLabel(QStringLiteral("-60 dBFS"), row);
    m_levelText->setObjectName(QStringLiteral("InputLevelText"));
    m_levelText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(levelLabel);
    layout->addWidget(m_level, 1);
    // Centred in the row as its text was when the label took the row's height.
    layout->addWidget(m_levelText, 0, Qt::AlignVCenter);
    // Each new value copies the bar's formatted text into the label. The direct call below fills
    // it before the first value arrives.
    connect(m_level, &QProgressBar::valueChanged, m_levelText,
            [this] { m_levelText->setText(m_level->text()); });
    m_levelText->setText(m_level->text());

    // No accessible names: a screen reader reads the caption and the value together.
    const auto addValue = [&](QLabel *&label, const char *name) {
        // `label` refers to the member pointer passed in, so each call sets m_speed, m_pitch,
        // m_snr or m_audioState.
        label = new QLabel(row);
        label->setObjectName(QLatin1String(name));
        label->setFrameShape(QFrame::StyledPanel);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    };
    addValue(m_speed, "DecoderSpeed");
    addValue(m_pitch, "DecoderPitch");
    addValue(m_snr, "DecoderSnr");
    addValue(m_audioState, "AudioState");
    // The audio note is red and stays hidden until showAudioMissing() shows it.
    QPalette warning = m_audioState->palette();
    warning.setColor(QPalette::WindowText, DoubtfulColour);
    m_audioState->setPalette(warning);
    m_audioState->hide();
    // Gives the value labels their captions before any lock is heard.
    showLock(DecoderLock{});
    return row;
}

QWidget *ListenWindow::buildFrame()
{
    auto *box = new QGroupBox(QStringLiteral("Last frame and its pass"), this);
    box->setObjectName(QStringLiteral("LastFrame"));
    auto *layout = new QVBoxLayout(box);
    // m_fillAnyway stays disabled until offer() keeps a doubtful frame.
    m_frameState = new QLabel(QStringLiteral("None yet"), box);
    m_frameState->setObjectName(QStringLiteral("FrameState"));
    m_frameState->setWordWrap(true);
    layout->addWidget(m_frameState);

    auto *passRow = new QHBoxLayout;
    m_passState = new QLabel(box);
    m_passState->setObjectName(QStringLiteral("PassState"));
    m_passState->setWordWrap(true);
    m_fillAnyway = new QPushButton(QStringLiteral("Fill &anyway"), box);
    m_fillAnyway->setObjectName(QStringLiteral("FillAnyway"));
    m_fillAnyway->setToolTip(
        QStringLiteral("Fill the main window's readings from the doubtful frame shown"));
    m_fillAnyway->setEnabled(false);
    connect(m_fillAnyway, &QPushButton::clicked, this, [this] { fillAnyway(); });
    m_fill = new QCheckBox(QStringLiteral("&Fill the readings"), box);
    m_fill->setObjectName(QStringLiteral("FillReadings"));
    m_fill->setChecked(true);
    m_fill->setToolTip(
        QStringLiteral("Each complete pass sets the main window's readings, date and time"));
    passRow->addWidget(m_passState, 1);
    passRow->addWidget(m_fillAnyway);
    passRow->addWidget(m_fill);
    layout->addLayout(passRow);
    m_sharingState = new QLabel(box);
    m_sharingState->setObjectName(QStringLiteral("SharingState"));
    m_sharingState->setWordWrap(true);
    m_sharingState->hide();
    layout->addWidget(m_sharingState);

    // One column a channel: the last frame's reading, the pass's and how many frames agree.
    auto *grid = new QGridLayout;
    // The grid has four rows (captions in column 0) and one column per channel from column 1. The
    // column after the last channel stretches, keeping the cells together at the left.
    grid->setHorizontalSpacing(fontMetrics().averageCharWidth() * 2);
    const QStringList captions{QStringLiteral("Channel"), QStringLiteral("Last frame"),
                               QStringLiteral("Pass"), QStringLiteral("Agree")};
    for (int row = 0; row < captions.size(); ++row) {
        auto *caption = new QLabel(captions[row], box);
        QFont bold = caption->font();
        bold.setBold(true);
        caption->setFont(bold);
        grid->addWidget(caption, row, 0);
    }
    for (int i = 0; i < BeaconChannelCount; ++i) {
        auto *mnemonic = new QLabel(mnemonicOf(i), box);
        QFont bold = mnemonic->font();
        bold.setBold(true);
        mnemonic->setFont(bold);
        grid->addWidget(mnemonic, 0, i + 1);
        const auto cell = [&](const QString &name, int row) {
            auto *label = new QLabel(QStringLiteral("–"), box);
            label->setObjectName(name.arg(i));
            // Rich text, because the reading cells take readingHtml() and the agreement cells a
            // <br><b> note.
            label->setTextFormat(Qt::RichText);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(label, row, i + 1);
            return label;
        };
        m_frameReadings[std::size_t(i)] = cell(QStringLiteral("FrameReading_%1"), 1);
        m_passReadings[std::size_t(i)] = cell(QStringLiteral("PassReading_%1"), 2);
        m_agreement[std::size_t(i)] = cell(QStringLiteral("Agreement_%1"), 3);
    }
    grid->setColumnStretch(BeaconChannelCount + 1, 1);
    layout->addLayout(grid);
    // Fills the pass cells from m_pass as it stands when the box is built.
    showPass();
    return box;
}

void ListenWindow::connectSession()
{
    // A start resets the pass reader and m_pass with the current rules. It also clears the message
    // bar, the detected UDP layout and the progress, and announces the source.
    connect(m_session, &ListenSession::started, this,
            [this](const QString &description, const QDateTime &startedAt) {
                m_startedAt = startedAt;
                m_messageBar->hide();
                m_state->setText(
                    QStringLiteral("Listening to %1 since %2")
                        .arg(description, QLocale().toString(startedAt.toLocalTime().time(),
                                                             QLocale::ShortFormat)));
                showListening(true);
                showAudioResumed();
                m_udpFound->clear();
                m_progress->setRange(0, 1);
                m_progress->setValue(0);
                m_progress->setFormat(progressText(0, 0));
                // A new start is a new pass.
                m_passReader->reset(readingRules());
                m_pass = CombinedPass();
                m_announcer->say(QStringLiteral("Listening to ") + description);
            });
    connect(m_session, &ListenSession::stopped, this, [this] {
        showListening(false);
        m_state->setText(QStringLiteral("Stopped"));
        // After a failure its message is what the operator must hear, not this.
        if (m_messageBar->isHidden())
            m_announcer->say(QStringLiteral("Stopped listening"));
        // On stop the meter falls to its floor, the lock labels empty and any missing-audio note
        // goes. m_listening is already false, so showAudioResumed() does not announce.
        m_level->setValue(int(MeterFloorDb));
        showLock(DecoderLock{});
        showAudioResumed();
    });
    connect(m_session, &ListenSession::failed, this,
            [this](const QString &message) { showFailure(message); });
    connect(m_session, &ListenSession::levelMeasured, this,
            [this](float dbfs) { showLevel(dbfs); });
    connect(m_session, &ListenSession::waterfallRow, m_waterfall, &WaterfallView::addRow);
    connect(m_session, &ListenSession::lockChanged, this,
            [this](const DecoderLock &lock) { showLock(lock); });
    connect(m_session, &ListenSession::symbolsHeard, this,
            [this](const QVector<HeardSymbol> &symbols) { addSymbols(symbols); });
    connect(
        m_session, &ListenSession::frameFound, this,
        [this](const BeaconFrame &frame, const QDateTime &heardAt) { showFrame(frame, heardAt); });
    // Frames reach the pass reader two ways: frameFound goes through showFrame(), which shows the
    // frame first, and transmissionFound goes straight to addToPass().
    m_passReader = new PassReader(this);
    connect(m_passReader, &PassReader::passRead, this,
            [this](const CombinedPass &pass, const QDateTime &heardAt, bool newPass, bool changed) {
                showReadPass(pass, heardAt, newPass, changed);
            });
    connect(
        m_session, &ListenSession::transmissionFound, this,
        [this](const BeaconFrame &frame, const QDateTime &heardAt) { addToPass(frame, heardAt); });
    connect(m_session, &ListenSession::audioMissing, this,
            [this](double seconds) { showAudioMissing(seconds); });
    connect(m_session, &ListenSession::audioResumed, this, [this] { showAudioResumed(); });
    connect(m_session, &ListenSession::udpChannelsFound, this, [this](int channels) {
        m_udpFound->setText(channels == 2 ? QStringLiteral("heard as stereo")
                                          : QStringLiteral("heard as mono"));
    });
    connect(m_session, &ListenSession::progress, this, [this](double seconds, double total) {
        // The total is clamped to 0 to 1e6 s and counted in milliseconds, at most 1e9, which fits
        // an int. The range is at least 1 so the bar never becomes a busy indicator. For 12.5 s of
        // 60 s: range 0–60000, value 12500, text "00:13 of 01:00".
        const int totalMs = int(std::clamp(total, 0.0, 1e6) * 1000);
        m_progress->setRange(0, std::max(1, totalMs));
        m_progress->setValue(std::clamp(int(seconds * 1000), 0, std::max(1, totalMs)));
        m_progress->setFormat(progressText(seconds, total));
    });
}

void ListenWindow::listDevices()
{
    // The choice is remembered by device id. If it is gone after the refresh, findData gives -1
    // and the system default (index 0, empty id) is chosen.
    const QByteArray chosen = m_device->currentData().toByteArray();
    m_device->clear();
    m_device->addItem(QStringLiteral("The system's default input"), QByteArray());
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        m_device->addItem(device.description(), device.id());
    m_device->setCurrentIndex(std::max(0, m_device->findData(chosen)));
}

void ListenWindow::loadSettings()
{
    const QSettings settings;
    // Any stored value no combo item matches falls back to index 0.
    const int kind = m_kind->findData(settings.value(KindKey, 0).toInt());
    m_kind->setCurrentIndex(std::max(0, kind));
    // Set here as well as through showSourceKind(): setting the same index emits no
    // currentIndexChanged.
    m_pages->setCurrentIndex(m_kind->currentIndex());
    const int device = m_device->findData(settings.value(DeviceKey).toByteArray());
    m_device->setCurrentIndex(std::max(0, device));
    m_file->setText(settings.value(FileKey).toString());
    m_address->setText(settings.value(AddressKey, QStringLiteral("127.0.0.1")).toString());
    m_port->setValue(settings.value(PortKey, 7355).toInt());
    m_pace->setCurrentIndex(std::max(0, m_pace->findData(settings.value(PaceKey, 1.0).toDouble())));
    m_udpLayout->setCurrentIndex(
        std::max(0, m_udpLayout->findData(settings.value(UdpChannelsKey, 0).toInt())));

    // Set as they were, without a change of one counting as the operator's.
    const QSignalBlocker pitch(m_pitchHz), followPitch(m_followPitch), wpm(m_wpm),
        followSpeed(m_followSpeed), squelch(m_squelch), cut(m_cutNumbers);
    // The signal blockers last to the end of this method. Loading a pitch therefore does not
    // uncheck Follow, and nothing reaches the session until decoderSettingsChanged() is called.
    m_pitchHz->setValue(settings.value(PitchKey, 700).toInt());
    m_followPitch->setChecked(settings.value(FollowPitchKey, true).toBool());
    m_wpm->setValue(settings.value(WpmKey, 20).toInt());
    m_followSpeed->setChecked(settings.value(FollowSpeedKey, true).toBool());
    m_squelch->setValue(settings.value(SquelchKey, DecoderSettings{}.squelchDb).toInt());
    m_cutNumbers->setChecked(settings.value(CutNumbersKey, false).toBool());
}

void ListenWindow::saveSettings() const
{
    // Only the source is stored here, and only on start. The decoder settings are stored as they
    // change.
    QSettings settings;
    settings.setValue(KindKey, m_kind->currentData().toInt());
    settings.setValue(DeviceKey, m_device->currentData().toByteArray());
    settings.setValue(FileKey, m_file->text());
    settings.setValue(AddressKey, m_address->text());
    settings.setValue(PortKey, m_port->value());
    settings.setValue(PaceKey, m_pace->currentData().toDouble());
    settings.setValue(UdpChannelsKey, m_udpLayout->currentData().toInt());
}

void ListenWindow::decoderSettingsChanged()
{
    m_pitchHz->setEnabled(true);
    const DecoderSettings settings = decoderSettings();
    // Stores the decoder controls on every change, then hands the session the derived settings.
    QSettings stored;
    stored.setValue(PitchKey, m_pitchHz->value());
    stored.setValue(FollowPitchKey, m_followPitch->isChecked());
    stored.setValue(WpmKey, m_wpm->value());
    stored.setValue(FollowSpeedKey, m_followSpeed->isChecked());
    stored.setValue(SquelchKey, m_squelch->value());
    m_session->setDecoderSettings(settings);
}

void ListenWindow::readingRulesChanged()
{
    // Stored and sent on each toggle. The pass and the text's known frames start over, and a text
    // already there is read again under the new rules.
    QSettings().setValue(CutNumbersKey, m_cutNumbers->isChecked());
    const ReadingRules rules = readingRules();
    m_session->setReadingRules(rules);
    // The pass is read by one set of rules: it begins again.
    m_passReader->reset(rules);
    m_pass = CombinedPass();
    m_textFrames.clear();
    if (!m_text->document()->isEmpty())
        m_reread->start();
}

DecoderSettings ListenWindow::decoderSettings() const
{
    DecoderSettings settings;
    // 0 means follow: a locked pitch or speed is sent only while its Follow box is unchecked.
    settings.lockedPitchHz = m_followPitch->isChecked() ? 0 : m_pitchHz->value();
    settings.lockedWpm = m_followSpeed->isChecked() ? 0 : m_wpm->value();
    settings.squelchDb = m_squelch->value();
    return settings;
}

ReadingRules ListenWindow::readingRules() const
{
    ReadingRules rules;
    rules.cutNumbers = m_cutNumbers->isChecked();
    return rules;
}

void ListenWindow::chooseFile()
{
    // Opens in the folder of the recording now named, if any. The field holds native separators,
    // which source() turns back.
    const QString start
        = m_file->text().isEmpty() ? QString() : QFileInfo(m_file->text()).absolutePath();
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose a recording"), start,
        QStringLiteral("Recordings (*.wav *.ogg *.oga *.opus *.flac *.mp3);;All files (*)"));
    if (!file.isEmpty())
        m_file->setText(QDir::toNativeSeparators(file));
}

void ListenWindow::chooseTextFile()
{
    // Opens in the folder of the last save, or home. The offered name carries the current date and
    // minute.
    const QString folder = QSettings().value(TextFolderKey, QDir::homePath()).toString();
    const QString name
        = QStringLiteral("heard-%1.txt")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save the heard text"), QDir(folder).filePath(name),
        QStringLiteral("Text files (*.txt);;All files (*)"));
    if (file.isEmpty())
        return;
    QSettings().setValue(TextFolderKey, QFileInfo(file).absolutePath());
    saveTextTo(file);
}

bool ListenWindow::saveTextTo(const QString &path)
{
    QFile file(path);
    // A newline follows the text. The write counts as done only if the file opens, every byte is
    // written and the flush succeeds.
    const QByteArray bytes = m_text->toPlainText().toUtf8() + '\n';
    // Flushed before closing: a full disk is found out here, not lost in close().
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                         && file.write(bytes) == bytes.size() && file.flush();
    if (!written) {
        // The error is read before close(), which could replace it.
        const QString reason = file.errorString();
        file.close();
        showFailure(QStringLiteral("The heard text could not be saved to \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    file.close();
    m_state->setText(QStringLiteral("Heard text saved to %1").arg(QDir::toNativeSeparators(path)));
    m_announcer->say(QStringLiteral("Heard text saved"));
    return true;
}

ListenSource ListenWindow::source() const
{
    ListenSource source;
    // The file and address are trimmed. A QHostAddress made from text that is not an address is
    // null, which startListening() checks.
    source.kind = ListenSource::Kind(m_kind->currentData().toInt());
    source.deviceId = m_device->currentData().toByteArray();
    source.file = QDir::fromNativeSeparators(m_file->text().trimmed());
    source.pace = m_pace->currentData().toDouble();
    source.address = QHostAddress(m_address->text().trimmed());
    source.port = quint16(m_port->value());
    source.udpChannels = m_udpLayout->currentData().toInt();
    return source;
}

bool ListenWindow::fillsReadings() const
{
    return m_fill->isChecked();
}

void ListenWindow::startListening()
{
    const ListenSource chosen = source();
    // A recording with no name, or a UDP address that does not parse, stops the start here with a
    // message. A sound card has no such check.
    if (chosen.kind == ListenSource::Kind::File && chosen.file.isEmpty()) {
        showFailure(QStringLiteral("No recording chosen: choose a recording first."));
        return;
    }
    if (chosen.kind == ListenSource::Kind::Udp && chosen.address.isNull()) {
        showFailure(QStringLiteral("\"%1\" is not an IP address: give one such as 127.0.0.1.")
                        .arg(m_address->text()));
        return;
    }
    // Settings are saved before the session starts, so a failed start still keeps what was tried.
    // The rest of the display changes only when the session signals started.
    saveSettings();
    m_messageBar->hide();
    m_state->setText(QStringLiteral("Starting…"));
    m_session->start(chosen);
}

void ListenWindow::stopListening()
{
    m_session->stop();
}

void ListenWindow::showListening(bool listening)
{
    // m_listening decides whether showAudioResumed() announces.
    m_listening = listening;
    m_start->setEnabled(!listening);
    m_stop->setEnabled(listening);
}

void ListenWindow::showSourceKind()
{
    // The page follows the combo index. The progress bar shows only for a recording.
    m_pages->setCurrentIndex(m_kind->currentIndex());
    m_progress->setVisible(ListenSource::Kind(m_kind->currentData().toInt())
                           == ListenSource::Kind::File);
}

void ListenWindow::showFailure(const QString &message)
{
    m_message->setText(message);
    m_messageBar->show();
    m_announcer->say(message);
}

void ListenWindow::showLevel(float dbfs)
{
    // -72.4 is shown at the floor, -60; -12.6 rounds to -13; NaN shows as -60.
    const double shown
        = std::isfinite(dbfs) ? std::clamp(double(dbfs), MeterFloorDb, 0.0) : MeterFloorDb;
    m_level->setValue(int(std::lround(shown)));
}

QString ListenWindow::snrText(const DecoderLock &lock)
{
    return QStringLiteral("SNR %1 dB in 2500 Hz")
        .arg(lock.locked ? wholeNumber(lock.snr2500Db) : QStringLiteral("–"));
}

void ListenWindow::showLock(const DecoderLock &lock)
{
    const QString none = QStringLiteral("–");
    m_speed->setText(
        QStringLiteral("Speed: %1 WPM").arg(lock.locked ? wholeNumber(lock.wpm) : none));
    m_pitch->setText(
        QStringLiteral("Pitch: %1 Hz").arg(lock.locked ? wholeNumber(lock.pitchHz) : none));
    m_snr->setText(snrText(lock));
    m_snr->setToolTip(QStringLiteral(
        "Signal while keyed over the noise in a 2500 Hz bandwidth, as recordings are described"));
    m_waterfall->setLock(lock.locked, lock.pitchHz);
}

QString ListenWindow::audioMissingText(double seconds)
{
    // Rounded down to whole seconds: 4.9 s reads "no audio for 4 s".
    return QStringLiteral("no audio for %1 s").arg(wholeNumber(std::floor(seconds)));
}

QString ListenWindow::progressText(double seconds, double totalSeconds)
{
    return QStringLiteral("%1 of %2").arg(clock(seconds), clock(totalSeconds));
}

void ListenWindow::showAudioMissing(double seconds)
{
    // Only the first report of a gap is announced. Later ones update the seconds silently while
    // the waterfall stays frozen.
    const bool first = m_audioState->isHidden();
    m_audioState->setText(audioMissingText(seconds));
    m_audioState->show();
    m_waterfall->setFrozen(true);
    m_level->setValue(int(MeterFloorDb));
    if (first)
        m_announcer->say(QStringLiteral("No audio"));
}

void ListenWindow::showAudioResumed()
{
    // Also called on start and stop to reset the note. "Audio again" is said only while listening,
    // after a note was shown.
    const bool wasMissing = !m_audioState->isHidden();
    m_audioState->hide();
    m_audioState->clear();
    m_waterfall->setFrozen(false);
    if (wasMissing && m_listening)
        m_announcer->say(QStringLiteral("Audio again"));
}

void ListenWindow::addSymbols(const QVector<HeardSymbol> &symbols)
{
    QScrollBar *bar = m_text->verticalScrollBar();
    // Read before anything is added: a bar at, or one step short of, its maximum counts as
    // following.
    const bool following = bar->value() >= bar->maximum() - 1;

    QTextCharFormat plain;
    QTextCharFormat doubtful;
    doubtful.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    doubtful.setUnderlineColor(DoubtfulColour);
    doubtful.setForeground(DoubtfulColour);

    // A cursor of its own at the end, so the operator's caret and selection stay where they are.
    QTextCursor cursor(m_text->document());
    cursor.movePosition(QTextCursor::End);
    // Set around the inserts so contentsChange treats them as the decoder's and not as edits.
    m_appending = true;
    for (const HeardSymbol &symbol : symbols) {
        switch (symbol.kind) {
        case HeardSymbol::Kind::Character:
            cursor.insertText(QString::fromStdString(symbol.text),
                              symbol.confidence < LowConfidence ? doubtful : plain);
            break;
        case HeardSymbol::Kind::WordSpace:
            cursor.insertText(QStringLiteral(" "), plain);
            break;
        case HeardSymbol::Kind::LineEnd:
            // A new line only after a non-empty line, so repeated line ends never leave blank
            // lines.
            if (!cursor.block().text().isEmpty())
                cursor.insertBlock();
            break;
        }
    }
    m_appending = false;
    // As any decoder's copy does, the text scrolls on unless the operator scrolled back.
    if (following)
        bar->setValue(bar->maximum());
}

QString ListenWindow::incompleteText(int readingCount)
{
    return QStringLiteral("incomplete: %1 of %2").arg(readingCount).arg(BeaconChannelCount);
}

void ListenWindow::showFrameRow(const BeaconFrame &frame)
{
    for (int i = 0; i < BeaconChannelCount; ++i) {
        const FrameReading &reading = frame.readings[std::size_t(i)];
        // An empty reading shows a dash. Others show as rich text with their doubts underlined.
        m_frameReadings[std::size_t(i)]->setText(reading.text.empty() ? QStringLiteral("–")
                                                                      : readingHtml(reading));
    }
}

void ListenWindow::showPass()
{
    const CombinedPass &pass = m_pass;
    // With no frames yet, every pass cell shows a dash and the agreement tooltips are cleared.
    if (pass.frameCount == 0) {
        m_passState->setText(QStringLiteral("Pass: no frame heard yet"));
        for (int i = 0; i < BeaconChannelCount; ++i) {
            m_passReadings[std::size_t(i)]->setText(QStringLiteral("–"));
            m_agreement[std::size_t(i)]->setText(QStringLiteral("–"));
            m_agreement[std::size_t(i)]->setToolTip(QString());
        }
        return;
    }
    const QLocale locale;
    m_passState->setText(
        QStringLiteral("Pass since %1, %2 %3: %4")
            .arg(locale.toString(m_passHeardAt.toLocalTime().time(), QLocale::ShortFormat))
            .arg(pass.frameCount)
            .arg(pass.frameCount == 1 ? QStringLiteral("frame") : QStringLiteral("frames"),
                 verdictText(pass.frame)));
    m_passState->setToolTip(doubtsText(pass.frame, true));
    for (int i = 0; i < BeaconChannelCount; ++i) {
        const FrameReading &reading = pass.frame.readings[std::size_t(i)];
        const ChannelAgreement &agreement = pass.channels[std::size_t(i)];
        m_passReadings[std::size_t(i)]->setText(reading.text.empty() ? QStringLiteral("–")
                                                                     : readingHtml(reading));
        // For example, "3/4" when three of the four frames that held the channel agree. A changed
        // value adds a bold line.
        QString agree = agreement.heard == 0
                            ? QStringLiteral("–")
                            : QStringLiteral("%1/%2").arg(agreement.agreeing).arg(agreement.heard);
        if (agreement.changed)
            agree += QStringLiteral("<br><b>changed</b>");
        m_agreement[std::size_t(i)]->setText(agree);
        m_agreement[std::size_t(i)]->setToolTip(
            agreement.changed
                ? QStringLiteral("The value changed during the pass: the latest is shown")
                : QStringLiteral("%1 of the %2 frames that held this channel read it so")
                      .arg(agreement.agreeing)
                      .arg(agreement.heard));
    }
}

void ListenWindow::offer(const BeaconFrame &frame, const QDateTime &heardAt)
{
    // Complete frames fill the main window only while Fill the readings is checked, and they
    // withdraw any doubtful offer. Incomplete frames do nothing, so an earlier doubtful offer
    // stays open.
    if (frame.verdict == FrameVerdict::Complete) {
        m_fillAnyway->setEnabled(false);
        if (m_fill->isChecked())
            emit fillRequested(frame, heardAt);
        return;
    }
    if (frame.verdict == FrameVerdict::Doubtful) {
        // Only the operator's word lets doubtful readings into the window.
        m_offered = frame;
        m_offeredAt = heardAt;
        m_fillAnyway->setEnabled(true);
        m_announcer->say(QStringLiteral("Doubtful frame: ") + doubtsText(frame, false));
    }
}

void ListenWindow::fillAnyway()
{
    // Guards against a call while disabled, or without a doubtful frame kept. One click fills
    // once.
    if (!m_fillAnyway->isEnabled() || m_offered.verdict != FrameVerdict::Doubtful)
        return;
    m_fillAnyway->setEnabled(false);
    emit fillRequested(m_offered, m_offeredAt);
}

void ListenWindow::showFrame(const BeaconFrame &frame, const QDateTime &heardAt)
{
    const QLocale locale;
    // The long time format without its zone, so seconds are shown.
    const QString when
        = locale.toString(heardAt.toLocalTime().time(),
                          Form1::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    m_frameState->setText(
        QStringLiteral("Last frame heard at %1, %2").arg(when, verdictText(frame)));
    m_frameState->setToolTip(doubtsText(frame, true));
    showFrameRow(frame);
    // frameComplete is emitted for every complete frame heard, checked or not; filling is decided
    // separately in offer().
    if (frame.verdict == FrameVerdict::Complete)
        emit frameComplete(frame, heardAt, QStringLiteral("heard"));

    addToPass(frame, heardAt);
}

void ListenWindow::addToPass(const BeaconFrame &frame, const QDateTime &heardAt)
{
    // Each frame is added as soon as it is heard, and again whole at the next identity,
    // with the words heard beyond its sixteenth: then it replaces itself. The pass is read
    // on the reader's thread and comes back to showReadPass().
    m_passReader->add(frame, heardAt);
}

void ListenWindow::showReadPass(const CombinedPass &pass, const QDateTime &heardAt, bool newPass,
                                bool changed)
{
    // The pass start time changes only for a new pass or one of a single frame.
    m_pass = pass;
    if (newPass || pass.frameCount == 1)
        m_passHeardAt = heardAt;
    showPass();
    // A frame heard again that changed nothing is not offered, nor announced, twice.
    if (changed)
        offer(pass.frame, heardAt);
}

void ListenWindow::showTypedFrame(const BeaconFrame &frame, const QDateTime &foundAt)
{
    const QLocale locale;
    const QString when
        = locale.toString(foundAt.toLocalTime().time(),
                          Form1::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    m_frameState->setText(
        QStringLiteral("Frame found in the text at %1, %2").arg(when, verdictText(frame)));
    m_frameState->setToolTip(doubtsText(frame, true));
    showFrameRow(frame);
    if (frame.verdict == FrameVerdict::Complete)
        emit frameComplete(frame, foundAt, QStringLiteral("typed"));
    offer(frame, foundAt);
}

void ListenWindow::showFrameKept(const QString &note, bool failed)
{
    // A failure goes to the message bar. Otherwise the note is appended to the frame line.
    if (failed) {
        showFailure(QStringLiteral("The frame was not kept: ") + note);
        return;
    }
    m_frameState->setText(m_frameState->text() + QStringLiteral("; ") + note);
}

void ListenWindow::showSharing(const QString &text, bool problem)
{
    QPalette palette = m_sharingState->palette();
    // A problem shows in red; otherwise the window's own text colour. The label stays shown from
    // its first text on.
    palette.setColor(QPalette::WindowText,
                     problem ? DoubtfulColour : this->palette().color(QPalette::WindowText));
    m_sharingState->setPalette(palette);
    m_sharingState->setText(text);
    m_sharingState->show();
}

void ListenWindow::textEdited(int position, int removed, int added)
{
    m_textEdited = true;
    // The document counts one more character than the text holds, hence the -1. Typing "C" after
    // "AB" gives position 2, added 1 and end 3, so 2 + 1 = end and 'C' is no space: the word is
    // still being typed.
    const int end = m_text->document()->characterCount() - 1;
    // A key typed at the very end: its word is still being typed.
    m_typingAtEnd = removed == 0 && added == 1 && position + added == end
                    && !m_text->document()->characterAt(position).isSpace();
    m_reread->start();
}

void ListenWindow::rereadText()
{
    // While a word is being typed at the end, the text is cut back to the last whitespace. In "DE
    // X 12", with "2" just typed, only "DE X " is read.
    QString text = m_text->toPlainText();
    if (m_typingAtEnd) {
        qsizetype end = text.size();
        while (end > 0 && !text[end - 1].isSpace())
            --end;
        text.truncate(end);
    }
    // The flags are read and cleared together, so each edit counts once.
    const bool edited = m_textEdited;
    m_textEdited = false;
    m_typingAtEnd = false;

    const std::vector<BeaconFrame> frames = FramesInText(text.toStdString(), readingRules());
    // The frames not there at the last reading, counted so that a frame repeated is new.
    std::vector<QString> before = m_textFrames;
    // Matching is by count: each earlier key is used up once. With one earlier A and frames A, A,
    // the second A is fresh. If several frames are fresh, only the last is shown.
    std::vector<QString> now;
    const BeaconFrame *fresh = nullptr;
    for (const BeaconFrame &frame : frames) {
        const QString key = frameKey(frame);
        now.push_back(key);
        const auto seen = std::find(before.begin(), before.end(), key);
        if (seen != before.end())
            before.erase(seen);
        else
            fresh = &frame;
    }
    m_textFrames = now;
    // What the decoder appended it reported itself: only the operator's edit brings a frame.
    if (edited && fresh)
        showTypedFrame(*fresh, QDateTime::currentDateTime());
}

void ListenWindow::closeEvent(QCloseEvent *event)
{
    // No one is watching: the sound card is let go.
    m_session->stop();
    // Listening stops before the close goes on, so a hidden window never holds the source.
    QWidget::closeEvent(event);
}

void ListenWindow::place()
{
    // Its contents scroll rather than be squeezed: somewhere they fit unscrolled is better.
    const auto *contents = findChild<QWidget *>(QStringLiteral("ListenContents"));
    // Looks up the contents by the object name the constructor gave them. The window's size and
    // the contents' minimum hint go to the placement.
    PlaceBesideMainWindow(*this, GeometryKey, size(), contents->minimumSizeHint());
}

void ListenWindow::showEvent(QShowEvent *event)
{
    // Placed once, on first show. Later shows keep where the operator left it.
    if (!m_placed) {
        m_placed = true;
        place();
    }
    QWidget::showEvent(event);
}

void ListenWindow::hideEvent(QHideEvent *event)
{
    // Geometry is stored on every hide, closing included.
    QSettings().setValue(GeometryKey, saveGeometry());
    QWidget::hideEvent(event);
}

} // namespace Kovtel

#include "form1.h"

#include "announcer.h"
#include "beacon_parser.h"
#include "command_button.h"
#include "entry_box.h"
#include "form2.h"
#include "history_recorder.h"
#include "layout.h"
#include "line_edit_accessible.h"
#include "plugin_loader.h"
#include "qt_text.h"
#include "report_file.h"
#include "verdict_colours.h"
#include "window_style.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QWindow>

namespace Kovtel {

namespace {

QString indexedName(const char *array, int index)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(array)).arg(index);
}

/// The description without its closing colon, for a screen reader.
QString spokenDescription(const TelemetryChannel &channel)
{
    QString text = ToQString(channel.description).trimmed();
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text;
}

/// The acceptable raw range and the conversion, for an operator who doubts a value.
QString channelToolTip(const TelemetryChannel &channel)
{
    if (!channel.isNumeric())
        return QStringLiteral("Housekeeping code, shown as typed");
    QString conversion;
    switch (channel.rule) {
    case ScaleRule::DivideBy10:
        conversion = QStringLiteral("raw / 10");
        break;
    case ScaleRule::DivideBy100:
        conversion = QStringLiteral("raw / 100");
        break;
    case ScaleRule::Minus100:
        conversion = QStringLiteral("raw - 100");
        break;
    case ScaleRule::CopyText:
        break;
    }
    return QStringLiteral("raw %1 to %2, shown as %3 %4")
        .arg(channel.lower)
        .arg(channel.upper)
        .arg(conversion, ToQString(channel.unit));
}

/// The decoded value and its verdict in words, as the operator hears them after typing a
/// reading; nothing for an empty reading or a housekeeping code, which has no verdict.
QString spokenVerdict(const TelemetryChannel &channel, const ChannelState &state)
{
    if (state.raw.empty() || state.range == RangeState::Untouched)
        return QString();
    QString value = ToQString(state.display);
    if (state.display != OverflowText) {
        const QString unit = ToQString(channel.unit);
        if (unit == QLatin1String("V"))
            value += QStringLiteral(" volts");
        else if (unit == QLatin1String("mA"))
            value += QStringLiteral(" milliamperes");
        else if (unit == QString::fromUtf16(u"\u00B0C"))
            value += QStringLiteral(" degrees Celsius");
        else
            value += QLatin1Char(' ') + unit;
    }
    return value
           + (state.range == RangeState::InRange ? QStringLiteral(", in range")
                                                 : QStringLiteral(", out of range"));
}

// The classic scroll-bar grey behind the date and time, and the status line's text on
// the classic window grey. Each text colour goes with its background, so a dark theme's
// light text never lands on a light background.
const QColor DateTimeBackground(200, 200, 200);
const QColor StatusTextColour(64, 64, 64);
const QColor StatusBackground(240, 240, 240);
const QColor TextOnLightBackground(Qt::black);

QString reportFolderStatus(const QString &folder)
{
    return QStringLiteral("Reports go to ") + QDir::toNativeSeparators(folder);
}

/// 1st, 2nd, 3rd, 4th… 11th, 12th, 13th… 21st.
QString ordinal(std::size_t n)
{
    const std::size_t lastTwo = n % 100;
    const char *suffix = "th";
    if (lastTwo < 11 || lastTwo > 13) {
        if (n % 10 == 1)
            suffix = "st";
        else if (n % 10 == 2)
            suffix = "nd";
        else if (n % 10 == 3)
            suffix = "rd";
    }
    return QString::number(n) + QLatin1String(suffix);
}

} // namespace

QString Form1::dateTimeCaption(int index)
{
    return index == 0 ? QStringLiteral("Date:") : QStringLiteral("Time:");
}

QString Form1::saveCaption()
{
    return QStringLiteral("Save");
}

QString Form1::exitCaption()
{
    return QStringLiteral("Exit");
}

QString Form1::frameCaption()
{
    return QStringLiteral("CW Value");
}

QString Form1::savedStatus()
{
    return QStringLiteral("File saved to: ") + QLatin1String(ReportFileName);
}

QString Form1::historyFailedStatus(const QString &reason)
{
    return savedStatus() + QStringLiteral("; history not updated: ") + reason;
}

void Form1::showReportFolder(const QString &folder)
{
    m_statusLine->setText(reportFolderStatus(folder));
    m_statusLine->setToolTip(m_statusLine->text());
}

void Form1::setHistoryFile(const QString &path)
{
    delete m_history;
    m_history = new HistoryRecorder(path, this);
    // The report is saved by then: the history only adds to what the status line says.
    connect(m_history, &HistoryRecorder::recordFailed, this, [this](const QString &reason) {
        m_statusLine->setText(historyFailedStatus(reason));
        m_statusLine->setToolTip(m_statusLine->text());
        emit historyFailed(reason);
    });
    connect(m_history, &HistoryRecorder::notice, this, [this](const QString &text) {
        // Heard at the first Save, after what the Save itself says.
        const QString shown = m_statusLine->text() == savedStatus()
                                  ? savedStatus() + QStringLiteral("; ") + text
                                  : text;
        m_statusLine->setText(shown);
        m_statusLine->setToolTip(shown);
    });
    connect(m_history, &HistoryRecorder::recorded, this, [this](qint64 id) {
        // The History window comes from its plugin, with a history library of its own: it
        // hears of the main window's Saves from here, not from this program's
        // HistoryChanges.
        if (m_historyWindow)
            QMetaObject::invokeMethod(m_historyWindow, "refresh");
        emit historyRecorded(id);
    });
    m_menuHistory->setEnabled(true);
}

Form1::Form1(QWidget *parent)
    : QMainWindow(parent)
{
    loadResources();
    LineEditAccessible::install();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kovtel CW Telemetry Decoder"));
    setWindowIcon(programIcon());
    setFont(windowFont(Layout::WindowFontPixels));

    // The menu bar stays in the window everywhere: macOS would move it to the top of the
    // screen, which shows menus only, so the bare Info action would vanish.
    menuBar()->setNativeMenuBar(false);
    m_menuInfo = menuBar()->addAction(QStringLiteral("&Info"));
    m_menuInfo->setObjectName(QStringLiteral("MenuInfo"));
    connect(m_menuInfo, &QAction::triggered, this, [this] { showAbout(); });

    m_menuListen = menuBar()->addAction(QStringLiteral("&Listen"));
    m_menuListen->setObjectName(QStringLiteral("MenuListen"));
    connect(m_menuListen, &QAction::triggered, this, [this] { showListen(); });

    m_menuHistory = menuBar()->addAction(QStringLiteral("&History"));
    m_menuHistory->setObjectName(QStringLiteral("MenuHistory"));
    m_menuHistory->setEnabled(false); // until setHistoryFile() names the database
    connect(m_menuHistory, &QAction::triggered, this, [this] { showHistory(); });

    auto *menuStation = menuBar()->addAction(QStringLiteral("&Station"));
    menuStation->setObjectName(QStringLiteral("MenuStation"));
    connect(menuStation, &QAction::triggered, this, [this] { showStation(); });

    auto *saveShortcut = new QAction(this);
    saveShortcut->setObjectName(QStringLiteral("SaveShortcut"));
    saveShortcut->setShortcut(QKeySequence::Save);
    addAction(saveShortcut);
    connect(saveShortcut, &QAction::triggered, this, [this] { saveAsShown(); });

    // Ctrl+V stays the entry's own paste; with Shift it takes a whole beacon frame.
    auto *pasteFrame = new QAction(this);
    pasteFrame->setObjectName(QStringLiteral("PasteFrameShortcut"));
    pasteFrame->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    addAction(pasteFrame);
    connect(pasteFrame, &QAction::triggered, this, [this] { fillFromClipboard(); });

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(Layout::fromTwips(Layout::MainClient).size());
    setCentralWidget(client);
    m_announcer = new Announcer(client);

    addRule(client, Layout::fromTwips(Layout::TopRule), "Line1");
    buildDateAndTime(client);
    buildEntryGrid(client);
    buildDecodedList(client);
    buildPicturesAndButtons(client);
    addRule(client, Layout::fromTwips(Layout::StatusRule), "Line2");
    setFocusOrder();

    fixAndCentre(this, client->size() + QSize(0, menuBar()->sizeHint().height()));
    keepAltKeysFromTyping(this);
    load();
}

Form1::~Form1()
{
    delete m_about;
    delete m_historyWindow;
    delete m_listenWindow;
    delete m_stationWindow;
}

void Form1::buildDateAndTime(QWidget *client)
{
    for (int i = 0; i < 2; ++i) {
        m_dateTimeCaptions[i] = new QLabel(dateTimeCaption(i), client);
        m_dateTimeCaptions[i]->setObjectName(indexedName("Label4", i));
        m_dateTimeCaptions[i]->setGeometry(
            Layout::fromTwips(Layout::DateTimeLabels[std::size_t(i)]));

        m_dateTimeBoxes[i] = new QLineEdit(client);
        m_dateTimeBoxes[i]->setObjectName(indexedName("Text3", i));
        m_dateTimeBoxes[i]->setGeometry(Layout::fromTwips(Layout::DateTimeBoxes[std::size_t(i)]));
        m_dateTimeBoxes[i]->setFont(windowFont(Layout::WindowFontPixels, true));
        QPalette palette = m_dateTimeBoxes[i]->palette();
        palette.setColor(QPalette::Base, DateTimeBackground);
        palette.setColor(QPalette::Text, TextOnLightBackground);
        m_dateTimeBoxes[i]->setPalette(palette);
        m_dateTimeBoxes[i]->setAccessibleName(i == 0 ? QStringLiteral("Date")
                                                     : QStringLiteral("Time"));
        m_dateTimeBoxes[i]->setAccessibleDescription(
            QStringLiteral("Goes into the report as shown here"));
        m_dateTimeCaptions[i]->setBuddy(m_dateTimeBoxes[i]);
    }
}

void Form1::buildEntryGrid(QWidget *client)
{
    m_readingsFrame = new QGroupBox(frameCaption(), client);
    m_readingsFrame->setObjectName(QStringLiteral("Frame1"));
    m_readingsFrame->setGeometry(Layout::fromTwips(Layout::EntryFrame));

    for (const TelemetryChannel &channel : ChannelTable) {
        const int i = channel.index;
        m_mnemonicLabels[i] = new QLabel(ToQString(channel.mnemonic), m_readingsFrame);
        m_mnemonicLabels[i]->setObjectName(indexedName("Label1", i));
        m_mnemonicLabels[i]->setGeometry(Layout::fromTwips(Layout::mnemonicLabel(i)));
        m_mnemonicLabels[i]->setFont(windowFont(Layout::WindowFontPixels, true));

        m_readingBoxes[i] = new EntryBox(m_readingsFrame);
        m_readingBoxes[i]->setObjectName(indexedName("Text1", i));
        m_readingBoxes[i]->setGeometry(Layout::fromTwips(Layout::entryBox(i)));
        m_readingBoxes[i]->setAccessibleName(ToQString(channel.mnemonic)
                                             + QStringLiteral(" reading, ")
                                             + spokenDescription(channel));
        m_readingBoxes[i]->setAccessibleDescription(channelToolTip(channel));
        m_readingBoxes[i]->setToolTip(channelToolTip(channel));
        m_mnemonicLabels[i]->setBuddy(m_readingBoxes[i]);

        connect(m_readingBoxes[i], &QLineEdit::textChanged, this, [this, i] { entryChanged(i); });
        // The operator's own edit: the reading is no longer as heard.
        connect(m_readingBoxes[i], &QLineEdit::textEdited, this, [this, i] {
            markDoubtful(i, QString());
            m_readingsSource = SnapshotSource::Typed;
        });
    }
}

void Form1::buildDecodedList(QWidget *client)
{
    for (const TelemetryChannel &channel : ChannelTable) {
        const int i = channel.index;
        m_descriptionLabels[i] = new QLabel(ToQString(channel.description), client);
        m_descriptionLabels[i]->setObjectName(indexedName("Label2", i));
        m_descriptionLabels[i]->setGeometry(Layout::fromTwips(Layout::descriptionLabel(i)));

        m_valueBoxes[i]
            = new QLineEdit(ToQString(m_state.channels[std::size_t(i)].display), client);
        m_valueBoxes[i]->setObjectName(indexedName("Text2", i));
        m_valueBoxes[i]->setGeometry(Layout::fromTwips(Layout::valueBox(i)));
        m_valueBoxes[i]->setReadOnly(true);
        m_valueBoxes[i]->setAccessibleName(ToQString(channel.mnemonic) + QStringLiteral(" value, ")
                                           + spokenDescription(channel));
        m_valueBoxes[i]->setToolTip(channelToolTip(channel));

        if (channel.isNumeric()) {
            m_unitLabels[i] = new QLabel(ToQString(channel.unit), client);
            m_unitLabels[i]->setObjectName(indexedName("Label3", i));
            m_unitLabels[i]->setGeometry(Layout::fromTwips(Layout::unitLabel(i)));
        }
    }
    // A read-only box keeps the background of an editable one until it gets a verdict.
    m_untouchedPalette = m_readingBoxes[0]->palette();
    for (QLineEdit *box : m_valueBoxes)
        box->setPalette(m_untouchedPalette);
}

void Form1::buildPicturesAndButtons(QWidget *client)
{
    m_namePicture = new QLabel(client);
    m_namePicture->setObjectName(QStringLiteral("Picture1"));
    m_namePicture->setGeometry(Layout::fromTwips(Layout::NamePicture));
    m_namePicture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_namePicture->setAccessibleName(QStringLiteral("Kovtel"));

    m_satellitePicture = new QLabel(client);
    m_satellitePicture->setObjectName(QStringLiteral("Image1"));
    m_satellitePicture->setGeometry(Layout::fromTwips(Layout::SatelliteImage));
    m_satellitePicture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_satellitePicture->setPixmap(sharpPixmap(QStringLiteral(":/satellite.png"),
                                              QStringLiteral(":/satellite@2x.png"),
                                              devicePixelRatioF()));
    m_satellitePicture->setAccessibleName(QStringLiteral("Picture of the Kovtel satellite"));

    const QFont bold = windowFont(Layout::WindowFontPixels, true);
    m_saveButton = new CommandButton(saveCaption(), client);
    m_saveButton->setObjectName(QStringLiteral("Command1"));
    m_saveButton->setGeometry(Layout::fromTwips(Layout::SaveButton));
    m_saveButton->setFont(bold);
    m_saveButton->setAccessibleDescription(QStringLiteral("Writes the readings to ")
                                           + QLatin1String(ReportFileName));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { saveAsShown(); });

    m_exitButton = new CommandButton(exitCaption(), client);
    m_exitButton->setObjectName(QStringLiteral("CommandExit"));
    m_exitButton->setGeometry(Layout::fromTwips(Layout::ExitButton));
    m_exitButton->setFont(bold);
    m_exitButton->setAccessibleDescription(QStringLiteral("Ends the program without saving"));
    connect(m_exitButton, &QPushButton::clicked, this, [this] { exitProgram(); });

    m_statusLine = new QLabel(client);
    m_statusLine->setObjectName(QStringLiteral("Label5"));
    m_statusLine->setGeometry(Layout::fromTwips(Layout::StatusLine));
    QPalette palette = m_statusLine->palette();
    palette.setColor(QPalette::Window, StatusBackground);
    palette.setColor(QPalette::WindowText, StatusTextColour);
    m_statusLine->setPalette(palette);
    m_statusLine->setAutoFillBackground(true);
    // No accessible name: a screen reader then reads the status text itself.
}

void Form1::setFocusOrder()
{
    // Time and date first, then Exit, the value boxes from the last to the first, the
    // entries in channel order, Save, and round again.
    QList<QWidget *> order{m_dateTimeBoxes[1], m_dateTimeBoxes[0], m_exitButton};
    for (int i = ChannelCount - 1; i >= 0; --i)
        order.append(m_valueBoxes[i]);
    for (int i = 0; i < ChannelCount; ++i)
        order.append(m_readingBoxes[i]);
    order.append(m_saveButton);
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    m_dateTimeBoxes[1]->setFocus(Qt::OtherFocusReason);
}

void Form1::load()
{
    const QLocale locale;
    showMoment(QDateTime::currentDateTime());
    m_decimalSeparator = locale.decimalPoint();
    m_namePicture->setPixmap(sharpPixmap(QStringLiteral(":/bitmaps/20.bmp"),
                                         QStringLiteral(":/bitmaps/20@2x.png"),
                                         devicePixelRatioF()));
}

void Form1::showMoment(const QDateTime &moment)
{
    const QLocale locale;
    const QDateTime local = moment.toLocalTime();
    m_dateTimeBoxes[0]->setText(locale.toString(local.date(), QLocale::ShortFormat));
    m_dateTimeBoxes[1]->setText(locale.toString(
        local.time(), timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat))));
}

QString Form1::timeFormatWithoutZone(const QString &format)
{
    // The format in pieces: pattern letters and quoted literals are kept whole; "t" outside
    // quotes is the zone; runs of spaces and punctuation are what separates the two.
    enum class Kind { Kept, Zone, Separator };
    struct Piece
    {
        Kind kind;
        QString text;
    };
    QList<Piece> pieces;
    bool quoted = false;
    for (const QChar c : format) {
        Kind kind = Kind::Kept;
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('t'))
            kind = Kind::Zone;
        else if (!quoted && (c.isSpace() || c.isPunct()))
            kind = Kind::Separator;
        if (pieces.isEmpty() || pieces.back().kind != kind)
            pieces.append({kind, QString()});
        pieces.back().text.append(c);
    }

    const QString opening = QString::fromUtf16(u"([\uff08\u3010");
    const QString closing = QString::fromUtf16(u")]\uff09\u3011");
    const QString listSeparators = QString::fromUtf16(u",;\u060c\u3001");
    const auto keptAmong = [&pieces](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            if (pieces[i].kind == Kind::Kept)
                return true;
        }
        return false;
    };

    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (pieces[i].kind != Kind::Zone)
            continue;
        const bool separatorBefore = i > 0 && pieces[i - 1].kind == Kind::Separator;
        const bool separatorAfter = i + 1 < pieces.size() && pieces[i + 1].kind == Kind::Separator;
        QString before = separatorBefore ? pieces[i - 1].text : QString();
        QString after = separatorAfter ? pieces[i + 1].text : QString();

        // Spaces next to the zone, and brackets around nothing but the zone, go with it.
        QString space;
        const auto trimFacingSpaces = [&] {
            while (!before.isEmpty() && before.back().isSpace()) {
                space = before.back();
                before.chop(1);
            }
            while (!after.isEmpty() && after.front().isSpace()) {
                space = after.front();
                after.remove(0, 1);
            }
        };
        trimFacingSpaces();
        while (!before.isEmpty() && !after.isEmpty() && opening.contains(before.back())
               && opening.indexOf(before.back()) == closing.indexOf(after.front())) {
            before.chop(1);
            after.remove(0, 1);
            trimFacingSpaces();
        }

        // A comma that set the zone apart from the time at either end goes with it too.
        const bool atStart = !keptAmong(0, i);
        const bool atEnd = !keptAmong(i + 1, pieces.size());
        while (atEnd && !before.isEmpty()
               && (before.back().isSpace() || listSeparators.contains(before.back())))
            before.chop(1);
        while (atStart && !after.isEmpty()
               && (after.front().isSpace() || listSeparators.contains(after.front())))
            after.remove(0, 1);
        const QString joined = atStart || atEnd ? before + after : before + space + after;

        const qsizetype first = separatorBefore ? i - 1 : i;
        pieces.remove(first, (separatorBefore ? 1 : 0) + 1 + (separatorAfter ? 1 : 0));
        pieces.insert(first, {Kind::Separator, joined});
        i = first;
    }

    QString kept;
    for (const Piece &piece : pieces)
        kept += piece.text;
    return kept.trimmed();
}

void Form1::entryChanged(int index)
{
    m_state.channels[std::size_t(index)].raw = m_readingBoxes[index]->text().toStdU16String();
    placeDoubtfulIcon(index);
    const auto before = m_state.channels;
    DecodeAll(m_state, m_decimalSeparator.toStdU16String());
    // Only boxes whose text or colour changed are touched, so a keystroke stays cheap.
    for (int i = 0; i < ChannelCount; ++i) {
        const ChannelState &now = m_state.channels[std::size_t(i)];
        const ChannelState &was = before[std::size_t(i)];
        if (now.display != was.display || now.range != was.range)
            showChannel(i);
    }
    // The operator typing with a screen reader hears the value once the typing pauses.
    if (m_readingBoxes[index]->hasFocus()) {
        m_announcer->sayAfterPause(
            m_readingBoxes[index],
            spokenVerdict(ChannelTable[std::size_t(index)], m_state.channels[std::size_t(index)]));
    }
}

void Form1::showChannel(int index)
{
    const ChannelState &channel = m_state.channels[std::size_t(index)];
    QLineEdit *box = m_valueBoxes[index];
    box->setText(ToQString(channel.display));
    box->setCursorPosition(0); // a long housekeeping text shows from its start

    QPalette palette = m_untouchedPalette;
    QString verdict;
    if (channel.range == RangeState::InRange)
        verdict = QStringLiteral("in range");
    else if (channel.range == RangeState::OutOfRange)
        verdict = QStringLiteral("out of range");
    if (channel.range != RangeState::Untouched) {
        palette.setColor(QPalette::Base, VerdictColour(channel.range));
        palette.setColor(QPalette::Text, TextOnLightBackground);
    }
    box->setPalette(palette);
    box->setAccessibleDescription(verdict);
}

PanelState Form1::panelState() const
{
    PanelState state = m_state;
    state.date = m_dateTimeBoxes[0]->text().toStdU16String();
    state.time = m_dateTimeBoxes[1]->text().toStdU16String();
    return state;
}

void Form1::save()
{
    const PanelState state = panelState();
    const ReportOutcome outcome = WriteReport(state);
    if (outcome.saved) {
        m_statusLine->setText(savedStatus());
        m_announcer->say(QStringLiteral("Saved to ") + QLatin1String(ReportFileName));
        m_statusLine->setToolTip(QString());
        // Stored only once the report is on the disk, and off this thread.
        if (m_history)
            m_history->record({QDateTime::currentDateTimeUtc(), m_readingsSource, state, {}, 0});
        return;
    }
    // The operator may be in the middle of a pass: say what went wrong and keep every
    // reading on the window, so a second Save can follow once the cause is cleared.
    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                QStringLiteral("The report could not be saved to \"%1\".")
                                    .arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath(
                                        QLatin1String(ReportFileName)))),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("SaveFailedMessage"));
    box->setInformativeText(outcome.reason
                            + QStringLiteral("\n\nYour readings are still in the window."));
    // Read out with the alert as it opens, as a screen reader reads an alert's description.
    box->setAccessibleDescription(box->text() + QLatin1Char(' ') + outcome.reason
                                  + QStringLiteral(". Your readings are still in the window."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void Form1::saveAsShown()
{
    // Saving moves on from the entry: a reading passed over untouched is reported.
    for (EntryBox *box : m_readingBoxes)
        box->keepUntouchedReading();
    const QStringList doubtful = doubtfulChannels();
    if (doubtful.isEmpty()) {
        save();
        return;
    }
    // A report is trusted once saved: readings heard without confidence are the operator's
    // to vouch for first.
    auto *box = new QMessageBox(QMessageBox::Question, windowTitle(),
                                QStringLiteral("Save readings heard with doubtful characters?"),
                                QMessageBox::Save | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("SaveDoubtfulQuestion"));
    box->setInformativeText(
        QStringLiteral("Doubtful: %1. Check them against the signal, or save them as they are.")
            .arg(doubtful.join(QStringLiteral(", "))));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAccessibleDescription(box->text() + QLatin1Char(' ') + box->informativeText());
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->clickedButton() == box->button(QMessageBox::Save))
            save();
        else
            m_announcer->say(QStringLiteral("Not saved"));
    });
    box->open();
}

QStringList Form1::doubtfulChannels() const
{
    QStringList channels;
    for (int i = 0; i < ChannelCount; ++i) {
        if (m_doubtful[std::size_t(i)])
            channels.append(ToQString(ChannelTable[std::size_t(i)].mnemonic));
    }
    return channels;
}

void Form1::exitProgram()
{
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

void Form1::showAbout()
{
    if (!m_about) {
        m_about = new Form2;
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Kept above the main window, and shown by the desktop as belonging to it.
    m_about->winId();
    m_about->windowHandle()->setTransientParent(windowHandle());
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

QString Form1::historyFile() const
{
    return m_history ? m_history->path() : QString();
}

QWidget *Form1::createWindow(const QString &name)
{
    QString why;
    auto *plugin = qobject_cast<WindowPlugin *>(LoadPlugin(name + QStringLiteral("-window"), &why));
    if (!plugin) {
        if (why.isEmpty())
            why = QStringLiteral("it is not a window of this program");
        m_statusLine->setText(
            QStringLiteral("The %1 window could not be loaded: %2").arg(name, why));
        m_statusLine->setToolTip(m_statusLine->text());
        return nullptr;
    }
    QWidget *window = plugin->create(*this);
    window->setWindowIcon(windowIcon());
    return window;
}

void Form1::bringUp(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

void Form1::showHistory()
{
    if (!m_history)
        return;
    if (!m_historyWindow)
        m_historyWindow = createWindow(QStringLiteral("history"));
    if (m_historyWindow)
        bringUp(m_historyWindow);
}

void Form1::showStation()
{
    if (!m_stationWindow)
        m_stationWindow = createWindow(QStringLiteral("station"));
    if (m_stationWindow)
        bringUp(m_stationWindow);
}

void Form1::loadSnapshot(const PanelState &panel)
{
    // Through the boxes, so every value, colour and verdict follows as when typed.
    for (int i = 0; i < ChannelCount; ++i) {
        m_readingBoxes[i]->setText(ToQString(panel.channels[std::size_t(i)].raw));
        markDoubtful(i, QString());
    }
    m_readingsSource = SnapshotSource::Typed;
    m_dateTimeBoxes[0]->setText(ToQString(panel.date));
    m_dateTimeBoxes[1]->setText(ToQString(panel.time));
    m_statusLine->clear();
    raise();
    activateWindow();
}

void Form1::showListen()
{
    if (!m_listenWindow)
        m_listenWindow = createWindow(QStringLiteral("listen"));
    if (m_listenWindow)
        bringUp(m_listenWindow);
}

QString Form1::doubtfulToolTip(const QString &reading, const std::vector<std::size_t> &doubtful)
{
    QStringList characters;
    for (const std::size_t at : doubtful) {
        if (at < std::size_t(reading.size()))
            characters.append(QStringLiteral("the %1 character \"%2\"")
                                  .arg(ordinal(at + 1), reading.at(qsizetype(at))));
    }
    if (characters.isEmpty())
        return QString();
    const QString last = characters.takeLast();
    const QString list = characters.isEmpty() ? last
                                              : characters.join(QStringLiteral(", "))
                                                    + QStringLiteral(" and ") + last;
    return QStringLiteral("Doubtful: %1 %2 heard with low confidence")
        .arg(list, doubtful.size() > 1 ? QStringLiteral("were") : QStringLiteral("was"));
}

QString Form1::noFrameOnClipboardStatus()
{
    return QStringLiteral("No complete beacon frame on the clipboard");
}

void Form1::markDoubtful(int index, const QString &toolTip)
{
    QAction *&mark = m_doubtful[std::size_t(index)];
    EntryBox *box = m_readingBoxes[index];
    const QString channelTip = channelToolTip(ChannelTable[std::size_t(index)]);
    if (toolTip.isEmpty()) {
        if (mark) {
            box->removeAction(mark);
            delete mark;
            mark = nullptr;
            delete box->findChild<QLabel *>(QStringLiteral("DoubtfulIcon"));
            box->setTextMargins(0, 0, 0, 0);
            box->setAccessibleDescription(channelTip);
        }
        return;
    }
    if (!mark) {
        mark = new QAction(style()->standardIcon(QStyle::SP_MessageBoxWarning), QString(), box);
        mark->setObjectName(QStringLiteral("DoubtfulMark"));
        // Not among the line edit's own icons: one of those takes the room of a short box's
        // reading. The mark is drawn in the margin the text leaves free.
        box->QWidget::addAction(mark);
        auto *icon = new QLabel(box);
        icon->setObjectName(QStringLiteral("DoubtfulIcon"));
        icon->setAlignment(Qt::AlignCenter);
        icon->show();
    }
    mark->setToolTip(toolTip);
    mark->setText(toolTip);
    placeDoubtfulIcon(index);
    // Heard with the entry's name by a screen reader, where the icon is not seen.
    box->setAccessibleDescription(toolTip + QStringLiteral(". ") + channelTip);
}

void Form1::placeDoubtfulIcon(int index)
{
    EntryBox *box = m_readingBoxes[index];
    auto *icon = box->findChild<QLabel *>(QStringLiteral("DoubtfulIcon"));
    if (!icon || !m_doubtful[std::size_t(index)])
        return;
    // As wide as the box leaves beside the reading, between a small mark and the usual
    // icon; the text keeps the rest, so the reading is never covered.
    box->setTextMargins(0, 0, 0, 0);
    QStyleOptionFrame option;
    option.initFrom(box);
    option.rect = box->rect();
    option.lineWidth = box->hasFrame()
                           ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box)
                           : 0;
    const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
    const int textWidth = box->fontMetrics().horizontalAdvance(box->text()) + 4;
    const int largest = box->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, box);
    const int side = std::clamp(contents.width() - textWidth, 6, largest);
    box->setTextMargins(0, 0, side, 0);
    const int height = std::min(side, contents.height());
    icon->setGeometry(contents.right() + 1 - side,
                      contents.top() + (contents.height() - height) / 2, side, height);
    icon->setPixmap(m_doubtful[std::size_t(index)]->icon().pixmap(QSize(side, height)));
    icon->setToolTip(m_doubtful[std::size_t(index)]->toolTip());
}

void Form1::fillReadings(const BeaconFrame &frame, const QDateTime &heardAt)
{
    // A doubtful frame comes here only when the operator asked for it.
    if (!frame.complete && frame.verdict != FrameVerdict::Doubtful)
        return;
    // Through the boxes, so every value, colour and verdict follows as when typed.
    for (int i = 0; i < ChannelCount; ++i) {
        const FrameReading &reading = frame.readings[std::size_t(i)];
        const QString text = QString::fromStdString(reading.text);
        m_readingBoxes[i]->setText(text);
        markDoubtful(i, doubtfulToolTip(text, reading.doubtful));
    }
    showMoment(heardAt);
    m_readingsSource = SnapshotSource::Heard;
    m_statusLine->setText(QStringLiteral("Readings filled from the frame heard at ")
                          + m_dateTimeBoxes[1]->text());
    m_statusLine->setToolTip(m_statusLine->text());
    // Sixteen entries changing at once flood a screen reader with events, and Orca drops a
    // notification that comes in the middle of such a flood: the summary waits for it to
    // pass.
    constexpr int SummaryDelayMs = 700;
    QTimer::singleShot(
        SummaryDelayMs, m_announcer,
        [announcer = m_announcer, summary = filledSummary()] { announcer->say(summary); });
}

QString Form1::filledSummary() const
{
    int inRange = 0;
    QStringList outOfRange;
    QStringList doubtful;
    for (int i = 0; i < ChannelCount; ++i) {
        const QString mnemonic = ToQString(ChannelTable[std::size_t(i)].mnemonic);
        const RangeState range = m_state.channels[std::size_t(i)].range;
        if (range == RangeState::InRange)
            ++inRange;
        else if (range == RangeState::OutOfRange)
            outOfRange.append(mnemonic);
        if (m_doubtful[std::size_t(i)])
            doubtful.append(mnemonic);
    }
    QString summary = QStringLiteral("Frame complete, %1 in range").arg(inRange);
    if (!outOfRange.isEmpty())
        summary += QStringLiteral(", %1 out of range: %2")
                       .arg(outOfRange.size())
                       .arg(outOfRange.join(QStringLiteral(", ")));
    if (!doubtful.isEmpty())
        summary += QStringLiteral("; doubtful: ") + doubtful.join(QStringLiteral(", "));
    return summary;
}

void Form1::fillFromClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    const std::vector<BeaconFrame> frames = FramesInText(text.toStdString());
    const auto found = std::find_if(frames.rbegin(), frames.rend(),
                                    [](const BeaconFrame &frame) { return frame.complete; });
    if (found == frames.rend()) {
        m_statusLine->setText(noFrameOnClipboardStatus());
        m_statusLine->setToolTip(m_statusLine->text());
        m_announcer->say(noFrameOnClipboardStatus());
        return;
    }
    fillReadings(*found, QDateTime::currentDateTime());
    m_statusLine->setText(QStringLiteral("Readings filled from the clipboard"));
    m_statusLine->setToolTip(m_statusLine->text());
}

void Form1::closeEvent(QCloseEvent *event)
{
    // The history belongs to this window's readings: it goes with it.
    if (m_historyWindow)
        m_historyWindow->close();
    // Listening goes with the readings it fills, and the station's settings with them.
    if (m_listenWindow)
        m_listenWindow->close();
    if (m_stationWindow)
        m_stationWindow->close();
    // A window with a transient parent does not keep the program running, but an open
    // about window must: it stands on its own once the main window is gone.
    if (m_about && m_about->windowHandle())
        m_about->windowHandle()->setTransientParent(nullptr);
    QMainWindow::closeEvent(event);
}

} // namespace Kovtel

#include "listen_window.h"

#include "announcer.h"
#include "channel_table.h"
#include "form1.h"
#include "waterfall_view.h"

#include <QAudioDevice>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMediaDevices>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Kovtel {

namespace {

const QString DeviceKey = QStringLiteral("listen/device");
const QString KindKey = QStringLiteral("listen/source");
const QString FileKey = QStringLiteral("listen/file");
const QString AddressKey = QStringLiteral("listen/address");
const QString PortKey = QStringLiteral("listen/port");
constexpr double MeterFloorDb = -60;

const QColor DoubtfulColour(220, 0, 0);
const QColor MessageBackground(255, 236, 200);
const QColor MessageText(Qt::black);

QString toQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

QString mnemonicOf(int channel)
{
    return toQString(ChannelTable[std::size_t(channel)].mnemonic);
}

/// The reading as rich text, its doubtful characters underlined in red.
QString readingHtml(const FrameReading &reading)
{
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

/// The last complete frame among `frames`, if any.
const BeaconFrame *lastComplete(const std::vector<BeaconFrame> &frames)
{
    const auto found = std::find_if(frames.rbegin(), frames.rend(),
                                    [](const BeaconFrame &frame) { return frame.complete; });
    return found == frames.rend() ? nullptr : &*found;
}

QString wholeNumber(double value)
{
    return QLocale().toString(value, 'f', 0);
}

} // namespace

ListenWindow::ListenWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    qRegisterMetaType<Kovtel::HeardSymbol>();
    qRegisterMetaType<Kovtel::DecoderLock>();
    qRegisterMetaType<Kovtel::BeaconFrame>();
    qRegisterMetaType<QVector<Kovtel::HeardSymbol>>();

    setObjectName(QStringLiteral("ListenWindow"));
    setWindowTitle(QStringLiteral("Listen"));
    m_session = new ListenSession(this);
    m_announcer = new Announcer(this);

    auto *layout = new QVBoxLayout(this);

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
    connect(dismiss, &QPushButton::clicked, m_messageBar, &QWidget::hide);
    barLayout->addWidget(icon, 0, Qt::AlignTop);
    barLayout->addWidget(m_message, 1);
    barLayout->addWidget(dismiss, 0, Qt::AlignTop);
    m_messageBar->hide();
    layout->addWidget(m_messageBar);

    m_waterfall = new WaterfallView(this);
    layout->addWidget(buildSource());
    layout->addWidget(buildMeters());
    layout->addWidget(m_waterfall, 3);

    auto *heardLabel
        = new QLabel(QStringLiteral("&Heard (type or paste a beacon here too):"), this);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("HeardText"));
    m_text->setAccessibleName(QStringLiteral("Heard text"));
    m_text->setAccessibleDescription(
        QStringLiteral("What the decoder copied; doubtful characters are underlined in red"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(std::max(fixed.pointSizeF(), font().pointSizeF()) * 1.2);
    m_text->setFont(fixed);
    heardLabel->setBuddy(m_text);
    layout->addWidget(heardLabel);
    layout->addWidget(m_text, 2);
    connect(m_text->document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) {
                if (!m_appending)
                    textEdited(position, removed, added);
            });

    layout->addWidget(buildFrame());

    m_fill = new QCheckBox(QStringLiteral("&Fill the readings"), this);
    m_fill->setObjectName(QStringLiteral("FillReadings"));
    m_fill->setChecked(true);
    m_fill->setToolTip(
        QStringLiteral("Each complete frame sets the main window's readings, date and time"));
    layout->addWidget(m_fill);

    connectSession();
    loadSettings();
    showListening(false);
    resize(sizeHint().expandedTo(
        QSize(fontMetrics().averageCharWidth() * 110, fontMetrics().height() * 40)));
}

ListenWindow::~ListenWindow()
{
    m_session->stop();
}

QWidget *ListenWindow::buildSource()
{
    auto *box = new QGroupBox(QStringLiteral("Source"), this);
    auto *form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_kind = new QComboBox(box);
    m_kind->setObjectName(QStringLiteral("SourceKind"));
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
    m_device->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    listDevices();
    // A headset plugged in while the window is open shows up at once.
    auto *devices = new QMediaDevices(this);
    connect(devices, &QMediaDevices::audioInputsChanged, this, [this] { listDevices(); });
    deviceForm->addRow(QStringLiteral("&Device:"), m_device);
    m_pages->addWidget(devicePage);

    // A recording.
    auto *filePage = new QWidget(m_pages);
    auto *fileForm = new QFormLayout(filePage);
    fileForm->setContentsMargins(0, 0, 0, 0);
    auto *fileRow = new QHBoxLayout;
    m_file = new QLineEdit(filePage);
    m_file->setObjectName(QStringLiteral("SourceFile"));
    m_file->setAccessibleName(QStringLiteral("Recording"));
    auto *choose = new QPushButton(QStringLiteral("C&hoose…"), filePage);
    choose->setObjectName(QStringLiteral("ChooseFile"));
    connect(choose, &QPushButton::clicked, this, [this] { chooseFile(); });
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(choose);
    // A label given a layout has no buddy of its own: its mnemonic needs one.
    auto *fileLabel = new QLabel(QStringLiteral("&File:"), filePage);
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
    udpRow->addWidget(m_address, 1);
    udpRow->addWidget(portLabel);
    udpRow->addWidget(m_port);
    auto *addressLabel = new QLabel(QStringLiteral("&Address:"), udpPage);
    addressLabel->setBuddy(m_address);
    udpForm->addRow(addressLabel, udpRow);
    m_pages->addWidget(udpPage);

    form->addRow(m_pages);
    connect(m_kind, &QComboBox::currentIndexChanged, m_pages, &QStackedWidget::setCurrentIndex);

    auto *buttons = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("&Start"), box);
    m_start->setObjectName(QStringLiteral("StartListening"));
    m_stop = new QPushButton(QStringLiteral("S&top"), box);
    m_stop->setObjectName(QStringLiteral("StopListening"));
    m_state = new QLabel(box);
    m_state->setObjectName(QStringLiteral("ListenState"));
    m_state->setWordWrap(true);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_state, 1);
    form->addRow(buttons);
    connect(m_start, &QPushButton::clicked, this, [this] { startListening(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { stopListening(); });
    return box;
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
    m_level->setRange(int(MeterFloorDb), 0);
    m_level->setValue(int(MeterFloorDb));
    m_level->setFormat(QStringLiteral("%v dBFS"));
    m_level->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("-60 dBFS")) * 2);
    levelLabel->setBuddy(m_level);
    layout->addWidget(levelLabel);
    layout->addWidget(m_level, 1);

    // No accessible names: a screen reader reads the caption and the value together.
    const auto addValue = [&](QLabel *&label, const char *name) {
        label = new QLabel(row);
        label->setObjectName(QLatin1String(name));
        label->setFrameShape(QFrame::StyledPanel);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    };
    addValue(m_speed, "DecoderSpeed");
    addValue(m_pitch, "DecoderPitch");
    addValue(m_snr, "DecoderSnr");
    showLock(DecoderLock{});
    return row;
}

QWidget *ListenWindow::buildFrame()
{
    auto *box = new QGroupBox(QStringLiteral("Last frame"), this);
    box->setObjectName(QStringLiteral("LastFrame"));
    auto *layout = new QVBoxLayout(box);
    m_frameState = new QLabel(QStringLiteral("None yet"), box);
    m_frameState->setObjectName(QStringLiteral("FrameState"));
    m_frameState->setWordWrap(true);
    layout->addWidget(m_frameState);

    auto *grid = new QGridLayout;
    constexpr int Columns = 4;
    for (int i = 0; i < BeaconChannelCount; ++i) {
        m_frameReadings[std::size_t(i)] = new QLabel(box);
        QLabel *label = m_frameReadings[std::size_t(i)];
        label->setObjectName(QStringLiteral("FrameReading_%1").arg(i));
        label->setTextFormat(Qt::RichText);
        label->setText(mnemonicOf(i) + QStringLiteral(" = –"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, i / Columns, i % Columns);
    }
    layout->addLayout(grid);
    return box;
}

void ListenWindow::connectSession()
{
    connect(m_session, &ListenSession::started, this,
            [this](const QString &description, const QDateTime &startedAt) {
                m_startedAt = startedAt;
                m_messageBar->hide();
                m_state->setText(
                    QStringLiteral("Listening to %1 since %2")
                        .arg(description, QLocale().toString(startedAt.toLocalTime().time(),
                                                             QLocale::ShortFormat)));
                showListening(true);
                m_announcer->say(QStringLiteral("Listening to ") + description);
            });
    connect(m_session, &ListenSession::stopped, this, [this] {
        showListening(false);
        m_state->setText(QStringLiteral("Stopped"));
        // After a failure its message is what the operator must hear, not this.
        if (m_messageBar->isHidden())
            m_announcer->say(QStringLiteral("Stopped listening"));
        m_level->setValue(int(MeterFloorDb));
        showLock(DecoderLock{});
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
    connect(m_session, &ListenSession::frameFound, this,
            [this](const BeaconFrame &frame, const QDateTime &heardAt) {
                showFrame(frame, heardAt);
                // Text typed from here on is searched on its own.
                m_unparsedFrom = m_text->document()->characterCount() - 1;
            });
}

void ListenWindow::listDevices()
{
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
    const int kind = m_kind->findData(settings.value(KindKey, 0).toInt());
    m_kind->setCurrentIndex(std::max(0, kind));
    m_pages->setCurrentIndex(m_kind->currentIndex());
    const int device = m_device->findData(settings.value(DeviceKey).toByteArray());
    m_device->setCurrentIndex(std::max(0, device));
    m_file->setText(settings.value(FileKey).toString());
    m_address->setText(settings.value(AddressKey, QStringLiteral("127.0.0.1")).toString());
    m_port->setValue(settings.value(PortKey, 7355).toInt());
}

void ListenWindow::saveSettings() const
{
    QSettings settings;
    settings.setValue(KindKey, m_kind->currentData().toInt());
    settings.setValue(DeviceKey, m_device->currentData().toByteArray());
    settings.setValue(FileKey, m_file->text());
    settings.setValue(AddressKey, m_address->text());
    settings.setValue(PortKey, m_port->value());
}

void ListenWindow::chooseFile()
{
    const QString start
        = m_file->text().isEmpty() ? QString() : QFileInfo(m_file->text()).absolutePath();
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose a recording"), start,
        QStringLiteral("Recordings (*.wav *.ogg *.oga *.opus *.flac *.mp3);;All files (*)"));
    if (!file.isEmpty())
        m_file->setText(QDir::toNativeSeparators(file));
}

ListenSource ListenWindow::source() const
{
    ListenSource source;
    source.kind = ListenSource::Kind(m_kind->currentData().toInt());
    source.deviceId = m_device->currentData().toByteArray();
    source.file = QDir::fromNativeSeparators(m_file->text().trimmed());
    source.address = QHostAddress(m_address->text().trimmed());
    source.port = quint16(m_port->value());
    return source;
}

bool ListenWindow::fillsReadings() const
{
    return m_fill->isChecked();
}

void ListenWindow::startListening()
{
    const ListenSource chosen = source();
    if (chosen.kind == ListenSource::Kind::File && chosen.file.isEmpty()) {
        showFailure(QStringLiteral("No recording chosen: choose a recording first."));
        return;
    }
    if (chosen.kind == ListenSource::Kind::Udp && chosen.address.isNull()) {
        showFailure(QStringLiteral("\"%1\" is not an IP address: give one such as 127.0.0.1.")
                        .arg(m_address->text()));
        return;
    }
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
    m_listening = listening;
    m_start->setEnabled(!listening);
    m_stop->setEnabled(listening);
}

void ListenWindow::showFailure(const QString &message)
{
    m_message->setText(message);
    m_messageBar->show();
    m_announcer->say(message);
}

void ListenWindow::showLevel(float dbfs)
{
    const double shown
        = std::isfinite(dbfs) ? std::clamp(double(dbfs), MeterFloorDb, 0.0) : MeterFloorDb;
    m_level->setValue(int(std::lround(shown)));
}

void ListenWindow::showLock(const DecoderLock &lock)
{
    const QString none = QStringLiteral("–");
    m_speed->setText(
        QStringLiteral("Speed: %1 WPM").arg(lock.locked ? wholeNumber(lock.wpm) : none));
    m_pitch->setText(
        QStringLiteral("Pitch: %1 Hz").arg(lock.locked ? wholeNumber(lock.pitchHz) : none));
    m_snr->setText(QStringLiteral("SNR: %1 dB").arg(lock.locked ? wholeNumber(lock.snrDb) : none));
    m_waterfall->setLock(lock.locked, lock.pitchHz);
}

void ListenWindow::addSymbols(const QVector<HeardSymbol> &symbols)
{
    QScrollBar *bar = m_text->verticalScrollBar();
    const bool following = bar->value() >= bar->maximum() - 1;

    QTextCharFormat plain;
    QTextCharFormat doubtful;
    doubtful.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    doubtful.setUnderlineColor(DoubtfulColour);
    doubtful.setForeground(DoubtfulColour);

    QTextCursor cursor(m_text->document());
    cursor.movePosition(QTextCursor::End);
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

void ListenWindow::showFrame(const BeaconFrame &frame, const QDateTime &heardAt)
{
    const QLocale locale;
    const QString when
        = locale.toString(heardAt.toLocalTime().time(),
                          Form1::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    m_frameState->setText(
        frame.complete
            ? QStringLiteral("Complete, heard at %1").arg(when)
            : QStringLiteral("Heard at %1, %2").arg(when, incompleteText(frame.readingCount)));
    for (int i = 0; i < BeaconChannelCount; ++i) {
        const FrameReading &reading = frame.readings[std::size_t(i)];
        m_frameReadings[std::size_t(i)]->setText(
            mnemonicOf(i) + QStringLiteral(" = ")
            + (reading.text.empty() ? QStringLiteral("–") : readingHtml(reading)));
    }
    if (frame.complete && m_fill->isChecked())
        emit fillRequested(frame, heardAt);
}

void ListenWindow::textEdited(int position, int removed, int added)
{
    // Keep the start of the unsearched text on the same character.
    if (position + removed <= m_unparsedFrom)
        m_unparsedFrom += added - removed;
    else if (position < m_unparsedFrom)
        m_unparsedFrom = position;
    const QString all = m_text->toPlainText();
    m_unparsedFrom = std::clamp(m_unparsedFrom, 0, int(all.size()));
    if (added == 0)
        return;

    QString text = all.mid(m_unparsedFrom);
    // A key typed: only words ended by a space count, or the last reading would be taken
    // at its first character. A paste is taken whole.
    if (added == 1) {
        qsizetype end = text.size();
        while (end > 0 && !text[end - 1].isSpace())
            --end;
        text.truncate(end);
    }
    const std::vector<BeaconFrame> frames = FramesInText(text.toStdString());
    const BeaconFrame *frame = lastComplete(frames);
    if (!frame)
        return;
    m_unparsedFrom += int(text.size());
    showFrame(*frame, QDateTime::currentDateTime());
}

void ListenWindow::closeEvent(QCloseEvent *event)
{
    // No one is watching: the sound card is let go.
    m_session->stop();
    QWidget::closeEvent(event);
}

} // namespace Kovtel

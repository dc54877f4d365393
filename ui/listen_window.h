#pragma once

#include "beacon_parser.h"
#include "listen_session.h"
#include "pass_reader.h"

#include <QDateTime>
#include <QVector>
#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;

namespace Kovtel {

class Announcer;
class WaterfallView;

/// The receiver's audio as it is heard: where it comes from, its level and waterfall, what
/// the decoder follows, the text copied and the last beacon frame found in it.
class ListenWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ListenWindow(QWidget *parent = nullptr);
    ~ListenWindow() override;

    ListenSession *session() const { return m_session; }
    /// The source as chosen in the window.
    ListenSource source() const;
    bool isListening() const { return m_listening; }
    /// Frames found are to fill the main window's readings.
    bool fillsReadings() const;
    /// How the operator steers the decoder, as set in the window.
    DecoderSettings decoderSettings() const;
    ReadingRules readingRules() const;
    /// The pass the frames heard so far belong to.
    /// The pass as last read; frames are read on a thread of their own, so it follows the
    /// frames shown a moment later.
    const CombinedPass &pass() const { return m_pass; }

    /// Starts listening to the source chosen.
    void startListening();
    void stopListening();

    /// Appends what the decoder heard to the text.
    void addSymbols(const QVector<Kovtel::HeardSymbol> &symbols);
    /// Shows a frame heard, adds it to its pass and hands the pass on to fill the readings
    /// once it is complete; a doubtful pass waits for "Fill anyway".
    void showFrame(const Kovtel::BeaconFrame &frame, const QDateTime &heardAt);
    /// Adds a frame heard, or heard again to its end, to the pass.
    void addToPass(const Kovtel::BeaconFrame &frame, const QDateTime &heardAt);
    /// Shows the pass as read after a frame, and offers it when it changed.
    void showReadPass(const Kovtel::CombinedPass &pass, const QDateTime &heardAt, bool newPass,
                      bool changed);
    /// Shows a frame typed or pasted: it fills on its own when complete and waits for
    /// "Fill anyway" when doubtful; it is no part of the pass heard.
    void showTypedFrame(const Kovtel::BeaconFrame &frame, const QDateTime &foundAt);
    /// Fills the readings from the doubtful frame shown, as the operator asked.
    void fillAnyway();
    void showLock(const Kovtel::DecoderLock &lock);
    void showLevel(float dbfs);
    /// Says in the window why listening failed; what was heard stays.
    void showFailure(const QString &message);
    /// Tells what became of the last complete frame kept: "kept in the history, queued to
    /// share"; a frame that could not be kept is a failure, shown with the reason.
    void showFrameKept(const QString &note, bool failed);
    /// Tells how the sharing of kept frames stands: "Shared with db.satnogs.org: 3 sent,
    /// 1 waiting, 0 refused", or what stops it.
    void showSharing(const QString &text, bool problem);
    /// Writes the heard text as UTF-8; a failure is shown naming the file and the reason.
    bool saveTextTo(const QString &path);

    static QString incompleteText(int readingCount);
    /// "no audio for 3 s"
    static QString audioMissingText(double seconds);
    /// "01:05 of 02:30"
    static QString progressText(double seconds, double totalSeconds);
    /// "SNR 6 dB in 2500 Hz"
    static QString snrText(const DecoderLock &lock);

signals:
    /// A complete frame heard or found in the text, while "Fill the readings" is on.
    void fillRequested(const Kovtel::BeaconFrame &frame, const QDateTime &heardAt);
    /// Each frame that reads complete on its own, heard ("heard") or found in the text
    /// ("typed"), to be kept in the history and shared.
    void frameComplete(const Kovtel::BeaconFrame &frame, const QDateTime &heardAt,
                       const QString &source);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildSource();
    QWidget *buildMeters();
    QWidget *buildFrame();
    QWidget *buildDecoder();
    QWidget *buildTextButtons();
    void connectSession();
    void listDevices();
    void loadSettings();
    void saveSettings() const;
    void chooseFile();
    void showListening(bool listening);
    void textEdited(int position, int removed, int added);
    /// Reads the whole heard text again: a frame not found there before is shown, and acted
    /// upon when the operator's edit brought it.
    void rereadText();
    void decoderSettingsChanged();
    void readingRulesChanged();
    void showFrameRow(const BeaconFrame &frame);
    void showPass();
    /// Fills when complete, or offers "Fill anyway" when doubtful.
    void offer(const BeaconFrame &frame, const QDateTime &heardAt);
    void showAudioMissing(double seconds);
    void showAudioResumed();
    void chooseTextFile();
    void showSourceKind();
    /// Where it was last, while that is on a screen; else beside the main window.
    void place();

    ListenSession *m_session = nullptr;
    Announcer *m_announcer = nullptr;
    bool m_listening = false;
    QDateTime m_startedAt;

    QFrame *m_messageBar = nullptr;
    QLabel *m_message = nullptr;
    QComboBox *m_kind = nullptr;
    QStackedWidget *m_pages = nullptr;
    QComboBox *m_device = nullptr;
    QLineEdit *m_file = nullptr;
    QLineEdit *m_address = nullptr;
    QSpinBox *m_port = nullptr;
    QComboBox *m_pace = nullptr;
    QComboBox *m_udpLayout = nullptr;
    QLabel *m_udpFound = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QLabel *m_state = nullptr;

    QProgressBar *m_level = nullptr;
    /// The level in words, beside the bar and never on it: readable at every level.
    QLabel *m_levelText = nullptr;
    QLabel *m_speed = nullptr;
    QLabel *m_pitch = nullptr;
    QLabel *m_snr = nullptr;
    QLabel *m_audioState = nullptr;
    WaterfallView *m_waterfall = nullptr;

    QSpinBox *m_pitchHz = nullptr;
    QCheckBox *m_followPitch = nullptr;
    QSpinBox *m_wpm = nullptr;
    QCheckBox *m_followSpeed = nullptr;
    QSpinBox *m_squelch = nullptr;
    QCheckBox *m_cutNumbers = nullptr;

    QPlainTextEdit *m_text = nullptr;
    /// Appending what was heard: not the operator's edit.
    bool m_appending = false;
    /// The operator edited the text since it was last read for frames.
    bool m_textEdited = false;
    /// The last edit was one character typed at the very end: its word is unfinished.
    bool m_typingAtEnd = false;
    QTimer *m_reread = nullptr;
    /// The frames the text held when last read, by their readings.
    std::vector<QString> m_textFrames;

    PassReader *m_passReader = nullptr;
    CombinedPass m_pass;
    QDateTime m_passHeardAt;
    /// The doubtful frame "Fill anyway" fills, and when it was heard.
    BeaconFrame m_offered;
    QDateTime m_offeredAt;

    QLabel *m_frameState = nullptr;
    QLabel *m_passState = nullptr;
    QLabel *m_sharingState = nullptr;
    QPushButton *m_fillAnyway = nullptr;
    std::array<QLabel *, BeaconChannelCount> m_frameReadings{};
    std::array<QLabel *, BeaconChannelCount> m_passReadings{};
    std::array<QLabel *, BeaconChannelCount> m_agreement{};
    QCheckBox *m_fill = nullptr;
    bool m_placed = false;
};

} // namespace Kovtel

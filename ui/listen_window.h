#pragma once

#include "beacon_parser.h"
#include "listen_session.h"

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

    /// Starts listening to the source chosen.
    void startListening();
    void stopListening();

    /// Appends what the decoder heard to the text.
    void addSymbols(const QVector<Kovtel::HeardSymbol> &symbols);
    /// Shows a frame found, and hands a complete one on to fill the readings.
    void showFrame(const Kovtel::BeaconFrame &frame, const QDateTime &heardAt);
    void showLock(const Kovtel::DecoderLock &lock);
    void showLevel(float dbfs);
    /// Says in the window why listening failed; what was heard stays.
    void showFailure(const QString &message);

    static QString incompleteText(int readingCount);

signals:
    /// A complete frame heard or found in the text, while "Fill the readings" is on.
    void fillRequested(const Kovtel::BeaconFrame &frame, const QDateTime &heardAt);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *buildSource();
    QWidget *buildMeters();
    QWidget *buildFrame();
    void connectSession();
    void listDevices();
    void loadSettings();
    void saveSettings() const;
    void chooseFile();
    void showListening(bool listening);
    void textEdited(int position, int removed, int added);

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
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QLabel *m_state = nullptr;

    QProgressBar *m_level = nullptr;
    QLabel *m_speed = nullptr;
    QLabel *m_pitch = nullptr;
    QLabel *m_snr = nullptr;
    WaterfallView *m_waterfall = nullptr;

    QPlainTextEdit *m_text = nullptr;
    /// Appending what was heard: not the operator's edit.
    bool m_appending = false;
    /// Where the text not yet searched for a frame begins.
    int m_unparsedFrom = 0;

    QLabel *m_frameState = nullptr;
    std::array<QLabel *, BeaconChannelCount> m_frameReadings{};
    QCheckBox *m_fill = nullptr;
};

} // namespace Kovtel

#pragma once

#include "decoding.h"
#include "form2.h"
#include "snapshot.h"
#include "window_plugin.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPalette>
#include <QPointer>

#include <array>
#include <vector>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Kovtel {

class EntryBox;
class Announcer;
class HistoryRecorder;
class HistoryWindow;
class ListenWindow;
struct BeaconFrame;

/// The main window: sixteen entries, their decoded values, Save, Exit and Info.
class Form1 : public QMainWindow, public WindowHost
{
    Q_OBJECT

public:
    explicit Form1(QWidget *parent = nullptr);
    ~Form1() override;

    /// What the window shows, as the report and the tests read it.
    PanelState panelState() const;

    /// The about window while it is open.
    Form2 *aboutWindow() const { return m_about; }

    static QString dateTimeCaption(int index);
    static QString saveCaption();
    static QString exitCaption();
    static QString frameCaption();
    static QString savedStatus();
    /// The status line after a Save whose snapshot the history could not take.
    static QString historyFailedStatus(const QString &reason);

    /// Says in the status line that reports go to `folder`, where the program moved its
    /// working directory because the one it started in takes no report.
    void showReportFolder(const QString &folder);

    /// Keeps every Save in the history database at `path` from now on.
    void setHistoryFile(const QString &path);
    HistoryRecorder *history() const { return m_history; }
    QString historyFile() const override;
    /// The History window while it is open (defined with the window, for code that links it).
    HistoryWindow *historyWindow() const;

    /// Fills the entries, the date and the time from a stored snapshot, as if typed.
    void loadSnapshot(const PanelState &panel) override;

    /// The Listen window while it exists (it is kept when closed, with what it heard);
    /// defined with the window, for code that links it.
    ListenWindow *listenWindow() const;
    /// Fills the entries as if typed from a complete frame (or a doubtful one the operator
    /// chose to fill), and the date and time with when it was heard; an incomplete frame
    /// fills nothing. Doubtful characters are marked.
    void fillReadings(const BeaconFrame &frame, const QDateTime &heardAt) override;
    /// The mnemonics of the entries marked as heard with doubtful characters.
    QStringList doubtfulChannels() const;
    /// What a screen reader hears once a frame filled the readings.
    QString filledSummary() const;
    static QString doubtfulToolTip(const QString &reading,
                                   const std::vector<std::size_t> &doubtful);
    static QString noFrameOnClipboardStatus();

signals:
    /// A Save's snapshot is in the history, or could not be stored (said on the status line).
    void historyRecorded(qint64 id);
    void historyFailed(const QString &reason);

public:
    /// The time format of the locale without its time-zone part.
    static QString timeFormatWithoutZone(const QString &format);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildDateAndTime(QWidget *client);
    void buildEntryGrid(QWidget *client);
    void buildDecodedList(QWidget *client);
    void buildPicturesAndButtons(QWidget *client);
    void setFocusOrder();
    void load();
    /// The date and time boxes, in the user's locale as at start-up.
    void showMoment(const QDateTime &moment);
    void markDoubtful(int index, const QString &toolTip);
    /// Sizes and places an entry's doubtful mark in the room its reading leaves.
    void placeDoubtfulIcon(int index);
    void fillFromClipboard();

    void entryChanged(int index);
    void showChannel(int index);
    void save();
    void saveAsShown();
    void exitProgram();
    void showAbout();
    void showHistory();
    void showStation();
    void showListen();
    /// Makes the window `name` from its plugin, loaded on first use; none, with the reason
    /// on the status line, when the plugin cannot be loaded.
    QWidget *createWindow(const QString &name);
    /// Shows, raises and activates a window.
    static void bringUp(QWidget *window);

    PanelState m_state;
    QString m_decimalSeparator;
    QPalette m_untouchedPalette;

    std::array<QLabel *, 2> m_dateTimeCaptions{};
    std::array<QLineEdit *, 2> m_dateTimeBoxes{};
    std::array<QLabel *, ChannelCount> m_mnemonicLabels{};
    std::array<EntryBox *, ChannelCount> m_readingBoxes{};
    std::array<QLabel *, ChannelCount> m_descriptionLabels{};
    std::array<QLineEdit *, ChannelCount> m_valueBoxes{};
    std::array<QLabel *, ChannelCount> m_unitLabels{};
    QGroupBox *m_readingsFrame = nullptr;
    QLabel *m_namePicture = nullptr;
    QLabel *m_satellitePicture = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_exitButton = nullptr;
    QLabel *m_statusLine = nullptr;
    QAction *m_menuInfo = nullptr;
    QPointer<Form2> m_about;
    Announcer *m_announcer = nullptr;
    HistoryRecorder *m_history = nullptr;
    QAction *m_menuHistory = nullptr;
    QPointer<QWidget> m_historyWindow;
    QPointer<QWidget> m_stationWindow;
    QAction *m_menuListen = nullptr;
    QPointer<QWidget> m_listenWindow;
    /// A mark in each entry whose reading was heard with a doubtful character.
    std::array<QAction *, ChannelCount> m_doubtful{};
    /// Where the readings shown came from, for the history.
    SnapshotSource m_readingsSource = SnapshotSource::Typed;
};

} // namespace Kovtel

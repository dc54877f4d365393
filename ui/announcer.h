#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace Kovtel {

/// Tells a screen reader short messages as notifications: an invisible one-pixel widget,
/// a notification to accessibility clients, shown with each message as its name. A
/// screen reader presents a notification as it appears, wherever the focus is.
class Announcer : public QWidget
{
    Q_OBJECT

public:
    explicit Announcer(QWidget *parent);

    /// How long typing must pause before a message waiting for the pause is said.
    static constexpr int PauseMs = 700;

    /// Says `message` now, even if it was the last thing said.
    void say(const QString &message);

    /// Says `message` once the operator stops typing in `source` for PauseMs, unless the
    /// focus has left `source` by then or the message is the last one said. A later call
    /// replaces an earlier one still waiting; an empty message only cancels it.
    void sayAfterPause(QWidget *source, const QString &message);

    /// A message waits for the typing to pause.
    bool isWaiting() const { return m_pause.isActive(); }

    /// The last message said.
    QString lastMessage() const { return accessibleName(); }

private:
    QTimer m_pause;
    QPointer<QWidget> m_waitingSource;
    QString m_waitingMessage;
};

} // namespace Kovtel

#pragma once

#include <QLineEdit>

namespace Kovtel {

/// A reading's entry box. It empties when the operator moves into it, so that a new
/// reading can be typed at once, and gives the reading back when the operator moves on
/// without touching it.
class EntryBox : public QLineEdit
{
    Q_OBJECT

public:
    explicit EntryBox(QWidget *parent = nullptr);

    static constexpr int MaxReadingLength = 1024;

    /// Gives back the reading emptied on entering if nothing was done to the box since;
    /// the focus stays, with the reading selected so that typing still replaces it.
    void keepUntouchedReading();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void enter();
    void emptyForTyping();
    void leave();
    void giveBack();

    /// The reading the box had when the operator last moved into it.
    QString m_setAside;
    /// Entered and neither edited nor left since: the set-aside reading still counts.
    bool m_untouched = false;
    /// The operator is working in the box: entered it, or typed since coming back to
    /// the window.
    bool m_working = false;
    /// Entered, but not emptied yet: that waits until the focus has been announced.
    bool m_emptyingPending = false;
};

} // namespace Kovtel

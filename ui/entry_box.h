#pragma once

#include <QFocusEvent>
#include <QLineEdit>

namespace Kovtel {

/// A reading's entry box, which says when the operator moves into it.
class EntryBox : public QLineEdit
{
    Q_OBJECT

public:
    explicit EntryBox(QWidget *parent = nullptr)
        : QLineEdit(parent)
    {
        // A reading is a few characters. Qt's own limit of 32767 makes it cut a large
        // paste slowly, a frame and more; a small limit cuts it at once.
        setMaxLength(MaxReadingLength);
    }

    static constexpr int MaxReadingLength = 1024;

signals:
    /// The operator moved the focus here, by mouse, Tab or shortcut.
    void enteredByOperator();

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QLineEdit::focusInEvent(event);
        // Coming back from another program or from a popup is not moving into the box:
        // emptying it then would throw away a reading half typed.
        if (event->reason() != Qt::ActiveWindowFocusReason
            && event->reason() != Qt::PopupFocusReason)
            emit enteredByOperator();
    }
};

} // namespace Kovtel

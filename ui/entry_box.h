#pragma once

#include <QFocusEvent>
#include <QLineEdit>

namespace Kovtel {

/// A reading's entry box, which says when the operator moves into it.
class EntryBox : public QLineEdit
{
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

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

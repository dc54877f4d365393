#pragma once

#include <QKeyEvent>
#include <QPushButton>

namespace Kovtel {

/// A push button that Enter presses as well as Space, and that looks like any other.
/// (An auto-default button would take Enter too, but is drawn as the default button
/// while it has the focus.)
class CommandButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            click();
            event->accept();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

} // namespace Kovtel

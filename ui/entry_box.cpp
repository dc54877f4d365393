#include "entry_box.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

namespace Kovtel {

namespace {

/// Focus that goes to another program, a popup or the menu bar and comes back to the
/// same box: the operator neither moves into the box nor out of it.
bool isAsideTrip(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason
           || reason == Qt::MenuBarFocusReason;
}

/// Keys whose meaning is an edit even when the box is empty and stays so.
bool isEditingKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete
           || event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste)
           || event->matches(QKeySequence::DeleteStartOfWord)
           || event->matches(QKeySequence::DeleteEndOfWord)
           || event->matches(QKeySequence::DeleteEndOfLine)
           || event->matches(QKeySequence::DeleteCompleteLine);
}

bool isEnter(const QKeyEvent *event)
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
           && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

EntryBox::EntryBox(QWidget *parent)
    : QLineEdit(parent)
{
    // A reading is a few characters. Qt's own limit of 32767 makes it cut a large paste
    // slowly, a frame and more; a small limit cuts it at once.
    setMaxLength(MaxReadingLength);
    // Whatever changes the text after the box emptied itself decides the reading.
    connect(this, &QLineEdit::textChanged, this, [this] { m_untouched = false; });
}

void EntryBox::keepUntouchedReading()
{
    if (!m_untouched)
        return;
    giveBack();
    selectAll();
}

void EntryBox::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    if (!isAsideTrip(event->reason()))
        enter();
}

void EntryBox::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (!isAsideTrip(event->reason()))
        leave();
}

bool EntryBox::event(QEvent *event)
{
    // Another window came to the front. The box may keep the focus all the while, but a
    // click on coming back starts a new reading.
    if (event->type() == QEvent::WindowDeactivate)
        m_working = false;
    return QLineEdit::event(event);
}

void EntryBox::mousePressEvent(QMouseEvent *event)
{
    // The first click after the window comes back to the front moves into the box, though
    // the box kept the focus; later clicks only move the caret.
    if (!m_working)
        enter();
    emptyForTyping();
    QLineEdit::mousePressEvent(event);
}

void EntryBox::keyPressEvent(QKeyEvent *event)
{
    if (isEnter(event)) {
        // One reading after the other, each closed with Enter, as with Tab.
        focusNextChild();
        event->accept();
        return;
    }
    m_working = true;
    emptyForTyping();
    if (isEditingKey(event))
        m_untouched = false;
    QLineEdit::keyPressEvent(event);
}

void EntryBox::inputMethodEvent(QInputMethodEvent *event)
{
    emptyForTyping();
    QLineEdit::inputMethodEvent(event);
}

void EntryBox::enter()
{
    m_working = true;
    if (!m_untouched)
        m_setAside = text();
    m_untouched = true;
    // The focus is announced to screen readers only after this event. Emptied now, the
    // box would send its text and caret changes first, and Orca would take the caret
    // change as the focus moving there and never speak the entry's name.
    m_emptyingPending = true;
    QTimer::singleShot(0, this, [this] { emptyForTyping(); });
}

void EntryBox::emptyForTyping()
{
    if (!m_emptyingPending)
        return;
    m_emptyingPending = false;
    clear(); // undoable: Ctrl+Z brings the reading back
    m_untouched = true;
}

void EntryBox::leave()
{
    m_working = false;
    m_emptyingPending = false;
    if (m_untouched)
        giveBack();
}

void EntryBox::giveBack()
{
    m_emptyingPending = false;
    m_untouched = false;
    if (text() != m_setAside)
        setText(m_setAside); // decoded again like any change
}

} // namespace Kovtel

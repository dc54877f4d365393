/*
 * Makes a hidden widget speak messages to screen readers. A factory, installed once, gives it the
 * Notification accessible role; say() re-shows it with the message as its accessible name.
 * sayAfterPause() holds one message on a single-shot timer that each call restarts, so only the
 * last message before a typing pause is said.
 */
#include "announcer.h"

#include <QAccessibleWidget>

namespace Kovtel {

namespace {

QAccessibleInterface *announcerFactory(const QString &className, QObject *object)
{
    // Returns null for every other class, so Qt's default interfaces still serve them.
    if (className != QLatin1String("Kovtel::Announcer") || !object || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Notification);
}

} // namespace

Announcer::Announcer(QWidget *parent)
    : QWidget(parent)
{
    // The static's initialiser runs on the first construction only, so the factory is installed
    // once per process.
    static const bool installed = [] {
        QAccessible::installFactory(announcerFactory);
        return true;
    }();
    Q_UNUSED(installed);

    setObjectName(QStringLiteral("Announcer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 1, 1); // paints nothing
    hide();

    m_pause.setSingleShot(true);
    m_pause.setInterval(PauseMs);
    connect(&m_pause, &QTimer::timeout, this, [this] {
        QWidget *source = m_waitingSource;
        // The QPointer is null if the source widget was destroyed while the message waited.
        if (!source || !source->hasFocus() || m_waitingMessage == lastMessage())
            return;
        say(m_waitingMessage);
    });
}

void Announcer::say(const QString &message)
{
    m_pause.stop();
    // Each message appears anew, so that the same one twice is said twice.
    hide();
    setAccessibleName(message);
    show();
}

void Announcer::sayAfterPause(QWidget *source, const QString &message)
{
    m_waitingSource = source;
    m_waitingMessage = message;
    if (message.isEmpty())
        m_pause.stop();
    else
        m_pause.start();
}

} // namespace Kovtel

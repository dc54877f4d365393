#pragma once

// Ends a start-up probe as soon as its window is on screen: the first Expose of the
// window's QWindow with the window exposed queues a quit, so the process runs exactly
// from exec to the first exposure, plus the paint that answers it and the teardown.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

namespace KovtelBench {

class ExposeQuit : public QObject
{
public:
    explicit ExposeQuit(QWidget *window)
        : m_window(window->windowHandle())
    {
        if (!m_window || m_window->isExposed())
            quitSoon();
        else
            m_window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed()) {
            m_window->removeEventFilter(this);
            quitSoon();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void quitSoon()
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }

    QWindow *m_window;
};

} // namespace KovtelBench

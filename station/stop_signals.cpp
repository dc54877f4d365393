#include "stop_signals.h"

#include <QMetaObject>
#include <QPointer>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <QMutex>

#include <windows.h>
#endif

namespace Kovtel {

#ifdef Q_OS_UNIX

namespace {

/// The end of the pipe a signal handler writes to; -1 while nothing listens.
volatile std::sig_atomic_t WakeFd = -1;

/// Only what is safe in a signal handler: the signal's number, written to the pipe.
extern "C" void onStopSignal(int number)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    if (WakeFd >= 0) {
        const ssize_t written = ::write(WakeFd, &byte, 1);
        static_cast<void>(written); // a full pipe holds a stop already
    }
    errno = saved;
}

QString signalName(int number)
{
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

} // namespace

/// A pipe from the signal handler to the event loop (the self-pipe), read by a notifier.
struct StopSignals::Platform
{
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction oldTerm = {};
    struct sigaction oldInt = {};
};

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
    , m_platform(std::make_unique<Platform>())
{
    Platform &p = *m_platform;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, p.fds) != 0)
        return;
    for (const int fd : p.fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    p.notifier = std::make_unique<QSocketNotifier>(p.fds[1], QSocketNotifier::Read);
    connect(p.notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(m_platform->fds[1], &byte, 1) == 1)
            emit stopRequested(signalName(byte));
    });
    WakeFd = p.fds[0];
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_caught = ::sigaction(SIGTERM, &action, &p.oldTerm) == 0
               && ::sigaction(SIGINT, &action, &p.oldInt) == 0;
}

StopSignals::~StopSignals()
{
    Platform &p = *m_platform;
    if (p.fds[0] >= 0) {
        ::sigaction(SIGTERM, &p.oldTerm, nullptr);
        ::sigaction(SIGINT, &p.oldInt, nullptr);
        WakeFd = -1;
        p.notifier.reset();
        ::close(p.fds[0]);
        ::close(p.fds[1]);
    }
}

#elif defined(Q_OS_WIN)

namespace {

QMutex ReceiverLock;
QPointer<StopSignals> Receiver;

/// Called on a thread of the system's: the request is handed to the receiver's thread.
BOOL WINAPI onConsoleEvent(DWORD type)
{
    QString name;
    switch (type) {
    case CTRL_C_EVENT:
        name = QStringLiteral("Ctrl+C");
        break;
    case CTRL_BREAK_EVENT:
        name = QStringLiteral("Ctrl+Break");
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        name = QStringLiteral("the console closing");
        break;
    default:
        return FALSE;
    }
    {
        QMutexLocker locker(&ReceiverLock);
        if (!Receiver)
            return FALSE;
        QMetaObject::invokeMethod(
            Receiver.data(),
            [receiver = Receiver, name] {
                if (receiver)
                    emit receiver->stopRequested(name);
            },
            Qt::QueuedConnection);
    }
    // Windows ends the process when this returns from a closing console: the station gets
    // the few seconds the system allows to store what it heard.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::Sleep(4000);
    return TRUE;
}

} // namespace

struct StopSignals::Platform
{
};

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
    , m_platform(std::make_unique<Platform>())
{
    QMutexLocker locker(&ReceiverLock);
    Receiver = this;
    m_caught = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

StopSignals::~StopSignals()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    QMutexLocker locker(&ReceiverLock);
    Receiver = nullptr;
}

#else

// Elsewhere the system's default handling stays: a stop ends the program at once, and
// what was stored before stays whole, each frame having been its own transaction.
struct StopSignals::Platform
{
};

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
    , m_platform(std::make_unique<Platform>())
{}

StopSignals::~StopSignals() = default;

#endif

} // namespace Kovtel

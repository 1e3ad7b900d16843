#include "link/termination_signals.h"

#include <atomic>
#include <csignal>

#ifdef Q_OS_LINUX
#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <QWinEventNotifier>

#include <windows.h>
#endif

namespace {

// Lock-free, so the handler may set it.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void note(int signalNumber)
{
    int none = 0;
    firstSignal.compare_exchange_strong(none, signalNumber);
}

#ifdef Q_OS_LINUX
// SIGPIPE too: a reader that went away (vorl record | head) must not kill the process with its
// port open; the failed write then returns EPIPE.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
int wakeFds[2] = {-1, -1};
struct sigaction previous[kSignalCount];
bool caught[kSignalCount] = {};

extern "C" void onSignal(int signalNumber)
{
    // Only async-signal-safe calls here: one byte into the socket wakes the event loop.
    const int saved = errno;
    note(signalNumber);
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[0], &byte, 1);
    errno = saved;
}
#endif

#ifdef Q_OS_WIN
// The event the loop waits on. The handler runs on a thread of the system's, so it touches
// nothing but this and the atomic flag.
std::atomic<HANDLE> wakeEvent{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    int signalNumber = SIGTERM;
    switch (event) {
    case CTRL_C_EVENT:
        signalNumber = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        break;
    default:
        return FALSE;
    }
    note(signalNumber);
    if (const HANDLE wake = wakeEvent.load())
        SetEvent(wake);
    return TRUE;
}
#endif

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    firstSignal = 0;
#ifdef Q_OS_LINUX
    // Non-blocking: a burst of signals must never block the handler on a full socket.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0)
        return;
    notifier_ = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        // A signal ignored from the start stays ignored: nohup, or a shell's background job.
        caught[i] = ::sigaction(kSignals[i], nullptr, &previous[i]) == 0 && previous[i].sa_handler != SIG_IGN
                    && ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
    active_ = true;
#endif
#ifdef Q_OS_WIN
    // Auto-reset: each wake-up is taken once.
    const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake)
        return;
    wakeEvent = wake;
    notifier_ = new QWinEventNotifier(wake, this);
    connect(notifier_, &QWinEventNotifier::activated, this, [this] { emit received(requested()); });
    active_ = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
#endif
}

TerminationSignals::~TerminationSignals()
{
    firstSignal = 0;
#ifdef Q_OS_LINUX
    if (!active_)
        return;
    for (int i = 0; i < kSignalCount; ++i) {
        if (caught[i])
            ::sigaction(kSignals[i], &previous[i], nullptr);
        caught[i] = false;
    }
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
    wakeFds[0] = wakeFds[1] = -1;
#endif
#ifdef Q_OS_WIN
    if (active_)
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (const HANDLE wake = wakeEvent.exchange(nullptr)) {
        notifier_->setEnabled(false);
        CloseHandle(wake);
    }
#endif
}

int TerminationSignals::requested()
{
    return firstSignal.load();
}

#ifdef Q_OS_LINUX
void TerminationSignals::readSignal()
{
    // One signal a call; the notifier calls again while more are waiting.
    char byte = 0;
    if (::read(wakeFds[1], &byte, 1) == 1)
        emit received(static_cast<unsigned char>(byte));
}
#endif

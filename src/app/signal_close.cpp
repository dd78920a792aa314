/*
 * Lets SIGTERM, SIGHUP and SIGINT reach the event loop. The handler only writes the signal number
 * as one byte into one end of a nonblocking socket pair. A QSocketNotifier on the other end wakes
 * the loop, and Take calls OnSignal once per byte. Install routes the signals, and the destructor
 * restores the saved handlers and closes both ends.
 */
#include "app/signal_close.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivalo {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
// The writing end, for the handler (one closer per process).
volatile sig_atomic_t g_writeFd = -1;
// One saved action per entry of kSignals, in the same order, restored by the destructor.
struct sigaction g_previous[3];

void Handle(int signo) {
    const int saved = errno;
    const char number = static_cast<char>(signo);
    if (g_writeFd >= 0) {
        // Nothing else is safe in a signal handler; a full pipe already holds a signal.
        (void)!::write(g_writeFd, &number, 1);
    }
    // Restores errno so the interrupted code sees its own value.
    errno = saved;
}

} // namespace

SignalCloser::SignalCloser(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), OnSignal(std::move(onSignal)) {}

SignalCloser::~SignalCloser() {
    if (Installed) {
        for (size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_writeFd = -1;
    }
    for (const int fd : Fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool SignalCloser::Install() {
    if (Installed)
        return true;
    // On failure nothing is installed and Installed stays false, so a later Install tries again.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds) != 0)
        return false;
    ::fcntl(Fds[0], F_SETFL, ::fcntl(Fds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(Fds[1], F_SETFL, ::fcntl(Fds[1], F_GETFL) | O_NONBLOCK);
    Notifier = new QSocketNotifier(Fds[1], QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &SignalCloser::Take);
    g_writeFd = Fds[0];
    struct sigaction action {};
    action.sa_handler = Handle;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    Installed = true;
    return true;
}

void SignalCloser::Take() {
    char number = 0;
    // Reads until the nonblocking read yields no byte, so several signals queued before one wakeup
    // each reach OnSignal.
    while (::read(Fds[1], &number, 1) == 1) {
        if (OnSignal)
            OnSignal(number);
    }
}

} // namespace kivalo

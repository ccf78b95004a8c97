/*
 * Turns a stop signal into an ordinary Qt event. The handler notes the signal and writes a byte to
 * a pipe, whose notifier wakes the event loop to quit. After that, endByCaughtSignal() can end the
 * process by the signal noted.
 */
#include "ui/stopsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace rn {

namespace {

constexpr int kSignals[] = { SIGTERM, SIGHUP, SIGINT };

int g_pipe[2] = { -1, -1 };
volatile std::sig_atomic_t g_caught = 0;

void onSignal(int signal)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    if (g_caught == 0)
        g_caught = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals()
{
    // Non-blocking, so a full pipe cannot stall the handler, and the loop in onReadable() ends
    // once the pipe is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals()
{
    // A late signal keeps its effect: it still ends the program, now by the default action.
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

int StopSignals::caught()
{
    return g_caught;
}

void StopSignals::endByCaughtSignal()
{
    const int signal = g_caught;
    if (signal == 0)
        return;
    // With onSignal still installed, raise() would only run it again and return.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void StopSignals::onReadable()
{
    char buffer[16];
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) { }
    // Every event loop returns, a message box's too.
    QCoreApplication::quit();
}

} // namespace rn

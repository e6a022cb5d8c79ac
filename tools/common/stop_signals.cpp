/*
 * Delivers SIGINT and SIGTERM either to a callback on a waiting thread or into a flag that a loop
 * polls. On POSIX the watching way needs the signals blocked first, since sigwait takes them only
 * while they are pending. Windows has no such mask, so a console handler calls the callback there.
 */
#include "common/stop_signals.h"

#include <csignal>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace rdxtools {
namespace {

// The type a signal handler may write; 0 is no signal's number, so it means none yet.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void onStopSignal(int signal) {
    gStopSignal = signal;
}

// Set before the handler or thread that calls it exists.
void (*gOnStop)(int) = nullptr;

#if defined(_WIN32)
BOOL WINAPI onConsoleControl(DWORD control) {
    if (control != CTRL_C_EVENT && control != CTRL_BREAK_EVENT && control != CTRL_CLOSE_EVENT) return FALSE;
    gOnStop(control == CTRL_CLOSE_EVENT ? SIGTERM : SIGINT);
    return TRUE;
}
#else
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
#endif

} // namespace

const char* stopSignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

int stopSignal() {
    return gStopSignal;
}

#if defined(_WIN32)
void blockStopSignals() {}
void unblockStopSignals() {}

void watchStopSignals(void (*onStop)(int signal)) {
    gOnStop = onStop;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void catchStopSignals() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}
#else
void blockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void watchStopSignals(void (*onStop)(int signal)) {
    gOnStop = onStop;
    std::thread([] {
        const sigset_t set = stopSignals();
        for (;;) {
            int signal = 0;
            // sigwait returns an error number; a failed wait is tried again and calls nothing.
            if (sigwait(&set, &signal) != 0) continue;
            gOnStop(signal);
        }
    }).detach();
}

void catchStopSignals() {
    // No SA_RESTART: the read the signal cuts returns EINTR.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // Catching a signal restores its default action, so a second Ctrl+C kills the process.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
#endif

} // namespace rdxtools

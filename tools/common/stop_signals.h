#pragma once
// The signals that ask a tool to stop, SIGINT and SIGTERM (on Windows the console's Ctrl+C,
// Ctrl+Break and close too), taken in one of two ways: on a thread of their own, which may
// then do anything (rdxhost ends its transcript), or as a number kept for a reading loop
// to see, the read they cut returning early (rdx-bootrom).

namespace rdxtools {

// "SIGINT" or "SIGTERM".
const char* stopSignalName(int signal);

// The calling thread, and the threads it makes from then on, leave the stop signals to
// the others (POSIX; nothing on Windows).
void blockStopSignals();
void unblockStopSignals();

// Calls `onStop` with each stop signal on a thread of its own; every other thread has
// blocked them (blockStopSignals before any thread is made).
void watchStopSignals(void (*onStop)(int signal));

// Keeps the first stop signal for `stopSignal`, cutting a read of the thread that takes it
// (EINTR); a second one ends the process at once.
void catchStopSignals();
// The stop signal caught, 0 for none.
int stopSignal();

} // namespace rdxtools

#pragma once
// Hooks between the parts of the platform core; not for the module.
#include "proglibs/interfaces/timeservice.h"

#include <functional>
#include <memory>
#include <thread>

namespace zell::platform::detail {

// Lets a service thread go when its owner is destroyed. The owner has already told the
// thread to stop; `waitLeft` blocks until the thread has left its loop. On its own thread
// the thread is detached; on Windows it is never joined (static destructors run under the
// loader lock); elsewhere it is joined.
void releaseThread(std::thread& thread, const std::function<void()>& waitLeft);

// At process exit: gives up the thread without a call into the thread library. Other
// threads were ended wherever they were, perhaps holding that library's own locks, so
// even a detach can wait forever.
void abandonThread(std::thread& thread);

// Whether the process is already exiting (Windows: static destructors at process exit,
// where no other thread can be waited for). Always false elsewhere.
bool processExiting();

// The service the connector hands out: the installed one, else the default real one.
std::shared_ptr<zell::proglibs::timeservice::ITimeService> currentTimeService();

// Parts of resetPlatform owned by the other files.
void resetJournal(); // empty, enabled, default capacity
void clearConfirms();
void clearConnectorState(); // protocol handles, reported errors, local-engine override

} // namespace zell::platform::detail

#include "rdxhost/transcript.h"

#include <cerrno>

namespace rdxhost {

void Transcript::write(const Event& event) {
    std::lock_guard<std::mutex> lock(mMutex);
    writeLocked(event);
}

bool Transcript::end(const Event& result) {
    std::lock_guard<std::mutex> lock(mMutex);
    return writeLocked(result);
}

bool Transcript::writeLocked(const Event& event) {
    if (mEnded) return false;
    mEnded = is<event::Result>(event);
    const std::string line = (mJson ? toJson(event) : toReadable(event)) + "\n";
    // fwrite, not fputs: a text may hold a NUL byte.
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    // Unbuffered in effect: a run that hangs or crashes still shows how far it came.
    if ((std::fflush(stdout) != 0 || !written) && mLostError == 0) mLostError = errno != 0 ? errno : EIO;
    mEvents.push_back(event);
    return true;
}

int Transcript::lostError() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLostError;
}

void Transcript::flush() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::fflush(stdout);
}

std::vector<Event> Transcript::events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}

} // namespace rdxhost

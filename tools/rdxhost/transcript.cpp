#include "rdxhost/transcript.h"

namespace rdxhost {

void Transcript::write(const Event& event) {
    const std::string line = (mJson ? toJson(event) : toReadable(event)) + "\n";
    std::lock_guard<std::mutex> lock(mMutex);
    // fwrite, not fputs: a text may hold a NUL byte.
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Unbuffered in effect: a run that hangs or crashes still shows how far it came.
    std::fflush(stdout);
    mEvents.push_back(event);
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

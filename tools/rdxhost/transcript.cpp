#include "transcript.h"

namespace rdxhost {

void Transcript::write(const Event& event) {
    const std::string line = (mJson ? toJson(event) : toReadable(event)) + "\n";
    std::lock_guard<std::mutex> lock(mMutex);
    std::fputs(line.c_str(), stdout);
    // Unbuffered in effect: a run that hangs or crashes still shows how far it came.
    std::fflush(stdout);
}

void Transcript::step(const std::string& source) {
    if (mJson) return;
    const std::string line = "> " + source + "\n";
    std::lock_guard<std::mutex> lock(mMutex);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void Transcript::flush() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::fflush(stdout);
}

} // namespace rdxhost

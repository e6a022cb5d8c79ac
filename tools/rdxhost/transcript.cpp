#include "transcript.h"

#include <type_traits>
#include <variant>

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

Event clientEvent(const rdxclients::ClientCall& call) {
    Event event{Event::Kind::Client, std::string(call.client), std::string(call.operation), {}, {}};
    for (const rdxclients::Arg& arg : call.args())
        std::visit(
            [&event](const auto& value) {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string_view>)
                    event.args.emplace_back(std::string(value));
                else
                    event.args.emplace_back(value);
            },
            arg);
    return event;
}

std::vector<Event> Transcript::events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}

} // namespace rdxhost

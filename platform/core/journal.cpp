// The journal of every call the module makes into the platform.
#include "platform/core/listeners.h"
#include "platform/platform.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace zell::platform {
namespace {

// Keeps a bounded, numbered list of recorded calls and passes each new one to the listeners. All
// Journal methods work on one JournalState: record numbers and stores an entry inside the
// listeners' publish, and entries and calls copy out under the mutex. The atomics enabled and
// keeps let recording() turn a call away without taking a lock. The order of locks is the
// listeners' first, then the mutex.
constexpr std::size_t kDefaultCapacity = 100000;

struct JournalState {
    mutable std::mutex mutex;
    std::deque<JournalEntry> entries;
    std::size_t capacity = kDefaultCapacity;
    // Has to change together with capacity, under the mutex, or recording() would answer for the
    // old capacity.
    std::atomic<bool> keeps{true}; // capacity > 0, read without the lock
    // Neither clear nor resetJournal sets this back, so numbers stay unique for the whole process.
    std::uint64_t nextSeq = 1;
    std::atomic<bool> enabled{true};

    detail::Listeners<JournalEntry> listeners;
};

JournalState& state() {
    // Never destroyed: services may still record while static destructors run.
    static JournalState* s = new JournalState;
    return *s;
}

// The caller holds the mutex. The oldest entries go first, and a capacity of 0 empties the list.
void trim(JournalState& s) {
    while (s.entries.size() > s.capacity)
        s.entries.pop_front();
}

} // namespace

bool Journal::recording() const {
    const JournalState& s = state();
    // With capacity 0 a listener alone keeps recording on; when disabled, listeners get nothing
    // either.
    return s.enabled.load(std::memory_order_relaxed) &&
           (s.keeps.load(std::memory_order_relaxed) || s.listeners.any());
}

void Journal::record(std::string call, std::vector<JournalArg> args) {
    JournalState& s = state();
    if (!recording()) return;
    JournalEntry entry;
    entry.call = std::move(call);
    entry.args = std::move(args);
    entry.thread = std::this_thread::get_id();

    // The lambda fills in seq before any listener sees the entry, and frees the mutex before they
    // run, so a listener may call entries() or clear(). Calls from several threads reach listeners
    // in seq order.
    s.listeners.publish(entry, [&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        entry.seq = s.nextSeq++;
        if (s.capacity > 0) {
            s.entries.push_back(entry);
            trim(s);
        }
    });
}

std::vector<JournalEntry> Journal::entries() const {
    JournalState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return {s.entries.begin(), s.entries.end()};
}

std::vector<std::string> Journal::calls() const {
    JournalState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::string> out;
    out.reserve(s.entries.size());
    for (const auto& entry : s.entries)
        out.push_back(entry.call);
    return out;
}

void Journal::clear() {
    JournalState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries.clear();
}

void Journal::setCapacity(std::size_t capacity) {
    JournalState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.capacity = capacity;
    s.keeps.store(capacity > 0);
    // Lowering the capacity takes effect at once: five entries cut to 2 leave the newest two.
    trim(s);
}

void Journal::setEnabled(bool enabled) {
    state().enabled.store(enabled);
}

int Journal::addListener(std::function<void(const JournalEntry&)> listener) {
    return state().listeners.add(std::move(listener));
}

void Journal::removeListener(int id) {
    state().listeners.remove(id);
}

Journal& journal() {
    static Journal instance;
    return instance;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high half comes first, so 0x3a becomes "3a" and every byte gives exactly two digits.
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::string toString(const JournalArg& arg) {
    if (const auto* number = std::get_if<long long>(&arg)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&arg)) return *flag ? "1" : "0";
    return std::get<std::string>(arg);
}

namespace detail {
// Listeners stay registered across a reset.
void resetJournal() {
    JournalState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.entries.clear();
        s.capacity = kDefaultCapacity;
        s.keeps.store(true);
    }
    s.enabled.store(true);
}
} // namespace detail

} // namespace zell::platform

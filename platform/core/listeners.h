#pragma once
// Listeners called from any thread, in the order things happened.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zell::platform::detail {

template <class Arg> class Listeners {
public:
    using Listener = std::function<void(const Arg&)>;

    int add(Listener listener) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        const int id = mNextId++;
        auto next = std::make_shared<List>(*mListeners);
        next->emplace_back(id, std::move(listener));
        mCount.store(next->size());
        mListeners = std::move(next);
        return id;
    }

    // Once this returns the listener is not called again; a call in progress on
    // another thread is waited for.
    void remove(int id) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        auto next = std::make_shared<List>(*mListeners);
        std::erase_if(*next, [id](const auto& entry) { return entry.first == id; });
        mCount.store(next->size());
        mListeners = std::move(next);
    }

    // Whether any listener is there, without the lock: a listener added meanwhile may miss
    // what happens now, as if it had come a moment later.
    bool any() const { return mCount.load(std::memory_order_relaxed) != 0; }

    // Runs `happen` and hands `arg` to every listener under one lock, so listeners see
    // events in the order `happen` saw them. Recursive: a listener may publish again or
    // remove itself.
    template <class Happen> void publish(const Arg& arg, Happen&& happen) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        happen();
        if (mListeners->empty()) return;
        // A snapshot, not a copy: add and remove replace the list rather than change it.
        const std::shared_ptr<const List> listeners = mListeners;
        for (const auto& entry : *listeners)
            if (present(entry.first)) entry.second(arg); // not if removed by an earlier one
    }

private:
    bool present(int id) const {
        for (const auto& entry : *mListeners)
            if (entry.first == id) return true;
        return false;
    }

    using List = std::vector<std::pair<int, Listener>>;
    std::recursive_mutex mMutex;
    std::shared_ptr<const List> mListeners = std::make_shared<const List>();
    std::atomic<std::size_t> mCount{0};
    int mNextId = 1;
};

} // namespace zell::platform::detail

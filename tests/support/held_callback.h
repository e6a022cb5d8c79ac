#pragma once
// A service's callback kept under way until the test lets it go on: a close that must not
// return while a callback of its session runs (its client's code may be unloaded next).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace rdxtest {

class HeldCallback {
public:
    // In the client's callback: the first one says it has begun and returns once let go
    // (or after 10 s); later ones go on at once.
    void hold() {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mEntered) return;
        mEntered = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mLetGo; });
        mEnded = true;
    }
    // False when no callback began within 10 s.
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mEntered; });
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(mMutex);
        mLetGo = true;
        mChanged.notify_all();
    }
    bool waitEnteredThenLetGo() {
        if (!waitEntered()) return false;
        letGo();
        return true;
    }
    bool ended() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEnded;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mLetGo = false;
    bool mEnded = false;
};

} // namespace rdxtest

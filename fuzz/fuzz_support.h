#pragma once
// What the fuzz targets share: a reader over the input, an engine event with a byte
// count that may lie, and active objects that run their tasks on the fuzzing thread.
#include "platform/sim/engine.h"
#include "platform/platform.h"
#include "interfaces/active_object.h"
#include "interfaces/tuifi.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rdxfuzz {

// Takes values off the front of the input; past its end everything reads as zero.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    std::uint8_t byte() { return mAt < mSize ? mData[mAt++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return v;
    }
    std::size_t left() const { return mSize - mAt; }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        n = n < left() ? n : left();
        std::vector<std::uint8_t> out(mData + mAt, mData + mAt + n);
        mAt += n;
        return out;
    }
    std::vector<std::uint8_t> rest() { return bytes(left()); }
    // A length-prefixed text: one byte of length, then up to that many bytes.
    std::string text() {
        const auto raw = bytes(byte());
        return std::string(raw.begin(), raw.end());
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mAt = 0;
};

struct EventInput {
    std::shared_ptr<zell::iface::tuifi::TuifEvent> event;
    std::vector<std::uint8_t> payload;
    bool honest = true;          // the byte count is the payload's size
    std::uint32_t byteCount = 0; // what the event claims
};

// One byte whose lowest bit says whether the byte count lies; if so, the count (four
// bytes); then the payload, the rest of the input.
inline EventInput readEvent(std::uint32_t suid, Input& in) {
    EventInput out;
    out.honest = (in.byte() & 1) == 0;
    const std::uint32_t claimed = out.honest ? 0 : in.u32();
    out.payload = in.rest();
    out.byteCount = out.honest ? static_cast<std::uint32_t>(out.payload.size()) : claimed;
    out.event =
        zell::platform::sim::makeEvent(suid, zell::platform::sim::wordsOf(out.payload), out.byteCount);
    return out;
}

// Tasks queue up and run on the fuzzing thread when drained: no threads, and the same
// order every run.
class InlineActiveObject : public zell::iface::ao::IActiveObject {
public:
    explicit InlineActiveObject(std::string name) : mName(std::move(name)) {}
    void post(zell::iface::ao::Task task) override {
        if (!mStopped) mTasks.push_back(std::move(task));
    }
    bool isActiveObjectThread() const override { return mRunning; }
    void stop() override {
        mStopped = true;
        mTasks.clear();
    }
    const std::string& name() const override { return mName; }
    void drain() {
        mRunning = true;
        while (!mTasks.empty()) {
            auto task = std::move(mTasks.front());
            mTasks.pop_front();
            task();
        }
        mRunning = false;
    }

private:
    std::string mName;
    std::deque<zell::iface::ao::Task> mTasks;
    bool mStopped = false;
    bool mRunning = false;
};

class InlineObjectFactory : public zell::iface::ao::IObjectFactory {
public:
    std::shared_ptr<zell::iface::ao::IActiveObject> createActiveObject(const std::string& name) override {
        auto object = std::make_shared<InlineActiveObject>(name);
        mObjects.push_back(object);
        return object;
    }
    // Runs every queued task of every live object, including tasks that tasks post.
    void drain() {
        for (std::size_t i = 0; i < mObjects.size(); ++i)
            if (auto object = mObjects[i].lock()) object->drain();
        std::erase_if(mObjects, [](const auto& weak) { return weak.expired(); });
    }

private:
    std::vector<std::weak_ptr<InlineActiveObject>> mObjects;
};

// A broken property of the output is a finding, as a crash is.
inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Traces at level 2 so their formatting runs, but nowhere to be seen.
inline void quietPlatform() {
    zell::platform::setTraceOutput(false);
    zell::platform::setTraceLevel(2);
}

} // namespace rdxfuzz

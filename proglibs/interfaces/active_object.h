#pragma once
// Active objects: one thread each, tasks in FIFO order, post never blocks.
//
// What components may rely on:
//  1. Order. The tasks of one active object run one at a time, on its one thread, in the
//     order in which they were posted. Tasks of different objects are not ordered.
//  2. Posting. `post` never blocks and never runs the task inside the call. A task that
//     fits `Task::kInlineSize` and `Task::kInlineAlign` is stored in place: posting it
//     allocates nothing.
//  3. Stopping. Once an object is stopped (`stop`, or its last handle released) no queued
//     task starts; queued tasks are destroyed without running, and later posts are
//     dropped. A task that is running is waited for, unless the caller is that task's own
//     thread. Tasks are short: long work keeps what it needs alive itself and never makes
//     another thread wait for it.
//  4. Lifetime. A component's tasks are bound to its weak handle (`bind`, or a
//     `BoundPoster`, which the component keeps as its last member): a task that
//     starts after the component is gone does nothing, and a running task holds the
//     component, so no destructor runs under it. The last handle may therefore be released
//     inside one of the component's own tasks; the component is then destroyed on its own
//     thread, which leaves its loop after that task.
//  5. Who destroys what. Any thread may release the last handle of a component or of an
//     active object. Services are given small callback objects that hold their component
//     weakly; no service keeps a component alive, and a component's destructor closes
//     what it opened.
//  6. State. A component's state is reached through `Inner::get` only on its own thread;
//     anywhere else that is a fatal report. A task that throws is a fatal report, and the
//     queue goes on.
//  7. Answers. Every asynchronous answer (a reply, a sequence callback) carries the attempt
//     that asked for it, and is dropped when that attempt is no longer current.
//  8. Timers. A timer is a handle its owner holds (`timeservice::OneShotTimer`): letting it
//     go cancels it on whatever thread that happens, never through a task. Its expiry runs
//     as a task of the owner's active object, and not at all once the owner has stopped the
//     timer on that thread. The service is handed a notification of the platform's, which
//     reaches nothing once cancelled.
//  9. Sessions. A service session is used and closed on its component's thread only (or
//     by its destructor, when no task of it can run): no call reaches a session after its
//     close. `disconnectIPC` posts the close behind the task that may be using it.
//     At the disconnect phase and at the unload a component's sessions are closed once its
//     tasks have ended (`endSessions`), on the thread that ends it, whoever else still holds
//     the component: a service's close waits for its callback under way, so that none
//     holds the component afterwards and its destructor runs on the ending thread.
// 10. Unload. The library's unload ends the module on the unloading thread and returns
//     only once no task of the module runs: the module's running task (a terminate task
//     past its confirm) is waited for, then each component's tasks are ended (`stop`, a
//     ping's echo cut short) and its sessions closed before its last handle goes there, so
//     that no destructor runs on a component's own thread or a service's. A service's close
//     returns once no callback of the session is under way, and lets go of those not yet
//     delivered (they hold the client, if only weakly: its library's code). Timers hold
//     nothing of the module's code once cancelled. A host may therefore unload as soon as
//     `confirmTerminateModule` returns. On Windows the unload runs under the loader lock:
//     no system call of the module outlives it there either. An echo of 1 s or longer,
//     whose call itself may be held up for long (Wine's busy echo service), is asked by a
//     thread of its own that runs no code of the module: it starts in `IcmpSendEcho2Ex` and
//     returns into a chain of system functions laid out on its stack (keep the result,
//     signal, wait until read, close, free, `ExitThread`), with iphlpapi pinned; the
//     checking thread waits for that signal together with an event its handle's close sets,
//     so it leaves the module's code at once, and the echo's thread touches only the
//     process heap and its handle. No reference to the module is taken, so the host's
//     unload ends it as ever. A shorter echo is asked as it is, and ends within the
//     unload's wait for its check (unless Wine's echo service is busy). Nothing waits there
//     for a thread to start: a platform thread whose start the loader lock holds up is not
//     waited for, and finds its owner stopped once it runs. The module's threads make no
//     call that takes the loader lock.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN

#include "interfaces/ireference.h"
#include "interfaces/logging.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace zell::iface::ao {

// A move-only callable without arguments or result, stored in place when it is small.
class Task {
public:
    static constexpr std::size_t kInlineSize = 48;
    // Eight, not the widest alignment there is: so a task and the word that hands it over
    // share one cache line.
    static constexpr std::size_t kInlineAlign = alignof(std::int64_t) > alignof(void*) ? alignof(std::int64_t)
                                                                                       : alignof(void*);

    Task() noexcept = default;
    Task(std::nullptr_t) noexcept {}
    template <class F, class D = std::decay_t<F>,
              class = std::enable_if_t<!std::is_same_v<D, Task> && std::is_invocable_r_v<void, D&>>>
    Task(F&& f) { // NOLINT: implicit, as std::function's
        if constexpr (fitsInline<D>()) {
            ::new (static_cast<void*>(mStorage)) D(std::forward<F>(f));
            mOps = &inlineOps<D>;
        } else {
            *reinterpret_cast<D**>(mStorage) = new D(std::forward<F>(f));
            mOps = &heapOps<D>;
        }
    }
    Task(Task&& other) noexcept { take(other); }
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    Task& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    explicit operator bool() const noexcept { return mOps != nullptr; }
    // An empty task does nothing.
    void operator()() {
        if (mOps) mOps->invoke(mStorage);
    }
    void reset() noexcept {
        if (mOps) {
            const Ops* ops = mOps;
            mOps = nullptr;
            ops->destroy(mStorage);
        }
    }
    template <class F> static constexpr bool fitsInline() {
        return sizeof(F) <= kInlineSize && alignof(F) <= kInlineAlign &&
               std::is_nothrow_move_constructible_v<F>;
    }

private:
    struct Ops {
        void (*invoke)(void*);
        void (*move)(void* to, void* from) noexcept; // leaves `from` destroyed
        void (*destroy)(void*) noexcept;
    };
    template <class F> static F& as(void* p) { return *std::launder(reinterpret_cast<F*>(p)); }
    template <class F>
    static constexpr Ops inlineOps{[](void* p) { as<F>(p)(); },
                                   [](void* to, void* from) noexcept {
                                       ::new (to) F(std::move(as<F>(from)));
                                       as<F>(from).~F();
                                   },
                                   [](void* p) noexcept { as<F>(p).~F(); }};
    template <class F>
    static constexpr Ops heapOps{[](void* p) { (*as<F*>(p))(); },
                                 [](void* to, void* from) noexcept { ::new (to) F*(as<F*>(from)); },
                                 [](void* p) noexcept { delete as<F*>(p); }};

    void take(Task& other) noexcept {
        if (other.mOps) {
            other.mOps->move(mStorage, other.mStorage);
            mOps = std::exchange(other.mOps, nullptr);
        }
    }

    alignas(kInlineAlign) unsigned char mStorage[kInlineSize];
    const Ops* mOps = nullptr;
};

// A task that runs `work` only if the component still exists when the task starts, and
// holds the component while it runs.
template <class Component, class Work> Task bind(std::weak_ptr<Component> component, Work work) {
    return [component = std::move(component), work = std::move(work)]() mutable {
        if (const auto held = component.lock()) work();
    };
}

class IActiveObject : public IReference {
public:
    // Queues the task; returns at once. Dropped once the object is stopped.
    virtual void post(Task task) = 0;
    virtual bool isActiveObjectThread() const = 0;
    // Platform extension: no queued task starts after this; a running task is waited
    // for unless called from the object's own thread. The destructor does the same.
    virtual void stop() = 0;
    virtual const std::string& name() const = 0;
    // Platform extension, asked once `stop` has returned: a task of this object is still
    // under way, which the stop did not wait for (the caller's own, or, under the
    // deterministic scheduler, one waiting at the platform while others run).
    virtual bool taskUnderWay() const { return isActiveObjectThread(); }
};

// Posts a component's tasks bound to it as `bind` does, but each task carries a plain
// pointer and the component is held by the thread that runs it. A weak handle copied by
// the poster and released by the running thread moves the component's count between the
// two threads' caches for every task, which costs a stream of tasks more than the hand-off
// itself; this way only the running thread writes it. The task reads the component's weak
// self-reference, so none may start once that is gone: the component keeps this as its
// last member, whose end stops the object (waiting for the running task, which then holds
// nothing) before the component's other members and bases go.
template <class Component> class BoundPoster {
public:
    BoundPoster(Component* component, std::shared_ptr<IActiveObject> activeObject)
        : mComponent(component), mActiveObject(std::move(activeObject)) {}
    ~BoundPoster() {
        if (mActiveObject) mActiveObject->stop();
    }
    BoundPoster(const BoundPoster&) = delete;
    BoundPoster& operator=(const BoundPoster&) = delete;

    template <class Work> void post(Work work) {
        mActiveObject->post([component = mComponent, work = std::move(work)]() mutable {
            if (const auto held = component->weak_from_this().lock()) work();
        });
    }

private:
    Component* const mComponent;
    const std::shared_ptr<IActiveObject> mActiveObject;
};

class IObjectFactory : public IReference {
public:
    ZELL_PLATFORM_API static std::shared_ptr<IObjectFactory> GetObjectFactory();
    virtual std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) = 0;
};

// A component's private state, handed out only on its active object's thread.
template <class Data> class Inner {
public:
    Inner() = default;
    explicit Inner(std::shared_ptr<IActiveObject> activeObject) : mActiveObject(std::move(activeObject)) {}
    template <class... Args>
    explicit Inner(std::shared_ptr<IActiveObject> activeObject, Args&&... args)
        : mActiveObject(std::move(activeObject)), mData(std::forward<Args>(args)...) {}

    Data& get() {
        if (!mActiveObject) {
            ZELL_FATAL(::zell::log::kComponent, "zell::iface::ao::Inner::get",
                       "The inner data is not associated with an active object.");
        } else if (!mActiveObject->isActiveObjectThread()) {
            ZELL_FATAL(::zell::log::kComponent, "zell::iface::ao::Inner::get",
                       "Illegal access: active object thread required");
        }
        return mData;
    }
    Data* operator->() { return &get(); }
    // For the owner's destructor only: no task of the owner can run any more.
    Data& atTeardown() { return mData; }

    const std::shared_ptr<IActiveObject>& activeObject() const { return mActiveObject; }
    void reset() { mActiveObject.reset(); }

private:
    std::shared_ptr<IActiveObject> mActiveObject;
    Data mData{};
};

} // namespace zell::iface::ao

ZELL_PLATFORM_API_END

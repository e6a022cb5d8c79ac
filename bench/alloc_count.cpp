// The counting global operator new and delete, every form, for the bench binary only.
// Counts go to a slot of the allocating thread (one cache line each, written by that
// thread alone), so that counting adds no line shared between the module's threads.
#include "bench/alloc_count.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace rdxbench::alloc {
namespace {

// Three roles times two 8-byte counters make 48 bytes, and the alignment pads that to 64, so
// neighbouring slots never meet in one cache line.
struct alignas(64) Slot {
    std::atomic<std::uint64_t> allocations[kRoles];
    std::atomic<std::uint64_t> bytes[kRoles];
};

// Slots are never given back: a thread's counts stay part of the totals after it ends.
// Past the last slot, threads share one (contended, still exact).
constexpr std::size_t kSlots = 4096;
Slot gSlots[kSlots];
Slot gShared;
// Number of threads that have asked for a slot. It keeps rising past kSlots, so a reader must
// bound it before using it as an index.
std::atomic<std::size_t> gClaimed{0};

// Trivial thread-locals only: operator new runs during thread start and exit too.
thread_local Slot* tSlot = nullptr;
thread_local int tRole = static_cast<int>(Role::Service);

// Runs inside operator new, so nothing here may allocate: that would call back into itself. A
// thread claims its slot on its first allocation and keeps the pointer for later ones.
void count(std::size_t size) {
    Slot* slot = tSlot;
    if (slot == nullptr) {
        const std::size_t index = gClaimed.fetch_add(1, std::memory_order_relaxed);
        // Index 4095 gets the last slot of its own; index 4096 and all later ones get gShared.
        slot = index < kSlots ? &gSlots[index] : &gShared;
        tSlot = slot;
    }
    // A plain load and store would do for a slot with one writer, but gShared can have several,
    // and there only an atomic add loses no counts.
    slot->allocations[tRole].fetch_add(1, std::memory_order_relaxed);
    slot->bytes[tRole].fetch_add(size, std::memory_order_relaxed);
}

void add(Counts& out, const Slot& slot) {
    for (int r = 0; r < kRoles; ++r) {
        out.allocations[r] += slot.allocations[r].load(std::memory_order_relaxed);
        out.bytes[r] += slot.bytes[r].load(std::memory_order_relaxed);
    }
}

// The benchmarks run on the main thread; its allocations are the harness's.
[[maybe_unused]] const bool gMainIsBench = (setThreadRole(Role::Bench), true);

void* allocate(std::size_t size) {
    // Counted once and before the attempt, so retries add nothing and a request that ends in
    // bad_alloc is still in the totals.
    count(size);
    for (;;) {
        // A request for zero bytes must still yield a non-null pointer, so it takes one byte from
        // malloc but is counted as 0 bytes.
        if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
        // Read again each round, because a handler may install another one or remove itself; with
        // none left the loop ends in bad_alloc.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    count(size);
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign rejects alignments below the size of a pointer: with 8-byte pointers, a
    // request for 4 is raised to 8.
    if (align < sizeof(void*)) align = sizeof(void*);
    for (;;) {
        void* p = nullptr;
        if (posix_memalign(&p, align, size == 0 ? 1 : size) == 0) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

// The nothrow forms go through here: bad_alloc, or whatever a new handler throws, becomes a null
// result instead of leaving a noexcept function, which would terminate the process.
template <class F> void* orNull(F f) noexcept {
    try {
        return f();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

Role currentRole() {
    return static_cast<Role>(tRole);
}

void setThreadRole(Role role) {
    tRole = static_cast<int>(role);
}

std::uint64_t Counts::all() const {
    std::uint64_t sum = 0;
    for (std::uint64_t n : allocations)
        sum += n;
    return sum;
}

std::uint64_t Counts::allBytes() const {
    std::uint64_t sum = 0;
    for (std::uint64_t n : bytes)
        sum += n;
    return sum;
}

// Allocates nothing itself, so taking a snapshot does not change the counts. While other threads
// allocate, the relaxed loads give no single instant across slots.
Counts snapshot() {
    Counts out;
    const std::size_t claimed = gClaimed.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < claimed && i < kSlots; ++i)
        add(out, gSlots[i]);
    add(out, gShared);
    return out;
}

// Pass the later snapshot first: 13 allocations after and 10 before give 3, while swapped
// arguments wrap around to a huge unsigned number.
Counts operator-(const Counts& after, const Counts& before) {
    Counts out;
    for (int r = 0; r < kRoles; ++r) {
        out.allocations[r] = after.allocations[r] - before.allocations[r];
        out.bytes[r] = after.bytes[r] - before.bytes[r];
    }
    return out;
}

} // namespace rdxbench::alloc

using rdxbench::alloc::allocate;
using rdxbench::alloc::allocateAligned;
using rdxbench::alloc::orNull;

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return orNull([&] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return orNull([&] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return orNull([&] { return allocateAligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return orNull([&] { return allocateAligned(size, alignment); });
}

// Frees are not subtracted, so the counts are running totals, not live memory. Null is fine, as
// free ignores it.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
// Memory from posix_memalign is released with free, so the aligned forms need no separate path.
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

#pragma once
// Heap allocations counted per thread and per role, so that a benchmark can tell the
// module's allocations from the simulated services' and its own. The bench binary
// replaces the global operator new and delete (alloc_count.cpp).
#include <cstdint>

namespace rdxbench::alloc {

// Whose code a thread runs now. A thread starts as Service (the simulated services'
// threads, the timer thread); the module's active objects and the benchmark's own
// threads say otherwise.
enum class Role : int { Service = 0, Module = 1, Bench = 2 };
inline constexpr int kRoles = 3;

Role currentRole();
void setThreadRole(Role role);

// The role while a call runs, the previous one after it.
class RoleScope {
public:
    explicit RoleScope(Role role) : mPrevious(currentRole()) { setThreadRole(role); }
    ~RoleScope() { setThreadRole(mPrevious); }
    RoleScope(const RoleScope&) = delete;
    RoleScope& operator=(const RoleScope&) = delete;

private:
    Role mPrevious;
};

// Everything allocated since the process started, by role.
struct Counts {
    std::uint64_t allocations[kRoles] = {};
    std::uint64_t bytes[kRoles] = {};

    std::uint64_t of(Role role) const { return allocations[static_cast<int>(role)]; }
    std::uint64_t bytesOf(Role role) const { return bytes[static_cast<int>(role)]; }
    std::uint64_t all() const;
    std::uint64_t allBytes() const;
};
Counts snapshot();
Counts operator-(const Counts& after, const Counts& before);

} // namespace rdxbench::alloc

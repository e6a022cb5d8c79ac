#pragma once
// Windows: the threads the system lists for this process.
#include <windows.h>
#include <tlhelp32.h>

#include <set>

namespace rdxtest {

// Their ids, the caller's among them; empty when the system cannot list them.
inline std::set<DWORD> threadsOfThisProcess() {
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

} // namespace rdxtest

// Linux stand-ins for the Windows library lookup and last-error functions.
#if !defined(_WIN32)

#include "interfaces/win32.h"

#include <dlfcn.h>

namespace {
thread_local DWORD tLastError = 0;

// The Windows codes a failed lookup leaves behind.
constexpr DWORD kModuleNotFound = 126;
constexpr DWORD kProcNotFound = 127;
} // namespace

extern "C" {

HMODULE LoadLibraryA(const char* fileName) {
    // No name: the main program, whose lookups reach every library it loaded.
    void* handle = dlopen(fileName, RTLD_NOW);
    if (handle == nullptr) SetLastError(kModuleNotFound);
    return handle;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (module == nullptr || procName == nullptr) {
        SetLastError(kProcNotFound);
        return nullptr;
    }
    void* symbol = dlsym(module, procName);
    if (symbol == nullptr) {
        SetLastError(kProcNotFound);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

DWORD GetLastError(void) {
    return tLastError;
}

void SetLastError(DWORD code) {
    tLastError = code;
}

} // extern "C"

#endif

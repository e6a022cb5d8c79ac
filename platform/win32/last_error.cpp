// The calling thread's last system error, as code and text.
#include "interfaces/lang.h"
#include "interfaces/win32.h"

#include <cstring>
#include <string>

namespace zell::lang {
namespace {

// The ICMP status codes, which the system's message table may not know.
const char* icmpStatusText(std::uint32_t code) {
    // Each result is a string literal, so the pointer stays valid and the caller frees nothing.
    switch (code) {
    case 11000:
        return "The request succeeded.";
    case 11001:
        return "The reply buffer was too small.";
    case 11002:
        return "The destination network was unreachable.";
    case 11003:
        return "The destination host was unreachable.";
    case 11004:
        return "The destination protocol was unreachable.";
    case 11005:
        return "The destination port was unreachable.";
    case 11006:
        return "Insufficient IP resources were available.";
    case 11007:
        return "A bad IP option was specified.";
    case 11008:
        return "A hardware error occurred.";
    case 11009:
        return "The packet was too big.";
    case 11010:
        return "The request timed out.";
    case 11011:
        return "A bad request.";
    case 11012:
        return "A bad route.";
    case 11013:
        return "The time to live expired in transit.";
    case 11014:
        return "The time to live expired during fragment reassembly.";
    case 11015:
        return "A parameter problem.";
    case 11016:
        return "Datagrams are arriving too fast to be processed.";
    case 11017:
        return "An IP option was too big.";
    case 11018:
        return "A bad destination.";
    case 11050:
        return "A general failure.";
    // Reached by the gap from 11019 to 11049 as well, so a code inside the caller's range can
    // still yield null.
    default:
        return nullptr;
    }
}

// Both bounds are inclusive. They only choose which table is asked, not whether a text exists for
// the code.
constexpr std::uint32_t kIcmpFirst = 11000;
constexpr std::uint32_t kIcmpLast = 11050;

std::string systemText(std::uint32_t code) {
#if defined(_WIN32)
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the function allocates the text itself and stores its address through
    // the buffer argument, hence the cast of a pointer to a pointer. IGNORE_INSERTS is needed
    // because no arguments are passed for placeholders such as %1.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = n > 0 && buffer != nullptr ? std::string(buffer, n) : std::string();
    // The text has been copied by now; memory from FormatMessageA must be released with LocalFree.
    if (buffer != nullptr) LocalFree(buffer);
    // System messages usually end in a line break: "Access is denied.\r\n" becomes "Access is
    // denied."
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // Empty covers a failed lookup too, where n is 0.
    return text.empty() ? "Error " + std::to_string(code) : text;
#else
    // The stand-ins set Windows codes, so the texts are Windows' own.
    switch (code) {
    case 0:
        return "The operation completed successfully.";
    case 5:
        return "Access is denied.";
    case 6:
        return "The handle is invalid.";
    case 8:
        return "Not enough memory resources are available to process this command.";
    case 50:
        return "The request is not supported.";
    case 65:
        return "Network access is denied.";
    case 87:
        return "The parameter is incorrect.";
    case 122:
        return "The data area passed to a system call is too small.";
    case 126:
        return "The specified module could not be found.";
    case 127:
        return "The specified procedure could not be found.";
    // Below kIcmpFirst, so this code is looked up here although a failed bind in the ICMP
    // functions sets it.
    case 10049:
        return "The requested address is not valid in its context.";
    default:
        return "Error " + std::to_string(code);
    }
#endif
}

} // namespace

std::uint32_t System::getLastErrorCode() {
    return static_cast<std::uint32_t>(GetLastError());
}

// The code is read once, before any text is built, since later system calls may replace it. For
// example, 11010 gives "The request timed out.", 11030 gives "ICMP status 11030", and 126 goes to
// systemText.
std::string System::getLastErrorString() {
    const std::uint32_t code = getLastErrorCode();
    if (code >= kIcmpFirst && code <= kIcmpLast) {
        const char* text = icmpStatusText(code);
        // The null test must come first: a std::string cannot be built from a null pointer.
        return text != nullptr ? text : "ICMP status " + std::to_string(code);
    }
    return systemText(code);
}

} // namespace zell::lang

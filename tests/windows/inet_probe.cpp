// Converts addresses with inet_pton and inet_ntop in a process that never called
// WSAStartup, as the module's ping may: exit code 0 when both work.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

int main() {
    const char* const addresses[] = {"127.0.0.1", "127.0.0.2", "10.20.30.40"};
    for (const char* text : addresses) {
        in_addr address{};
        if (inet_pton(AF_INET, text, &address) != 1) {
            std::fprintf(stderr, "inet_pton(%s) failed: %d\n", text, WSAGetLastError());
            return 1;
        }
        char back[22] = {};
        if (inet_ntop(AF_INET, &address, back, sizeof back) == nullptr || std::strcmp(back, text) != 0) {
            std::fprintf(stderr, "inet_ntop of %s failed: %d\n", text, WSAGetLastError());
            return 2;
        }
    }
    in_addr address{};
    if (inet_pton(AF_INET, "127.0.0.256", &address) != 0) {
        std::fputs("inet_pton accepted 127.0.0.256\n", stderr);
        return 3;
    }
    return 0;
}

// rdx-token: the administration credential token for the configured credentials, as
// lowercase hex on stdout. Credentials come from the settings only.
#include "credential/credential.h"
#include "platform/platform.h"
#include "interfaces/settings.h"
#include "rdx/version.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

namespace rt = zell::dvcprx::rdx_tarvo;

constexpr const char* kUsage =
    "Usage: rdx-token [--at YYYYMMDDhhmm] [--key]\n"
    "Builds the administration credential token from the settings RDX_ADMIN_USER,\n"
    "RDX_ADMIN_CODE and RDX_DEVICE_SECRET and prints it as lowercase hex on one line.\n"
    "  --at STAMP  use the local time stamp STAMP (12 digits) instead of the current minute\n"
    "  --key       print the 16-byte key of that minute instead of the token\n"
    "  --help      print this text\n"
    "  --version   print the name and version\n"
    "Credentials are never taken from the command line.\n"
    "Exit status: 0 done, 2 a setting is missing or the arguments are wrong.\n";

// Shared by wrong arguments and missing settings. Status 1 is kept for a token that does not fit
// its buffer.
constexpr int kUsageError = 2;

// Returns the status so that main can report and leave in one statement. Messages go to stderr,
// which leaves stdout to the hex line.
int usageError(const char* message) {
    std::fprintf(stderr, "rdx-token: %s\nTry 'rdx-token --help'.\n", message);
    return kUsageError;
}

// By this rule 2024 and 2000 are leap years, while 1900 is not: it divides by 100 but not by 400.
bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Twelve digits naming a real calendar minute.
bool validStamp(std::string_view stamp) {
    // The length is settled first because field below indexes up to position 11 without a check of
    // its own.
    if (stamp.size() != 12) return false;
    for (char c : stamp) {
        if (c < '0' || c > '9') return false;
    }
    // Reads a run of digits as a decimal number. For 202401311359, field(0, 4) goes through 2, 20,
    // 202 and 2024, and field(4, 2) gives 1. The loop above has ensured that every character is a
    // digit.
    const auto field = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (stamp[i] - '0');
        return value;
    };
    const int year = field(0, 4), month = field(4, 2), day = field(6, 2);
    const int hour = field(8, 2), minute = field(10, 2);
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be in range before it indexes kDays. Hour and minute need no lower bound,
    // since digits cannot give a negative number.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) return false;
    // 202302290000 fails because February 2023 has 28 days; 202402290000 passes because the leap
    // year adds one.
    const int days = kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
    return day <= days;
}

// Two digits a byte, with leading zeros kept, so the byte 10 prints as 0a and the line is twice as
// long as the data.
void printHex(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        std::printf("%02x", bytes[i]);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const char* at = nullptr;
    bool printKey = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            rdx::printVersion("rdx-token");
            return 0;
        }
        if (arg == "--") {
            // Nothing may follow: rdx-token takes no operands.
            if (i + 1 < argc)
                return usageError("unexpected argument (credentials are read from the settings only)");
            break;
        }
        if (arg == "--key") {
            printKey = true;
        } else if (arg == "--at") {
            if (i + 1 >= argc) return usageError("--at needs a time stamp YYYYMMDDhhmm");
            at = argv[++i];
        } else if (arg.substr(0, 5) == "--at=") {
            // Points past the five characters of "--at=" inside the argument itself. An empty
            // stamp gives an empty string, which validStamp refuses by its length.
            at = argv[i] + 5;
        } else {
            // Never echoed: it may be a credential typed by mistake.
            return usageError("unexpected argument (credentials are read from the settings only)");
        }
    }
    // Checked after the loop, so both spellings share one test and the last --at given is the one
    // that counts.
    if (at != nullptr && !validStamp(at)) {
        return usageError("--at expects a local time stamp YYYYMMDDhhmm of 12 digits (e.g. 202401311359)");
    }

    namespace names = zell::iface::settings;
    // The order fixes the indexes used below: 0 is the user, 1 the code and 2 the device secret.
    static constexpr const char* kNames[3] = {names::kAdminUser, names::kAdminCode, names::kDeviceSecret};
    const char* values[3] = {};
    for (int i = 0; i < 3; ++i) {
        values[i] = zell::platform::getSetting(kNames[i]);
        // An empty setting counts as missing. All three are required even with --key, although the
        // key is derived from the code alone.
        if (values[i] == nullptr || values[i][0] == '\0') {
            std::fprintf(stderr, "rdx-token: the setting %s is not set\n", kNames[i]);
            return kUsageError;
        }
    }

    const rt::TokenKey key =
        at != nullptr ? rt::deriveTokenKeyFromStamp(values[1], at) : rt::deriveTokenKey(values[1], 0);
    if (printKey) {
        printHex(key.data(), key.size());
        return 0;
    }
    // Large enough for the longest inputs the routine uses.
    std::uint8_t token[2 * rt::kTokenInputLimit + 1 + 8];
    // Starts as the capacity of token; after a successful build it is the number of bytes printHex
    // writes.
    std::size_t length = sizeof token;
    if (!rt::buildCredentialTokenWithKey(values[0], key, values[2], token, length)) {
        std::fprintf(stderr, "rdx-token: the token does not fit in %u bytes\n",
                     static_cast<unsigned>(sizeof token));
        return 1;
    }
    printHex(token, length);
    return 0;
}

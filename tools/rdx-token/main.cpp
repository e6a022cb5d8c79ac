// rdx-token: the administration credential token for the configured credentials, as
// lowercase hex on stdout. Credentials come from the settings only.
#include "credential/credential.h"
#include "platform/platform.h"
#include "interfaces/settings.h"
#include "rdx/version.h"
#include "common/options.h"

#include <cstdio>
#include <cstring>
#include <optional>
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
    "  --help, -h  print this text\n"
    "  --version   print the name and version\n"
    "Options take their value as \"--at STAMP\" or \"--at=STAMP\"; --help and --version\n"
    "stand alone. Credentials are never taken from the command line.\n"
    "Exit status: 0 done, 1 the settings give a token longer than the module takes\n"
    "(it refuses them too), 2 a setting is missing, the arguments are wrong or the output\n"
    "could not be written (a full disk, a closed pipe: named on stderr).\n";

constexpr int kUsageError = rdxtools::kUsageStatus;
constexpr const char* kNotFromCommandLine =
    "unexpected argument (credentials are read from the settings only)";

int usageError(const std::string& message) {
    return rdxtools::usageError("rdx-token", message);
}

// The token's line is lost on a full disk or a closed pipe: an error, not a silent end.
int finish(int status) {
    return rdxtools::finishOutput("rdx-token", "the output", status);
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

namespace names = zell::iface::settings;
constexpr const char* kNames[3] = {names::kAdminUser, names::kAdminCode, names::kDeviceSecret};

// The settings kNames names, each set and not empty.
bool readSettings(const char* (&values)[3]) {
    for (int i = 0; i < 3; ++i) {
        values[i] = zell::platform::getSetting(kNames[i]);
        if (values[i] == nullptr || values[i][0] == '\0') {
            std::fprintf(stderr, "rdx-token: the setting %s is not set\n", kNames[i]);
            return false;
        }
    }
    return true;
}

bool fitsTheModule(const char* const (&values)[3]) {
    const std::size_t tokenLength = rt::credentialTokenLength(values[0], values[2]);
    if (tokenLength <= rt::kAdminTokenCapacity) return true;
    std::fprintf(stderr,
                 "rdx-token: the settings %s and %s are too long together: a token of %u bytes, "
                 "the module takes at most %u\n",
                 kNames[0], kNames[2], static_cast<unsigned>(tokenLength),
                 static_cast<unsigned>(rt::kAdminTokenCapacity));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    rdxtools::reportClosedPipes();
    static constexpr rdxtools::KnownOption kOptions[] = {{"--at", 0, true}, {"--key", 0, false}};
    // Never echoed: an argument may be a credential typed by mistake.
    const rdxtools::CommandLine line =
        rdxtools::parseCommandLine(argc, argv, kOptions, {.hideUnknown = true});
    using Outcome = rdxtools::CommandLine::Outcome;
    if (line.outcome == Outcome::Wrong)
        return usageError(line.error == "unexpected argument" ? kNotFromCommandLine : line.error);
    if (line.outcome == Outcome::Help) {
        std::fputs(kUsage, stdout);
        return finish(0);
    }
    if (line.outcome == Outcome::Version) {
        rdx::printVersion("rdx-token");
        return finish(0);
    }
    // rdx-token takes no operands.
    if (!line.operands.empty()) return usageError(kNotFromCommandLine);
    std::optional<std::string> at;
    bool printKey = false;
    for (const rdxtools::GivenOption& option : line.options) {
        if (option.name == "--key")
            printKey = true;
        else
            at = option.value;
    }
    if (at && !validStamp(*at)) {
        return usageError("--at expects a local time stamp YYYYMMDDhhmm of 12 digits (e.g. 202401311359)");
    }

    const char* values[3] = {};
    if (!readSettings(values)) return kUsageError;
    // What the module would refuse is no token to print, nor the key that makes it.
    if (!fitsTheModule(values)) return 1;

    const rt::TokenKey key =
        at ? rt::deriveTokenKeyFromStamp(values[1], *at) : rt::deriveTokenKey(values[1], 0);
    if (printKey) {
        printHex(key.data(), key.size());
        return finish(0);
    }
    std::uint8_t token[rt::kAdminTokenCapacity];
    std::size_t length = sizeof token;
    if (!rt::buildCredentialTokenWithKey(values[0], key, values[2], token, length)) {
        std::fprintf(stderr, "rdx-token: the token does not fit in %u bytes\n",
                     static_cast<unsigned>(sizeof token));
        return 1;
    }
    printHex(token, length);
    return finish(0);
}

// The settings readers on arbitrary texts: the address check against inet_pton, the
// report of a bad address, the quoting of a setting in messages, the trace level, and the
// trace line a setting's text ends up in.
#include "fuzz/fuzz_support.h"

#include "generic/settings.h"
#include "interfaces/logging.h"

#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using rdxfuzz::check;
using namespace zell::dvcprx::rdx_tarvo;

// DUS_TRACE_LEVEL as documented: a decimal (after blanks, with a sign) clamped to 0 ... 100;
// anything else is the default, 1.
int expectedLevel(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t first = i;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (value <= 1000) value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (first == i || i != text.size()) return 1;
    if (negative) return 0;
    return value > 100 ? 100 : static_cast<int>(value);
}

std::vector<zell::platform::LogRecord> records;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rdxfuzz::quietPlatform();
    zell::platform::addLogSink([](const zell::platform::LogRecord& r) { records.push_back(r); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    // What a setting can hold: the text up to its first NUL.
    const std::string text = raw.substr(0, raw.find('\0'));

    in_addr address{};
    check(isDottedIPv4(raw) == (raw == text && inet_pton(AF_INET, text.c_str(), &address) == 1));
    check(zell::platform::traceLevelFromText(text.c_str()) == expectedLevel(text));

    const std::string quoted = settingForMessage(raw);
    if (raw.size() <= kSettingQuoteLength) {
        check(quoted == raw);
    } else {
        check(quoted.compare(0, kSettingQuoteLength, raw, 0, kSettingQuoteLength) == 0);
        check(quoted == raw.substr(0, kSettingQuoteLength) + "...(" + std::to_string(raw.size()) + " bytes)");
    }

    // Read as the module reads it; a bad text is reported once, by name only.
    zell::platform::setSetting("RDX_ENGINE_ADDRESS", text);
    const std::string read = settingText("RDX_ENGINE_ADDRESS");
    check(read == text);
    zell::platform::forgetSettingReports();
    records.clear();
    const bool valid = checkedAddress("RDX_ENGINE_ADDRESS", read, "fuzz::settings");
    check(valid == isDottedIPv4(read));
    checkedAddress("RDX_ENGINE_ADDRESS", read, "fuzz::settings");
    check(records.size() == (valid ? 0u : 1u));
    if (!valid) check(records[0].text == "Setting RDX_ENGINE_ADDRESS is missing or not an IPv4 address");

    // The trace line quoting it is one line without control characters.
    records.clear();
    RDX_TRACE(1, "fuzz::settings", "[IP=%s]", settingForMessage(read).c_str());
    check(records.size() == 1);
    for (const char c : records[0].text)
        check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    check(records[0].text.size() <= 4 * (kSettingQuoteLength + 32));
    return 0;
}

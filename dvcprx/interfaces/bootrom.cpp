#include "factory/bootromevent.h"

#include "interfaces/logging.h"

#include <algorithm>

#define BOOTROM_FN(name) "zell::dvcprx::tuif::Bootrom::" name

namespace zell::dvcprx::tuif {

std::uint32_t eventBytes(zell::iface::tuifi::TuifEvent& event, std::vector<std::uint32_t>& words,
                         std::vector<std::uint8_t>& bytes) {
    words.clear();
    std::uint32_t byteCount = 0;
    event.getData(words, byteCount);
    // A byte count larger than the words hold counts as what they hold.
    const std::size_t count = std::min<std::size_t>(byteCount, words.size() * 4u);
    bytes.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return byteCount;
}

std::vector<std::uint8_t> eventBytes(zell::iface::tuifi::TuifEvent& event) {
    std::vector<std::uint32_t> words;
    std::vector<std::uint8_t> bytes;
    eventBytes(event, words, bytes);
    return bytes;
}

std::string getBootromString(std::shared_ptr<zell::iface::tuifi::TuifEvent> event) {
    if (!event || event->getSuid() != kBootromSuid) {
        RDX_FATAL(BOOTROM_FN("getBootromString"), "Not a bootrom message");
        return {};
    }
    std::string text;
    {
        const std::vector<std::uint8_t> bytes = eventBytes(*event);
        if (bytes.size() >= 4) {
            const auto length = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
            // The length field is not trusted: the text ends with the last byte received.
            const std::size_t available = bytes.size() - 4;
            // Zero or negative lengths give empty text; with 12 bytes received and length 20, n is
            // 8.
            const std::size_t n =
                length <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), available);
            text.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                const char c = static_cast<char>(bytes[4 + i]);
                // Dropped line ends still count towards n, so the text can be shorter than the
                // length field says.
                if (c != '\r' && c != '\n') text.push_back(c);
            }
        }
    }
    RDX_TRACE(2, BOOTROM_FN("getBootromString"), "[getBootromString=%s]", text.c_str());
    return text;
}

} // namespace zell::dvcprx::tuif

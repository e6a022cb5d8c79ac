// The boot-ROM classifier on arbitrary console bytes: the input is the payload of a
// console event, length field included (it may lie), and the first byte decides whether
// the byte count lies too. The same bytes are also classified as a raw text of many lines.
#include "fuzz/fuzz_support.h"

#include "factory/bootromevent.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using rdxfuzz::check;

using zell::dvcprx::tuif::Bootrom;

void checkMessages(const std::vector<Bootrom::Message>& messages) {
    for (const auto& m : messages) {
        check(m.type != zell::dvcprx::tuif::MessageType_Other);
        check(m.parameters.size() <= 2);
        if (m.parameters.size() != 2) check(!m.ok && !m.failed);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rdxfuzz::quietPlatform();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rdxfuzz::Input in(data, size);
    const auto input = rdxfuzz::readEvent(zell::dvcprx::tuif::kBootromSuid, in);
    const auto& payload = input.payload;

    const std::string text = zell::dvcprx::tuif::getBootromString(input.event);
    // Never more than the bytes received after the length field (a count that claims more
    // than the words hold counts as what they hold), and never a line break.
    const std::size_t received = std::min<std::size_t>(input.byteCount, (payload.size() + 3) / 4 * 4);
    check(text.size() + 4 <= std::max<std::size_t>(received, 4));
    check(text.find_first_of("\r\n") == std::string::npos);
    const auto messages = Bootrom::parse(text);
    checkMessages(messages);
    // A text of one line: the line classifier finds the same.
    static Bootrom::LineClassifier classifier;
    const auto found = classifier.classify(text);
    check(found.size() == messages.size());
    for (std::size_t i = 0; i < found.size() && i < messages.size(); ++i) {
        check(found[i].type == messages[i].type && found[i].ok == messages[i].ok &&
              found[i].failed == messages[i].failed);
        check(std::equal(found[i].parameters().begin(), found[i].parameters().end(),
                         messages[i].parameters.begin(), messages[i].parameters.end()));
    }

    checkMessages(Bootrom::parse(std::string(payload.begin(), payload.end())));
    return 0;
}

#pragma once
// The text of the engine link's events for the classifier: in the message factory,
// which reads the events, so that the classifier needs nothing of the engine link.
#include "factory/bootrom.h"
#include "interfaces/tuifi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zell::dvcprx::tuif {

// The console text of a 0x5700 event, with every CR and LF left out.
std::string getBootromString(std::shared_ptr<zell::iface::tuifi::TuifEvent> event);

// The payload bytes of an event: never more than the byte count reported, nor more
// than its words hold.
std::vector<std::uint8_t> eventBytes(zell::iface::tuifi::TuifEvent& event);
// The same into `bytes`, reusing the room of both vectors (`words` is scratch room); gives
// the byte count the event reported, before it is bounded by the words.
std::uint32_t eventBytes(zell::iface::tuifi::TuifEvent& event, std::vector<std::uint32_t>& words,
                         std::vector<std::uint8_t>& bytes);

} // namespace zell::dvcprx::tuif

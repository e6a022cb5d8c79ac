#pragma once
// A run drawn as a sequence diagram: one self-contained HTML page (inline SVG and CSS, no
// script, nothing fetched) with a lifeline for the host, the module, each platform service
// in use and each client, and one arrow per event.

#include "rdxhost/format.h"

#include <ostream>
#include <string>
#include <vector>

namespace rdxhost {

// `events` as the transcript wrote them: the n-th event (from 1) is the n-th transcript
// line, and its arrow carries data-seq="n". Steps and phases become bands; the result is
// the page's closing line.
std::string diagramPage(const std::vector<Event>& events, const std::string& title);
// The same page written to `out`.
void writeDiagramPage(std::ostream& out, const std::vector<Event>& events, const std::string& title);

} // namespace rdxhost

#pragma once
// The trace settings the platform reads, checked by a tool at its start: the platform falls
// back without a word (level 1, stderr), so the tool says so, once each.

#include <iosfwd>

namespace rdxtext {

// Warns on `out` as "<tool>: ..." about a DUS_TRACE_LEVEL that is not 0, 1 or 2 (unless
// `levelGiven`: an option set the level) and a DUS_TRACE_FILE that cannot be opened for
// appending. Returns how many warnings it wrote.
int warnAboutTraceSettings(const char* tool, bool levelGiven, std::ostream& out);

} // namespace rdxtext

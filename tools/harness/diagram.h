#pragma once
// A run drawn as a sequence diagram: one self-contained HTML page (inline CSS and script,
// nothing fetched). The page holds the events as data and draws only the rows in view, so a
// long run opens as fast as a short one: a lifeline for the host, the clients, the module,
// each platform service in use and the engine, one arrow per event, the script's lines as
// bands that fold, filters by lifeline and kind, the outcome and every fatal report at the
// top, and a print style sheet.

#include "harness/format.h"

#include <ostream>
#include <string>
#include <vector>

namespace rdxhost {

// How a page speaks of what it draws. The default is rdxhost's: a script's lines and the
// transcript; rdx-trace draws a trace file's occurrences.
struct DiagramWords {
    bool trace = false;
    // Per event: where its link and data-seq point (a trace line), 0 for none. Empty: the
    // event's place in the transcript.
    std::vector<long long> seqs;
    // Per event: its time (milliseconds since 1970), shown before its label; -1 for none.
    std::vector<long long> times;
    // The outcome at the top, and whether it is good news; empty: the result event's.
    std::string outcome;
    bool outcomeOk = true;
};

// `events` as the transcript wrote them: the n-th event (from 1) is the n-th transcript
// line, and its arrow carries data-seq="n". Steps become bands (an "engine" line that
// injects an event also an arrow from the engine); the result is the outcome at the top.
void writeDiagramPage(std::ostream& out, const std::vector<Event>& events, const std::string& title,
                      const DiagramWords& words = {});
std::string diagramPage(const std::vector<Event>& events, const std::string& title,
                        const DiagramWords& words = {});

// The rows the page draws, in order: bands ("step", "phase"; `line` the script line) and
// arrows ("client", "platform", "engine", "fatal", "host", "error", and "inject" from the
// engine, which has no transcript line: `seq` 0).
struct DiagramRow {
    std::string kind;
    std::string from;
    std::string to;
    std::string label;
    std::size_t seq = 0;
    long long line = 0;
    bool failed = false;
};
std::vector<DiagramRow> diagramRows(const std::vector<Event>& events);

} // namespace rdxhost

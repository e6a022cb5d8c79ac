/*
 * Turns the events of a run into a sequence diagram, either as one self-contained HTML page or as
 * plain rows. Both start from PageData, which walks the events twice: first to fix the order of
 * the lifelines, then to make rows that refer to lifelines and texts by index. The page carries
 * those tables as JSON and its script draws them in the browser. The script is admitted by its
 * SHA-256 in the page's policy, so the hashed text and the written text have to be the same bytes.
 */
#include "harness/diagram.h"

#include "harness/diagram/page.h"
#include "harness/engine_controls.h"
#include "harness/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rdxhost {
namespace {

// The row kinds the page's script knows by number (its K table).
enum RowKind : int { kStep, kPhase, kClient, kPlatform, kEngine, kFatal, kHost, kError, kInject };

// Works for element text and for attributes in double quotes; a single quote is left as it is, so
// no attribute may be delimited by one. Escaping comes after `printable`, which gets 100000 as its
// limit. "a<b" becomes "a&lt;b".
std::string xml(std::string_view text) {
    std::string out;
    for (const char c : rdxtext::printable(text, 100000)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Strings keep their JSON quotes, so the text "1" and the number 1 look different in a label. A
// further alternative in Value would need its own branch here, as std::get throws for it.
std::string valueText(const Value& value) {
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    return jsonString(std::get<std::string>(value));
}

// For the call "log.write" with 3 and the text ok this gives log.write(3, "ok"); without arguments
// the parentheses stay empty.
std::string callText(const std::string& call, const std::vector<Value>& args) {
    std::string out = call + "(";
    for (std::size_t i = 0; i < args.size(); ++i)
        out += (i == 0 ? "" : ", ") + valueText(args[i]);
    return out + ")";
}

// The service of "<service>.<operation>".
std::string serviceOf(const std::string& call) {
    // Without a dot `find` gives npos, and the whole call is taken as the service.
    return call.substr(0, call.find('.'));
}

// Script lines whose control makes the engine send the module something.
bool injects(std::string_view step) {
    // The 7 below is the length of "engine ". From "engine power 2" the word is "power"; a control
    // without arguments is taken to the end of the line, and a word missing from the help table
    // counts as not injecting.
    if (step.rfind("engine ", 0) != 0) return false;
    step.remove_prefix(7);
    const std::string_view word = step.substr(0, step.find(' '));
    const std::vector<ControlHelp>& helps = engineControlHelps();
    const auto help =
        std::find_if(helps.begin(), helps.end(), [word](const ControlHelp& h) { return h.name == word; });
    return help != helps.end() && help->injects;
}

// For arrows `from` and `to` are indexes into the lanes, for steps and phases they are not, so the
// kind has to be checked before either is used as a lane. `label` is an index into the labels in
// both cases.
struct Row {
    int kind = kStep;
    int from = 0; // steps: the script line
    int to = 0;   // steps: 1 when the step failed
    int label = 0;
    std::size_t seq = 0; // the transcript line, 0 for none
};

// Lanes and labels only grow, so an index handed out stays right. `result` points into the events,
// which must therefore outlive this object; `times` points into the words and is read only while
// constructing.
class PageData {
public:
    explicit PageData(const std::vector<Event>& events, const DiagramWords& words = {})
        : lineWord(words.trace ? "trace line " : "line ") {
        const std::vector<long long>& seqs = words.seqs;
        times = &words.times;
        // These four get indexes 0 to 3 in every run, even when no event touches them; services
        // follow in the order they first appear.
        for (const char* lane : {"host", "controller", "printer", "module"})
            laneOf(lane);
        bool engine = false;
        for (const Event& e : events) {
            if (const auto* call = std::get_if<event::Platform>(&e)) laneOf(serviceOf(call->call));
            if (const auto* answer = std::get_if<event::Engine>(&e)) laneOf(serviceOf(answer->call));
            if (const auto* step = std::get_if<event::Step>(&e)) engine = engine || injects(step->text);
        }
        // Known only after the whole first pass, so that the engine's lane comes after the
        // services found there.
        if (engine) laneOf("engine");
        for (std::size_t i = 0; i < events.size(); ++i) {
            // Without a number given for it, an event takes its position counted from 1: the first
            // event is 1, which leaves 0 free for rows that have no line. A missing time becomes
            // -1.
            const std::size_t seq = i < seqs.size() ? static_cast<std::size_t>(seqs[i]) : i + 1;
            time = i < times->size() ? (*times)[i] : -1;
            // Overload resolution picks the `add` for the event's type, so a new event type needs
            // its own overload.
            std::visit([this, seq](const auto& e) { add(e, seq); }, events[i]);
        }
    }

    // {"lanes":[...],"labels":[...],"rows":[[kind,from,to,label,seq],...]}, with no "<" in
    // it, so that it stays data inside its script element.
    void writeJson(std::ostream& out) const {
        std::string text = "{\"lanes\":[";
        for (std::size_t i = 0; i < lanes.size(); ++i)
            text += (i == 0 ? "" : ",") + jsonString(lanes[i]);
        text += "],\"labels\":[";
        for (std::size_t i = 0; i < labels.size(); ++i)
            text += (i == 0 ? "" : ",") + jsonString(labels[i]);
        text += "],\"rows\":[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            text += (i == 0 ? "[" : ",[") + std::to_string(row.kind) + "," + std::to_string(row.from) + "," +
                    std::to_string(row.to) + "," + std::to_string(row.label) + "," + std::to_string(row.seq) +
                    "]";
            // Written out in pieces of little more than 64 KiB, so the rows of a long run never
            // stand in memory as one string.
            if (text.size() > (1u << 16)) flush(out, text);
        }
        text += "]}";
        flush(out, text);
    }

    std::vector<std::string> lanes;
    std::vector<std::string> labels;
    std::vector<Row> rows;
    // Null until a Result event is added; with several, the last one counts.
    const event::Result* result = nullptr;
    // Sequence number and text of each report, kept apart from the rows for the lists above the
    // diagram.
    std::vector<std::pair<std::size_t, std::string>> fatal;
    std::vector<std::pair<std::size_t, std::string>> failed;

private:
    void add(const event::Result& e, std::size_t) { result = &e; }
    void add(const event::Step& e, std::size_t seq) {
        const bool phase = e.text.rfind("phase ", 0) == 0;
        // An index and not a pointer, since later rows may move the vector's storage. Phases are
        // remembered here like other steps.
        lastStep = rows.size();
        anyStep = true;
        rows.push_back({phase ? kPhase : kStep, static_cast<int>(e.line), 0,
                        label(lineWord + std::to_string(e.line) + ": " + e.text), seq});
        // The script line stands for a message as well, so it gets a second row, an arrow from
        // engine to module. "engine power 2", if its control injects, is labelled "power 2"; the
        // sequence number is 0 because the arrow has no line of its own.
        if (injects(e.text))
            rows.push_back({kInject, laneOf("engine"), laneOf("module"), label(e.text.substr(7)), 0});
    }
    void add(const event::Client& e, std::size_t seq) {
        rows.push_back({kClient, laneOf("module"), laneOf(e.to), label(callText(e.call, e.args)), seq});
    }
    void add(const event::Platform& e, std::size_t seq) {
        rows.push_back(
            {kPlatform, laneOf("module"), laneOf(serviceOf(e.call)), label(callText(e.call, e.args)), seq});
    }
    // The reverse of the Platform arrow: the service named in the call is where this one starts,
    // and the module is where it ends.
    void add(const event::Engine& e, std::size_t seq) {
        rows.push_back(
            {kEngine, laneOf(serviceOf(e.call)), laneOf("module"), label(callText(e.call, e.args)), seq});
    }
    void add(const event::Fatal& e, std::size_t seq) {
        fatal.push_back({seq, "FATAL " + e.function + ": " + e.text});
        // Both ends are the same lane, as the message passes between no two parties; errors do the
        // same on the host's lane.
        rows.push_back({kFatal, laneOf("module"), laneOf("module"), label(fatal.back().second), seq});
    }
    void add(const event::Error& e, std::size_t seq) {
        failed.push_back({seq, "ERROR " + e.text});
        // Puts the failure on the latest step or phase, whose `to` is a flag and not a lane. An
        // error before the first step marks nothing, and a second error for the same step changes
        // nothing.
        if (anyStep) rows[lastStep].to = 1;
        rows.push_back({kError, laneOf("host"), laneOf("host"), label(failed.back().second), seq});
    }
    void add(const event::Host& e, std::size_t seq) {
        // Loading and unloading are done by the host to the module; the other host events are
        // drawn from the module to the host.
        if (e.call == "libraryUnloaded" || e.call == "libraryLoaded")
            rows.push_back({kHost, laneOf("host"), laneOf("module"), label(e.call), seq});
        else
            rows.push_back({kHost, laneOf("module"), laneOf("host"), label(e.call), seq});
    }

    const char* lineWord; // what a band's line is a line of
    // The step the next error marks as failed.
    std::size_t lastStep = 0;
    // Needed because 0 in `lastStep` is also the index of a real row.
    bool anyStep = false;

    static void flush(std::ostream& out, std::string& text) {
        std::string safe;
        safe.reserve(text.size());
        for (const char c : text) {
            if (c == '<')
                safe += "\\u003c";
            else
                safe += c;
        }
        out << safe;
        text.clear();
    }

    int laneOf(const std::string& lane) {
        const auto at = std::find(lanes.begin(), lanes.end(), lane);
        if (at != lanes.end()) return static_cast<int>(at - lanes.begin());
        lanes.push_back(lane);
        return static_cast<int>(lanes.size() - 1);
    }

    // Labels repeat (a long run calls the same few things): each is kept once. A time, when
    // the event has one, goes before it.
    int label(const std::string& text) {
        if (time >= 0) return timedLabel(text);
        // The index offered is the size before the push, which is where a new text lands. For a
        // known text try_emplace leaves the entry alone and gives back its old index.
        const auto [at, added] = labelIndex.try_emplace(text, static_cast<int>(labels.size()));
        if (added) labels.push_back(text);
        return at->second;
    }

    int timedLabel(const std::string& text) {
        // Keeps the time of day and drops the date: 3723004 becomes 01:02:03.004. `label` comes
        // here only with a time of 0 or more, so no remainder is negative.
        const long long ms = time % 86400000;
        char clock[64]; // room for any long long, as the compiler counts
        std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld.%03lld ", ms / 3600000, ms / 60000 % 60,
                      ms / 1000 % 60, ms % 1000);
        // Each time its own: not worth looking up again.
        labels.push_back(clock + text);
        return static_cast<int>(labels.size() - 1);
    }

    // Holds the labels without a time only; timed ones are never entered.
    std::unordered_map<std::string, int> labelIndex;
    const std::vector<long long>* times = nullptr;
    long long time = -1; // the event's being added
};

// SHA-256 of the text, its 32 bytes.
std::string sha256(std::string_view text) {
    static constexpr std::array<std::uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string message(text);
    // Taken before the padding, since the length at the end of the message is that of the text
    // alone.
    const std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
    message += static_cast<char>(0x80);
    // The marker byte, the zeros and 8 bytes of length fill whole blocks of 64. A text of 3 bytes
    // grows to 4, 56 and then 64; one of 56 bytes has no room left for the length and takes a
    // second block, 128 in all.
    while (message.size() % 64 != 56)
        message += '\0';
    for (int shift = 56; shift >= 0; shift -= 8)
        message += static_cast<char>((bits >> shift) & 0xff);
    // `n` must lie between 1 and 31, as a shift by 32 is undefined; the calls below use 2 to 25.
    const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
        // Words are read high byte first whatever the machine's own order. The cast to unsigned
        // char keeps bytes from 0x80 up from spreading their sign over the word.
        for (std::size_t i = 0; i < 16; ++i)
            for (std::size_t b = 0; b < 4; ++b)
                w[i] = (w[i] << 8) | static_cast<unsigned char>(message[block + 4 * i + b]);
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<std::uint32_t, 8> v = h;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            const std::uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + choose + k[i] + w[i];
            const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // Moves each variable one place up and the last to the front. After it v[4] holds the
            // former v[3], which still needs t1 added, and v[0] the former v[7], already used in
            // t1 and now overwritten. The sums above must be taken before this.
            std::rotate(v.rbegin(), v.rbegin() + 1, v.rend());
            v[4] += t1;
            v[0] = t1 + s0 + majority;
        }
        for (std::size_t i = 0; i < 8; ++i)
            h[i] += v[i];
    }
    std::string digest;
    for (const std::uint32_t word : h)
        for (int shift = 24; shift >= 0; shift -= 8)
            digest += static_cast<char>((word >> shift) & 0xff);
    return digest;
}

std::string base64(const std::string& bytes) {
    static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes make 24 bits, read as four groups of 6. Bytes missing at the end count as
        // zero bits and their characters become "=". A digest of 32 bytes gives 44 characters, the
        // last of them one "=".
        std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64[(chunk >> 18) & 63];
        out += kBase64[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64[chunk & 63] : '=';
    }
    return out;
}

// SHA-256, for the policy that lets the page's own script run and nothing else.
std::string sha256Base64(std::string_view text) {
    // The policy takes the base64 of the raw 32 bytes, not of their hex form.
    return base64(sha256(text));
}

// The page's script as its element holds it, on a line of its own. It draws only the rows
// in view (a long run's page holds its events as data), again on scrolling, filtering,
// folding and resizing; texts go in through textContent alone.
const std::string& pageScript() {
    // The leading newline is part of the element's text and so of the hash; adding it while
    // writing the page instead would make the browser refuse the script.
    static const std::string script = "\n" + std::string(diagrampage::kScript);
    return script;
}

// The script of a trace's page: the same, speaking of trace lines (a row's link is its
// trace line, and "go" finds a row by it).
const std::string& traceScript() {
    static const std::string script = [] {
        std::string text = pageScript();
        // Each pair is the exact text in the page's script and its replacement. A change to those
        // lines in the script must be made here too: a text that is not found is passed over
        // without a message, and the trace page keeps the script's wording.
        const std::pair<std::string_view, std::string_view> changes[] = {
            {"  const line = owner[index] >= 0 ? ' (script line ' + rows[owner[index]][1] + ')' : '';\n"
             "  detail.textContent = (row[4] ? '#' + row[4] : 'engine') + line + ': ' + labels[row[3]];",
             "  detail.textContent = (row[4] ? 'trace line ' + row[4] : 'between trace lines') + ': ' + "
             "labels[row[3]];"},
            {"  if (!gotoLine(line)) detail.textContent = 'no script line ' + line;",
             "  if (rowOfSeq.has(line)) gotoSeq(line); else detail.textContent = 'nothing drawn for trace "
             "line ' + "
             "line;"},
        };
        for (const auto& [from, to] : changes) {
            const std::size_t at = text.find(from);
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        return text;
    }();
    return script;
}

// `kind` goes into the class attribute unescaped, so it has to be a plain word like the two passed
// below; the report's text is escaped. With no reports not even an empty list is written.
void writeReports(std::ostream& out, const std::vector<std::pair<std::size_t, std::string>>& reports,
                  const char* kind, bool trace) {
    if (reports.empty()) return;
    out << "<ol class=\"reports " << kind << "\">\n";
    for (const auto& [seq, text] : reports)
        out << "<li><a href=\"#seq-" << seq << "\">" << (trace ? "trace line " : "#") << seq << "</a> "
            << xml(text) << "</li>\n";
    out << "</ol>\n";
}

} // namespace

void writeDiagramPage(std::ostream& out, const std::vector<Event>& events, const std::string& title,
                      const DiagramWords& words) {
    const PageData data(events, words);
    std::size_t arrows = 0;
    // Steps and phases are bands, all later kinds count as arrows, which relies on kStep and
    // kPhase coming first in RowKind.
    for (const Row& row : data.rows)
        arrows += row.kind > kPhase ? 1 : 0;
    // A run without a result counts as failed, as does any exit status but 0.
    bool ok = data.result != nullptr && data.result->exit == 0;
    std::string outcome = "The run ended without a result.";
    if (data.result != nullptr)
        outcome = "exit " + std::to_string(data.result->exit) + ": " + data.result->reason;
    // A given outcome replaces both the text and the verdict taken from the events.
    if (!words.outcome.empty()) {
        outcome = words.outcome;
        ok = words.outcomeOk;
    }
    // Chosen once and used for the hash and for the element, so the two cannot differ.
    const std::string& script = words.trace ? traceScript() : pageScript();

    // The policy forbids every load by default, then admits inline styles and the one script with
    // this hash. The JSON element needs no hash, as browsers do not run that type.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
           "'unsafe-inline'; "
           "script-src 'sha256-"
        << sha256Base64(script) << "'\">\n<title>" << xml(title) << "</title>\n<style>\n"
        << diagrampage::kStyle << "</style>\n</head>\n<body>\n<header>\n<h1>" << xml(title)
        << "</h1>\n<p class=\"outcome " << (ok ? "ok" : "failed") << "\">" << xml(outcome) << "</p>\n";
    writeReports(out, data.fatal, "fatal", words.trace);
    writeReports(out, data.failed, "errors", words.trace);
    out << "<p class=\"summary\">" << arrows << " arrows, " << data.lanes.size()
        << (words.trace
                ? " lifelines; requests, phases, runs and gaps in time are the bands across (click one to "
                  "fold it), an arrow's data-seq is its line in the trace; click an arrow for its whole "
                  "text.</p>\n"
                : " lifelines; script lines are the bands across (click one to fold it), an arrow's "
                  "data-seq is its line in the transcript; click an arrow for its whole text.</p>\n")
        << "<div class=\"controls\"><fieldset id=\"lane-filter\"><legend>lifelines</legend></fieldset>"
           "<fieldset id=\"kind-filter\"><legend>kinds</legend></fieldset>"
           "<button type=\"button\" id=\"fold-all\">fold all</button>"
           "<button type=\"button\" id=\"unfold-all\">unfold all</button>"
           "<form id=\"goto-form\"><label>"
        << (words.trace ? "trace line" : "script line")
        << " <input id=\"goto-line\" type=\"number\" min=\"1\" "
           "size=\"5\"></label> <button type=\"submit\">go</button></form></div>\n"
           "<div id=\"detail\"></div>\n<noscript>The diagram is drawn by the page's script.</noscript>\n"
           "</header>\n<div id=\"box\"><div id=\"heads\"></div><div id=\"canvas\"></div></div>\n"
           "<div id=\"print\"></div>\n<p class=\"result\" hidden>"
        << xml(outcome) << "</p>\n<script type=\"application/json\" id=\"rdx-data\">";
    data.writeJson(out);
    out << "</script>\n<script>" << script << "</script>\n</body>\n</html>\n";
}

std::vector<DiagramRow> diagramRows(const std::vector<Event>& events) {
    // Indexed by RowKind, so the names must stay in the order of that enum and grow with it.
    static constexpr std::array<const char*, 9> kKinds = {"step",  "phase", "client", "platform", "engine",
                                                          "fatal", "host",  "error",  "inject"};
    // Built without words: rows are numbered by position from 1 and labels carry no time.
    const PageData data(events);
    std::vector<DiagramRow> rows;
    for (const Row& row : data.rows) {
        DiagramRow out{kKinds[static_cast<std::size_t>(row.kind)],
                       {},
                       {},
                       data.labels[static_cast<std::size_t>(row.label)],
                       row.seq};
        // Bands give their script line and whether they failed, arrows the names of their two
        // lanes; the other pair of fields is left at its defaults.
        if (row.kind <= kPhase) {
            out.line = row.from;
            out.failed = row.to != 0;
        } else {
            out.from = data.lanes[static_cast<std::size_t>(row.from)];
            out.to = data.lanes[static_cast<std::size_t>(row.to)];
        }
        rows.push_back(std::move(out));
    }
    return rows;
}

// Holds the whole page in memory; for a long run writeDiagramPage can write straight to a stream.
std::string diagramPage(const std::vector<Event>& events, const std::string& title,
                        const DiagramWords& words) {
    std::ostringstream out;
    writeDiagramPage(out, events, title, words);
    return out.str();
}

} // namespace rdxhost

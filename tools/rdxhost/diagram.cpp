/*
 * Turns a list of transcript events into the text of one HTML page holding an SVG drawing.
 * diagramPage() goes over the events twice: first to find the lanes, because the page width and
 * every horizontal position depend on them, then to lay out the rows from top to bottom. arrowOf()
 * decides which two lanes an event joins and what its label says, and xml() escapes the texts that
 * go into the markup. The lane heads are made last, since their lower boxes need the final height.
 * No state outlives a call.
 */
#include "rdxhost/diagram.h"

#include "rdxhost/text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace rdxhost {
namespace {

// Pixels. Lane n is centred at kLeft + kLaneWidth / 2 + n * kLaneWidth, so lane 0 lies at 105 and
// lane 3 at 615.
constexpr int kLaneWidth = 170;
constexpr int kLeft = 20;
constexpr int kTop = 50;
constexpr int kRow = 24;
// The limit for the label drawn beside an arrow; the arrow's tooltip takes the label without this
// cut.
constexpr std::size_t kLabelLimit = 70;

// Makes the text printable first and escapes it afterwards, so the limit counts the text and not
// its entities. The single quote passes as it is, so an attribute filled from here has to stand in
// double quotes.
std::string xml(const std::string& text) {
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

// Strings come out quoted, which keeps the text "10" apart from the number 10 and "true" apart
// from the flag.
std::string valueText(const Value& value) {
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    return jsonString(std::get<std::string>(value));
}

// With the call ping and the arguments 10 and true this gives ping(10, true); without arguments
// the brackets stay, as in ping().
std::string callText(const std::string& call, const std::vector<Value>& args) {
    std::string out = call + "(";
    for (std::size_t i = 0; i < args.size(); ++i)
        out += (i == 0 ? "" : ", ") + valueText(args[i]);
    return out + ")";
}

// The service of "<service>.<operation>".
std::string serviceOf(const std::string& call) {
    // Without a dot find() gives npos and substr() takes the whole text, so such a call names its
    // own lane.
    return call.substr(0, call.find('.'));
}

// Splits at the first dot, like serviceOf(): "icmp.IcmpSendEcho2Ex" gives "IcmpSendEcho2Ex". A
// call without a dot is returned whole.
std::string operationOf(const std::string& call) {
    const std::size_t dot = call.find('.');
    return dot == std::string::npos ? call : call.substr(dot + 1);
}

// from and to are lane names and have to match an entry of the lanes in diagramPage() exactly.
// fatal selects the red style, which host errors use too.
struct Arrow {
    std::string from;
    std::string to;
    std::string label;
    bool fatal = false;
};

// The kind decides the direction: a platform call runs from the module to the service, an engine
// answer back from the service to the module. Steps and results have no arrow and must be handled
// by the caller first; they would yield empty lane names here.
Arrow arrowOf(const Event& event) {
    switch (event.kind) {
    case Event::Kind::Client:
        return {"module", event.to, callText(event.call, event.args)};
    case Event::Kind::Platform:
        return {"module", serviceOf(event.call), callText(operationOf(event.call), event.args)};
    case Event::Kind::Engine:
        return {serviceOf(event.call), "module", callText(operationOf(event.call), event.args)};
    case Event::Kind::Fatal:
        return {"module", "module", "FATAL " + event.call + ": " + event.text, true};
    case Event::Kind::Error:
        return {"host", "host", "ERROR " + event.text, true};
    case Event::Kind::Host:
        // The unloading is done to the module, so it points at it; the other host events are drawn
        // as coming from the module.
        if (event.call == "libraryUnloaded") return {"host", "module", event.call};
        return {"module", "host", event.call};
    default:
        break;
    }
    return {};
}

} // namespace

std::string diagramPage(const std::vector<Event>& events, const std::string& title) {
    // Lifelines: the host and the clients, the module, then each service as it first appears.
    std::vector<std::string> lanes{"host", "controller", "printer", "module"};
    // All services are collected before anything is drawn, because the bands span the full width.
    // Only platform and engine events can add a lane; a client event relies on its `to` being one
    // of the fixed names.
    for (const Event& event : events) {
        if (event.kind != Event::Kind::Platform && event.kind != Event::Kind::Engine) continue;
        const std::string service = serviceOf(event.call);
        if (std::find(lanes.begin(), lanes.end(), service) == lanes.end()) lanes.push_back(service);
    }
    // The centre of a lane in pixels. A name that is not among the lanes falls back to index 0,
    // the host's lifeline.
    const auto x = [&](const std::string& lane) {
        const auto at = std::find(lanes.begin(), lanes.end(), lane);
        const auto index = at == lanes.end() ? 0 : at - lanes.begin();
        return kLeft + kLaneWidth / 2 + static_cast<int>(index) * kLaneWidth;
    };
    // The four fixed lanes alone give 2 * 20 + 4 * 170 = 720.
    const int width = kLeft * 2 + static_cast<int>(lanes.size()) * kLaneWidth;

    std::string rows;
    int y = kTop;
    int arrows = 0;
    const Event* result = nullptr;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        // Counts every event, steps and the result included, so that the number stays equal to the
        // transcript line even where no arrow is drawn.
        const std::string seq = std::to_string(i + 1);
        // Leaves before y moves on, so the result takes up no row. If there are several, the last
        // one supplies the closing line.
        if (event.kind == Event::Kind::Result) {
            result = &event;
            continue;
        }
        y += kRow;
        if (event.kind == Event::Kind::Step) {
            const bool phase = event.text.rfind("phase ", 0) == 0;
            // y is the text's baseline. The first row has y = 74, so its band covers 58 to 80 and
            // the next begins at 82. A band carries the script line in data-line, not the
            // transcript line.
            rows += "<g class=\"" + std::string(phase ? "band phase" : "band") + "\" data-line=\"" +
                    std::to_string(event.number) + "\"><rect x=\"0\" y=\"" + std::to_string(y - 16) +
                    "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(kRow - 2) +
                    "\"/><text x=\"6\" y=\"" + std::to_string(y) + "\">line " + std::to_string(event.number) +
                    ": " + xml(event.text) + "</text></g>\n";
            continue;
        }
        const Arrow arrow = arrowOf(event);
        ++arrows;
        const int x1 = x(arrow.from);
        const int x2 = x(arrow.to);
        std::string label = rdxtext::printable(arrow.label, kLabelLimit);
        rows += "<g class=\"arrow" + std::string(arrow.fatal ? " fatal" : "") + "\" data-seq=\"" + seq +
                "\"><title>" + xml(std::to_string(i + 1) + ": " + arrow.label) + "</title>";
        // A straight line between equal ends would have no length. The loop goes 24 right, 8 down
        // and 20 back, so its head stops 4 pixels right of the lifeline.
        if (x1 == x2) {
            // To itself: a small loop on the lifeline, the label beside it.
            rows += "<path d=\"M" + std::to_string(x1) + " " + std::to_string(y - 8) + " h24 v8 h-20\"/>";
            rows += "<text x=\"" + std::to_string(x1 + 30) + "\" y=\"" + std::to_string(y - 2) + "\">" +
                    xml(label) + "</text>";
        } else {
            // Stops 4 pixels short of the target lifeline, on the side the arrow comes from: from
            // 615 to 105 the tip is at 109.
            const int tip = x2 > x1 ? x2 - 4 : x2 + 4;
            rows += "<line x1=\"" + std::to_string(x1) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
                    std::to_string(tip) + "\" y2=\"" + std::to_string(y) + "\"/>";
            // The label starts at the left one of the two lifelines, whichever way the arrow
            // points.
            rows += "<text x=\"" + std::to_string(std::min(x1, x2) + 6) + "\" y=\"" + std::to_string(y - 4) +
                    "\">" + xml(label) + "</text>";
        }
        rows += "</g>\n";
    }
    // Leaves room below the last row for the lower name boxes. Without any row y is still kTop,
    // giving 50 + 24 + 40 = 114.
    const int height = y + kRow + 40;

    // The heads are put before the rows in the page although they are built after them: SVG paints
    // in document order, so bands and arrows lie over the lifelines.
    std::string heads;
    for (const std::string& lane : lanes) {
        const std::string cx = std::to_string(x(lane));
        heads += "<g class=\"lifeline\" data-lane=\"" + xml(lane) + "\"><line x1=\"" + cx + "\" y1=\"" +
                 std::to_string(kTop - 10) + "\" x2=\"" + cx + "\" y2=\"" + std::to_string(height - 30) +
                 "\"/><rect x=\"" + std::to_string(x(lane) - 70) +
                 "\" y=\"4\" width=\"140\" height=\"26\"/>" + "<text class=\"name\" x=\"" + cx +
                 "\" y=\"22\">" + xml(lane) + "</text><rect x=\"" + std::to_string(x(lane) - 70) + "\" y=\"" +
                 std::to_string(height - 30) + "\" width=\"140\" height=\"26\"/><text class=\"name\" x=\"" +
                 cx + "\" y=\"" + std::to_string(height - 12) + "\">" + xml(lane) + "</text></g>\n";
    }

    std::string closing = "The run ended without a result.";
    if (result != nullptr) closing = "exit " + std::to_string(result->number) + ": " + result->text;

    // The policy in the head admits inline styles and nothing else, so a script or an outside
    // resource added to the page would be blocked by the browser.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
           "'unsafe-inline'\">\n<title>" +
           xml(title) +
           "</title>\n<style>\n"
           "body { font: 13px sans-serif; margin: 12px; color: #111; }\n"
           "h1 { font-size: 16px; margin: 0 0 4px; }\n"
           ".scroll { overflow: auto; border: 1px solid #ccc; }\n"
           "svg { display: block; }\n"
           "svg text { font: 12px monospace; fill: #111; }\n"
           ".lifeline line { stroke: #999; stroke-dasharray: 4 3; }\n"
           ".lifeline rect { fill: #eef2f8; stroke: #557; }\n"
           ".lifeline text.name { font: bold 12px sans-serif; text-anchor: middle; }\n"
           ".band rect { fill: #f4f4e8; }\n"
           ".band.phase rect { fill: #dde8d4; }\n"
           ".band text { fill: #555; font-style: italic; }\n"
           ".arrow line, .arrow path { stroke: #235; stroke-width: 1.3; fill: none; marker-end: url(#head); "
           "}\n"
           ".arrow.fatal line, .arrow.fatal path { stroke: #c00; marker-end: url(#redhead); }\n"
           ".arrow.fatal text { fill: #c00; font-weight: bold; }\n"
           "#head path { fill: #235; } #redhead path { fill: #c00; }\n"
           "@media print { .scroll { overflow: visible; border: none; } svg { max-width: 100%; height: auto; "
           "}\n"
           "  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; } }\n"
           "</style>\n</head>\n<body>\n<h1>" +
           xml(title) + "</h1>\n<p>" + std::to_string(arrows) +
           " events; script lines and phases are the bands across. Each arrow's data-seq is its line in "
           "the transcript.</p>\n<div class=\"scroll\">\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
           std::to_string(width) + " " + std::to_string(height) +
           "\" role=\"img\" aria-label=\"sequence diagram\">\n<defs>"
           "<marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
           "markerHeight=\"7\" "
           "orient=\"auto\"><path d=\"M0 0 L10 5 L0 10 z\"/></marker>"
           "<marker id=\"redhead\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
           "markerHeight=\"7\" orient=\"auto\"><path d=\"M0 0 L10 5 L0 10 z\"/></marker></defs>\n" +
           heads + rows + "</svg>\n</div>\n<p class=\"result\">" + xml(closing) + "</p>\n</body>\n</html>\n";
}

// The page is complete in memory before the first byte goes out.
void writeDiagramPage(std::ostream& out, const std::vector<Event>& events, const std::string& title) {
    out << diagramPage(events, title);
}

} // namespace rdxhost

#include "harness/diagram.h"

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

std::string valueText(const Value& value) {
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    return jsonString(std::get<std::string>(value));
}

std::string callText(const std::string& call, const std::vector<Value>& args) {
    std::string out = call + "(";
    for (std::size_t i = 0; i < args.size(); ++i)
        out += (i == 0 ? "" : ", ") + valueText(args[i]);
    return out + ")";
}

// The service of "<service>.<operation>".
std::string serviceOf(const std::string& call) {
    return call.substr(0, call.find('.'));
}

// Script lines that make the engine send something to the module (the others set how it
// answers later).
bool injects(std::string_view step) {
    static constexpr std::array<std::string_view, 8> kInjecting = {
        "power",      "event", "console", "startup", "link-down", "accessor-error", "transfer-disconnected",
        "answer-held"};
    if (step.rfind("engine ", 0) != 0) return false;
    step.remove_prefix(7);
    const std::string_view word = step.substr(0, step.find(' '));
    return std::find(kInjecting.begin(), kInjecting.end(), word) != kInjecting.end();
}

struct Row {
    int kind = kStep;
    int from = 0; // steps: the script line
    int to = 0;   // steps: 1 when the step failed
    int label = 0;
    std::size_t seq = 0; // the transcript line, 0 for none
};

class PageData {
public:
    explicit PageData(const std::vector<Event>& events, const DiagramWords& words = {})
        : lineWord(words.trace ? "trace line " : "line ") {
        const std::vector<long long>& seqs = words.seqs;
        times = &words.times;
        for (const char* lane : {"host", "controller", "printer", "module"})
            laneOf(lane);
        bool engine = false;
        for (const Event& e : events) {
            if (const auto* call = std::get_if<event::Platform>(&e)) laneOf(serviceOf(call->call));
            if (const auto* answer = std::get_if<event::Engine>(&e)) laneOf(serviceOf(answer->call));
            if (const auto* step = std::get_if<event::Step>(&e)) engine = engine || injects(step->text);
        }
        if (engine) laneOf("engine");
        for (std::size_t i = 0; i < events.size(); ++i) {
            const std::size_t seq = i < seqs.size() ? static_cast<std::size_t>(seqs[i]) : i + 1;
            time = i < times->size() ? (*times)[i] : -1;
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
            if (text.size() > (1u << 16)) flush(out, text);
        }
        text += "]}";
        flush(out, text);
    }

    std::vector<std::string> lanes;
    std::vector<std::string> labels;
    std::vector<Row> rows;
    const event::Result* result = nullptr;
    std::vector<std::pair<std::size_t, std::string>> fatal;
    std::vector<std::pair<std::size_t, std::string>> failed;

private:
    void add(const event::Result& e, std::size_t) { result = &e; }
    void add(const event::Step& e, std::size_t seq) {
        const bool phase = e.text.rfind("phase ", 0) == 0;
        lastStep = rows.size();
        anyStep = true;
        rows.push_back({phase ? kPhase : kStep, static_cast<int>(e.line), 0,
                        label(lineWord + std::to_string(e.line) + ": " + e.text), seq});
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
    void add(const event::Engine& e, std::size_t seq) {
        rows.push_back(
            {kEngine, laneOf(serviceOf(e.call)), laneOf("module"), label(callText(e.call, e.args)), seq});
    }
    void add(const event::Fatal& e, std::size_t seq) {
        fatal.push_back({seq, "FATAL " + e.function + ": " + e.text});
        rows.push_back({kFatal, laneOf("module"), laneOf("module"), label(fatal.back().second), seq});
    }
    void add(const event::Error& e, std::size_t seq) {
        failed.push_back({seq, "ERROR " + e.text});
        if (anyStep) rows[lastStep].to = 1;
        rows.push_back({kError, laneOf("host"), laneOf("host"), label(failed.back().second), seq});
    }
    void add(const event::Host& e, std::size_t seq) {
        if (e.call == "libraryUnloaded" || e.call == "libraryLoaded")
            rows.push_back({kHost, laneOf("host"), laneOf("module"), label(e.call), seq});
        else
            rows.push_back({kHost, laneOf("module"), laneOf("host"), label(e.call), seq});
    }

    const char* lineWord; // what a band's line is a line of
    // The step the next error marks as failed.
    std::size_t lastStep = 0;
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
        const auto [at, added] = labelIndex.try_emplace(text, static_cast<int>(labels.size()));
        if (added) labels.push_back(text);
        return at->second;
    }

    int timedLabel(const std::string& text) {
        const long long ms = time % 86400000;
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld.%03lld ", ms / 3600000, ms / 60000 % 60,
                      ms / 1000 % 60, ms % 1000);
        // Each time its own: not worth looking up again.
        labels.push_back(clock + text);
        return static_cast<int>(labels.size() - 1);
    }

    std::unordered_map<std::string, int> labelIndex;
    const std::vector<long long>* times = nullptr;
    long long time = -1; // the event's being added
};

// SHA-256, for the policy that lets the page's own script run and nothing else.
std::string sha256Base64(std::string_view text) {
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
    const std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
    message += static_cast<char>(0x80);
    while (message.size() % 64 != 56)
        message += '\0';
    for (int shift = 56; shift >= 0; shift -= 8)
        message += static_cast<char>((bits >> shift) & 0xff);
    const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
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
    static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < digest.size(); i += 3) {
        std::uint32_t chunk = static_cast<unsigned char>(digest[i]) << 16;
        if (i + 1 < digest.size()) chunk |= static_cast<unsigned char>(digest[i + 1]) << 8;
        if (i + 2 < digest.size()) chunk |= static_cast<unsigned char>(digest[i + 2]);
        out += kBase64[(chunk >> 18) & 63];
        out += kBase64[(chunk >> 12) & 63];
        out += i + 1 < digest.size() ? kBase64[(chunk >> 6) & 63] : '=';
        out += i + 2 < digest.size() ? kBase64[chunk & 63] : '=';
    }
    return out;
}

constexpr const char* kStyle = R"CSS(
html, body { height: 100%; margin: 0; }
body { font: 13px sans-serif; color: #111; display: flex; flex-direction: column; }
header { padding: 8px 12px 4px; flex: none; max-height: 45vh; overflow: auto; border-bottom: 1px solid #ccc; }
h1 { font-size: 16px; margin: 0 0 4px; }
.outcome { margin: 2px 0; padding: 3px 6px; border-radius: 3px; font-weight: bold; }
.outcome.ok { background: #e2f2dc; color: #1d5a12; }
.outcome.failed { background: #fbe0e0; color: #a00; }
.reports { margin: 2px 0 4px; padding-left: 22px; color: #a00; }
.reports li { white-space: pre-wrap; word-break: break-word; font-family: monospace; }
.reports a { color: #a00; font-weight: bold; }
.controls { display: flex; flex-wrap: wrap; gap: 4px 14px; align-items: center; margin: 4px 0; }
.controls fieldset { border: 1px solid #ccd; padding: 1px 6px; margin: 0; }
.controls legend { font-size: 11px; color: #555; }
.controls label { margin-right: 6px; white-space: nowrap; }
#detail { font-family: monospace; white-space: pre-wrap; word-break: break-word; min-height: 1.3em;
  background: #f6f6f6; padding: 2px 6px; }
#box { flex: 1 1 auto; overflow: auto; position: relative; min-height: 120px; }
#heads { position: sticky; top: 0; z-index: 2; height: 30px; background: #fff; border-bottom: 1px solid #ccd; }
#heads div { position: absolute; top: 3px; height: 22px; line-height: 22px; text-align: center; background: #eef2f8;
  border: 1px solid #557; border-radius: 3px; font-weight: bold; font-size: 12px; overflow: hidden;
  text-overflow: ellipsis; white-space: nowrap; box-sizing: border-box; }
#canvas { position: relative; }
#canvas svg, #print svg { display: block; }
svg text { font: 11px monospace; fill: #111; }
.lifeline { stroke: #999; stroke-dasharray: 4 3; }
.band rect { fill: #f4f4e8; }
.band.phase rect { fill: #dde8d4; }
.band.failed rect { fill: #f6c9c9; }
.band text { fill: #444; font: italic 11px sans-serif; cursor: pointer; }
.band.failed text { fill: #900; font-weight: bold; }
.arrow { cursor: pointer; }
.arrow line, .arrow path { stroke: #235; stroke-width: 1.3; fill: none; }
.arrow.inject line { stroke: #7a4b00; stroke-dasharray: 5 2; }
.arrow.inject text { fill: #7a4b00; }
.arrow.fatal line, .arrow.fatal path, .arrow.error path { stroke: #c00; stroke-width: 2.5; }
.arrow.fatal text, .arrow.error text { fill: #c00; font-weight: bold; }
.arrow.hit rect.hit { fill: #ffe97a; }
.arrow rect.hit { fill: transparent; }
#print { display: none; }
@media print {
  @page { size: landscape; margin: 10mm; }
  html, body { height: auto; display: block; }
  header { max-height: none; overflow: visible; border: none; }
  .controls, #detail, #box { display: none; }
  #print { display: block; }
  #print svg { break-inside: avoid; page-break-inside: avoid; margin-bottom: 4px; }
  svg text { font-size: 10px; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)CSS";

// Draws only the rows in view (a long run's page holds its events as data); rebuilt on
// scrolling, filtering, folding and resizing. Texts go in through textContent alone.
constexpr const char* kScript = R"JS(
(function () {
'use strict';
const data = JSON.parse(document.getElementById('rdx-data').textContent);
const K = { STEP: 0, PHASE: 1, CLIENT: 2, PLATFORM: 3, ENGINE: 4, FATAL: 5, HOST: 6, ERROR: 7, INJECT: 8 };
const KIND_NAMES = ['step', 'phase', 'client', 'platform', 'engine', 'fatal', 'host', 'error', 'inject'];
const KIND_TITLES = { client: 'client calls', platform: 'platform calls', engine: 'service answers',
  inject: 'engine events', host: 'host', fatal: 'fatal reports', error: 'errors' };
const ROW = 22, PAD = 8, CHAR = 6.7, NS = 'http://www.w3.org/2000/svg';
const rows = data.rows, lanes = data.lanes, labels = data.labels;
const box = document.getElementById('box'), heads = document.getElementById('heads');
const canvas = document.getElementById('canvas'), detail = document.getElementById('detail');
const owner = new Int32Array(rows.length);
const rowOfSeq = new Map();
for (let i = 0, step = -1; i < rows.length; ++i) {
  if (rows[i][0] <= K.PHASE) step = i;
  owner[i] = step;
  if (rows[i][4] > 0) rowOfSeq.set(rows[i][4], i);
}
const hiddenLanes = new Set(), hiddenKinds = new Set(), folded = new Set();
let shown = new Int32Array(0), place = null, drawn = null, hit = -1, pictures = 0;

function el(name, attrs, text) {
  const node = document.createElementNS(NS, name);
  for (const key in attrs) node.setAttribute(key, attrs[key]);
  if (text !== undefined) node.textContent = text;
  return node;
}
function shorten(text, room) {
  const chars = Math.max(4, Math.floor(room / CHAR));
  return text.length <= chars ? text : text.slice(0, chars - 1) + '\u2026';
}
function isBand(row) { return row[0] <= K.PHASE; }

// Lane positions for a drawing `room` pixels wide: as close as fits, never closer than `least`.
function placeLanes(room, least) {
  const visible = lanes.map((_, i) => i).filter(i => !hiddenLanes.has(i));
  const each = Math.max(least, Math.min(180, Math.floor((room - 2 * PAD) / Math.max(1, visible.length))));
  const x = lanes.map(() => -1);
  visible.forEach((lane, k) => { x[lane] = PAD + each * k + each / 2; });
  return { x: x, each: each, width: 2 * PAD + each * visible.length, marks: 'm' + (++pictures) + '-' };
}

function drawRow(svg, index, y, place) {
  const x = place.x, each = place.each, full = place.width;
  const row = rows[index];
  const kind = KIND_NAMES[row[0]];
  const text = labels[row[3]];
  if (isBand(row)) {
    const g = el('g', { class: 'band' + (row[0] === K.PHASE ? ' phase' : '') + (row[2] ? ' failed' : ''),
      'data-line': row[1], 'data-row': index });
    if (row[4]) g.setAttribute('data-step', row[4]);
    g.appendChild(el('rect', { x: 0, y: y + 1, width: full, height: ROW - 2 }));
    g.appendChild(el('text', { x: 6, y: y + 15 }, (folded.has(index) ? '\u25b8 ' : '\u25be ') + text));
    svg.appendChild(g);
    return;
  }
  const x1 = x[row[1]], x2 = x[row[2]], mid = y + ROW / 2 + 4;
  const g = el('g', { class: 'arrow ' + kind + (index === hit ? ' hit' : ''), 'data-row': index });
  if (row[4]) g.setAttribute('data-seq', row[4]);
  g.appendChild(el('rect', { class: 'hit', x: Math.min(x1, x2) - 4, y: y, width: Math.abs(x2 - x1) + 8 + (x1 === x2 ? 2 * each : 0), height: ROW }));
  if (x1 === x2) {
    g.appendChild(el('path', { d: 'M' + x1 + ' ' + (mid - 8) + ' h18 v8 h-14', 'marker-end': 'url(#' + place.marks + (row[0] >= K.FATAL && row[0] !== K.HOST ? 'redhead' : 'head') + ')' }));
    g.appendChild(el('text', { x: x1 + 24, y: mid - 2 }, shorten(text, Math.max(2 * each, full - x1 - 30))));
  } else {
    const tip = x2 > x1 ? x2 - 4 : x2 + 4;
    g.appendChild(el('line', { x1: x1, y1: mid, x2: tip, y2: mid, 'marker-end': 'url(#' + place.marks + (row[0] === K.INJECT ? 'brownhead' : 'head') + ')' }));
    g.appendChild(el('text', { x: Math.min(x1, x2) + 5, y: mid - 4 }, shorten(text, Math.max(Math.abs(x2 - x1) - 8, 2.5 * each))));
  }
  svg.appendChild(g);
}

// Each picture its own markers: one in a hidden picture would not be drawn in another.
function defs(marks) {
  const d = el('defs', {});
  for (const [id, colour] of [['head', '#235'], ['redhead', '#c00'], ['brownhead', '#7a4b00']]) {
    const m = el('marker', { id: marks + id, viewBox: '0 0 10 10', refX: 9, refY: 5, markerWidth: 8, markerHeight: 8,
      markerUnits: 'userSpaceOnUse', orient: 'auto' });
    m.appendChild(el('path', { d: 'M0 0 L10 5 L0 10 z', fill: colour }));
    d.appendChild(m);
  }
  return d;
}

// Rows [first, last) of `list`, with their lifelines, as one picture.
function picture(list, first, last, place, withNames) {
  const top = withNames ? 28 : 0;
  const height = top + (last - first) * ROW;
  const svg = el('svg', { width: place.width, height: height, viewBox: '0 0 ' + place.width + ' ' + height });
  svg.appendChild(defs(place.marks));
  lanes.forEach((name, lane) => {
    const cx = place.x[lane];
    if (cx < 0) return;
    svg.appendChild(el('line', { class: 'lifeline', x1: cx, y1: 0, x2: cx, y2: height }));
    if (withNames) {
      svg.appendChild(el('rect', { x: cx - place.each / 2 + 3, y: 2, width: place.each - 6, height: 22, fill: '#eef2f8', stroke: '#557' }));
      svg.appendChild(el('text', { x: cx, y: 17, 'text-anchor': 'middle', 'font-weight': 'bold' }, shorten(name, place.each - 10)));
    }
  });
  for (let k = first; k < last; ++k) drawRow(svg, list[k], top + (k - first) * ROW, place);
  return svg;
}

function render() {
  const before = Math.max(0, box.scrollTop - heads.offsetHeight);
  const first = Math.max(0, Math.floor(before / ROW) - 20);
  const last = Math.min(shown.length, first + Math.ceil(box.clientHeight / ROW) + 40);
  if (drawn && drawn.first === first && drawn.last === last) return;
  const svg = picture(shown, first, last, place, false);
  svg.style.position = 'absolute';
  svg.style.top = first * ROW + 'px';
  canvas.replaceChildren(svg);
  drawn = { first: first, last: last };
}

function rebuild() {
  const list = [];
  for (let i = 0; i < rows.length; ++i) {
    const row = rows[i];
    if (!isBand(row)) {
      if (owner[i] >= 0 && folded.has(owner[i])) continue;
      if (hiddenKinds.has(KIND_NAMES[row[0]]) || hiddenLanes.has(row[1]) || hiddenLanes.has(row[2])) continue;
    }
    list.push(i);
  }
  shown = Int32Array.from(list);
  // The height first: the box's width is known once its scroll bar is there or not.
  canvas.style.height = shown.length * ROW + 'px';
  place = placeLanes(box.clientWidth, 88);
  const laneX = place.x, laneWidth = place.each;
  canvas.style.width = place.width + 'px';
  heads.style.width = place.width + 'px';
  heads.replaceChildren();
  lanes.forEach((name, lane) => {
    if (laneX[lane] < 0) return;
    const head = document.createElement('div');
    head.textContent = name;
    head.title = name;
    head.dataset.lane = name;
    head.style.left = (laneX[lane] - laneWidth / 2 + 3) + 'px';
    head.style.width = (laneWidth - 6) + 'px';
    heads.appendChild(head);
  });
  drawn = null;
  render();
}

function position(index) {
  let low = 0, high = shown.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (shown[middle] === index) return middle;
    if (shown[middle] < index) low = middle + 1; else high = middle - 1;
  }
  return -1;
}

function reveal(index) {
  const row = rows[index];
  if (owner[index] >= 0) folded.delete(owner[index]);
  if (!isBand(row)) {
    hiddenKinds.delete(KIND_NAMES[row[0]]);
    hiddenLanes.delete(row[1]);
    hiddenLanes.delete(row[2]);
    syncChecks();
  }
  hit = index;
  rebuild();
  const at = position(index);
  box.scrollTop = Math.max(0, heads.offsetHeight + at * ROW - box.clientHeight / 2);
  drawn = null;
  render();
  show(index);
}

function show(index) {
  const row = rows[index];
  const line = owner[index] >= 0 ? ' (script line ' + rows[owner[index]][1] + ')' : '';
  detail.textContent = (row[4] ? '#' + row[4] : 'engine') + line + ': ' + labels[row[3]];
}

function gotoSeq(seq) {
  const index = rowOfSeq.get(seq);
  if (index !== undefined) reveal(index);
}

function gotoLine(line) {
  for (let i = 0; i < rows.length; ++i)
    if (isBand(rows[i]) && rows[i][1] === line) { reveal(i); return true; }
  return false;
}

function syncChecks() {
  document.querySelectorAll('input[data-lane]').forEach(box => { box.checked = !hiddenLanes.has(+box.dataset.lane); });
  document.querySelectorAll('input[data-kind]').forEach(box => { box.checked = !hiddenKinds.has(box.dataset.kind); });
}

function checkbox(parent, text, attrs, onChange) {
  const label = document.createElement('label');
  const input = document.createElement('input');
  input.type = 'checkbox';
  input.checked = true;
  for (const key in attrs) input.dataset[key] = attrs[key];
  input.addEventListener('change', () => onChange(input.checked));
  label.appendChild(input);
  label.appendChild(document.createTextNode(' ' + text));
  parent.appendChild(label);
}

const laneFilter = document.getElementById('lane-filter'), kindFilter = document.getElementById('kind-filter');
lanes.forEach((name, lane) => checkbox(laneFilter, name, { lane: lane }, on => {
  if (on) hiddenLanes.delete(lane); else hiddenLanes.add(lane);
  rebuild();
}));
const present = new Set(rows.map(row => KIND_NAMES[row[0]]));
for (const kind of Object.keys(KIND_TITLES)) {
  if (!present.has(kind)) continue;
  checkbox(kindFilter, KIND_TITLES[kind], { kind: kind }, on => {
    if (on) hiddenKinds.delete(kind); else hiddenKinds.add(kind);
    rebuild();
  });
}
document.getElementById('fold-all').addEventListener('click', () => {
  rows.forEach((row, i) => { if (isBand(row)) folded.add(i); });
  rebuild();
});
document.getElementById('unfold-all').addEventListener('click', () => { folded.clear(); rebuild(); });
document.getElementById('goto-form').addEventListener('submit', event => {
  event.preventDefault();
  const line = parseInt(document.getElementById('goto-line').value, 10);
  if (!gotoLine(line)) detail.textContent = 'no script line ' + line;
});
canvas.addEventListener('click', event => {
  const g = event.target.closest('g[data-row]');
  if (!g) return;
  const index = +g.dataset.row;
  if (isBand(rows[index])) {
    if (folded.has(index)) folded.delete(index); else folded.add(index);
    rebuild();
  } else {
    hit = index;
    drawn = null;
    render();
    show(index);
  }
});
document.addEventListener('click', event => {
  const link = event.target.closest('a[href^="#seq-"]');
  if (!link) return;
  event.preventDefault();
  gotoSeq(+link.getAttribute('href').slice(5));
});
box.addEventListener('scroll', () => requestAnimationFrame(render));
window.addEventListener('resize', rebuild);

// Printing: every row in view of the filters (up to a bound), in pictures of a page each,
// each with the lifelines' names, the lanes fitted to a landscape page.
const PRINT_ROWS = 5000, FIRST_PAGE_ROWS = 18, PAGE_ROWS = 30;
const printed = document.getElementById('print');
window.addEventListener('beforeprint', () => {
  const page = placeLanes(1040, 56);
  const count = Math.min(shown.length, PRINT_ROWS);
  printed.replaceChildren();
  // The first page also holds the header: its picture is shorter.
  for (let first = 0, rows = FIRST_PAGE_ROWS; first < count; first += rows, rows = PAGE_ROWS)
    printed.appendChild(picture(shown, first, Math.min(count, first + rows), page, true));
  if (count < shown.length) {
    const note = document.createElement('p');
    note.textContent = 'The first ' + count + ' of ' + shown.length + ' rows are printed.';
    printed.appendChild(note);
  }
});
window.addEventListener('afterprint', () => printed.replaceChildren());

rebuild();
if (location.hash.startsWith('#seq-')) gotoSeq(+location.hash.slice(5));
document.body.dataset.ready = 'true';
})();
)JS";

// The script of a trace's page: the same, speaking of trace lines (a row's link is its
// trace line, and "go" finds a row by it).
const std::string& traceScript() {
    static const std::string script = [] {
        std::string text = kScript;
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
    for (const Row& row : data.rows)
        arrows += row.kind > kPhase ? 1 : 0;
    bool ok = data.result != nullptr && data.result->exit == 0;
    std::string outcome = "The run ended without a result.";
    if (data.result != nullptr)
        outcome = "exit " + std::to_string(data.result->exit) + ": " + data.result->reason;
    if (!words.outcome.empty()) {
        outcome = words.outcome;
        ok = words.outcomeOk;
    }
    const std::string& script = words.trace ? traceScript() : std::string(kScript);

    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
           "'unsafe-inline'; "
           "script-src 'sha256-"
        << sha256Base64(script) << "'\">\n<title>" << xml(title) << "</title>\n<style>" << kStyle
        << "</style>\n</head>\n<body>\n<header>\n<h1>" << xml(title) << "</h1>\n<p class=\"outcome "
        << (ok ? "ok" : "failed") << "\">" << xml(outcome) << "</p>\n";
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
    static constexpr std::array<const char*, 9> kKinds = {"step",  "phase", "client", "platform", "engine",
                                                          "fatal", "host",  "error",  "inject"};
    const PageData data(events);
    std::vector<DiagramRow> rows;
    for (const Row& row : data.rows) {
        DiagramRow out{kKinds[static_cast<std::size_t>(row.kind)],
                       {},
                       {},
                       data.labels[static_cast<std::size_t>(row.label)],
                       row.seq};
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

std::string diagramPage(const std::vector<Event>& events, const std::string& title,
                        const DiagramWords& words) {
    std::ostringstream out;
    writeDiagramPage(out, events, title, words);
    return out.str();
}

} // namespace rdxhost

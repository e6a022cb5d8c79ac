#include "rdx-trace/output.h"

#include "rdxhost/text.h"

#include <cerrno>
#include <utility>

namespace rdxtrace {

void Writer::flush() {
    if (!mBuffer.empty() && mError == 0) {
        if (std::fwrite(mBuffer.data(), 1, mBuffer.size(), mOut) != mBuffer.size())
            mError = errno != 0 ? errno : EIO;
    }
    mBuffer.clear();
}

int Writer::finish() {
    flush();
    if (mError == 0 && std::fflush(mOut) != 0) mError = errno != 0 ? errno : EIO;
    return mError;
}

namespace {

void appendNumber(std::string& out, long long value) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long long v =
        negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) out += '-';
    while (n > 0)
        out += digits[--n];
}

void appendField(std::string& out, const Field& f) {
    switch (f.type) {
    case Field::Type::Number:
        return appendNumber(out, f.number);
    case Field::Type::Flag:
        out += f.number != 0 ? "yes" : "no";
        return;
    case Field::Type::Text:
        out += rdxtext::printable(f.text, 400);
        return;
    }
}

// Kinds whose first field names what they are ("step admin", "power TuifStateStandby").
bool headed(const Occurrence& o) {
    switch (o.kind) {
    case Kind::Phase:
    case Kind::Link:
    case Kind::Step:
    case Kind::Power:
    case Kind::Command:
    case Kind::Engine:
    case Kind::Console:
    case Kind::Ping:
    case Kind::Firmware:
        return o.count > 0 && o.fields[0].type == Field::Type::Text;
    default:
        return false;
    }
}

bool grouped(Kind kind) {
    switch (kind) {
    case Kind::Step:
    case Kind::ConnectSequence:
    case Kind::Connected:
    case Kind::Retry:
    case Kind::GaveUp:
    case Kind::Stale:
        return true;
    default:
        return false;
    }
}

const Field* find(const Occurrence& o, std::string_view key) {
    for (std::size_t i = 0; i < o.count; ++i)
        if (o.fields[i].key == key) return &o.fields[i];
    return nullptr;
}

} // namespace

void appendTimeline(std::string& out, const Occurrence& o, const std::vector<std::string>& names) {
    if (o.timed)
        out += o.stamp;
    else
        out += "------------------------"; // the older layout has no time
    out += ' ';
    if (names.size() > 1) {
        out += rdxtext::printable(names[static_cast<std::size_t>(o.input)], 60);
        out += ':';
        appendNumber(out, o.line);
        out += ' ';
    }
    if (o.kind == Kind::Attempt) {
        out += "attempt ";
        appendNumber(out, o.attempt);
        const Field* retry = find(o, "retry");
        out += retry != nullptr && retry->number != 0 ? " (retry" : " (first try";
        if (const Field* waited = find(o, "waitedMs")) {
            out += ", waited ";
            appendNumber(out, waited->number);
            out += " ms";
        }
        out += ')';
    } else {
        if (grouped(o.kind) && o.attempt > 0) out += "  ";
        out += kindName(o.kind);
        const std::size_t first = headed(o) ? 1 : 0;
        if (first == 1) {
            out += ' ';
            appendField(out, o.fields[0]);
        }
        for (std::size_t i = first; i < o.count; ++i) {
            out += i == first ? ": " : ", ";
            out += o.fields[i].key;
            out += ' ';
            appendField(out, o.fields[i]);
        }
    }
    if (!o.thread.empty()) {
        out += "  [";
        out += rdxtext::printable(o.thread, 60);
        out += ']';
    }
    out += '\n';
}

void appendTimelineSummary(std::string& out, const Summary& s) {
    const std::pair<const char*, long long> counts[] = {
        {"attempts", s.attempts}, {"connected", s.connected},  {"retries", s.retries},
        {"gave up", s.gaveUp},    {"fatal reports", s.fatals}, {"unplaced lines", s.unplaced},
        {"lines", s.lines},
    };
    out += "summary:";
    for (const auto& [name, value] : counts) {
        out += &name == &counts[0].first ? " " : ", ";
        out += name;
        out += ' ';
        appendNumber(out, value);
    }
    out += '\n';
    if (s.timeToConnect >= 0) {
        out += "time to connect: ";
        appendNumber(out, s.timeToConnect);
        out += " ms\n";
    }
    if (s.longestOutage >= 0) {
        out += "longest outage: ";
        appendNumber(out, s.longestOutage);
        out += s.outageOpen ? " ms (still going at the end)\n" : " ms\n";
    }
    for (std::size_t i = 0; i < kSteps; ++i) {
        if (s.failedSteps[i] == 0) continue;
        out += "failed ";
        out += stepName(static_cast<Step>(i));
        out += " steps: ";
        appendNumber(out, s.failedSteps[i]);
        out += '\n';
    }
    if (s.traceLevel < 2 && s.lines > 0)
        out += "trace level 1: attaches, step requests and results, connections, retries, power states and "
               "pings are traced at level 2 only: their counts here are not what happened\n";
    if (s.unstamped > 0) {
        appendNumber(out, s.unstamped);
        out += " lines without a time stamp (the older layout): no times or durations for them\n";
    }
    if (s.cut > 0) {
        appendNumber(out, s.cut);
        out += " lines cut short (shown as unplaced)\n";
    }
}

void appendJson(std::string& out, const Occurrence& o, const std::vector<std::string>& names) {
    out += "{\"kind\":\"";
    out += kindName(o.kind);
    out += '"';
    if (names.size() > 1) {
        out += ",\"file\":";
        rdxtext::appendJsonString(out, names[static_cast<std::size_t>(o.input)]);
    }
    out += ",\"line\":";
    appendNumber(out, o.line);
    if (o.timed) {
        out += ",\"time\":\"";
        out += o.stamp;
        out += "\",\"t\":";
        appendNumber(out, o.time);
    }
    if (!o.thread.empty()) {
        out += ",\"thread\":";
        rdxtext::appendJsonString(out, o.thread);
    }
    if (o.attempt > 0) {
        out += ",\"attempt\":";
        appendNumber(out, o.attempt);
    }
    for (std::size_t i = 0; i < o.count; ++i) {
        const Field& f = o.fields[i];
        out += ",\"";
        out += f.key;
        out += "\":";
        if (f.type == Field::Type::Number)
            appendNumber(out, f.number);
        else if (f.type == Field::Type::Flag)
            out += f.number != 0 ? "true" : "false";
        else if (!rdxtext::appendJsonString(out, f.text)) {
            // Not valid UTF-8: its exact bytes beside it.
            out += ",\"";
            out += f.key;
            out += "Hex\":\"";
            out += rdxtext::hexOf(f.text);
            out += '"';
        }
    }
    out += "}\n";
}

void appendJsonSummary(std::string& out, const Summary& s, const std::string* file) {
    if (file != nullptr) {
        out += "{\"file\":";
        rdxtext::appendJsonString(out, *file);
    } else {
        out += "{\"kind\":\"summary\"";
    }
    const auto item = [&](const char* name, long long value) {
        out += ",\"";
        out += name;
        out += "\":";
        appendNumber(out, value);
    };
    const auto maybe = [&](const char* name, long long value) {
        if (value >= 0) return item(name, value);
        out += ",\"";
        out += name;
        out += "\":null";
    };
    item("attempts", s.attempts);
    item("connected", s.connected);
    item("retries", s.retries);
    item("gaveUp", s.gaveUp);
    item("fatals", s.fatals);
    item("connectionErrors", s.connectionErrors);
    item("stale", s.stale);
    item("pings", s.pings);
    item("pingFailures", s.pingFailures);
    item("powerChanges", s.powerChanges);
    constexpr const char* kFailed[kSteps] = {"failedAdmin", "failedPrint", "failedTrans", "failedScan",
                                             "failedEvents"};
    for (std::size_t i = 0; i < kSteps; ++i)
        item(kFailed[i], s.failedSteps[i]);
    maybe("timeToConnectMs", s.timeToConnect);
    maybe("longestOutageMs", s.longestOutage);
    out += ",\"outageAtEnd\":";
    out += s.outageOpen ? "true" : "false";
    if (s.timed) {
        char stamp[24];
        formatStamp(s.first, stamp);
        out += ",\"first\":\"";
        out.append(stamp, sizeof stamp);
        formatStamp(s.last, stamp);
        out += "\",\"last\":\"";
        out.append(stamp, sizeof stamp);
        out += '"';
    } else {
        out += ",\"first\":null,\"last\":null";
    }
    item("traceLevel", s.traceLevel);
    item("lines", s.lines);
    item("unplaced", s.unplaced);
    item("cut", s.cut);
    item("unstamped", s.unstamped);
    out += ",\"unknown\":[";
    const std::vector<std::string_view> unknown = s.unknown();
    for (std::size_t i = 0; i < unknown.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += unknown[i];
        out += '"';
    }
    out += "]}\n";
}

} // namespace rdxtrace

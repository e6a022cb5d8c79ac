#include "rdx-trace/page.h"

#include "rdxhost/diagram.h"
#include "rdxhost/format.h"

#include <vector>

namespace rdxtrace {

struct DiagramPage::Events {
    std::vector<rdxhost::Event> list;
};

namespace {

using rdxhost::Event;

std::string text(const Occurrence& o, std::string_view key) {
    for (std::size_t i = 0; i < o.count; ++i)
        if (o.fields[i].key == key)
            return o.fields[i].type == Field::Type::Text ? std::string(o.fields[i].text)
                                                         : std::to_string(o.fields[i].number);
    return {};
}

long long number(const Occurrence& o, std::string_view key) {
    for (std::size_t i = 0; i < o.count; ++i)
        if (o.fields[i].key == key && o.fields[i].type != Field::Type::Text) return o.fields[i].number;
    return 0;
}

Event call(Event::Kind kind, std::string name, std::vector<rdxhost::Value> args = {}) {
    Event e;
    e.kind = kind;
    e.call = std::move(name);
    e.args = std::move(args);
    return e;
}

Event band(std::string label, long long line) {
    Event e;
    e.kind = Event::Kind::Step;
    e.text = std::move(label);
    e.number = line;
    return e;
}

Event client(std::string name) {
    Event e = call(Event::Kind::Client, std::move(name));
    e.to = "controller";
    return e;
}

Event note(std::string label) {
    Event e;
    e.kind = Event::Kind::Error;
    e.text = std::move(label);
    return e;
}

// The event rdxhost's transcript has where the module wrote the line.
Event eventOf(const Occurrence& o) {
    using K = Event::Kind;
    switch (o.kind) {
    case Kind::Phase:
        return band("phase " + text(o, "phase"), o.line);
    case Kind::Link: {
        const std::string what = text(o, "what");
        if (what == "connecting") return client("onTuifConnecting");
        return call(K::Platform, what == "connect" ? "tuif.connectDevice" : "tuif.disconnectDevice");
    }
    case Kind::ConnectRequested:
        return band("connectDevice", o.line);
    case Kind::Attempt:
        return call(K::Platform, "accessor.attachDevice", {o.attempt});
    case Kind::Step:
        if (number(o, "skipped") != 0) return call(K::Platform, "accessor.skip", {text(o, "step")});
        return call(K::Engine, "accessor." + text(o, "step"),
                    {text(o, "reply") == "none" ? rdxhost::Value{std::string("no reply")}
                                                : rdxhost::Value{number(o, "result")}});
    case Kind::ConnectSequence:
        return call(K::Platform, "accessor.startConnectSequence");
    case Kind::Connected:
        return client("onAccessorConnected");
    case Kind::Retry:
        return call(K::Platform, "timer.startTimer", {number(o, "delayMs"), number(o, "left")});
    case Kind::RetryCancelled:
        return call(K::Platform, "timer.cancelTimer");
    case Kind::GaveUp:
        return call(K::Platform, "connector.reportError", {11520LL});
    case Kind::ConnectionError:
        return call(K::Engine, "accessor.connectionError");
    case Kind::DisconnectRequested:
        return band("disconnectDevice", o.line);
    case Kind::Disconnected:
        return client("onAccessorDisconnected");
    case Kind::Stale:
        return call(K::Engine, "accessor.stale", {text(o, "text")});
    case Kind::Power:
        return call(K::Engine, "tuif.power", {text(o, "state")});
    case Kind::Command:
        return call(K::Platform, "tuif." + text(o, "name"));
    case Kind::Engine:
        return call(K::Engine, "tuif." + text(o, "name"));
    case Kind::Console:
        return call(K::Engine, "tuif.console", {text(o, "type")});
    case Kind::Ping:
        return call(K::Platform, "icmp.echo", {text(o, "outcome")});
    case Kind::Firmware:
        return call(K::Engine, "fmvl.reportStatus", {text(o, "status")});
    case Kind::PlugAndPlay:
        return call(K::Platform, "systemconfig.commit");
    case Kind::Fatal: {
        Event e = call(K::Fatal, text(o, "function"));
        e.text = text(o, "text");
        return e;
    }
    case Kind::Event:
    case Kind::Dropped:
    case Kind::Problem:
    case Kind::Unplaced:
        break;
    }
    return note(std::string(kindName(o.kind)) + ": " + text(o, "text"));
}

} // namespace

DiagramPage::DiagramPage(std::size_t limit) : mEvents(std::make_unique<Events>()), mLimit(limit) {}
DiagramPage::~DiagramPage() = default;

void DiagramPage::add(const Occurrence& o) {
    if (mEvents->list.size() >= mLimit) {
        ++mLeftOut;
        return;
    }
    mEvents->list.push_back(eventOf(o));
}

std::string DiagramPage::page(const Summary& summary, const std::string& title) const {
    std::vector<Event> events = mEvents->list;
    if (mLeftOut > 0) events.push_back(band(std::to_string(mLeftOut) + " more occurrences not drawn", 0));
    Event result;
    result.kind = Event::Kind::Result;
    result.number = summary.fatals > 0 ? 1 : 0;
    result.text = std::to_string(summary.attempts) + " attempts, " + std::to_string(summary.connected) +
                  " connected, " + std::to_string(summary.retries) + " retries, " +
                  std::to_string(summary.gaveUp) + " gave up, " + std::to_string(summary.fatals) + " fatal";
    events.push_back(std::move(result));
    return rdxhost::diagramPage(events, title);
}

} // namespace rdxtrace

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

Event platform(std::string name, std::vector<rdxhost::Value> args = {}) {
    return rdxhost::event::Platform{std::move(name), std::move(args)};
}

Event engine(std::string name, std::vector<rdxhost::Value> args = {}) {
    return rdxhost::event::Engine{std::move(name), std::move(args)};
}

Event band(std::string label, long long line) {
    return rdxhost::event::Step{line, std::move(label)};
}

Event client(std::string name) {
    return rdxhost::event::Client{"controller", std::move(name), {}};
}

Event note(std::string label) {
    return rdxhost::event::Error{std::move(label)};
}

// The event rdxhost's transcript has where the module wrote the line.
Event eventOf(const Occurrence& o) {
    switch (o.kind) {
    case Kind::Phase:
        return band("phase " + text(o, "phase"), o.line);
    case Kind::Link: {
        const std::string what = text(o, "what");
        if (what == "connecting") return client("onTuifConnecting");
        return platform(what == "connect" ? "tuif.connectDevice" : "tuif.disconnectDevice");
    }
    case Kind::ConnectRequested:
        return band("connectDevice", o.line);
    case Kind::Attempt:
        return platform("accessor.attachDevice", {o.attempt});
    case Kind::Step:
        if (number(o, "skipped") != 0) return platform("accessor.skip", {text(o, "step")});
        return engine("accessor." + text(o, "step"),
                      {text(o, "reply") == "none" ? rdxhost::Value{std::string("no reply")}
                                                  : rdxhost::Value{number(o, "result")}});
    case Kind::ConnectSequence:
        return platform("accessor.startConnectSequence");
    case Kind::Connected:
        return client("onAccessorConnected");
    case Kind::Retry:
        return platform("timer.startTimer", {number(o, "delayMs"), number(o, "left")});
    case Kind::RetryCancelled:
        return platform("timer.cancelTimer");
    case Kind::GaveUp:
        return platform("connector.reportError", {11520LL});
    case Kind::ConnectionError:
        return engine("accessor.connectionError");
    case Kind::DisconnectRequested:
        return band("disconnectDevice", o.line);
    case Kind::Disconnected:
        return client("onAccessorDisconnected");
    case Kind::Stale:
        return engine("accessor.stale", {text(o, "text")});
    case Kind::Power:
        return engine("tuif.power", {text(o, "state")});
    case Kind::Command:
        return platform("tuif." + text(o, "name"));
    case Kind::Engine:
        return engine("tuif." + text(o, "name"));
    case Kind::Console:
        return engine("tuif.console", {text(o, "type")});
    case Kind::Ping:
        return platform("icmp.echo", {text(o, "outcome")});
    case Kind::Firmware:
        return engine("fmvl.reportStatus", {text(o, "status")});
    case Kind::PlugAndPlay:
        return platform("systemconfig.commit");
    case Kind::Fatal:
        return rdxhost::event::Fatal{text(o, "function"), text(o, "text")};
    case Kind::Hung:
        return note("step " + text(o, "step") + " asked, no answer, ended by " + text(o, "endedBy"));
    case Kind::Run:
        return band("run " + std::to_string(o.run) + " (" + text(o, "reason") + ")", o.line);
    case Kind::Event:
    case Kind::Syslog:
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
    events.push_back(rdxhost::event::Result{
        summary.fatals > 0 ? 1 : 0,
        std::to_string(summary.attempts) + " attempts, " + std::to_string(summary.connected) +
            " connected, " + std::to_string(summary.retries) + " retries, " + std::to_string(summary.gaveUp) +
            " gave up, " + std::to_string(summary.fatals) + " fatal"});
    return rdxhost::diagramPage(events, title);
}

} // namespace rdxtrace

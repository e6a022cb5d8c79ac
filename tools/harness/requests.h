#pragma once
// The client requests a script may make, one table row each: the parser, the host's
// dispatch and --help are all made from it, so a new request is one row in requests.cpp.

#include "harness/script.h"

#include "interfaces/rdx_protocols.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rdxhost {

// What a request takes after its name in a script line.
enum class RequestArgument {
    None,
    Milliseconds, // a 32-bit time-out: "ping 1000"
    Client,       // the client's own handle, or with "empty" an empty one
};

// What a request is carried out on: the protocol interface its client took from the
// connector (the other may be null), and the clients, which setClient hands over.
struct RequestTargets {
    zell::dvcprx::rdx_tarvo::IControllerStateProtocols* controller = nullptr;
    zell::dvcprx::rdx_tarvo::IPrinterStateProtocols* printer = nullptr;
    std::shared_ptr<zell::dvcprx::rdx_tarvo::IControllerState> controllerClient;
    std::shared_ptr<zell::dvcprx::rdx_tarvo::IPrinterState> printerClient;
};

struct Request {
    Client client;         // the word a script line starts with
    std::string_view name; // the interface's operation
    RequestArgument argument;
    void (*invoke)(const RequestTargets& targets, const command::Request& request);
};

// The two clients' interfaces, as a script and the help name them.
struct RequestSet {
    Client client;
    std::string_view word;          // "controller"
    std::string_view interfaceName; // "IControllerStateProtocols" (not "interface": a macro on Windows)
};

std::span<const Request> requests();
std::span<const RequestSet> requestSets();
const RequestSet& requestSet(Client client);
// Null when the client has no request of that name.
const Request* findRequest(Client client, std::string_view name);
// The names of one client's requests, in the order of its interface.
std::vector<std::string> requestNames(Client client);
// The --help lines of one client's requests: "setClient [empty], ping <ms>, ..." wrapped
// to the help's width, each line indented to its column.
std::string requestsHelp(Client client);

namespace detail {

template <class Protocols> struct ClientOf;
template <> struct ClientOf<zell::dvcprx::rdx_tarvo::IControllerStateProtocols> {
    static constexpr Client kind = Client::Controller;
    static auto* protocols(const RequestTargets& targets) { return targets.controller; }
    static auto client(const RequestTargets& targets) { return targets.controllerClient; }
};
template <> struct ClientOf<zell::dvcprx::rdx_tarvo::IPrinterStateProtocols> {
    static constexpr Client kind = Client::Printer;
    static auto* protocols(const RequestTargets& targets) { return targets.printer; }
    static auto client(const RequestTargets& targets) { return targets.printerClient; }
};

// The argument a script gives follows from the operation's parameter.
template <class Member> struct MemberOf;
template <class P> struct MemberOf<void (P::*)()> {
    using Protocols = P;
    static constexpr RequestArgument argument = RequestArgument::None;
};
template <class P> struct MemberOf<void (P::*)(std::uint32_t)> {
    using Protocols = P;
    static constexpr RequestArgument argument = RequestArgument::Milliseconds;
};
template <class P, class C> struct MemberOf<void (P::*)(std::shared_ptr<C>)> {
    using Protocols = P;
    static constexpr RequestArgument argument = RequestArgument::Client;
};

template <auto Member> void invoke(const RequestTargets& targets, const command::Request& request) {
    using M = MemberOf<decltype(Member)>;
    using Of = ClientOf<typename M::Protocols>;
    auto& protocols = *Of::protocols(targets);
    if constexpr (M::argument == RequestArgument::None) {
        (protocols.*Member)();
    } else if constexpr (M::argument == RequestArgument::Milliseconds) {
        (protocols.*Member)(request.milliseconds);
    } else {
        (protocols.*Member)(request.emptyHandle ? nullptr : Of::client(targets));
    }
}

} // namespace detail

// One row: the client and the argument follow from the member function.
template <auto Member> constexpr Request request(std::string_view name) {
    using M = detail::MemberOf<decltype(Member)>;
    return Request{detail::ClientOf<typename M::Protocols>::kind, name, M::argument, &detail::invoke<Member>};
}

} // namespace rdxhost

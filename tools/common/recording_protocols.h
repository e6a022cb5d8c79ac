#pragma once
// The module's side of both protocol interfaces, handing every request it is asked for to
// one hook: for tests of what stands between the clients and the module (the connector,
// rdxhost's requests table). The interfaces' own hooks name the requests, so a new one
// needs nothing here.

#include "common/recording_clients.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace rdxclients {

namespace detail {

// A request as a recorded call of one client's interface: setClient's argument is
// "client", or "empty" for an empty handle.
struct RequestRecorder {
    std::string_view client;
    CallHook hook;

    template <class... Args> void operator()(std::string_view operation, const Args&... args) const {
        callHook(hook, client, operation, recorded(args)...);
    }
    static long long recorded(std::uint32_t value) { return value; }
    template <class Client> static std::string_view recorded(const std::shared_ptr<Client>& client) {
        return client ? "client" : "empty";
    }
};

} // namespace detail

class RecordingProtocols
    : public zell::dvcprx::rdx_tarvo::ControllerStateProtocolsHook<detail::RequestRecorder>,
      public zell::dvcprx::rdx_tarvo::PrinterStateProtocolsHook<detail::RequestRecorder> {
public:
    explicit RecordingProtocols(CallHook hook = {})
        : ControllerStateProtocolsHook(detail::RequestRecorder{"controller", hook}),
          PrinterStateProtocolsHook(detail::RequestRecorder{"printer", std::move(hook)}) {}
};

} // namespace rdxclients

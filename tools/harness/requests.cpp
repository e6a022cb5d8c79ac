#include "harness/requests.h"

#include "common/help_text.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace rdxhost {
namespace {

using C = zell::dvcprx::rdx_tarvo::IControllerStateProtocols;
using P = zell::dvcprx::rdx_tarvo::IPrinterStateProtocols;

// In the order of the interfaces: the help and the parser's messages list them so.
constexpr std::array kRequests{
    request<&C::setClient>("setClient"),
    request<&C::ping>("ping"),
    request<&C::connectTuifDevice>("connectTuifDevice"),
    request<&C::disconnectTuifDevice>("disconnectTuifDevice"),
    request<&C::gotoNormalMode>("gotoNormalMode"),
    request<&C::getVersions>("getVersions"),
    request<&C::enableWatchdog>("enableWatchdog"),
    request<&C::disableWatchdog>("disableWatchdog"),
    request<&C::connectAccessorDevice>("connectAccessorDevice"),
    request<&C::disconnectAccessorDevice>("disconnectAccessorDevice"),
    request<&C::triggerPlugAndPlayCommit>("triggerPlugAndPlayCommit"),
    request<&C::reportPrinterReady>("reportPrinterReady"),
    request<&C::sendFmvlRequest1>("sendFmvlRequest1"),
    request<&C::sendFmvlRequest2>("sendFmvlRequest2"),
    request<&P::setClient>("setClient"),
    request<&P::sendToStandby>("sendToStandby"),
    request<&P::sendToLowPower>("sendToLowPower"),
    request<&P::sendToSleep>("sendToSleep"),
    request<&P::sendShutdown>("sendShutdown"),
    request<&P::sendForcedShutdown>("sendForcedShutdown"),
    request<&P::sendReboot>("sendReboot"),
};

constexpr std::array kSets{
    RequestSet{Client::Controller, "controller", "IControllerStateProtocols"},
    RequestSet{Client::Printer, "printer", "IPrinterStateProtocols"},
};

// The help's columns: the text of an entry starts at 20 and ends by 90.
constexpr std::size_t kHelpIndent = 20;
constexpr std::size_t kHelpWidth = 90;

std::string helpForm(const Request& request) {
    std::string out(request.name);
    switch (request.argument) {
    case RequestArgument::None:
        break;
    case RequestArgument::Milliseconds:
        out += " <ms>";
        break;
    case RequestArgument::Client:
        out += " [empty]";
        break;
    }
    return out;
}

} // namespace

std::span<const Request> requests() {
    return kRequests;
}

std::span<const RequestSet> requestSets() {
    return kSets;
}

const RequestSet& requestSet(Client client) {
    const auto found =
        std::find_if(kSets.begin(), kSets.end(), [&](const RequestSet& s) { return s.client == client; });
    return found != kSets.end() ? *found : kSets.front();
}

const Request* findRequest(Client client, std::string_view name) {
    for (const Request& request : kRequests)
        if (request.client == client && request.name == name) return &request;
    return nullptr;
}

std::vector<std::string> requestNames(Client client) {
    std::vector<std::string> names;
    for (const Request& request : kRequests)
        if (request.client == client) names.emplace_back(request.name);
    return names;
}

std::string requestsHelp(Client client) {
    std::vector<std::string> words{"an", std::string(requestSet(client).interfaceName), "request:"};
    std::vector<std::string> forms;
    for (const Request& request : kRequests)
        if (request.client == client) forms.push_back(helpForm(request));
    // A form with an argument stays on one line.
    for (std::size_t i = 0; i < forms.size(); ++i)
        words.push_back(forms[i] + (i + 1 < forms.size() ? "," : ""));
    return rdxtools::wrapWords({}, words, kHelpIndent, kHelpWidth);
}

} // namespace rdxhost

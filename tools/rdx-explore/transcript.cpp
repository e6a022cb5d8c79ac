// What rdxhost's transcript of a schedule's script says of its liveness lines.
#include "rdx-explore/explorer.h"

#include "generic/accessor.h"

namespace rdxexplore {
namespace {

using zell::dvcprx::rdx_tarvo::Accessor;

// One request pair of the liveness lines, as rdxhost's transcript spells its steps and calls.
struct LivenessPair {
    const char* connect; // the request steps
    const char* disconnect;
    const char* connected; // the client calls that answer them
    const char* disconnected;
    bool retries; // a retry timed or a give-up answers the connect too
};

std::string livenessOf(const std::string& json, const LivenessPair& pair) {
    const std::string step = "\"kind\":\"step\",";
    const std::string connectText = std::string("\"text\":\"controller ") + pair.connect + "\"";
    const std::string disconnectText = std::string("\"text\":\"controller ") + pair.disconnect + "\"";
    const std::string connected = std::string("\"call\":\"") + pair.connected + "\"";
    const std::string disconnected = std::string("\"call\":\"") + pair.disconnected + "\"";
    const auto count = [&json](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = json.find(text, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    // The liveness lines' steps are the last of their kind.
    const std::size_t connectSteps = count(connectText), disconnectSteps = count(disconnectText);
    const auto got = [](const std::string& last) {
        return last.empty() ? std::string("no report") : "the last report " + last;
    };
    std::string last;
    int probe = 0; // 1 after the connect's step, 2 after the disconnect's
    bool answered = false;
    std::size_t connects = 0, disconnects = 0;
    for (std::size_t at = 0; at < json.size();) {
        std::size_t end = json.find('\n', at);
        if (end == std::string::npos) end = json.size();
        const std::string line = json.substr(at, end - at);
        at = end + 1;
        const bool isStep = line.find(step) != std::string::npos;
        if (isStep && line.find(connectText) != std::string::npos) {
            if (++connects == connectSteps) probe = 1;
        } else if (isStep && line.find(disconnectText) != std::string::npos) {
            if (++disconnects == disconnectSteps && probe == 1) {
                if (last != "connected" && !answered)
                    return std::string("liveness on real threads: ") + pair.connect +
                           " after the services answered everything got " + got(last);
                probe = 2;
            }
        } else if (line.find(connected) != std::string::npos) {
            last = "connected";
        } else if (line.find(disconnected) != std::string::npos) {
            last = "disconnected";
        } else if (pair.retries && probe == 1 &&
                   (line.find("\"call\":\"connector.reportError\",\"args\":[11520]") != std::string::npos ||
                    line.find(std::string("\"call\":\"timer.startTimer\",\"args\":[\"") +
                              Accessor::kRetryTimerName) != std::string::npos)) {
            answered = true;
        } else if (isStep && probe == 2 && line.find("\"text\":\"phase ") != std::string::npos) {
            break; // what the disconnect got comes before the phases that end the run
        }
    }
    if (probe == 0) return std::string("liveness on real threads: no ") + pair.connect + " step";
    if (probe == 1)
        return std::string("liveness on real threads: the transcript ends before the ") + pair.disconnect +
               " step";
    if (last != "disconnected")
        return std::string("liveness on real threads: ") + pair.disconnect +
               " after the services answered everything got " + got(last);
    return {};
}

constexpr LivenessPair kLivenessPairs[] = {
    {"connectAccessorDevice", "disconnectAccessorDevice", "onAccessorConnected", "onAccessorDisconnected",
     true},
    {"connectTuifDevice", "disconnectTuifDevice", "onTuifConnected", "onTuifDisconnected", false},
};
} // namespace

std::string livenessOfTranscript(const std::string& json) {
    for (const LivenessPair& pair : kLivenessPairs)
        if (std::string broke = livenessOf(json, pair); !broke.empty()) return broke;
    // The firmware status request, last of the liveness lines, has its status report.
    const std::size_t request = json.rfind("\"text\":\"controller sendFmvlRequest1\"");
    if (request == std::string::npos) return "liveness on real threads: no sendFmvlRequest1 step";
    const std::size_t phase = json.find("\"text\":\"phase ", request);
    const std::size_t answer = json.find("\"call\":\"fmvl.reportStatus\"", request);
    if (answer == std::string::npos || answer > phase)
        return "liveness on real threads: sendFmvlRequest1 after the services answered everything got no "
               "status "
               "report";
    return {};
}

} // namespace rdxexplore

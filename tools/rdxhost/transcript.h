#pragma once
// The transcript on stdout, and the two client doubles that write into it. Events come
// from any thread; one mutex puts them in the order they happened.

#include "format.h"

#include "proglibs/interfaces/logging.h"
#include "proglibs/interfaces/rdx_protocols.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdxhost {

inline constexpr const char* kHostComponent = "RDXHOST";

class Transcript {
public:
    explicit Transcript(bool json) : mJson(json) {}

    // Writes the event as one line; in the readable form a step is "> command".
    void write(const Event& event);
    void flush();
    // Every event written, in order: the n-th is the n-th line of the transcript (from 1).
    std::vector<Event> events() const;

private:
    mutable std::mutex mMutex;
    bool mJson;
    std::vector<Event> mEvents;
};

// The controller-state client as the controller's own would be, reduced to writing down
// what it is told.
class ControllerClient : public zell::dvcprx::rdx_tarvo::IControllerState {
public:
    explicit ControllerClient(Transcript& transcript) : mTranscript(transcript) {}
    ~ControllerClient() override {
        ZELL_TRACE_EMPTY(2, kHostComponent, "rdxhost::ControllerClient::~ControllerClient");
    }

    void onPingFailed() override { call("onPingFailed"); }
    void onPingSucceeded() override { call("onPingSucceeded"); }
    void onTuifConnected(std::int32_t value) override { call("onTuifConnected", {Value(value)}); }
    void onTuifConnecting(std::int32_t value) override { call("onTuifConnecting", {Value(value)}); }
    void onTuifDisconnected() override { call("onTuifDisconnected"); }
    void onEnterBootrom() override { call("onEnterBootrom"); }
    void onEngineIsRebooting() override { call("onEngineIsRebooting"); }
    void onRequestRebootViaPowerSwitch() override { call("onRequestRebootViaPowerSwitch"); }
    void onAccessorConnected() override { call("onAccessorConnected"); }
    void onAccessorDisconnected() override { call("onAccessorDisconnected"); }
    void reportEvent(std::int32_t eventNumber) override { call("reportEvent", {Value(eventNumber)}); }
    void onPlugAndPlayCommitFinished(bool success) override {
        call("onPlugAndPlayCommitFinished", {Value(success)});
    }
    void onEngineStartupEvent6(std::int32_t number, const std::string& text) override {
        call("onEngineStartupEvent6", {Value(number), Value(text)});
    }
    void onEngineStartupEvent7() override { call("onEngineStartupEvent7"); }
    void onEngineStartupEvent1(bool value) override { call("onEngineStartupEvent1", {Value(value)}); }
    void onEngineStartupEvent8(bool value) override { call("onEngineStartupEvent8", {Value(value)}); }

private:
    void call(const char* operation, std::vector<Value> args = {}) {
        mTranscript.write(Event{Event::Kind::Client, "controller", operation, std::move(args), {}});
    }

    Transcript& mTranscript;
};

class PrinterClient : public zell::dvcprx::rdx_tarvo::IPrinterState {
public:
    explicit PrinterClient(Transcript& transcript) : mTranscript(transcript) {}
    ~PrinterClient() override {
        ZELL_TRACE_EMPTY(2, kHostComponent, "rdxhost::PrinterClient::~PrinterClient");
    }

    void onPowerStateChanged(zell::dvcprx::rdx_tarvo::PrinterPowerCode code) override {
        call("onPowerStateChanged", {Value(static_cast<long long>(code))});
    }
    void onTuifDisconnected() override { call("onTuifDisconnected"); }
    void onDeviceStatusNormal() override { call("onDeviceStatusNormal"); }
    void onDeviceStatusComplete() override { call("onDeviceStatusComplete"); }

private:
    void call(const char* operation, std::vector<Value> args = {}) {
        mTranscript.write(Event{Event::Kind::Client, "printer", operation, std::move(args), {}});
    }

    Transcript& mTranscript;
};

} // namespace rdxhost

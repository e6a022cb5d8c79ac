#pragma once
// The transcript on stdout, and the two client doubles that write into it. Events come
// from any thread; one mutex puts them in the order they happened.

#include "harness/format.h"

#include "interfaces/logging.h"
#include "interfaces/rdx_protocols.h"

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

    // Writes the event as one line; in the readable form a step is "> command". The
    // result is the last line: nothing is written after it.
    void write(const Event& event);
    // Ends the transcript with `result` unless it has ended: false then.
    bool end(const Event& result);
    void flush();
    // Every event written, in order: the n-th is the n-th line of the transcript (from 1).
    std::vector<Event> events() const;
    // The error number of the first line that could not be written (all of it), or 0.
    int lostError() const;

private:
    bool writeLocked(const Event& event);

    mutable std::mutex mMutex;
    bool mJson;
    bool mEnded = false;
    int mLostError = 0;
    std::vector<Event> mEvents;
};

// The controller-state client as the controller's own would be, reduced to writing down
// what it is told.
class ControllerClient : public rdxclients::RecordingControllerState {
public:
    explicit ControllerClient(Transcript& transcript)
        : RecordingControllerState(
              [&transcript](const rdxclients::ClientCall& call) { transcript.write(clientEvent(call)); }) {}
    ~ControllerClient() override {
        ZELL_TRACE_EMPTY(2, kHostComponent, "rdxhost::ControllerClient::~ControllerClient");
    }
};

class PrinterClient : public rdxclients::RecordingPrinterState {
public:
    explicit PrinterClient(Transcript& transcript)
        : RecordingPrinterState(
              [&transcript](const rdxclients::ClientCall& call) { transcript.write(clientEvent(call)); }) {}
    ~PrinterClient() override {
        ZELL_TRACE_EMPTY(2, kHostComponent, "rdxhost::PrinterClient::~PrinterClient");
    }
};

} // namespace rdxhost

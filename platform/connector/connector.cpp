// The one connector through which modules find each other.
#include "platform/core/internal.h"
#include "platform/platform.h"
#include "interfaces/connector.h"
#include "interfaces/settings.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

namespace zell::platform {
namespace {

using zell::dvcprx::rdx_tarvo::ErrorReporter;
using zell::dvcprx::rdx_tarvo::IConnector;
using zell::dvcprx::rdx_tarvo::IControllerStateProtocols;
using zell::dvcprx::rdx_tarvo::IPrinterStateProtocols;

// Hands modules one shared connector that keeps the protocol handles set on it, and answers for
// the current time service, the error reporter and the local-engine mode. Handles and recorded
// error codes sit behind separate mutexes, while the local-engine override is this atomic outside
// the connector. The free functions at the end read, override and clear that same state.
std::atomic<int> gLocalEngine{-1}; // -1: as the setting says

class RecordingErrorReporter : public ErrorReporter {
public:
    void reportError(int code) override {
        journal().record("connector.reportError", {static_cast<long long>(code)});
        std::lock_guard<std::mutex> lock(mMutex);
        mErrors.push_back(code);
        // One code goes in per call, so dropping one, the oldest, is enough to keep the bound.
        if (mErrors.size() > kReportedErrors) mErrors.pop_front();
    }
    std::vector<int> errors() const {
        std::lock_guard<std::mutex> lock(mMutex);
        // The vector is built before the guard lets the mutex go, so no report can change the
        // deque during the copy.
        return {mErrors.begin(), mErrors.end()};
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mErrors.clear();
    }

private:
    mutable std::mutex mMutex;
    std::deque<int> mErrors; // the last kReportedErrors
};

class Connector : public IConnector {
public:
    void setControllerStateProtocols(std::shared_ptr<IControllerStateProtocols> protocols) override {
        // Records only whether a handle was given, and must come before the move below empties it.
        journal().record("connector.setControllerStateProtocols", {static_cast<bool>(protocols)});
        keep(mControllerState, std::move(protocols));
    }
    void setPrinterStateProtocols(std::shared_ptr<IPrinterStateProtocols> protocols) override {
        journal().record("connector.setPrinterStateProtocols", {static_cast<bool>(protocols)});
        keep(mPrinterState, std::move(protocols));
    }
    std::shared_ptr<zell::proglibs::timeservice::ITimeService> getTimeService() override {
        journal().record("connector.getTimeService");
        return detail::currentTimeService();
    }
    std::shared_ptr<ErrorReporter> getErrorReporter() override { return mReporter; }
    bool isLocalEngine() override {
        journal().record("connector.isLocalEngine");
        const int mode = gLocalEngine.load();
        // An override of 0 or 1 decides alone; at -1 the setting does, and only exactly "1" gives
        // true: null, "true" or "01" give false.
        if (mode >= 0) return mode != 0;
        const char* value = getSetting(zell::iface::settings::kLocalEngine);
        return value != nullptr && std::strcmp(value, "1") == 0;
    }
    std::shared_ptr<IControllerStateProtocols> getControllerStateProtocols() override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Copied under the lock, so the caller's handle stays valid if the slot is replaced right
        // after.
        return mControllerState;
    }
    std::shared_ptr<IPrinterStateProtocols> getPrinterStateProtocols() override {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPrinterState;
    }

    std::vector<int> reportedErrors() const { return mReporter->errors(); }

    // Takes the locks one after another, so another thread may see one handle gone and the other
    // still set.
    void clear() {
        keep(mControllerState, {});
        keep(mPrinterState, {});
        mReporter->clear();
    }

private:
    // The previous handle is released outside the lock: it may be the last one to a
    // module, which then goes down and may call the connector again.
    template <class T> void keep(std::shared_ptr<T>& slot, std::shared_ptr<T> protocols) {
        // Declared before the guard because locals are destroyed in reverse order: the mutex is
        // let go first, then the old handle.
        std::shared_ptr<T> previous;
        std::lock_guard<std::mutex> lock(mMutex);
        previous = std::exchange(slot, std::move(protocols));
    }

    mutable std::mutex mMutex;
    std::shared_ptr<IControllerStateProtocols> mControllerState;
    std::shared_ptr<IPrinterStateProtocols> mPrinterState;
    // Never reassigned, so it is handed out without the lock, and handles to it outlast clear.
    const std::shared_ptr<RecordingErrorReporter> mReporter = std::make_shared<RecordingErrorReporter>();
};

const std::shared_ptr<Connector>& theConnector() {
    // Never destroyed: what it still holds at exit may live in an image already unloaded.
    static const auto* connector = new std::shared_ptr<Connector>(std::make_shared<Connector>());
    return *connector;
}

} // namespace

std::vector<int> reportedErrors() {
    return theConnector()->reportedErrors();
}

void setLocalEngine(int mode) {
    // Folds any int into three values: -7 becomes -1, 5 becomes 1.
    gLocalEngine.store(mode < 0 ? -1 : (mode != 0 ? 1 : 0));
}

namespace detail {
void clearConnectorState() {
    theConnector()->clear();
    setLocalEngine(-1);
}
} // namespace detail

} // namespace zell::platform

namespace zell::dvcprx::rdx_tarvo {

std::shared_ptr<IConnector> IConnector::getConnector() {
    zell::platform::journal().record("connector.getConnector");
    return zell::platform::theConnector();
}

} // namespace zell::dvcprx::rdx_tarvo

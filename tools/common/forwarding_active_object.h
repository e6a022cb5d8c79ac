#pragma once
// An active object that hands every call to another one, for rdxhost, the tests and the
// benchmarks alike: a decorator overrides only what it watches (mostly `post`).
#include "interfaces/active_object.h"

#include <memory>
#include <string>
#include <utility>

namespace rdxclients {

class ForwardingActiveObject : public zell::iface::ao::IActiveObject {
public:
    explicit ForwardingActiveObject(std::shared_ptr<zell::iface::ao::IActiveObject> real)
        : mReal(std::move(real)) {}

    void post(zell::iface::ao::Task task) override { mReal->post(std::move(task)); }
    bool isActiveObjectThread() const override { return mReal->isActiveObjectThread(); }
    bool taskUnderWay() const override { return mReal->taskUnderWay(); }
    void stop() override { mReal->stop(); }
    const std::string& name() const override { return mReal->name(); }

protected:
    zell::iface::ao::IActiveObject& real() const { return *mReal; }

private:
    std::shared_ptr<zell::iface::ao::IActiveObject> mReal;
};

} // namespace rdxclients

#pragma once
// The steps of the accessor's connection, in the order the module takes them: one table for
// the module, the simulated service that answers the steps and the tools that name them.
#include "interfaces/accessori.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace zell::iface::accessori {

struct AccessorStep {
    std::string_view request; // the operation that sends it, and the step's name
    std::string_view reply;   // the operation that takes its reply
    PortType port;            // what it is sent on
    int type;                 // its message type
    std::string_view word;    // its short name in the trace tools' outputs
};

inline constexpr std::array<AccessorStep, 5> kAccessorSteps{{
    {"initAdminPort", "initAdminReply", PortAdmin, 1, "admin"},
    {"initPrintPort", "initPrintReply", PortPrint, 0x1001, "print"},
    {"initTransPort", "initTransReply", PortTransfer, 0x8001, "trans"},
    {"initScanPort", "initScanReply", PortScanJob, 0x2001, "scan"},
    {"setEventNotifications", "setEventNotificationsReply", PortAdmin, 6, "events"},
}};

// Where a step is in the table, by its request's port and message type; size() for none.
constexpr std::size_t accessorStepOf(PortType port, int type) {
    std::size_t i = 0;
    while (i < kAccessorSteps.size() && !(kAccessorSteps[i].port == port && kAccessorSteps[i].type == type))
        ++i;
    return i;
}

} // namespace zell::iface::accessori

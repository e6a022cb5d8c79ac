// The scenario rdxhost runs when no script is given: the whole system, once through.
#include "harness/script.h"

namespace rdxhost {

std::string_view demoScript() {
    return R"(# Register and connect; both clients then set themselves.
phase register
phase connect
wait
# The engine link: connecting, connected.
controller connectTuifDevice
wait
# The accessor's ports, the administration port with its credential token, event
# notifications, and the connect sequence.
controller connectAccessorDevice
wait
# Engine power reports; standby is chosen by the last one reported.
engine power 2
wait
printer sendToStandby
wait
printer sendToStandby
wait
printer sendToLowPower
wait
printer sendToSleep
wait
engine power 4
wait
# Status messages: normal, complete, shutdown status (traced only).
engine event 0x10 0000
wait
engine event 0x20 01000000
wait
engine event 0xA12 0300000010000000
wait
# The engine start-up service; event 2 is ignored by the module.
engine startup 1 1
wait
engine startup 6 7 engine started
wait
engine startup 7
wait
engine startup 8 0
wait
engine startup 2 5
wait
controller gotoNormalMode
controller getVersions
controller enableWatchdog
controller disableWatchdog
wait
# Echo check of the engine; in local-engine mode from and to 127.0.0.1.
controller ping 1000
wait
# A firmware download on the engine's console, its reboot, and a request for a power cycle.
engine console DLM,---- Download Mode ----
wait
engine console DLM,///Upload 'fw.bin'. Do not cut power.///
wait
engine console EXT,[fw.bin] OK
wait
printer sendReboot
wait
engine console EXT,+++ Switch OFF the power then ON. +++
wait
# Plug and play: a finished commit asks for a reboot; status 2 raises an event.
controller triggerPlugAndPlayCommit
wait
engine pnp-status 2
controller triggerPlugAndPlayCommit
wait
# Firmware status requests and printer-ready.
controller sendFmvlRequest1
wait
controller sendFmvlRequest2
wait
controller reportPrinterReady
wait
# Shutdown commands.
printer sendShutdown
printer sendForcedShutdown
wait
# Down again: accessor, engine link, phases.
controller disconnectAccessorDevice
wait
controller disconnectTuifDevice
wait
phase disconnect
wait
phase terminate
)";
}

} // namespace rdxhost

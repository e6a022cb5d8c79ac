#!/usr/bin/env bash
# The Windows build's rdxhost.exe under Wine, with a ping to an engine that never answers
# still under way when the host terminates and unloads at once (with and without the
# disconnect phase), RUNS times each. The host lives on after the unload for longer than
# the echo's time-out: an echo that returned into the unloaded library would bring it down.
#
# A silent engine without an outside address: everything runs in a private network
# namespace (unshare -n, as root) whose only device besides loopback is a tun device that
# nobody reads, with the engine's address beside the controller's on it. Its own Wine
# prefix and server, made inside the namespace, so that Wine's ICMP service runs there too.
#   tests/windows/echo_at_unload.sh BUILD_DIR [RUNS] [CPU]   (CPU: pin each run to it)
set -euo pipefail

if [ "${RDX_IN_NETNS:-}" != 1 ]; then
  exec env RDX_IN_NETNS=1 unshare -n "$0" "$@"
fi

build=$(cd "$1" && pwd)
runs=${2:-10}
pin=()
if [ -n "${3:-}" ]; then pin=(taskset -c "$3"); fi

ip link set lo up
ip tuntap add dev t0 mode tun
ip addr add 10.211.0.1/24 dev t0
ip link set t0 up

export WINEPREFIX="$build/wineprefix-netns" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export RDX_LOCAL_ENGINE=0 RDX_CONTROLLER_ADDRESS=10.211.0.1 RDX_ENGINE_ADDRESS=10.211.0.2
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
trap 'wineserver -k || true' EXIT
wineboot >/dev/null 2>&1

work=$(mktemp -d)
for disconnect in no yes; do
  {
    printf 'phase register\nphase connect\nwait\ncontroller ping 3000\nsleep 300\n'
    [ $disconnect = yes ] && printf 'phase disconnect\n'
    printf 'phase terminate\nunload now\nsleep 3500\n'
  } >"$work/life.rdx"
  failed=0
  for run in $(seq 1 "$runs"); do
    if ! "${pin[@]}" wine "$build/bin/rdxhost.exe" -q "Z:$work/life.rdx" >"$work/out" 2>&1; then
      failed=$((failed + 1))
      echo "disconnect phase: $disconnect, run $run failed:"
      tail -5 "$work/out"
    fi
  done
  echo "echo at unload, disconnect phase: $disconnect: $((runs - failed)) of $runs without a crash"
  [ $failed = 0 ] || exit 1
done

#!/usr/bin/env bash
# Runs a program in a private network namespace in which the engine's address (192.0.2.2)
# lies on a tun device that nobody reads: an echo to it is sent nowhere and never answered,
# and no packet leaves the machine. Needs root (unshare -n, ip tuntap).
#   private-net.sh PROGRAM [ARG]...
#   private-net.sh --wine PREFIX PROGRAM [ARG]...  with a wine server and services of its own
#                                                  in the namespace for PREFIX (made if need
#                                                  be): run Windows programs as "wine X.exe"
# The namespace's settings: RDX_ENGINE_ADDRESS, RDX_CONTROLLER_ADDRESS (the tun's own
# address) and RDX_ALLOW_EXTERNAL_ICMP=1 for the Linux ICMP stand-in.
set -euo pipefail

if [[ ${RDX_PRIVATE_NET:-} != inside ]]; then
  exec env RDX_PRIVATE_NET=inside unshare --net -- "$0" "$@"
fi

fail() { echo "private-net: $*" >&2; exit 1; }
prefix=""
if [[ ${1:-} == --wine ]]; then
  [[ $# -ge 3 ]] || fail "usage: $0 --wine PREFIX PROGRAM [ARG]..."
  prefix=$(realpath -m "$2")
  shift 2
fi
[[ $# -ge 1 ]] || fail "usage: $0 [--wine PREFIX] PROGRAM [ARG]..."

ip link set lo up
ip tuntap add dev t0 mode tun
ip addr add 192.0.2.1/24 dev t0
ip link set t0 up
# Nothing but these two devices, so nothing can leave.
links=$(ip -o link show | awk -F': ' '{print $2}' | sort | tr '\n' ' ')
[[ $links == "lo t0 " ]] || fail "unexpected devices in the namespace: $links"

export RDX_ENGINE_ADDRESS=192.0.2.2 RDX_CONTROLLER_ADDRESS=192.0.2.1 RDX_ALLOW_EXTERNAL_ICMP=1
unset RDX_LOCAL_ENGINE

if [[ -z $prefix ]]; then
  exec "$@"
fi

# Wine's echo is sent by its device services, which belong to the wine server: a server
# started outside would send from outside. So the prefix is this script's alone, and its
# server and services are started here.
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
unset WINESERVER
mkdir -p "$WINEPREFIX"
# Lingers 5 s after the last program, so that one left by a killed run ends by itself.
wineserver -p5 || fail "cannot start a wine server of this namespace for $WINEPREFIX (one runs already?)"
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i </dev/null >/dev/null 2>&1
fi
# The services started here, not by the program: they would hold its output open.
wineboot </dev/null >/dev/null 2>&1
"$@"

#!/usr/bin/env bash
# Several hosts at once on one Wine server, each walking the echo life (an echo the engine
# never answers, in flight at the unload): their echoes keep Wine's one echo service busy,
# so that a host's echo call may itself be held up while its module unloads. Run it inside
# private-net.sh --wine, which gives the hosts that server and an engine address that leads
# nowhere. Holds when every host held.
#   busy-echo.sh HOST_LIVES_EXE HOSTS COUNT ECHO_MS [CPU]   (CPU: pin every host to it)
set -euo pipefail

[[ $# -ge 4 ]] || { echo "usage: $0 HOST_LIVES_EXE HOSTS COUNT ECHO_MS [CPU]" >&2; exit 2; }
exe=$1 hosts=$2 count=$3 echo_ms=$4
pin=()
[[ -n ${5:-} ]] && pin=(taskset -c "$5")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for ((h = 1; h <= hosts; ++h)); do
  "${pin[@]}" wine "$exe" echo --count "$count" --echo-ms "$echo_ms" >"$out/$h.log" 2>&1 </dev/null &
done
wait
status=0
held=0
for ((h = 1; h <= hosts; ++h)); do
  # Wine may exit 0 from a process that faulted: held only with the closing line.
  if grep -Eq "^rdx_host_lives: echo: [0-9]+ of [0-9]+ held" "$out/$h.log"; then
    held=$((held + 1))
  else
    status=1
    echo "host $h of $hosts:" >&2
    tail -5 "$out/$h.log" >&2
  fi
done
echo "busy-echo: $held of $hosts hosts held ($count walks each, echoes of $echo_ms ms)"
exit $status

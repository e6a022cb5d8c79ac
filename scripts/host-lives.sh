#!/usr/bin/env bash
# Walks each of a host's lives (tests/hostlives) many times, each walk a process of its own,
# pinned to one core and free, and prints how many held, failed, hung or crashed. Everything
# runs in a private network namespace (tests/hostlives/private-net.sh) where the engine's
# address leads nowhere; the win32 build runs under Wine with a wine server of its own there.
# Builds nothing: build the presets first (cmake --build --preset release|asan|tsan|win32).
# Needs root.
#   --builds "release win32"   the build folders under build/ (default: release win32); one
#                              named win32… is a Windows build
#   --lives "echo connect"     the lives (default: all of them)
#   --runs N                   walks of each life in each mode (default 100); the reload
#                              life's walk is a loop of --cycles hasty reloads (default 100)
#   --jobs J                   walks at a time (default 4); on win32 the echo lives' walks
#                              share one Wine server, whose echo service a few keep busy
#   --cpu K                    the core the pinned walks share (default 0)
#   --modes "pinned free"      (default both)
#   --hang-ms MS               an unload not returned by then counts as hung (default 5000)
# Each walk's output is kept in build/host-lives/<build>/<life>-<mode>/<n>.log.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
builds="release win32"
lives="echo echo-disconnect connect connect-tuif reload retry retry-disconnect console console-late no-terminate"
runs=100
cycles=100
jobs=4
cpu=0
modes="pinned free"
hang=5000
inner=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --builds) builds=$2 ;;
    --lives) lives=$2 ;;
    --runs) runs=$2 ;;
    --cycles) cycles=$2 ;;
    --jobs) jobs=$2 ;;
    --cpu) cpu=$2 ;;
    --modes) modes=$2 ;;
    --hang-ms) hang=$2 ;;
    --inner) inner=$2 ;; # the build to walk, inside the namespace
    *) echo "host-lives: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

if [[ -z $inner ]]; then
  status=0
  for build in $builds; do
    args=(--lives "$lives" --runs "$runs" --cycles "$cycles" --jobs "$jobs" --cpu "$cpu" --modes "$modes"
      --hang-ms "$hang" --inner "$build")
    if [[ $build == win32* ]]; then
      "$root/tests/hostlives/private-net.sh" --wine "$root/build/$build/wineprefix-private-net" bash "$0" "${args[@]}" || status=1
    else
      "$root/tests/hostlives/private-net.sh" bash "$0" "${args[@]}" || status=1
    fi
  done
  exit $status
fi

build=$inner
bin="$root/build/$build/bin"
if [[ $build == win32* ]]; then
  host=(wine "$bin/rdx_host_lives.exe")
else
  host=("$bin/rdx_host_lives")
fi
[[ -e ${host[-1]} ]] || { echo "host-lives: ${host[-1]} is not built" >&2; exit 2; }
# The sanitizers of LLVM 14 need at most 28 random address bits.
if [[ $build == asan || $build == tsan ]] && (($(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28) > 28)); then
  host=(setarch "$(uname -m)" -R "${host[@]}")
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}

# One walk: its status in <n>.status, its output in <n>.log.
walk() {
  local out=$1 n=$2 life=$3 mode=$4
  local pin=()
  [[ $mode == pinned ]] && pin=(taskset -c "$cpu")
  local count=1
  [[ $life == reload ]] && count=$cycles
  local status=0
  # --echo-ms: the echo's own time-out, as the integrator's host asked.
  "${pin[@]}" "${host[@]}" "$life" --count "$count" --echo-ms 5000 --hang-ms "$hang" >"$out/$n.log" 2>&1 </dev/null || status=$?
  echo "$status" >"$out/$n.status"
}

fails=0
for life in $lives; do
  for mode in $modes; do
    out="$root/build/host-lives/$build/$life-$mode"
    rm -rf "$out"
    mkdir -p "$out"
    start=$SECONDS
    for ((n = 1; n <= runs; ++n)); do
      while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
      walk "$out" "$n" "$life" "$mode" 2>/dev/null & # the shell's own word on a crash
    done
    wait
    held=0 failed=0 hung=0 crashed=0
    for ((n = 1; n <= runs; ++n)); do
      case $(cat "$out/$n.status") in
        # Wine may exit 0 from a process that faulted: held only with the closing line.
        0) if grep -Eq "^rdx_host_lives: [a-z-]+: [0-9]+ of [0-9]+ held" "$out/$n.log"; then held=$((held + 1)); else crashed=$((crashed + 1)); fi ;;
        1) failed=$((failed + 1)) ;;
        3) hung=$((hung + 1)) ;;
        *) crashed=$((crashed + 1)) ;;
      esac
    done
    first=$(grep -h -m1 "rdx_host_lives: .* of \|rdx_host_lives: unhandled\|page fault\|ERROR: \|WARNING: ThreadSanitizer" "$out"/*.log 2>/dev/null |
      grep -Ev ": [0-9]+ of [0-9]+ held" | head -1 || true)
    printf '%-7s %-16s %-6s %4d of %d held, %d failed, %d hung, %d crashed (%d s)%s\n' "$build" "$life" "$mode" \
      "$held" "$runs" "$failed" "$hung" "$crashed" $((SECONDS - start)) "${first:+  first: $first}"
    ((held == runs)) || fails=1
  done
done
exit $fails

#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs them, writes Google Benchmark's JSON to
# bench-results.json at the repository root, and prints each hot path beside the baseline
# measured in the same run, and plots the latency distributions to bench-latency.svg.
# Usage: scripts/bench.sh [benchmark options, e.g. --benchmark_filter=classifier]
# RDX_BENCH_CXX / RDX_BENCH_CC choose the compiler (default clang++ / clang).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh --bench --windows
cmake --preset bench -DCMAKE_CXX_COMPILER="${RDX_BENCH_CXX:-clang++}" -DCMAKE_C_COMPILER="${RDX_BENCH_CC:-clang}" >/dev/null
cmake --build --preset bench >/dev/null

# Trace lines are written as in service (level 1), to a file rather than the terminal.
trace="$root/build/bench/trace.log"
: >"$trace"
# The paired latency runs save their samples here for the plot.
samples="$root/build/bench/samples"
rm -rf "$samples" && mkdir -p "$samples"
RDX_BENCH_SAMPLES_DIR="$samples" DUS_TRACE_LEVEL=1 DUS_TRACE_FILE="$trace" build/bench/bin/rdx_bench \
  --benchmark_out="$root/bench-results.json" --benchmark_out_format=json "$@" >&2

# One hand-off's cost, the native build's and the Windows build's under Wine (RDX_BENCH_WINE=0
# skips the latter), pinned to one, three and all of the cores this run may use.
probes="$root/bench-hand-off.json"
allowed=$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
read -ra cores <<<"$allowed"
core_sets=("${cores[0]}")
if ((${#cores[@]} > 3)); then core_sets+=("${cores[0]},${cores[1]},${cores[2]}"); fi
if ((${#cores[@]} > 1)); then core_sets+=("$(tr ' ' ',' <<<"$allowed")"); fi
: >"$probes"
for set in "${core_sets[@]}"; do
  taskset -c "$set" build/bench/bin/rdx_hand_off_probe >>"$probes"
done
if [[ ${RDX_BENCH_WINE:-1} != 0 ]]; then
  win="$root/build/bench-win32"
  cmake -S . -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRDX_BUILD_TESTS=OFF -DRDX_BUILD_BENCH=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
  cmake --build "$win" --target rdx_hand_off_probe >/dev/null
  export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -f "$WINEPREFIX/system.reg" ]] || wineboot -i >/dev/null 2>&1
  for set in "${core_sets[@]}"; do
    taskset -c "$set" wine "$win/bin/rdx_hand_off_probe.exe" | tr -d '\r' >>"$probes"
    wineserver -k || true # the next set starts a server of its own, pinned as the probe is
  done
fi

python3 "$root/scripts/bench_ratios.py" "$root/bench-results.json" "$probes"
# Debian's matplotlib is installed for Debian's python3, which another python3 on PATH may not see.
plot_python=python3
if [[ -x /usr/bin/python3 ]]; then plot_python=/usr/bin/python3; fi
if compgen -G "$samples/*.samples.json" >/dev/null; then
  "$plot_python" "$root/scripts/bench_plot.py" "$samples" "$root/bench-latency.svg"
fi

# Schedules per second of the explorer (a process of its own: deterministic mode).
build/bench/bin/rdx_bench_explore --benchmark_counters_tabular=true \
  --benchmark_out="$root/bench-explore.json" --benchmark_out_format=json

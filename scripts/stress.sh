#!/usr/bin/env bash
# Repeats what fails rarely, counts the runs and shows every failure with its output; not
# part of scripts/test.sh (it takes hours). Non-zero when any run failed.
#   tsan      the whole TSan suite, RDX_STRESS_TSAN_RUNS times (default 20)
#   lifetime  the lifetime race tests (lifetime suite, teardown tests) under TSan,
#             RDX_STRESS_LIFETIME_RUNS times (default 1000)
#   exit      plain process exits under Wine of a process that loaded the module, ran its
#             phases and returned: RDX_STRESS_EXIT_RUNS (default 10000) per stage (loaded,
#             connected, disconnected, unloaded), and as many of the baseline with none of
#             our code; RDX_STRESS_EXIT_JOBS (default 10) at a time, as a busy machine
#             meets them
#   explore   the schedule explorer: RDX_STRESS_EXPLORE_SEEDS seeds (default 1000000) in the
#             release build, a tenth of them under ASan and under TSan
# RDX_STRESS_PARTS="tsan lifetime exit explore" picks the parts. A failure is never run again.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
parts=${RDX_STRESS_PARTS:-"tsan lifetime exit explore"}
explore_seeds=${RDX_STRESS_EXPLORE_SEEDS:-1000000}
tsan_runs=${RDX_STRESS_TSAN_RUNS:-20}
lifetime_runs=${RDX_STRESS_LIFETIME_RUNS:-1000}
exit_runs=${RDX_STRESS_EXIT_RUNS:-10000}
exit_jobs=${RDX_STRESS_EXIT_JOBS:-10}
jobs=$(($(nproc) < 4 ? $(nproc) : 4))
logs="$root/build/stress-logs"
rm -rf "$logs"
mkdir -p "$logs"
summary=()
status=0

# The sanitizers of LLVM 14 abort when the kernel randomises more address bits than 28. A
# prefix rather than a function: repeat runs its command under timeout.
run_sanitized=()
if (($(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28) > 28)); then
  run_sanitized=(setarch "$(uname -m)" -R)
fi

# repeat NAME COUNT COMMAND...: runs COMMAND COUNT times, keeps the output of each failure.
repeat() {
  local name=$1 count=$2 failures=0 i rc
  shift 2
  echo "--- $name: $count runs"
  for ((i = 1; i <= count; i++)); do
    timeout 600 "$@" >"$logs/current.log" 2>&1
    rc=$?
    if ((rc != 0)); then
      failures=$((failures + 1))
      cp "$logs/current.log" "$logs/$name.failure-$i.log"
      echo "$name: run $i of $count failed (exit $rc); output in $logs/$name.failure-$i.log:"
      tail -n 40 "$logs/current.log"
    fi
    if ((i % 500 == 0)); then echo "$name: $i runs, $failures failed"; fi
  done
  summary+=("$name: $count runs, $failures failed")
  ((failures == 0)) || status=1
}

# repeat_parallel NAME COUNT JOBS COMMAND...: as repeat, JOBS runs at a time.
repeat_parallel() {
  local name=$1 count=$2 jobs=$3 failures=0 start=$SECONDS i rc
  local runs="$logs/$name.runs"
  shift 3
  echo "--- $name: $count runs, $jobs at a time"
  mkdir -p "$runs"
  seq 1 "$count" | xargs -P "$jobs" -I{} bash -c '
    runs=$1 i=$2
    shift 2
    timeout 600 "$@" >"$runs/$i.log" 2>&1
    rc=$?
    if ((rc != 0)); then echo "$i $rc" >>"$runs/failed"; else rm -f "$runs/$i.log"; fi' _ "$runs" {} "$@"
  if [[ -f $runs/failed ]]; then
    while read -r i rc; do
      failures=$((failures + 1))
      mv "$runs/$i.log" "$logs/$name.failure-$i.log"
      echo "$name: run $i of $count failed (exit $rc); output in $logs/$name.failure-$i.log:"
      tail -n 40 "$logs/$name.failure-$i.log"
    done <"$runs/failed"
  fi
  rm -rf "$runs"
  summary+=("$name: $count runs ($jobs at a time, $((SECONDS - start)) s), $failures failed")
  ((failures == 0)) || status=1
}

for part in $parts; do
  case $part in
    tsan | lifetime)
      if [[ ! -f build/tsan/CMakeCache.txt ]]; then cmake --preset tsan >/dev/null || exit 1; fi
      cmake --build --preset tsan --parallel "$jobs" >/dev/null || exit 1
      export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
      if [[ $part == tsan ]]; then
        repeat tsan-suite "$tsan_runs" "${run_sanitized[@]}" ctest --preset tsan -j "$jobs"
      else
        repeat lifetime-suite "$lifetime_runs" "${run_sanitized[@]}" build/tsan/bin/lifetime_tests
        repeat teardown-tests "$lifetime_runs" "${run_sanitized[@]}" build/tsan/bin/reliability_tests \
          --gtest_filter='LateReply*:ReliabilityTest.*:DestroyedWhileBusy*'
      fi
      ;;
    exit)
      if [[ ! -f build/win32/CMakeCache.txt ]]; then cmake --preset win32 >/dev/null || exit 1; fi
      cmake --build --preset win32 --parallel "$jobs" >/dev/null || exit 1
      export WINEPREFIX="$root/build/win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      if [[ ! -f $WINEPREFIX/system.reg ]]; then wineboot -i >/dev/null 2>&1; fi
      wineserver -w
      wineserver -p
      trap 'wineserver -k || true' EXIT
      wineboot </dev/null >/dev/null 2>&1
      cd build/win32/bin || exit 1
      for stage in loaded connected disconnected unloaded; do
        repeat_parallel "exit-$stage" "$exit_runs" "$exit_jobs" wine ./rdx_module_probe.exe "$stage"
      done
      # The same exit with none of our code: eight threads made while a library loads,
      # parked on a condition variable.
      repeat_parallel exit-baseline-parked "$exit_runs" "$exit_jobs" wine ./rdx_exit_baseline.exe parked
      cd "$root" || exit 1
      ;;
    explore)
      # Seeds of each build start apart, so that together they cover more schedules.
      first=1
      for preset in release asan tsan; do
        if [[ ! -f build/$preset/CMakeCache.txt ]]; then cmake --preset $preset >/dev/null || exit 1; fi
        cmake --build --preset $preset --parallel "$jobs" --target rdx-explore >/dev/null || exit 1
        seeds=$explore_seeds
        [[ $preset == release ]] || seeds=$((explore_seeds / 10))
        repeat "explore-$preset" 1 "${run_sanitized[@]}" build/$preset/bin/rdx-explore --seeds "$seeds" --first "$first"
        first=$((first + explore_seeds))
      done
      ;;
    *) echo "unknown part $part" >&2; exit 2 ;;
  esac
done
echo
printf '%s\n' "${summary[@]}"
exit $status

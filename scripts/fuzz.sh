#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time on a scratch copy
# of its seed corpus; non-zero on any crash, sanitizer report or leak.
#   scripts/fuzz.sh [--seconds N]   N seconds per target (default RDX_FUZZ_SECONDS, else 30)
# RDX_FUZZ_TARGETS limits the targets; RDX_FUZZ_BUILD_DIR builds elsewhere than the
# preset's folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${RDX_FUZZ_SECONDS:-30}
while (( $# > 0 )); do
  case $1 in
    --seconds)
      [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || { echo "--seconds needs a whole number of seconds" >&2; exit 2; }
      seconds=$2; shift 2 ;;
    *) echo "usage: scripts/fuzz.sh [--seconds N]" >&2; exit 2 ;;
  esac
done
targets=${RDX_FUZZ_TARGETS:-"fuzz_event_notify fuzz_bootrom fuzz_token fuzz_script fuzz_accessor_reply fuzz_settings fuzz_trace"}
build=${RDX_FUZZ_BUILD_DIR:-build/fuzz}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target $targets

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Fatal reports are findings only when they end the process; here they must not.
export DUS_FATAL_ABORT=0

scratch="$build/fuzz-run"
summary=()
status=0
for t in $targets; do
  work="$scratch/$t"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/"$t"/* "$work/corpus/"
  echo "--- $t: ${seconds}s"
  log="$work/fuzz.log"
  if ! "$build/bin/$t" -max_total_time="$seconds" -print_final_stats=1 -detect_leaks=1 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$t FAILED; reproducer in $work/artifacts/" >&2
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:" "$log"; then
    grep -E "ERROR:|runtime error:" "$log" | head -n 5
    status=1
  fi
  summary+=("$t: ${runs:-?} executions in ${seconds}s")
done
echo
printf '%s\n' "${summary[@]}"
exit $status

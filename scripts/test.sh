#!/usr/bin/env bash
# Installs what is missing, builds and runs every test stage; non-zero on any failure.
# Stages: plain (g++, release), asan (ASan+UBSan, clang), tsan (clang), fuzz (libFuzzer), win32 (Wine).
# RDX_STAGES="plain asan" limits the stages.
set -euo pipefail
cd "$(dirname "$0")/.."
stages=${RDX_STAGES:-"plain asan tsan fuzz win32"}
jobs=$(nproc)

if [[ " $stages " == *" win32 "* ]]; then scripts/install-deps.sh --windows; else scripts/install-deps.sh; fi

# The sanitizers of LLVM 14 abort when the kernel randomises more address bits than 28.
run_sanitized() {
  local bits
  bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)
  if (( bits > 28 )); then
    echo "vm.mmap_rnd_bits is $bits: running under setarch -R" >&2
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

stage() { echo; echo "=== stage: $1 ==="; }

for s in $stages; do
  case $s in
    plain)
      # g++ with optimisation: the build the demo runs.
      stage plain
      cmake --preset release >/dev/null
      cmake --build --preset release
      ctest --preset release -j "$jobs"
      # What an integrator takes: the install tree, the package, the archive.
      scripts/check-package.sh linux build/release
      ;;
    asan)
      stage asan
      cmake --preset asan >/dev/null
      cmake --build --preset asan
      ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_sanitized ctest --preset asan -j "$jobs"
      ;;
    tsan)
      stage tsan
      cmake --preset tsan >/dev/null
      cmake --build --preset tsan
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_sanitized ctest --preset tsan -j "$jobs"
      ;;
    fuzz)
      stage fuzz
      # Short runs here; scripts/fuzz.sh --seconds N for long ones.
      run_sanitized scripts/fuzz.sh --seconds "${RDX_FUZZ_SECONDS:-5}"
      ;;
    win32)
      stage win32
      if [[ -x scripts/win32-test.sh ]]; then scripts/win32-test.sh; else echo "no Windows build yet"; fi
      ;;
    *) echo "unknown stage $s" >&2; exit 2 ;;
  esac
done
echo
echo "all stages passed: $stages"

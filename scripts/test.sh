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

stage() { echo; echo "=== stage: $1 ($(date -u +%H:%M:%S), $SECONDS s in) ==="; }

for s in $stages; do
  case $s in
    plain)
      # g++ with optimisation: the build the demo runs.
      stage plain
      # Every C++ source as .clang-format writes it.
      git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
      # The diagram page's script as ESLint reads it.
      scripts/lint-js.sh
      cmake --preset release >/dev/null
      cmake --build --preset release
      ctest --preset release -j "$jobs" --output-junit junit.xml
      scripts/slowest-tests.py build/release/junit.xml release
      # What an integrator takes, as it ships: the Release archives from package.sh, unpacked
      # and used elsewhere.
      scripts/check-package.sh linux build/package-linux
      ;;
    asan)
      stage asan
      cmake --preset asan >/dev/null
      cmake --build --preset asan
      # The sanitizers' options come with the test preset.
      run_sanitized ctest --preset asan -j "$jobs" --output-junit junit.xml
      scripts/slowest-tests.py build/asan/junit.xml asan
      ;;
    tsan)
      stage tsan
      cmake --preset tsan >/dev/null
      cmake --build --preset tsan
      run_sanitized ctest --preset tsan -j "$jobs" --output-junit junit.xml
      scripts/slowest-tests.py build/tsan/junit.xml tsan
      ;;
    fuzz)
      stage fuzz
      # Short runs here; scripts/fuzz.sh --seconds N for long ones.
      run_sanitized scripts/fuzz.sh --seconds "${RDX_FUZZ_SECONDS:-5}"
      ;;
    win32)
      stage win32
      scripts/win32-test.sh
      ;;
    *) echo "unknown stage $s" >&2; exit 2 ;;
  esac
done
echo
echo "all stages passed: $stages ($SECONDS s on $(nproc) cores)"

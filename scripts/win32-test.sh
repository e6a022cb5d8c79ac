#!/usr/bin/env bash
# Cross-builds everything for 32-bit Windows (mingw-w64) and runs every test suite under
# Wine. Fails when the build or any test fails. Build folder: build/win32.
#   RDX_JOBS   parallel build and test jobs (default: number of processors)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win32"
jobs=${RDX_JOBS:-$(nproc)}
cd "$root"

cmake --preset win32
cmake --build --preset win32 --parallel "$jobs"

# One prefix for the build, made once here: tests started in parallel must never race
# to create it.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  wineboot -i
fi
wineserver -w
# One wine server for the whole run instead of one per test process, with Wine's own
# services started here: started by the first test instead, they would inherit its
# output pipe, and ctest would wait for that pipe until its time-out.
wineserver -p
trap 'wineserver -k || true' EXIT
wineboot </dev/null >/dev/null 2>&1

ctest --preset win32 --parallel "$jobs" --output-junit junit.xml
scripts/slowest-tests.py "$build/junit.xml" win32

# What ships: the Release build package.sh makes, its archives unpacked and run, under the
# same Wine server.
scripts/check-package.sh win32 "$root/build/package-win32"

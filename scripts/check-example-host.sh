#!/usr/bin/env bash
# The example host as an integrator builds it, from an installed or unpacked tree alone:
# PREFIX/share/rdx/examples/host copied into a temporary folder, built there with the CMake
# package and with its Makefile through pkg-config (the guide's make line, the search path
# on make's command line; the same path from the environment is read too), and both hosts
# run: each drives the simulated engine through the installed rdx/platform/engine.h (a
# failed step, a silent step, a power answer).
# Usage: scripts/check-example-host.sh PREFIX linux    (native)
#        scripts/check-example-host.sh PREFIX win32    (mingw cross build, run under Wine;
#                                                        WINEPREFIX and a wineserver are the caller's)
set -euo pipefail

fail() { echo "check-example-host: $*" >&2; exit 1; }
[[ $# -eq 2 ]] || fail "usage: $0 PREFIX linux|win32"
prefix=$(cd "$1" && pwd) || fail "no folder $1"
kind=$2
example="$prefix/share/rdx/examples/host"
[[ -f $example/CMakeLists.txt && -f $example/Makefile ]] || fail "$example holds no example host"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$example" "$work/source"

case $kind in
  linux)
    exe=""
    run() { "$@"; }
    cmake_args=(-DCMAKE_PREFIX_PATH="$prefix")
    make_args=()
    pc_var=PKG_CONFIG_PATH
    ;;
  win32)
    exe=.exe
    run() { env -u WINEPATH WINEDEBUG=-all wine "$@"; }
    toolchain="$prefix/share/rdx/toolchain-mingw-i686.cmake"
    [[ -f $toolchain ]] || fail "$toolchain is missing"
    # It ships alone: it may name no other CMake file.
    if grep -oE '[[:alnum:]_./-]+\.cmake' "$toolchain" | grep -vxF toolchain-mingw-i686.cmake; then
      fail "$toolchain names CMake files the tree does not ship"
    fi
    # The toolchain re-roots package searches: the package folder is named.
    cmake_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Drdx_protocols_DIR="$prefix/lib/cmake/rdx_protocols")
    make_args=(CXX=i686-w64-mingw32-g++-posix)
    # Only the tree's .pc files, none of the build machine's.
    pc_var=PKG_CONFIG_LIBDIR
    ;;
  *) fail "unknown kind $kind (linux or win32)" ;;
esac

# The tree is named to make alone, as the guide says.
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
pc_dir="$prefix/lib/pkgconfig"

# Each host says what the engine's controls made happen; all of it must be there.
check_run() {
  local out=$1 what
  for what in "a silent step" "a failed step" "onPowerStateChanged(4)"; do
    grep -qF "$what" "$out" || { cat "$out" >&2; fail "the $2-built example host did not report $what"; }
  done
  cat "$out"
}

start=$SECONDS
echo "--- example host, CMake package ($kind)"
cmake -S "$work/source" -B "$work/cmake" "${cmake_args[@]}" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  >"$work/cmake-configure.log" 2>&1 || { cat "$work/cmake-configure.log" >&2; fail "cmake configure failed"; }
cmake --build "$work/cmake" >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log" >&2; fail "cmake build failed"; }
(cd "$work/cmake" && run "./rdx_example_host$exe" >"$work/cmake-run.out" 2>"$work/cmake-run.err") ||
  { cat "$work/cmake-run.err" >&2; fail "the CMake-built example host failed"; }
check_run "$work/cmake-run.out" CMake

echo "--- example host, Makefile and pkg-config ($kind)"
mkdir "$work/make"
make -C "$work/make" -f "$work/source/Makefile" "${make_args[@]}" "$pc_var=$pc_dir" CXXFLAGS="-O2 -Wall -Wextra -Wpedantic -Werror" \
  >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; fail "make failed"; }
(cd "$work/make" && run "./rdx_example_host$exe" >"$work/make-run.out" 2>"$work/make-run.err") ||
  { cat "$work/make-run.err" >&2; fail "the Makefile-built example host failed"; }
check_run "$work/make-run.out" Makefile
# The search path from the environment instead: the Makefile finds the package alike.
env "$pc_var=$pc_dir" make -n -C "$work/make" -f "$work/source/Makefile" "${make_args[@]}" clean \
  >"$work/make-env.log" 2>&1 || { cat "$work/make-env.log" >&2; fail "make with $pc_var in the environment failed"; }
echo "example host check ($kind) passed in $((SECONDS - start)) s"

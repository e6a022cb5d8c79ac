#!/usr/bin/env bash
# Builds and writes the archives an integrator takes beside the module host:
#   dist/rdx-VERSION-linux-x86_64.tar.gz   the install tree of a Linux release build
#   dist/rdx-VERSION-win32.zip             the same for 32-bit Windows, C++ runtime DLLs included
# Each unpacks into one folder rdx-VERSION-PLATFORM/ with README.md and CHANGES on top.
# Usage: scripts/package.sh [linux] [win32]          (both when none is named)
#   RDX_LINUX_BUILD, RDX_WIN32_BUILD  package this configured build folder instead of a
#                                     fresh release build (the test command packages its own)
#   RDX_JOBS                          parallel build jobs (default: number of processors)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${RDX_JOBS:-$(nproc)}
targets=("$@")
(( ${#targets[@]} )) || targets=(linux win32)
mkdir -p dist

# Configures (unless given a build folder), builds, installs into a fresh stage and
# writes the README and CHANGES beside the tree. Prints the stage folder.
stage() {
  local build=$1 name=$2
  shift 2
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRDX_BUILD_TESTS=OFF "$@" >&2
  fi
  cmake --build "$build" --parallel "$jobs" >&2
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [[ -n "$version" ]] || { echo "package.sh: no project version in $build" >&2; exit 1; }
  local dir="$build/package/rdx-$version-$name"
  rm -rf "$build/package"
  cmake --install "$build" --prefix "$dir" --strip >&2
  cp README.md CHANGES "$dir/"
  echo "$dir"
}

for t in "${targets[@]}"; do
  case $t in
    linux)
      dir=$(stage "${RDX_LINUX_BUILD:-build/package-linux}" "linux-$(uname -m)")
      archive="dist/$(basename "$dir").tar.gz"
      tar -C "$(dirname "$dir")" --sort=name --owner=0 --group=0 --numeric-owner \
        -czf "$archive" "$(basename "$dir")"
      ;;
    win32)
      dir=$(stage "${RDX_WIN32_BUILD:-build/package-win32}" win32 \
              -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake")
      # Debian's runtime DLLs carry their debug sections (libstdc++-6.dll some 20 MB).
      i686-w64-mingw32-strip --strip-debug "$dir"/bin/lib*.dll
      archive="dist/$(basename "$dir").zip"
      rm -f "$archive"
      (cd "$(dirname "$dir")" && zip -qrX "$root/$archive" "$(basename "$dir")")
      ;;
    *) echo "package.sh: unknown target $t (linux or win32)" >&2; exit 2 ;;
  esac
  echo "wrote $archive"
done

#!/usr/bin/env bash
# Builds and writes the archives an integrator takes beside the module host:
#   dist/rdx-VERSION-linux-x86_64.tar.gz         the install tree of a Linux release build
#   dist/rdx-VERSION-linux-x86_64-debug.tar.gz   its binaries' separated debug symbols
#   dist/rdx-VERSION-win32.zip                   the same for 32-bit Windows, C++ runtime DLLs included
#   dist/rdx-VERSION-win32-debug.zip
# Each unpacks into one folder rdx-VERSION-PLATFORM/; a debug archive unpacked over its main
# one puts each binary's symbols in a .debug/ folder beside it, where gdb finds them through
# the binary's debug link.
# Usage: scripts/package.sh [linux] [win32]          (both when none is named)
#   RDX_LINUX_BUILD, RDX_WIN32_BUILD  the build folder (default build/package-linux,
#                                     build/package-win32); configured as a Release build
#                                     without tests when it holds no configured build yet,
#                                     and with RDX_REPRODUCIBLE in either case
#   RDX_DIST                          where the archives go (default dist/)
#   RDX_JOBS                          parallel build jobs (default: number of processors)
#   SOURCE_DATE_EPOCH                 the archives' time (default: the commit's, git log -1 %ct)
# Any failed step ends the run with status 1 and a message naming the step. An archive is
# written under a temporary name and moved into place only when whole, so a failed run leaves
# the archives of the last good one as they were.
# The same commit gives the same bytes, whenever and wherever it is packaged: entries in name
# order with the commit's time, owner 0, no name or time in the gzip header, PE time stamps
# from SOURCE_DATE_EPOCH (ld, strip and objcopy read it), no path of the tree or of the build
# in a binary (RDX_REPRODUCIBLE). scripts/check-reproducible.sh packages two clones to show it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "package.sh: no commit to take the archives' time from: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH
jobs=${RDX_JOBS:-$(nproc)}
dist=${RDX_DIST:-$root/dist}
targets=("$@")
(( ${#targets[@]} )) || targets=(linux win32)
for t in "${targets[@]}"; do
  [[ $t == linux || $t == win32 ]] || { echo "package.sh: unknown target $t (linux or win32)" >&2; exit 2; }
done
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)

temporaries=()
cleanup() { (( ${#temporaries[@]} )) && rm -rf "${temporaries[@]}"; return 0; }
trap cleanup EXIT

current=""
# Runs one step of the target being packaged; its failure ends the run, named.
step() {
  local name=$1
  shift
  if ! "$@"; then
    echo "package.sh: $current: $name failed" >&2
    exit 1
  fi
}

is_elf() { [[ $(head -c 4 "$1" | od -An -c | tr -d ' ') == '177ELF' ]]; }
# Ours, not the C++ runtime's DLLs (lib*.dll), whose symbols are not ours to ship.
is_own_pe() { [[ $(basename "$1") != lib*.dll && $(head -c 2 "$1") == MZ ]]; }

# Moves each binary's debug sections into .debug/NAME.debug beside it (in the debug tree),
# strips the binary and links it to them. Symbolic links (the soname's) are left alone.
split_debug() {
  local tree=$1 debug_tree=$2 objcopy=$3 strip=$4 is_binary=$5 f rel dir base
  while IFS= read -r -d '' f; do
    "$is_binary" "$f" || continue
    rel=${f#"$tree"/}
    dir=$(dirname "$rel")
    base=$(basename "$rel")
    mkdir -p "$debug_tree/$dir/.debug"
    "$objcopy" --only-keep-debug "$f" "$debug_tree/$dir/.debug/$base.debug" || return 1
    "$strip" --strip-unneeded "$f" || return 1
    # The link names the file alone: gdb looks for it in .debug/ beside the binary.
    (cd "$debug_tree/$dir/.debug" && "$objcopy" --add-gnu-debuglink="$base.debug" "$f") || return 1
  done < <(find "$tree/bin" "$tree/lib" -type f -print0 2>/dev/null)
}

# Writes an archive of DIR's folder (tar.gz or zip, by the name) under a temporary name in
# the destination folder, then moves it into place. Entries go in name order, with the
# commit's time and no owner, whatever the file system's order, the umask or the clock.
write_archive() {
  local parent=$1 folder=$2 archive=$3 tmp
  tmp="$(dirname "$archive")/.$(basename "$archive").partial.$$"
  temporaries+=("$tmp")
  rm -f "$tmp"
  chmod -R u+rwX,go=rX "$parent/$folder" || return 1
  case $archive in
    *.tar.gz)
      tar -C "$parent" --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
        --numeric-owner -cf - "$folder" | gzip -n >"$tmp" || return 1 ;;
    *.zip)
      # zip keeps each file's time, in local time: the commit's, in UTC.
      find "$parent/$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} + || return 1
      (cd "$parent" && find "$folder" | LC_ALL=C sort | TZ=UTC zip -qX -@ "$tmp") || return 1
      # zip adds .zip to a name without it.
      [[ -f "$tmp" ]] || { [[ -f "$tmp.zip" ]] && mv "$tmp.zip" "$tmp"; } || return 1 ;;
  esac
  # A whole archive reads back; a cut one does not.
  case $archive in
    *.tar.gz) tar -tzf "$tmp" >/dev/null || return 1 ;;
    *.zip) unzip -tq "$tmp" >/dev/null || return 1 ;;
  esac
  mv -f "$tmp" "$archive"
}

for t in "${targets[@]}"; do
  current=$t
  if [[ $t == linux ]]; then
    build=${RDX_LINUX_BUILD:-build/package-linux}
    platform="linux-$(uname -m)"
    configure_args=()
    objcopy=objcopy
    strip=strip
    is_binary=is_elf
    ext=tar.gz
  else
    build=${RDX_WIN32_BUILD:-build/package-win32}
    platform=win32
    configure_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake")
    objcopy=i686-w64-mingw32-objcopy
    strip=i686-w64-mingw32-strip
    is_binary=is_own_pe
    ext=zip
  fi
  build=$(realpath -m "$build")
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    # -g only fills the debug archive: the code is the same, and the main archive is stripped.
    configure_args+=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DRDX_BUILD_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
                     -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g)
  else
    configure_args=()
  fi
  # An existing build too: what it builds for the archives holds no path of its own.
  step configure cmake -S . -B "$build" -DRDX_REPRODUCIBLE=ON "${configure_args[@]}" >&2
  step build cmake --build "$build" --parallel "$jobs" >&2
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [[ -n "$version" ]] || { echo "package.sh: $t: no project version in $build" >&2; exit 1; }
  name="rdx-$version-$platform"
  stage="$build/package"
  rm -rf "$stage"
  step install cmake --install "$build" --prefix "$stage/main/$name" >&2
  mkdir -p "$stage/debug/$name"
  if [[ $t == win32 ]]; then
    # Debian's runtime DLLs carry their debug sections (libstdc++-6.dll some 20 MB); they are
    # not ours to ship symbols for.
    step "strip (runtime DLLs)" "$strip" --strip-debug "$stage/main/$name"/bin/lib*.dll
  fi
  step strip split_debug "$stage/main/$name" "$stage/debug/$name" "$objcopy" "$strip" "$is_binary"
  step archive write_archive "$stage/main" "$name" "$dist/$name.$ext"
  step "archive (debug)" write_archive "$stage/debug" "$name" "$dist/$name-debug.$ext"
  echo "wrote ${dist#"$root"/}/$name.$ext and ${dist#"$root"/}/$name-debug.$ext"
done

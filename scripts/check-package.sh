#!/usr/bin/env bash
# What an integrator gets, checked from a configured and built tree:
#   - cmake --install into a prefix, then the prefix moved elsewhere (relocatable): its
#     rdxhost runs the demo and prints the build's version;
#   - tests/consumer configured out of tree with find_package against the moved prefix,
#     built and run (loads the installed module, four phases); version 2.0 is refused;
#   - scripts/package.sh's archive unpacked into a folder of its own: its contents listed
#     and checked, its rdxhost demo run from there;
#   - win32 only: the DLLs' version resource (read with pefile) equals rdxhost --version.
# Usage: scripts/check-package.sh linux BUILD     (native)
#        scripts/check-package.sh win32 BUILD     (under Wine; WINEPREFIX set by the caller)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
kind=$1
build=$(cd "$2" && pwd)
work="$build/package-check"
rm -rf "$work"
mkdir -p "$work"
start=$SECONDS

fail() { echo "check-package: $*" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || fail "no project version in $build"

if [[ $kind == win32 ]]; then
  exe=.exe
  run() { env -u WINEPATH wine "$@"; }
  name=win32
  consumer_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake")
  # The cross toolchain re-roots package searches; the package folder is named directly.
  package_arg() { echo "-Drdx_protocols_DIR=$1/lib/cmake/rdx_protocols"; }
else
  exe=""
  run() { "$@"; }
  name="linux-$(uname -m)"
  consumer_args=()
  package_arg() { echo "-DCMAKE_PREFIX_PATH=$1"; }
fi

# Expects "NAME VERSION" (and maybe the commit) from a tool.
check_version_line() {
  local tool=$1 line
  line=$(run "$2" --version | tr -d '\r')
  [[ $line =~ ^$tool\ $version(\ \(commit\ [0-9a-f]+\))?$ ]] || fail "$2 --version said \"$line\""
}

echo "--- install, moved: $work/moved"
cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix="$work/moved"
for tool in rdxhost rdx-bootrom rdx-token rdx-trace; do check_version_line "$tool" "$prefix/bin/$tool$exe"; done
if [[ $kind == linux ]] && readelf -d "$prefix"/bin/* "$prefix"/lib/*.so | grep -E 'R(UN)?PATH' | grep -vF '[$ORIGIN'; then
  fail "an installed run path is not relative to \$ORIGIN"
fi
run "$prefix/bin/rdxhost$exe" >"$work/demo-installed.txt" 2>"$work/demo-installed.err" ||
  fail "the installed rdxhost demo failed (see $work/demo-installed.err)"

echo "--- consumer against the moved prefix"
cmake -S tests/consumer -B "$work/consumer" -G Ninja "${consumer_args[@]}" "$(package_arg "$prefix")" >/dev/null
cmake --build "$work/consumer" >/dev/null
(cd "$work/consumer" && run ./rdx_consumer$exe 2>"$work/consumer.err") || fail "the consumer failed (see $work/consumer.err)"
if cmake -S tests/consumer -B "$work/consumer-2.0" -G Ninja "${consumer_args[@]}" "$(package_arg "$prefix")" \
     -DRDX_WANT_VERSION=2.0 >"$work/consumer-2.0.log" 2>&1; then
  fail "find_package(rdx_protocols 2.0) accepted version $version"
fi

echo "--- archive"
if [[ $kind == win32 ]]; then
  RDX_WIN32_BUILD="$build" scripts/package.sh win32 >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "package.sh win32 failed"; }
  archive="dist/rdx-$version-win32.zip"
  unzip -q "$archive" -d "$work/unpacked"
  unzip -Z1 "$archive" | sort >"$work/contents.txt"
else
  RDX_LINUX_BUILD="$build" scripts/package.sh linux >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "package.sh linux failed"; }
  archive="dist/rdx-$version-$name.tar.gz"
  mkdir "$work/unpacked"
  tar -C "$work/unpacked" -xzf "$archive"
  tar -tzf "$archive" | sort >"$work/contents.txt"
fi
top="rdx-$version-$name"
expected=("$top/README.md" "$top/CHANGES" "$top/include/rdx/interfaces/vel2.h"
          "$top/include/rdx/interfaces/rdx_protocols.h" "$top/include/rdx/platform/platform.h"
          "$top/lib/cmake/rdx_protocols/rdx_protocols-config.cmake"
          "$top/lib/cmake/rdx_protocols/rdx_protocols-config-version.cmake")
for tool in rdxhost rdx-bootrom rdx-token rdx-trace; do expected+=("$top/bin/$tool$exe"); done
if [[ $kind == win32 ]]; then
  for dll in rdx_protocols zell_platform libstdc++-6 libgcc_s_dw2-1 libwinpthread-1; do
    expected+=("$top/bin/$dll.dll")
  done
else
  expected+=("$top/lib/librdx_protocols.so" "$top/lib/libzell_platform.so.1")
fi
for entry in "${expected[@]}"; do grep -qxF "$entry" "$work/contents.txt" || fail "$archive lacks $entry"; done
if grep -E '(_tests|_probe|stuck_module)' "$work/contents.txt"; then fail "$archive holds test programs"; fi
echo "$archive:"
grep -v '/$' "$work/contents.txt" | sed 's/^/  /'
# From the unpacked folder alone, moved away from the build.
mv "$work/unpacked/$top" "$work/$top"
check_version_line rdxhost "$work/$top/bin/rdxhost$exe"
(cd "$work/$top/bin" && run ./rdxhost$exe >"$work/demo-archive.txt" 2>"$work/demo-archive.err") ||
  fail "the archive's rdxhost demo failed (see $work/demo-archive.err)"
# The same events (their interleaving across threads may differ between runs).
cmp -s <(sort "$work/demo-installed.txt") <(sort "$work/demo-archive.txt") ||
  fail "the archive's demo transcript holds other events than the installed one's"

if [[ $kind == win32 ]]; then
  echo "--- version resources"
  host_version=$(run "$work/$top/bin/rdxhost.exe" --version | tr -d '\r' | cut -d' ' -f2)
  for dll in rdx_protocols zell_platform; do
    # Debian's python3 (python3-pefile), whatever python3 comes first on PATH.
    got=$(/usr/bin/python3 - "$work/$top/bin/$dll.dll" <<'PY'
import sys, pefile
pe = pefile.PE(sys.argv[1])
fixed = pe.VS_FIXEDFILEINFO[0]
numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16]
strings = {}
for info in pe.FileInfo[0]:
    if info.Key == b"StringFileInfo":
        for table in info.StringTable:
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
print(".".join(map(str, numbers)), strings.get("FileVersion"), strings.get("ProductVersion"),
      strings.get("OriginalFilename"), strings.get("ProductName", "").replace(" ", "_"),
      "described" if strings.get("FileDescription") else "undescribed")
PY
)
    read -r fixed file product original product_name described <<<"$got"
    echo "  $dll.dll: fixed $fixed, FileVersion $file, ProductVersion $product, OriginalFilename $original," \
         "ProductName ${product_name//_/ }; rdxhost --version: $host_version"
    [[ $fixed == "$host_version" && $file == "$host_version" && $product == "$host_version" ]] ||
      fail "$dll.dll carries version $fixed/$file/$product, rdxhost says $host_version"
    [[ $original == "$dll.dll" && $described == described ]] || fail "$dll.dll: resource strings $got"
  done
fi
echo "package check ($kind) passed in $((SECONDS - start)) s"

#!/usr/bin/env bash
# What an integrator gets, checked as it ships:
#   - scripts/package.sh builds BUILD (a Release build without tests, configured when it is
#     not yet) and writes the archive and its debug archive;
#   - cmake --install into a prefix, then the prefix moved elsewhere (relocatable): its
#     rdxhost runs the demo and prints the build's version;
#   - tests/consumer configured out of tree with find_package against the moved prefix,
#     built and run (loads the installed module, four phases); the next major version is refused;
#   - the archive unpacked into a folder of its own: its contents listed and checked, its
#     binaries stripped and linked to their symbols in the debug archive, its rdxhost demo
#     run from there; the example host built from it alone (CMake package and pkg-config) and
#     run (scripts/check-example-host.sh);
#   - what makes another packaging of the commit write the same bytes (scripts/check-archive.py:
#     entries in name order with the commit's time and no owner, PE time stamps, no path of the
#     tree or the build in any file; scripts/check-reproducible.sh packages twice to compare);
#   - the archive's README names every binary, its CHANGES begins with this release and names
#     only what ships, its NOTICE names the copyright holder, its THIRD-PARTY-NOTICES the
#     Debian packages it was built with at their versions here;
#   - win32 only: every DLL's and program's version resource (read with pefile) carries
#     rdxhost --version and NOTICE's holder and copyright; the export count in CHANGES is the DLL's;
#   - package.sh's failures, injected (scripts/check-package-failures.sh).
# Usage: scripts/check-package.sh linux BUILD     (native)
#        scripts/check-package.sh win32 BUILD     (under Wine; WINEPREFIX set by the caller)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
kind=$1
mkdir -p "$2"
build=$(cd "$2" && pwd)
start=$SECONDS

fail() { echo "check-package: $*" >&2; exit 1; }
echo "--- package.sh $kind ($build)"
if [[ $kind == win32 ]]; then build_var=RDX_WIN32_BUILD; else build_var=RDX_LINUX_BUILD; fi
env "$build_var=$build" scripts/package.sh "$kind" >"$build/package.log" 2>&1 ||
  { tail -20 "$build/package.log" >&2; fail "package.sh $kind failed (see $build/package.log)"; }
work="$build/package-check"
rm -rf "$work"
mkdir -p "$work"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || fail "no project version in $build"
major=${version%%.*}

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
cmake -S tests/consumer -B "$work/consumer" -G Ninja "${consumer_args[@]}" "$(package_arg "$prefix")" \
  -DRDX_WANT_VERSION="$major.0" >/dev/null
cmake --build "$work/consumer" >/dev/null
(cd "$work/consumer" && run ./rdx_consumer$exe 2>"$work/consumer.err") || fail "the consumer failed (see $work/consumer.err)"
next="$((major + 1)).0"
if cmake -S tests/consumer -B "$work/consumer-next" -G Ninja "${consumer_args[@]}" "$(package_arg "$prefix")" \
     -DRDX_WANT_VERSION="$next" >"$work/consumer-next.log" 2>&1; then
  fail "find_package(rdx_protocols $next) accepted version $version"
fi

echo "--- archive"
if [[ $kind == win32 ]]; then
  archive="dist/rdx-$version-win32.zip"
  debug_archive="dist/rdx-$version-win32-debug.zip"
  unpack() { unzip -q "$1" -d "$2"; }
  list() { unzip -Z1 "$1"; }
  objdump=i686-w64-mingw32-objdump
else
  archive="dist/rdx-$version-$name.tar.gz"
  debug_archive="dist/rdx-$version-$name-debug.tar.gz"
  unpack() { mkdir -p "$2" && tar -C "$2" -xzf "$1"; }
  list() { tar -tzf "$1"; }
  objdump=objdump
fi
unpack "$archive" "$work/unpacked"
list "$archive" | sort >"$work/contents.txt"
top="rdx-$version-$name"
expected=("$top/README.md" "$top/CHANGES" "$top/LICENSE" "$top/NOTICE" "$top/THIRD-PARTY-NOTICES"
          "$top/share/doc/rdx/host-guide.md" "$top/share/rdx/examples/host/CMakeLists.txt"
          "$top/share/rdx/examples/host/Makefile" "$top/share/rdx/examples/host/main.cpp"
          "$top/lib/pkgconfig/rdx_protocols.pc" "$top/include/rdx/interfaces/module_entry.h"
          "$top/include/rdx/interfaces/vel2.h"
          "$top/include/rdx/interfaces/rdx_protocols.h" "$top/include/rdx/platform/platform.h"
          "$top/lib/cmake/rdx_protocols/rdx_protocols-config.cmake"
          "$top/lib/cmake/rdx_protocols/rdx_protocols-config-version.cmake")
for tool in rdxhost rdx-bootrom rdx-token rdx-trace; do expected+=("$top/bin/$tool$exe"); done
if [[ $kind == win32 ]]; then
  for dll in rdx_protocols zell_platform libstdc++-6 libgcc_s_dw2-1 libwinpthread-1; do
    expected+=("$top/bin/$dll.dll")
  done
else
  expected+=("$top/lib/librdx_protocols.so" "$top/lib/libzell_platform.so.$major")
fi
if [[ $kind == win32 ]]; then expected+=("$top/share/rdx/toolchain-mingw-i686.cmake"); fi
for entry in "${expected[@]}"; do grep -qxF "$entry" "$work/contents.txt" || fail "$archive lacks $entry"; done
# The archive's own README, not the repository's, whose paths the archive does not hold.
cmp -s "$work/unpacked/$top/README.md" docs/archive-readme.md || fail "$archive's README.md is not docs/archive-readme.md"
if grep -E '(_tests|_probe|stuck_module)' "$work/contents.txt"; then fail "$archive holds test programs"; fi
if grep -F '/.debug/' "$work/contents.txt"; then fail "$archive holds debug symbols"; fi
echo "$archive:"
grep -v '/$' "$work/contents.txt" | sed 's/^/  /'

echo "--- reproducible: the invariants that make another packaging write the same bytes"
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
/usr/bin/python3 scripts/check-archive.py --epoch "$epoch" --no-string "$root" --no-string "$build" \
  "$archive" "$debug_archive" || fail "another packaging of this commit would not write the same archives"

echo "--- what the archive says of itself"
shipped="$work/unpacked/$top"
# Every program and library has its row in the README.
for f in "$shipped"/bin/* "$shipped"/lib/*; do
  [[ -d $f ]] && continue
  entry="$(basename "$(dirname "$f")")/$(basename "$f" .exe)"
  grep -qF "\`$entry\`" "$shipped/README.md" || fail "the archive's README.md does not name $entry"
done
heading=$(grep -m1 '^## ' "$shipped/CHANGES")
[[ $heading =~ ^##\ $version\ \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$ ]] ||
  fail "CHANGES begins with \"$heading\", not \"## $version (DATE)\""
# Only what ships: no tool the archive lacks, no script of the source tree.
for tool in $(grep -oE '\brdx(-[a-z]+|host)\b' "$shipped/CHANGES" | sort -u); do
  [[ -f $shipped/bin/$tool$exe ]] || fail "CHANGES names $tool, which the archive does not hold"
done
if grep -nE 'scripts/|^### Development' "$shipped/CHANGES"; then fail "CHANGES names what only the source tree holds"; fi
# The notices name the Debian packages this archive was built with, at their versions here.
if [[ $kind == win32 ]]; then
  packages=(gcc-mingw-w64-i686-posix-runtime gcc-mingw-w64-i686-posix mingw-w64-i686-dev libboost1.81-dev)
else
  packages=(libgcc-12-dev libc6-dev libboost1.81-dev)
fi
for pkg in "${packages[@]}"; do
  v=$(dpkg-query -W -f='${Version}' "$pkg") || fail "no Debian package $pkg here"
  if ! grep -qF "(Debian package $pkg $v)" "$shipped/THIRD-PARTY-NOTICES"; then
    # A Debian update on the build machine is no fault of the tree; a release must not ship so.
    msg="THIRD-PARTY-NOTICES does not name Debian package $pkg $v, which this archive was built with"
    if [[ ${RDX_RELEASE:-0} == 1 ]]; then fail "$msg"; fi
    echo "  warning: $msg (update it before a release; RDX_RELEASE=1 makes this fatal)" >&2
  fi
done
copyright=$(grep -m1 -E '^Copyright [0-9-]+ ' "$shipped/NOTICE") || fail "NOTICE names no copyright holder"
holder=${copyright#Copyright * }
echo "  README.md names every binary; CHANGES begins \"$heading\"; NOTICE: \"$copyright\";" \
     "THIRD-PARTY-NOTICES checked against ${packages[*]} as installed here"

echo "--- debug symbols apart: $debug_archive"
unpack "$debug_archive" "$work/debug"
checked=0
binaries=()
for tool in rdxhost rdx-bootrom rdx-token rdx-trace; do binaries+=("bin/$tool$exe"); done
if [[ $kind == win32 ]]; then
  binaries+=(bin/rdx_protocols.dll bin/zell_platform.dll)
else
  binaries+=(lib/librdx_protocols.so "lib/$(basename "$(readlink -f "$work/unpacked/$top/lib/libzell_platform.so.$major")")")
fi
for rel in "${binaries[@]}"; do
  shipped="$work/unpacked/$top/$rel"
  symbols="$work/debug/$top/$(dirname "$rel")/.debug/$(basename "$rel").debug"
  sections=$("$objdump" -h "$shipped")
  grep -q '\.debug_info' <<<"$sections" && fail "$rel is shipped with its debug sections"
  grep -q '\.gnu_debuglink' <<<"$sections" || fail "$rel has no debug link"
  [[ -f $symbols ]] || fail "$debug_archive lacks the symbols of $rel"
  # Read whole first: grep -q may leave objdump writing into a closed pipe (pipefail).
  sections=$("$objdump" -h "$symbols")
  grep -q '\.debug_info' <<<"$sections" || fail "$symbols holds no debug information"
  checked=$((checked + 1))
done
echo "  $checked binaries stripped, each linked to its symbols"
if [[ $kind == linux ]]; then
  # gdb finds them once the debug archive is unpacked over the main one.
  cp -r "$work/debug/$top/." "$work/unpacked/$top/"
  gdb -batch -ex 'info line GetVel2Module' "$work/unpacked/$top/lib/librdx_protocols.so" 2>&1 |
    grep -q 'moduleentry.cpp' || fail "gdb finds no line for GetVel2Module with the debug archive unpacked"
  echo "  gdb finds GetVel2Module's source line through the debug link"
fi
# From the unpacked folder alone, moved away from the build.
mv "$work/unpacked/$top" "$work/$top"
check_version_line rdxhost "$work/$top/bin/rdxhost$exe"
(cd "$work/$top/bin" && run ./rdxhost$exe >"$work/demo-archive.txt" 2>"$work/demo-archive.err") ||
  fail "the archive's rdxhost demo failed (see $work/demo-archive.err)"
# The same events (their interleaving across threads may differ between runs).
cmp -s <(sort "$work/demo-installed.txt") <(sort "$work/demo-archive.txt") ||
  fail "the archive's demo transcript holds other events than the installed one's"

# A host written from the unpacked tree alone: the example, with the CMake package and with
# pkg-config.
scripts/check-example-host.sh "$work/$top" "$kind"

if [[ $kind == win32 ]]; then
  echo "--- version resources"
  host_version=$(run "$work/$top/bin/rdxhost.exe" --version | tr -d '\r' | cut -d' ' -f2)
  own=()
  for f in "$work/$top"/bin/*.exe "$work/$top"/bin/*.dll; do [[ $(basename "$f") == lib*.dll ]] || own+=("$f"); done
  # Debian's python3 (python3-pefile), whatever python3 comes first on PATH.
  /usr/bin/python3 - "$host_version" "$copyright" "$holder" "${own[@]}" <<'PY' || fail "a version resource is wrong"
import os, sys, pefile
version, copyright, holder, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
faults = 0
for path in files:
    name = os.path.basename(path)
    pe = pefile.PE(path)
    if not hasattr(pe, "VS_FIXEDFILEINFO") or not hasattr(pe, "FileInfo"):
        print(f"check-package: {name} has no version resource", file=sys.stderr)
        faults += 1
        continue
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = ".".join(map(str, [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16]))
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    expected = {"FileVersion": version, "ProductVersion": version, "OriginalFilename": name,
                "CompanyName": holder, "LegalCopyright": copyright}
    wrong = [f"{k} \"{strings.get(k)}\" (not \"{v}\")" for k, v in expected.items() if strings.get(k) != v]
    if numbers != version:
        wrong.append(f"fixed version {numbers} (not {version})")
    if not strings.get("FileDescription") or not strings.get("ProductName"):
        wrong.append("no FileDescription or ProductName")
    print(f"  {name}: {numbers}, \"{strings.get('FileDescription')}\", \"{strings.get('LegalCopyright')}\"")
    for w in wrong:
        print(f"check-package: {name}: {w}", file=sys.stderr)
    faults += len(wrong)
sys.exit(1 if faults else 0)
PY
  echo "  ${#own[@]} binaries, each with version $host_version (rdxhost --version) and NOTICE's holder"
  # The export count CHANGES gives, if it gives one, is the DLL's.
  exports=$(/usr/bin/python3 -c 'import sys, pefile
pe = pefile.PE(sys.argv[1])
print(sum(1 for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name))' "$work/$top/bin/zell_platform.dll")
  said=$(/usr/bin/python3 - "$work/$top/CHANGES" <<'PY'
import re, sys
for entry in re.split(r"\n(?=- |#)", open(sys.argv[1]).read()):
    if "zell_platform.dll" in entry and "export" in entry:
        print(*(n.replace(",", "") for n in re.findall(r"\b(\d[\d,]*) names\b", entry)))
PY
)
  for n in $said; do
    [[ $n == "$exports" ]] || fail "CHANGES says zell_platform.dll exports $n names; it exports $exports"
  done
  echo "  zell_platform.dll exports $exports names${said:+, as CHANGES says}"
fi
scripts/check-package-failures.sh "$kind" "$build"
echo "package check ($kind) passed in $((SECONDS - start)) s"

#!/usr/bin/env bash
# scripts/package.sh with its steps made to fail: a compiler that fails, an install that
# fails, an archiver that fails, an archiver that writes a cut archive and says it did well.
# Each run must end non-zero, name the failed step, and leave the archives it would have
# replaced as they were, with no partial file beside them. Then the reproducibility check on
# archives that another packaging would not repeat (entries out of order, a file at the
# clock's time, a PE file stamped otherwise, a path of the tree in a file): each must fail.
# Usage: scripts/check-package-failures.sh linux|win32 BUILD
#   BUILD: a package build folder that package.sh has built (the install and archive cases
#   reuse it; the compiler case configures a fresh one).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
kind=$1
build=$(cd "$2" && pwd)
work="$build/package-failures"
rm -rf "$work"
mkdir -p "$work/shims" "$work/dist"
fail() { echo "check-package-failures: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [[ $kind == win32 ]]; then
  archive=rdx-$version-win32.zip
  compiler=i686-w64-mingw32-g++-posix
  archiver=zip
  build_var=RDX_WIN32_BUILD
else
  archive=rdx-$version-linux-$(uname -m).tar.gz
  compiler=c++
  archiver=tar
  build_var=RDX_LINUX_BUILD
fi
debug_archive=${archive/%.tar.gz/-debug.tar.gz}
debug_archive=${debug_archive/%.zip/-debug.zip}
# The archives of the last good run, which no failed run may touch.
for a in "$archive" "$debug_archive"; do
  [[ -f dist/$a ]] || fail "dist/$a is missing: run scripts/package.sh $kind first"
  cp "dist/$a" "$work/dist/"
done
sums=$(cd "$work/dist" && sha256sum -- *)

# A shim named NAME on PATH that runs BODY (bash) with the real command in $real.
shim() {
  local name=$1 body=$2 real
  real=$(PATH=${PATH#"$work/shims:"} command -v "$name") || fail "no $name on PATH"
  rm -rf "$work/shims"/*
  printf '#!/usr/bin/env bash\nreal=%q\n%s\n' "$real" "$body" >"$work/shims/$name"
  chmod +x "$work/shims/$name"
}

# Runs package.sh with the shim first on PATH; expects STEP named in its failure.
expect_failure() {
  local case=$1 step=$2 pkg_build=$3 status=0
  local compiler_env=()
  # The Linux build takes the C++ compiler from CXX or PATH; name the shim.
  [[ $kind == linux && -x $work/shims/c++ ]] && compiler_env=(CXX="$work/shims/c++")
  env PATH="$work/shims:$PATH" "${compiler_env[@]}" RDX_DIST="$work/dist" RDX_JOBS=2 "$build_var=$pkg_build" \
    scripts/package.sh "$kind" >"$work/$case.log" 2>&1 || status=$?
  (( status != 0 )) || { tail -5 "$work/$case.log" >&2; fail "$case: package.sh exited 0"; }
  grep -qF "package.sh: $kind: $step failed" "$work/$case.log" ||
    { tail -5 "$work/$case.log" >&2; fail "$case: no message naming the $step step"; }
  [[ $(cd "$work/dist" && sha256sum -- *) == "$sums" ]] ||
    fail "$case: the archives of the last good run changed, or a partial one was left ($(ls -A "$work/dist"))"
  echo "  $case: exit $status, \"package.sh: $kind: $step failed\", archives untouched"
}

echo "--- package.sh's failures ($kind)"
# Fails on the project's own sources only, so that CMake's compiler checks pass.
shim "$compiler" 'for a in "$@"; do [[ $a == *'"$root"'/* && $a == *.cpp ]] && { echo "injected compiler failure" >&2; exit 1; }; done; exec "$real" "$@"'
expect_failure compiler build "$work/fresh-build"
shim cmake 'for a in "$@"; do [[ $a == --install ]] && { echo "injected install failure" >&2; exit 1; }; done; exec "$real" "$@"'
expect_failure install install "$build"
if [[ $archiver == tar ]]; then
  # package.sh writes the tar stream to stdout (-cf -) and compresses it apart.
  shim tar 'for a in "$@"; do [[ $a == -cf ]] && { echo "injected archive failure" >&2; exit 1; }; done; exec "$real" "$@"'
  expect_failure archiver-fails archive "$build"
  # Writes half the archive (off a block boundary, which tar would take for its end) and
  # says all went well.
  shim tar 'for a in "$@"; do if [[ $a == -cf ]]; then whole=$(mktemp) || exit; "$real" "$@" >"$whole" || exit; head -c $(( $(stat -c %s "$whole") / 2 - 100 )) "$whole"; rm -f "$whole"; exit 0; fi; done; exec "$real" "$@"'
  expect_failure archive-cut archive "$build"
else
  shim zip 'echo "injected archive failure" >&2; exit 1'
  expect_failure archiver-fails archive "$build"
  shim zip '"$real" "$@" || exit; for a in "$@"; do [[ $a == *.partial.* ]] && for f in "$a"*; do truncate -s $(( $(stat -c %s "$f") / 2 )) "$f"; done; done; exit 0'
  expect_failure archive-cut archive "$build"
fi

# The reproducibility check (check-archive.py) on archives that another packaging would not
# write the same: each must fail, naming the fault.
echo "--- archives another packaging would not repeat ($kind)"
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
top=${archive%.tar.gz}
top=${top%.zip}
tree="$work/tree"
mkdir -p "$tree"
if [[ $kind == win32 ]]; then unzip -q "$work/dist/$archive" -d "$tree"; else tar -C "$tree" -xzf "$work/dist/$archive"; fi
# Packs the tree into OUT, its entries in the order ORDER gives (sort, sort -r), each at its
# file's time.
pack() {
  local out=$1 order=$2
  if [[ $kind == win32 ]]; then
    (cd "$tree" && find "$top" | LC_ALL=C $order | TZ=UTC zip -qX -@ "$out")
  else
    (cd "$tree" && find "$top" | LC_ALL=C $order |
      tar --format=gnu --no-recursion --owner=0 --group=0 --numeric-owner -T - -cf - | gzip -n >"$out")
  fi
}
expect_unrepeatable() {
  local case=$1 fault=$2 out="$work/$1.${archive#"$top".}"
  pack "$out" "$3"
  if /usr/bin/python3 scripts/check-archive.py --epoch "$epoch" --no-string "$root" "$out" >"$work/$case.log" 2>&1; then
    fail "$case: check-archive.py passed"
  fi
  grep -qF "$fault" "$work/$case.log" || { tail -3 "$work/$case.log" >&2; fail "$case: no fault \"$fault\""; }
  echo "  $case: \"$(grep -m1 -F "$fault" "$work/$case.log")\""
}
find "$tree" -exec touch -h -d "@$epoch" {} +
expect_unrepeatable out-of-order "out of name order" "sort -r"
touch "$tree/$top/LICENSE"
expect_unrepeatable clock-time "LICENSE: time" sort
touch -d "@$epoch" "$tree/$top/LICENSE"
if [[ $kind == win32 ]]; then
  SOURCE_DATE_EPOCH=$((epoch + 1)) i686-w64-mingw32-strip --strip-debug "$tree/$top/bin/libgcc_s_dw2-1.dll"
  touch -d "@$epoch" "$tree/$top/bin/libgcc_s_dw2-1.dll"
  expect_unrepeatable pe-stamp "libgcc_s_dw2-1.dll: PE time stamp $((epoch + 1))" sort
fi
echo "built in $root" >>"$tree/$top/CHANGES"
touch -d "@$epoch" "$tree/$top/CHANGES"
expect_unrepeatable build-path "CHANGES holds the path $root" sort
rm -rf "$work"

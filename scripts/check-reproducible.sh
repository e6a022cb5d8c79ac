#!/usr/bin/env bash
# Packages the commit twice, from two clones at paths of different lengths, at different times
# and under different umasks, and fails unless the two runs wrote the same archives byte for
# byte. (The package check checks the invariants that make this so on one packaging; this
# script builds everything twice, too slow for the test command.)
# Usage: scripts/check-reproducible.sh [linux] [win32]     (both when none is named)
#   RDX_JOBS   parallel build jobs of each packaging (default: number of processors)
# Only the commit is packaged (HEAD): changes not committed are not in the clones.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "check-reproducible: $*" >&2; exit 1; }
commit=$(git -C "$root" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/rdx-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

clones=("$work/a/x" "$work/bb/second-clone")
masks=(0022 0077)
for i in 0 1; do
  clone=${clones[i]}
  echo "--- packaging $commit in $clone (umask ${masks[i]})"
  git clone -q "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  start=$SECONDS
  (umask "${masks[i]}" && cd "$clone" && RDX_DIST="$clone/dist" scripts/package.sh "$@") >"$clone.log" 2>&1 ||
    { tail -20 "$clone.log" >&2; fail "package.sh failed in $clone (see $clone.log)"; }
  echo "  $((SECONDS - start)) s"
done

echo "--- the archives"
first="${clones[0]}/dist" second="${clones[1]}/dist"
names=$(cd "$first" && ls)
[[ $names == "$(cd "$second" && ls)" ]] || fail "the two runs wrote other archives: $(ls "$first") / $(ls "$second")"
differ=0
for name in $names; do
  if cmp -s "$first/$name" "$second/$name"; then
    echo "  $name: $(stat -c %s "$first/$name") bytes, sha256 $(sha256sum "$first/$name" | cut -d' ' -f1), the same"
  else
    echo "  $name: differs ($(cmp "$first/$name" "$second/$name" | head -1))" >&2
    differ=$((differ + 1))
  fi
done
((differ == 0)) || fail "$differ archives differ between the two clones"
echo "reproducible: $(wc -w <<<"$names") archives the same from both clones"

#!/usr/bin/env bash
# Draws one run as a diagram and checks it in headless Chromium: the page loads without
# console errors (nothing fetched: its policy refuses any load, and a refusal is an error),
# it has one data-seq arrow per JSON event other than steps and the result, each on the
# line of its event, and a screenshot is kept beside it.
# Usage: check_diagram.sh RDXHOST CHROMIUM OUTDIR EXIT [SCRIPT]
set -uo pipefail
host=$1 chromium=$2 out=$3 expected_exit=$4 script=${5:-}
mkdir -p "$out"
args=(--json --quiet --diagram "$out/page.html")
if [[ -n "$script" ]]; then
  # The scenario's own options ("# args: ...").
  read -r -a extra <<<"$(sed -n 's/^# args://p' "$script" | head -1)"
  args+=("${extra[@]}" --script "$script")
fi
env -u RDX_ADMIN_USER -u RDX_ADMIN_CODE -u RDX_DEVICE_SECRET "$host" "${args[@]}" >"$out/run.jsonl"
status=$?
if [[ $status -ne $expected_exit ]]; then echo "rdxhost exit $status, expected $expected_exit"; exit 1; fi

if [[ -z "$chromium" || ! -x "$chromium" ]]; then
  echo "SKIPPED: Chromium is not installed (apt-get install chromium); the diagram was not checked"
  exit 77
fi
browser=("$chromium" --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions
         --enable-logging=stderr --v=0 --user-data-dir="$out/profile")
url="file://$out/page.html"
"${browser[@]}" --dump-dom "$url" >"$out/dom.html" 2>"$out/console.log" || { echo "Chromium failed"; cat "$out/console.log"; exit 1; }
"${browser[@]}" --hide-scrollbars --window-size=1400,1000 --screenshot="$out/screenshot.png" "$url" \
  >/dev/null 2>>"$out/console.log" || { echo "Chromium could not take the screenshot"; exit 1; }
failed=0
if grep -E 'CONSOLE|Refused to|net::ERR' "$out/console.log"; then
  echo "the page made console messages (above)"; failed=1
fi
if ! grep -q '</svg>' "$out/dom.html"; then echo "no diagram in the loaded page"; failed=1; fi
# The transcript lines (from 1) that must have an arrow, and the arrows the page has.
awk '!/"kind":"(step|result)"/ { print NR }' "$out/run.jsonl" >"$out/expected.txt"
grep -o 'data-seq="[0-9]*"' "$out/dom.html" | tr -dc '0-9\n' >"$out/arrows.txt"
if ! diff -q "$out/expected.txt" "$out/arrows.txt" >/dev/null; then
  echo "arrows $(wc -l <"$out/arrows.txt"), JSON events other than steps and the result $(wc -l <"$out/expected.txt"):"
  diff "$out/expected.txt" "$out/arrows.txt" | head -20
  failed=1
fi
# The arrow of each event names its call.
while IFS= read -r n; do
  call=$(sed -n "${n}p" "$out/run.jsonl" | grep -o '"call":"[^"]*"' | head -1 | sed 's/.*:"\(.*\)"/\1/; s/.*\.//')
  [[ -z "$call" ]] && continue
  if ! grep -q "data-seq=\"$n\"><title>$n: [^<]*$call" "$out/dom.html"; then
    echo "the arrow data-seq=$n does not name $call"; failed=1; break
  fi
done <"$out/expected.txt"
if [[ ! -s "$out/screenshot.png" ]]; then echo "no screenshot"; failed=1; fi
[[ $failed -eq 0 ]] && echo "$(wc -l <"$out/arrows.txt") arrows checked; screenshot in $out/screenshot.png"
exit $failed

#!/usr/bin/env bash
# Usage: check_tools.sh CASE RDXHOST RDX_BOOTROM RDX_TOKEN RDX_EXPLORE WORKDIR
set -uo pipefail
case_name=$1 host=$2 bootrom=$3 token=$4 explore=$5 work=$6
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# Waits (up to 20 s) until FILE holds a line matching PATTERN: the run has come that far.
wait_for_line() {
  local file=$1 pattern=$2
  for _ in $(seq 1 400); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Runs "NAME COMMAND..." with stdout on /dev/full, then into a pipe closed at once: each
# must end with status 2 and a message that it could not write.
lost() {
  local name=$1
  shift
  "$@" >/dev/full 2>err.txt
  local status=$?
  [[ $status -eq 2 ]] || fail "$name >/dev/full: exit $status, expected 2"
  grep -q "cannot write" err.txt || fail "$name >/dev/full: no message ($(cat err.txt))"
  # A closed pipe: its reading end is closed before the tool starts.
  python3 -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
sys.exit(subprocess.run(sys.argv[1:], stdout=w, stderr=open("err.txt", "w")).returncode)' "$@"
  status=$?
  [[ $status -eq 2 ]] || fail "$name into a closed pipe: exit $status, expected 2"
  grep -q "cannot write" err.txt || fail "$name into a closed pipe: no message ($(cat err.txt))"
}

case $case_name in
lost_output)
  printf 'EXT,+++ REBOOT +++\n%.0s' $(seq 1 20000) >console.txt
  lost "rdxhost" "$host" --quiet
  lost "rdxhost --json" "$host" --quiet --json
  lost "rdxhost --help" "$host" --help
  lost "rdx-bootrom" "$bootrom" console.txt
  lost "rdx-explore" "$explore" --seeds 3
  lost "rdx-explore --version" "$explore" --version
  lost "rdx-token" env RDX_ADMIN_USER=throwaway-user RDX_ADMIN_CODE=throwaway-code \
    RDX_DEVICE_SECRET=throwaway-secret "$token"
  ;;
interrupt_host)
  # A run that stops in a long sleep: SIGINT once the transcript shows that step.
  printf 'phase register\nphase connect\ncontroller connectTuifDevice\nsleep 600000\n' >slow.rdx
  "$host" --json --quiet --diagram page.html --script slow.rdx >run.jsonl 2>err.txt &
  pid=$!
  wait_for_line run.jsonl '"text":"sleep 600000"' || fail "rdxhost never reached the sleep"
  kill -INT $pid
  wait $pid
  status=$?
  [[ $status -eq 130 ]] || fail "rdxhost after SIGINT: exit $status, expected 130"
  tail -1 run.jsonl | grep -q '^{"kind":"result","exit":130,"reason":"interrupted by SIGINT at script line 4"}$' ||
    fail "the last line is not the result: $(tail -1 run.jsonl)"
  grep -q '</html>' page.html || fail "the diagram is not whole ($(wc -c <page.html) bytes)"
  grep -q 'onTuifConnected' page.html || fail "the diagram lacks what ran"
  # Before the run, while the script is still being read: the result line alone.
  mkfifo script
  exec 7<>script
  "$host" --json --quiet --script - <script >before.jsonl 2>err.txt &
  pid=$!
  # Once rdxhost holds the stop signals for itself (SIGINT is bit 2 of its blocked set).
  for _ in $(seq 1 400); do
    mask=$(sed -n 's/^SigBlk:\s*//p' /proc/$pid/status 2>/dev/null)
    [[ -n "$mask" && $((16#$mask & 2)) -ne 0 ]] && break
    sleep 0.05
  done
  kill -INT $pid
  wait $pid
  status=$?
  exec 7>&-
  [[ $status -eq 130 ]] || fail "rdxhost interrupted while reading its script: exit $status, expected 130"
  grep -qx '{"kind":"result","exit":130,"reason":"interrupted by SIGINT before the run"}' before.jsonl ||
    fail "interrupted while reading its script: $(cat before.jsonl)"
  ;;
interrupt_bootrom)
  mkfifo input
  "$bootrom" <input >out.jsonl 2>err.txt &
  pid=$!
  exec 7>input
  printf 'EXT,+++ REBOOT +++\n%.0s' $(seq 1 500) >&7
  # A line begun but not ended when the signal comes.
  printf 'EXT,+++ REB' >&7
  wait_for_line out.jsonl '"line":500,' || fail "rdx-bootrom never wrote line 500"
  kill -INT $pid
  wait $pid
  status=$?
  exec 7>&-
  [[ $status -eq 130 ]] || fail "rdx-bootrom after SIGINT: exit $status, expected 130"
  [[ $(wc -l <out.jsonl) -eq 500 ]] || fail "$(wc -l <out.jsonl) lines written, expected 500"
  [[ $(tail -c 1 out.jsonl | od -An -c | tr -d ' ') == '\n' ]] || fail "the output ends inside a line"
  grep -q "stopped by signal 2" err.txt || fail "no message: $(cat err.txt)"
  ;;
esac
[[ $failed -eq 0 ]] && echo "$case_name: every check passed"
exit $failed

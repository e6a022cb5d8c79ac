#!/usr/bin/env python3
"""Every host scenario run with a trace file at levels 1 and 2, rebuilt by rdx-trace alone,
and the rebuild's summary compared with the run's own transcript:
  attempts  = device attaches            connected = the client's onAccessorConnected
  retries   = retry timers started       gaveUp    = error 11520 reported
  fatals    = fatal reports              pings     = echoes sent
  per step  = failed + lost + hung: the attempts that ended, unconnected, at that step
At level 1 each field is the level-2 value or null and named in "unknown", and no line is
left unplaced at either level.
A race ("# repeat:") that unloads at once may lose the client's report of a connection the
trace shows: the report was still queued when the unload ended the module. There the
rebuilt count of connections may exceed the transcript's, never fall short of it."""

import argparse
import glob
import json
import os
import subprocess
import sys

STEPS = ["Admin", "Print", "Trans", "Scan", "Events"]
MESSAGE_STEP = {1: "Admin", 0x1001: "Print", 0x8001: "Trans", 0x2001: "Scan", 6: "Events"}


def header(script):
    args, race, linux_only = [], False, False
    with open(script, encoding="utf-8") as f:
        for line in list(f)[:8]:
            if line.startswith("# repeat:"):
                race = True
            elif line.startswith("# args:"):
                args = line[len("# args:"):].split()
            elif line.startswith("# only:") and "linux" in line:
                linux_only = True
    return args, race, linux_only


def expected(transcript):
    """What the transcript says, in the summary's terms."""
    calls = []
    for line in transcript.splitlines():
        try:
            calls.append(json.loads(line))
        except ValueError:
            continue
    e = {"attempts": 0, "connected": 0, "retries": 0, "gaveUp": 0, "fatals": 0, "pings": 0}
    ended = {s: 0 for s in STEPS}
    last = None  # the step the attempt under way asked for last
    for c in calls:
        call, args = c.get("call"), c.get("args", [])
        if c.get("kind") == "fatal":
            e["fatals"] += 1
        if call == "accessor.attachDevice":
            e["attempts"] += 1
            if last:
                ended[last] += 1
            last = None
        elif call == "accessor.send" and args:
            last = MESSAGE_STEP.get(args[0], last)
        elif call == "accessor.startConnectSequence":
            last = None
        elif call == "onAccessorConnected":
            e["connected"] += 1
        elif call == "timer.startTimer" and args[:1] == ["RDX Tarvo Retry Accessor Connection"]:
            e["retries"] += 1
        elif call == "connector.reportError" and args == [11520]:
            e["gaveUp"] += 1
        elif call == "icmp.IcmpSendEcho2Ex":
            e["pings"] += 1
    if last:
        ended[last] += 1
    return e, ended


def run(emulator, command, env=None):
    return subprocess.run(emulator + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, timeout=120, check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--trace", required=True)
    parser.add_argument("--scenarios", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--win32", action="store_true")
    a = parser.parse_args()
    emulator = a.emulator.split() if a.emulator else []
    os.makedirs(a.work, exist_ok=True)
    scripts = sorted(glob.glob(os.path.join(a.scenarios, "*.rdx")))
    if len(scripts) < 10:
        sys.exit(f"only {len(scripts)} scenarios under {a.scenarios}")
    failed, rows = [], []
    for script in scripts:
        name = os.path.splitext(os.path.basename(script))[0]
        args, race, linux_only = header(script)
        if linux_only and a.win32:
            continue
        rebuilt = {}
        for level in (2, 1):
            trace = os.path.join(a.work, f"{name}.{level}.log")
            if os.path.exists(trace):
                os.remove(trace)
            env = dict(os.environ, RDX_ENGINE_ADDRESS="127.0.0.1", RDX_CONTROLLER_ADDRESS="127.0.0.1",
                       RDX_LOCAL_ENGINE="1", DUS_TRACE_LEVEL=str(level), DUS_TRACE_FILE=trace)
            env.pop("DUS_FATAL_ABORT", None)
            host = run(emulator, [a.host, "--json"] + args + ["--script", script], env)
            out = run(emulator, [a.trace, "--summary", trace])
            if out.returncode != 0:
                failed.append(f"{name} level {level}: rdx-trace exited {out.returncode}: {out.stderr.decode()}")
                continue
            summary = json.loads(out.stdout.decode().splitlines()[0])
            rebuilt[level] = summary
            timeline = run(emulator, [a.trace, "--json", trace]).stdout.decode()
            for line in timeline.splitlines():
                if '"kind":"unplaced"' in line:
                    failed.append(f"{name} level {level}: a line left unplaced: {line}")
                    break
            if level != 2:
                continue
            e, ended = expected(host.stdout.decode(errors="replace"))
            got = {k: summary[k] for k in e}
            if race and summary["connected"] >= e["connected"]:
                e["connected"] = summary["connected"]
            if got != e:
                failed.append(f"{name}: transcript {e}, rebuilt {got}")
            for s in STEPS:
                total = summary["failed" + s] + summary["lost" + s] + summary["hung" + s]
                if total != ended[s]:
                    failed.append(f"{name}: {ended[s]} attempts ended at the {s} step, rebuilt "
                                  f"{summary['failed' + s]} failed, {summary['lost' + s]} lost, "
                                  f"{summary['hung' + s]} hung")
            rows.append(f"{name}: " + " ".join(f"{k} {v}" for k, v in got.items()) +
                        f" endState {summary['endState']}")
        if 1 in rebuilt and 2 in rebuilt:
            one, two = rebuilt[1], rebuilt[2]
            unknown = set(one["unknown"])
            for key, value in one.items():
                if key in ("file", "error", "unknown", "lines", "first", "last", "traceLevel", "outages") or \
                        key == "connected" and race:
                    continue
                if value is None and key not in unknown:
                    failed.append(f"{name} level 1: {key} is null but not named unknown")
                elif value is not None and key in unknown:
                    failed.append(f"{name} level 1: {key} is {value} yet named unknown")
                elif value is not None and value != two[key] and key not in ("unstamped", "cut", "unplaced"):
                    failed.append(f"{name} level 1: {key} is {value}, level 2 says {two[key]}")
    print("\n".join(rows))
    if failed:
        print("\n".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

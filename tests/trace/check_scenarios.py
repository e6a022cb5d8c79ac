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
rebuilt count of connections may exceed the transcript's, never fall short of it.

With --fleet N it does the same for N controllers made up of field situations on a manual
clock (failures of random steps at random attempts, requests never answered, give-ups,
connection errors, link losses, power reports, pings, restarts), and, given the DuckDB
module for Node.js (--duckdb, the folder holding node_modules), loads every file's
--summary row into DuckDB and asks what a service engineer asks of a fleet: which
controllers gave up, the median time to connect, the worst step; the answers must be the
transcripts'."""

import argparse
import concurrent.futures
import glob
import json
import os
import random
import statistics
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
    # The manual clock, by the script's advances; a retry's timer fires at its time, inside
    # the advance that passes it.
    clock, now, due, asked, connected_at = 0, 0, None, None, None
    for c in calls:
        call, args = c.get("call"), c.get("args", [])
        if c.get("kind") == "step":
            text = c.get("text", "")
            if text.startswith("advance "):
                clock += int(text.split()[1])
            else:
                now, due = clock, None if text == "controller connectAccessorDevice" else due
                if text == "controller connectAccessorDevice" and asked is None:
                    asked = clock
        if call == "timer.startTimer" and args[:1] == ["RDX Tarvo Retry Accessor Connection"]:
            due = now + args[1]
        elif call == "accessor.attachDevice" and due is not None and due <= clock:
            now, due = due, None
        if call == "onAccessorConnected" and connected_at is None and asked is not None:
            # The simulated clock may have reached the advance's end before the retry ran.
            connected_at = (now, clock)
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
    e["timeToConnectMs"] = None if connected_at is None else sorted({t - asked for t in connected_at})
    return e, ended


def run(emulator, command, env=None):
    return subprocess.run(emulator + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, timeout=120, check=False)


def field_script(rng):
    """One controller's day on a manual clock: each episode a connect with the engine
    failing some step some times (or never answering it), waited out retry by retry, then a
    loss, a disconnect or nothing; pings, power reports and requests between them."""
    lines = ["# args: --clock manual", "phase register", "phase connect", "wait"]
    if rng.random() < 0.7:
        lines += ["controller connectTuifDevice", "wait"]
    for _ in range(rng.randint(1, 3)):
        step = rng.choice(["initAdminPort", "initPrintPort", "initTransPort", "initScanPort",
                           "setEventNotifications"])
        how = rng.choice(["result", "result", "failed", "silent"])
        times = rng.choice([0, 1, 2, 5, 13, 14])
        if times:
            lines.append("engine fail %s %s %d" % (step, how, times))
        lines += ["controller connectAccessorDevice", "wait"]
        # Each retry's wait, sometimes in two moves (the first leaves the timer due).
        for _ in range(min(times, 13) if how != "silent" else 0):
            lines += rng.choice([["advance 10000", "wait"], ["advance 9999", "wait", "advance 1", "wait"]])
        lines += ["advance %d" % rng.choice([0, 1, 500, 60000, 3600000]), "wait"]
        for extra in rng.sample(["engine power 3", "engine power 2", "engine link-down", "controller ping 10",
                                 "printer sendToStandby", "controller reportPrinterReady",
                                 "controller gotoNormalMode", "engine accessor-error"], rng.randint(0, 3)):
            lines += [extra, "wait"]
        if rng.random() < 0.6:
            lines += ["controller disconnectAccessorDevice", "wait"]
        if how == "silent" and times and rng.random() < 0.5:
            lines += ["controller disconnectAccessorDevice", "wait"]
    if rng.random() < 0.8:
        lines += ["phase disconnect", "phase terminate"]
    return "\n".join(lines) + "\n"


def check_controller(a, emulator, name, script, args, race, failed, rows, fleet, trips):
    """Runs one controller at levels 2 and 1 and checks each rebuild; `fleet` gathers what the
    fleet's queries need."""
    rebuilt, said = {}, {}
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
        round_trip(a, emulator, name, trace, level, summary, "manual" in args, race, failed, trips)
        timeline = run(emulator, [a.trace, "--json", trace]).stdout.decode()
        for line in timeline.splitlines():
            if '"kind":"unplaced"' in line:
                failed.append(f"{name} level {level}: a line left unplaced: {line}")
                break
        transcript = host.stdout.decode(errors="replace")
        e, ended = expected(transcript)
        fleet.append((trace, level, "--clock" in args and "manual" in args, e, ended))
        said[level] = (e, ended, [line for line in transcript.splitlines() if '"kind":"step"' not in line])
        if level != 2:
            # What level 1 tells is what happened.
            for key in ("gaveUp", "fatals", "connected"):
                if summary[key] is not None and summary[key] != e[key] and not (key == "connected" and race):
                    failed.append(f"{name} level 1: {key} {summary[key]}, the transcript says {e[key]}")
            for s in STEPS:
                if summary["failed" + s] > ended[s]:
                    failed.append(f"{name} level 1: {summary['failed' + s]} {s} steps failed, "
                                  f"{ended[s]} attempts ended there")
            continue
        ttc = e["timeToConnectMs"]
        # On Windows the module's echoes go to the system's own ICMP, which no transcript shows.
        want = {k: v for k, v in e.items() if k != "timeToConnectMs" and not (k == "pings" and a.win32)}
        got = {k: summary[k] for k in want}
        if race and summary["connected"] >= want["connected"]:
            want["connected"] = summary["connected"]
        if got != want:
            failed.append(f"{name}: transcript {want}, rebuilt {got}")
        if "manual" in args and not (summary["timeToConnectMs"] is None and ttc is None or
                                     ttc is not None and summary["timeToConnectMs"] in ttc):
            failed.append(f"{name}: time to connect {ttc} ms by the script's clock, rebuilt "
                          f"{summary['timeToConnectMs']}")
        # The fleet's median is asked of the times the transcripts bear out.
        e["timeToConnectMs"] = summary["timeToConnectMs"] if ttc is not None else None
        for s in STEPS:
            total = summary["failed" + s] + summary["lost" + s] + summary["hung" + s]
            if total != ended[s]:
                failed.append(f"{name}: {ended[s]} attempts ended at the {s} step, rebuilt "
                              f"{summary['failed' + s]} failed, {summary['lost' + s]} lost, "
                              f"{summary['hung' + s]} hung")
        rows.append(f"{name}: " + " ".join(f"{k} {v}" for k, v in got.items()) +
                    f" endState {summary['endState']}")
    # Each field level 1 tells is level 2's, where both runs went the same way.
    if 1 in rebuilt and 2 in rebuilt:
        one, two = rebuilt[1], rebuilt[2]
        same = said[1][2] == said[2][2]
        unknown = set(one["unknown"])
        for key, value in one.items():
            if key in ("file", "error", "unknown", "lines", "first", "last", "traceLevel", "outages") or \
                    key == "connected" and race:
                continue
            if value is None and key not in unknown:
                failed.append(f"{name} level 1: {key} is null but not named unknown")
            elif value is not None and key in unknown:
                failed.append(f"{name} level 1: {key} is {value} yet named unknown")
            elif same and value is not None and value != two[key] and key not in ("unstamped", "cut", "unplaced"):
                failed.append(f"{name} level 1: {key} is {value}, level 2 says {two[key]}")


ROUND_TRIP = ["attempts", "retries", "gaveUp", "connectionErrors", "linkLosses", "endState"] + \
    [kind + s for kind in ("failed", "lost", "hung") for s in STEPS]


def round_trip(a, emulator, name, trace, level, summary, manual, race, failed, trips):
    """The trace made into a script, the script run on the bench at the same level, and the
    new trace rebuilt: it must tell what the first told (outages to the millisecond when the
    first ran on a manual clock too)."""
    script = trace + ".rdx"
    again = trace + ".again.log"
    out = run(emulator, [a.trace, "--summary", "--script", script, trace])
    if out.returncode != 0 or not os.path.exists(script):
        failed.append(f"{name} level {level}: no script: {out.stderr.decode()}")
        return
    if os.path.exists(again):
        os.remove(again)
    env = dict(os.environ, RDX_ENGINE_ADDRESS="127.0.0.1", RDX_CONTROLLER_ADDRESS="127.0.0.1",
               RDX_LOCAL_ENGINE="1", DUS_TRACE_LEVEL=str(level), DUS_TRACE_FILE=again)
    env.pop("DUS_FATAL_ABORT", None)
    run(emulator, [a.host, "--clock", "manual", "--script", script], env)
    back = json.loads(run(emulator, [a.trace, "--summary", again]).stdout.decode().splitlines()[0])
    keys = ROUND_TRIP + (["longestOutageMs", "timeToConnectMs"] if manual else [])
    differ = {k: (summary[k], back[k]) for k in keys if summary[k] != back[k]}
    if manual and summary["outages"] is not None and back["outages"] is not None:
        mine = [(o["ms"], o["cause"], o["ended"]) for o in summary["outages"]]
        theirs = [(o["ms"], o["cause"], o["ended"]) for o in back["outages"]]
        if mine != theirs:
            differ["outages"] = (mine, theirs)
    # Attempts a level-1 trace shows nothing of were made up by the script (its header says
    # so): where they went otherwise, the bench's run may tell otherwise too.
    with open(script, encoding="utf-8") as f:
        guessed = level == 1 and "# Assumed: attempts that left no line" in f.read()
    trips.append((name, level, differ, race or guessed))
    if differ and not race and not guessed:
        failed.append(f"{name} level {level}: the bench's run of its script differs: {differ}")


DUCKDB_QUERIES = """
const { DuckDBInstance } = require('@duckdb/node-api');
(async () => {
const db = await DuckDBInstance.create(':memory:');
const c = await db.connect();
const rows = async sql => (await c.runAndReadAll(sql)).getRowObjectsJson();
await c.run(`CREATE TABLE fleet AS SELECT * FROM read_json('${process.argv[1]}', format='newline_delimited')`);
const steps = ['Admin', 'Print', 'Trans', 'Scan', 'Events'];
console.log(JSON.stringify({
  types: await rows(`SELECT column_name, column_type FROM (DESCRIBE fleet)`),
  gaveUp: (await rows(`SELECT file FROM fleet WHERE gaveUp > 0 ORDER BY file`)).map(r => r.file),
  unread: (await rows(`SELECT file, error FROM fleet WHERE error IS NOT NULL ORDER BY file`)),
  medianTimeToConnect: (await rows(`SELECT median(timeToConnectMs) AS m FROM fleet
                                    WHERE file LIKE '%.manual.%' AND traceLevel = 2`))[0].m,
  worstStep: await rows(`SELECT step, total FROM (UNPIVOT (SELECT ${steps.map(s =>
      `sum(failed${s} + lost${s} + hung${s}) AS ${s}`).join(', ')} FROM fleet WHERE traceLevel = 2)
      ON ${steps.join(', ')} INTO NAME step VALUE total) ORDER BY total DESC, step`),
}));
})().catch(error => { console.error(error); process.exit(1); });
"""


def check_fleet(a, emulator, fleet, failed):
    """The fleet's rows in DuckDB, and three questions asked of them."""
    rows_file = os.path.join(a.work, "fleet.jsonl")
    names = [trace for trace, *_ in fleet] + [os.path.join(a.work, "no-such-trace.log"), a.work]
    with open(rows_file, "wb") as f:
        f.write(run(emulator, [a.trace, "--summary"] + names).stdout)
    with open(rows_file, encoding="utf-8") as f:
        rows = [json.loads(line) for line in f]
    if len(rows) != len(names):
        failed.append(f"fleet: {len(rows)} rows for {len(names)} files")
    if not a.duckdb or not os.path.isdir(os.path.join(a.duckdb, "node_modules", "@duckdb", "node-api")):
        print("SKIPPED: the fleet's queries: no DuckDB module for Node.js under %r "
              "(scripts/install-deps.sh installs it)" % a.duckdb)
        return
    env = dict(os.environ, NODE_PATH=os.path.join(a.duckdb, "node_modules"))
    answer = subprocess.run(["node", "-e", DUCKDB_QUERIES, rows_file], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, timeout=120, check=False)
    if answer.returncode != 0:
        failed.append("fleet: DuckDB: " + answer.stderr.decode()[-2000:])
        return
    got = json.loads(answer.stdout.decode())
    # Stable types: a number or null in every row, never a string for a number.
    types = {r["column_name"]: r["column_type"] for r in got["types"]}
    for name, t in types.items():
        if name in ("file", "error", "endState"):
            continue
        if t not in ("BIGINT", "BOOLEAN", "TIMESTAMP", "VARCHAR[]") and not t.startswith("STRUCT("):
            failed.append(f"fleet: DuckDB reads {name} as {t}")
    want_gave_up = sorted(trace for trace, _, _, e, _ in fleet if e["gaveUp"] > 0)
    if got["gaveUp"] != want_gave_up:
        failed.append(f"fleet: gave up {got['gaveUp'][:5]}..., the transcripts say {want_gave_up[:5]}...")
    unread = {r["file"]: r["error"] for r in got["unread"]}
    if set(unread) != set(names[-2:]):
        failed.append(f"fleet: the rows that say a file could not be read: {unread}")
    times = [e["timeToConnectMs"] for trace, level, manual, e, _ in fleet
             if manual and level == 2 and ".manual." in trace and e["timeToConnectMs"] is not None]
    want_median = statistics.median(times) if times else None
    if got["medianTimeToConnect"] != want_median:
        failed.append(f"fleet: median time to connect {got['medianTimeToConnect']}, the transcripts say {want_median}")
    totals = {s: 0 for s in STEPS}
    for _, level, _, _, ended in fleet:
        if level == 2:
            for s in STEPS:
                totals[s] += ended[s]
    want_worst = sorted(totals.items(), key=lambda kv: (-kv[1], kv[0]))
    got_worst = [(r["step"], int(r["total"])) for r in got["worstStep"]]
    if got_worst != want_worst:
        failed.append(f"fleet: the steps ranked by how often they ended an attempt {got_worst}, the transcripts "
                      f"say {want_worst}")
    print(f"fleet of {len(rows)} rows in DuckDB: {len(got['gaveUp'])} gave up, median time to connect "
          f"{got['medianTimeToConnect']} ms, worst step {got_worst[0] if got_worst else None}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--trace", required=True)
    parser.add_argument("--scenarios", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--win32", action="store_true")
    parser.add_argument("--fleet", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--duckdb", default="")
    # The host's runs mostly wait (a sanitizer's start and end): several at once.
    parser.add_argument("--jobs", type=int, default=4)
    a = parser.parse_args()
    emulator = a.emulator.split() if a.emulator else []
    os.makedirs(a.work, exist_ok=True)
    scripts = sorted(glob.glob(os.path.join(a.scenarios, "*.rdx")))
    if len(scripts) < 10:
        sys.exit(f"only {len(scripts)} scenarios under {a.scenarios}")
    failed, rows, fleet, trips = [], [], [], []
    controllers = []
    for script in scripts:
        name = os.path.splitext(os.path.basename(script))[0]
        args, race, linux_only = header(script)
        if linux_only and a.win32:
            continue
        if "manual" in args:
            name += ".manual"
        controllers.append((name, script, args, race))
    rng = random.Random(a.seed)
    for n in range(a.fleet):
        script = os.path.join(a.work, "field%03d.rdx" % n)
        with open(script, "w") as f:
            f.write(field_script(rng))
        controllers.append(("field%03d.manual" % n, script, ["--clock", "manual"], False))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for done in [pool.submit(check_controller, a, emulator, name, script, args, race, failed, rows, fleet, trips)
                     for name, script, args, race in controllers]:
            done.result()
    rows.sort()
    trips.sort(key=lambda t: (t[0], t[1]))
    if a.fleet or a.duckdb:
        check_fleet(a, emulator, fleet, failed)
    print("\n".join(rows))
    kept = [t for t in trips if not t[2]]
    print(f"round trip: {len(kept)} of {len(trips)} traces told the same after the bench ran their script")
    for name, level, differ, race in trips:
        if differ:
            print(f"  {name} level {level}{' (a race, or attempts level 1 left out)' if race else ''}: {differ}")
    if failed:
        print("\n".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

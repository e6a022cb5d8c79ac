#!/usr/bin/env python3
"""Prints the short table of bench-results.json: each path beside its baseline."""
import json
import os
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def base_name(name):
    # Drop the options Google Benchmark appends ("iterations:N", "manual_time", ...).
    parts = [p for p in name.split("/") if ":" not in p and p not in ("manual_time", "real_time")]
    return "/".join(parts)


def load(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    runs = {}
    repeated = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = base_name(b["name"])
        if b.get("repetitions", 1) > 1:
            repeated.setdefault(name, []).append(b)
        else:
            runs[name] = b
    # A repeated row stands for its median repetition (by ratio where it was timed in turns,
    # else by rate), with the spread of all of them beside it.
    for name, reps in repeated.items():
        failed = [r for r in reps if r.get("error_occurred")]
        if failed:
            runs[name] = failed[0]
            continue
        key = "ratio" if all("ratio" in r for r in reps) else "items_per_second"
        reps = sorted(reps, key=lambda r: r.get(key, 0))
        middle = dict(reps[len(reps) // 2])
        middle["spread"] = (key, [r.get(key, 0) for r in reps])
        middle["reps"] = reps
        runs[name] = middle
    return data.get("context", {}), runs


def turns(run):
    """The path's median over the baseline's, timed in turns, and where the row was repeated
    how many times and the spread of the ratios."""
    ratio = run.get("ratio") or run["median_us"] / run["baseline_median_us"]
    key, ratios = run.get("spread", (None, None))
    if key != "ratio":
        return ratio, ""
    return ratio, "; the median of %d runs (%.2f-%.2fx)" % (len(ratios), ratios[0], ratios[-1])


def in_turns_row(label, run, baseline_text):
    """A row timed in turns: the path's median and p99, and its ratio to the baseline's median.
    `baseline_text` follows the baseline's figures inside the parentheses."""
    ratio, runs_of = turns(run)
    return (label, "median %.1f us, p99 %.1f us" % (run["median_us"], run["p99_us"]),
            "median %.2fx baseline (%.1f us%s), timed in turns%s" % (
                ratio, run["baseline_median_us"], baseline_text, runs_of))


def rates(run):
    """Where a throughput row was repeated: how many times, and the spread of its rates."""
    key, values = run.get("spread", (None, None))
    if key != "items_per_second":
        return ""
    return "; the median of %d runs (%.2f-%.2fM/s)" % (len(values), values[0] / 1e6, values[-1] / 1e6)


# How each path's baseline and floor end: the event path's in the same recording client.
BASELINE_END = {"event_path": ", ending in the same client", "request_path": ""}

# The breakdown's rows (bench_paths.cpp): what each adds to the row it is compared with.
BREAKDOWN = [
    ("objects", "two hand-offs, plain tasks", None),
    ("posted_handle", "+ bind (a weak handle per post)", "objects"),
    ("posted_handle+owner_check", "+ owner check per hop", "posted_handle"),
    ("posted_handle+owner_check+trace_gate", "+ trace gate per hop", "posted_handle+owner_check"),
    ("posted_handle+owner_check+trace_gate+decode", "+ decode", "posted_handle+owner_check+trace_gate"),
    ("posted_handle+owner_check+trace_gate+decode+client_hook", "+ client hook: the module before",
     "posted_handle+owner_check+trace_gate+decode"),
    ("held_by_runner", "BoundPoster instead of bind", "objects"),
    ("held_by_runner+owner_check", "BoundPoster + owner check per hop", "held_by_runner"),
    ("held_by_runner+owner_check+trace_gate+decode+client_hook", "BoundPoster + the rest: the module now",
     "held_by_runner+owner_check"),
]


def over_floor(run):
    """A row's time per item over its floor: the lowest, median and highest of its runs."""
    values = sorted(r.get("ns_over_floor", 0) for r in run.get("reps", [run]))
    return values[0], values[len(values) // 2], values[-1]


def seconds(run):
    return run["real_time"] * UNIT[run.get("time_unit", "ns")]


def allocations(run):
    """Heap allocations per item: the module's, the simulated services', all in the process."""
    if "allocs_all" not in run:
        return None
    return "module %.2f, service %.2f, all %.2f" % (run["allocs_module"], run["allocs_service"], run["allocs_all"])


def main():
    context, runs = load(sys.argv[1] if len(sys.argv) > 1 else "bench-results.json")
    rows = []

    def get(name):
        run = runs.get(name)
        if run is None:
            return None
        if run.get("error_occurred"):
            rows.append((name, "skipped: " + run.get("error_message", ""), ""))
            return None
        return run

    c, b = get("classifier"), get("classifier/baseline")
    if c and b:
        rows.append(("classifier", "%.0f ns/line, %.2fM lines/s" % (1e9 / c["items_per_second"], c["items_per_second"] / 1e6),
                     "%.0fx baseline (%.1f us/line compiling per line)" % (c["items_per_second"] / b["items_per_second"],
                                                                          1e6 / b["items_per_second"])))
    n = get("classifier/compiled_once_no_prefilter")
    if c and n:
        rows.append(("classifier without prefilter", "%.0f ns/line" % (1e9 / n["items_per_second"]),
                     "patterns compiled once, all tried"))
    t, a, p = get("bootrom_tool"), get("bootrom_tool/parse_alone"), get("bootrom_tool/baseline_python")
    if t and a:
        rows.append(("rdx-bootrom end to end", "%.0f ns/line, %.2fM lines/s" % (1e9 / t["items_per_second"], t["items_per_second"] / 1e6),
                     "%.2fx the classifier alone per line (%.0f ns/line, %d lines)" % (
                         a["items_per_second"] / t["items_per_second"], 1e9 / a["items_per_second"], a["lines"])
                     + ("" if t.get("messages") == a.get("messages") else ", messages differ")))
        if "cpu_ns_per_line" in t:
            rows.append(("rdx-bootrom CPU", "%.0f ns/line" % t["cpu_ns_per_line"],
                         "%.2fx the classifier alone, all threads of the process" % (
                             t["cpu_ns_per_line"] * a["items_per_second"] / 1e9)))
    if t and p:
        same = "same messages" if t.get("messages") == p.get("messages") else "messages differ: %d vs %d" % (
            t.get("messages", -1), p.get("messages", -1))
        rows.append(("rdx-bootrom vs Python re loop", "%.1fx faster" % (t["items_per_second"] / p["items_per_second"]),
                     "Python loop %.2f us/line, %s" % (1e6 / p["items_per_second"], same)))
    t, j, g, p, a = (get("trace_tool"), get("trace_tool/json"), get("trace_tool/grep_count"),
                     get("trace_tool/baseline_python"), get("trace_tool/rebuild_alone"))
    if t:
        rows.append(("rdx-trace --summary", "%.0f MB/s, peak %.1f MiB" % (t["bytes_per_second"] / 1e6, t["max_rss_mib"]),
                     "%.0f MB trace, %.0f MB/s of CPU time, %d attempts" % (t["trace_mb"], t["cpu_mb_per_s"], t["attempts"])))
    if t and j:
        rows.append(("rdx-trace --json", "%.0f MB/s, peak %.1f MiB" % (j["bytes_per_second"] / 1e6, j["max_rss_mib"]),
                     "%.2fx the summary's time (every occurrence written)" % (t["bytes_per_second"] / j["bytes_per_second"])))
    if t and g:
        same = "same attempts" if t.get("attempts") == g.get("attempts") else "attempts differ"
        rows.append(("rdx-trace vs grep -c", "%.2fx grep's time" % (g["bytes_per_second"] / t["bytes_per_second"]),
                     "grep -c %.0f MB/s, the floor of reading the file; %s" % (g["bytes_per_second"] / 1e6, same)))
    if t and p:
        same = "same attempts" if t.get("attempts") == p.get("attempts") else "attempts differ"
        rows.append(("rdx-trace vs Python loop", "%.1fx faster" % (t["bytes_per_second"] / p["bytes_per_second"]),
                     "Python loop %.0f MB/s, %s" % (p["bytes_per_second"] / 1e6, same)))
    if t and a:
        rows.append(("rdx-trace rebuild alone", "%.0f MB/s" % (a["bytes_per_second"] / 1e6),
                     "in memory; the process reads and writes the rest (%.2fx)" % (a["bytes_per_second"] / t["bytes_per_second"])))
    for path in ("event_path", "request_path"):
        c, b = get(path + "/latency"), get(path + "/latency/baseline")
        if c and b:
            rows.append((path + " latency", "median %.1f us, p99 %.1f us" % (c["median_us"], c["p99_us"]),
                         "median %.2fx baseline (%.1f us, p99 %.1f us)" % (c["median_us"] / b["median_us"], b["median_us"], b["p99_us"])))
        c = get(path + "/latency/paired")
        if c:
            rows.append(in_turns_row(path + " latency, in turns", c, ", p99 %.1f us" % c["baseline_p99_us"]))
        c = get(path + "/throughput/paired")
        if c:
            ratio, runs_of = turns(c)
            quartiles = ", turns' quartiles %.2f-%.2fx" % (c["ratio_q1"], c["ratio_q3"]) if "ratio_q1" in c else ""
            rows.append((path + " throughput, in turns", "%.2fM/s" % (c["rate"] / 1e6),
                         "%.2fx baseline (%.2fM/s%s), a batch of each in turns%s%s" % (
                             ratio, c["baseline_rate"] / 1e6, BASELINE_END[path], runs_of, quartiles)))
            if "floor_rate" in c:
                low, mid, high = over_floor(c)
                rows.append((path + " throughput over its floor", "%+.0f ns/item" % mid,
                             "%.2fx the floor (%.2fM/s: the two hand-offs alone on the platform's objects, "
                             "plain tasks%s); runs %+.0f to %+.0f ns/item" % (
                                 c["floor_ratio"], c["floor_rate"] / 1e6, BASELINE_END[path], low, high)))
        c, b = get(path + "/throughput"), get(path + "/throughput/baseline")
        if c and b:
            rows.append((path + " throughput", "%.2fM/s" % (c["items_per_second"] / 1e6),
                         "%.2fx baseline (%.2fM/s)%s" % (c["items_per_second"] / b["items_per_second"],
                                                          b["items_per_second"] / 1e6, rates(c))))
    # The event path's pieces, each row adding one to the row it names, in turns with the floor.
    medians = {}
    for name, piece, versus in BREAKDOWN:
        c = get("breakdown/" + name)
        if not c or "ns_over_floor" not in c:
            continue
        low, mid, high = over_floor(c)
        medians[name] = mid
        step = "; the piece %+.0f ns" % (mid - medians[versus]) if versus in medians else ""
        rows.append(("breakdown: " + piece, "%+.0f ns/item over the floor" % mid,
                     "%.2fM/s; runs %+.0f to %+.0f%s" % (c["rate"] / 1e6, low, high, step)))
    c = get("event_path/latency/via_sim_service")
    if c:
        rows.append(("event_path via sim service", "median %.1f us, p99 %.1f us" % (c["median_us"], c["p99_us"]), "one hop more"))
    c, b = get("request_path/throughput/via_sim_service"), get("request_path/throughput/baseline")
    if c and b:
        rows.append(("request_path throughput via sim service", "%.2fM/s" % (c["items_per_second"] / 1e6),
                     "%.2fx baseline; with what the simulated service does for each command%s" % (
                         c["items_per_second"] / b["items_per_second"], rates(c))))
    # Counted over the most items: the throughput run, else the latency one.
    for path, item in (("event_path", "event"), ("request_path", "request")):
        c = get(path + "/throughput") or get(path + "/latency")
        b = get(path + "/throughput/baseline") or get(path + "/latency/baseline")
        figure = c and allocations(c)
        if figure:
            versus = "baseline: all %.2f per item" % b["allocs_all"] if b and "allocs_all" in b else ""
            rows.append((path + " allocations per " + item, figure, versus))
    c = get("event_path/latency/via_sim_service")
    figure = c and allocations(c)
    if figure:
        rows.append(("event_path via sim service allocs/event", figure, "the service makes the event"))
    c = get("connect_sequence")
    if c:
        rows.append(("connect_sequence", "median %.1f us" % c["median_us"],
                     "%.0f module hand-offs, %.0f service calls" % (c["module_posts"], c["service_calls"])))
    c = get("token")
    if c:
        rows.append(("token", "%.2f us/call" % (seconds(c) * 1e6), ""))
    c = get("start_up")
    if c:
        rows.append(("start_up", "%.2f ms load to connect confirmed" % (seconds(c) * 1e3), ""))
    c, b, f = get("ping"), get("ping/baseline"), get("ping/baseline_fresh_socket")
    if c and f:
        rows.append(("ping 127.0.0.1", "%.1f us" % (seconds(c) * 1e6),
                     "%.2fx baseline (%.1f us, a socket of its own per echo, as each check)" % (
                         seconds(c) / seconds(f), seconds(f) * 1e6)))
    p = get("ping/platform_functions")
    if p and f:
        rows.append(("ping platform functions alone", "%.1f us" % (seconds(p) * 1e6),
                     "%.2fx baseline: create, echo, close without the module's hand-offs" % (seconds(p) / seconds(f))))
    paired = get("ping/paired")
    if paired:
        rows.append(in_turns_row("ping 127.0.0.1, in turns", paired,
                                 ", p99 %.1f us, a socket of its own per echo" % paired["baseline_p99_us"]))
    for name, label, echo in (("ping/bare_hand_offs", "ping floor: 3 bare hand-offs", "the same echo"),
                              ("ping/bare_hand_offs/platform_functions", "ping floor, platform functions",
                               "the platform's ICMP functions")):
        bare = get(name)
        if bare:
            rows.append(in_turns_row(label, bare, "; %s between the check's three hand-offs on bare platform "
                                                  "objects" % echo))
    h = get("ping/hops")
    if h:
        rows.append(("ping hops (medians, us)", "total %.1f" % h["total_us"],
                     "to module %.1f, module to Ping %.1f, Ping task to create %.1f, create to close %.1f, "
                     "close to module %.1f, module to client %.1f" % (
                         h["to_module_us"], h["module_to_ping_us"], h["ping_task_to_create_us"],
                         h["create_to_close_us"], h["close_to_module_us"], h["module_to_client_us"])))
    if c and "cpu_us_per_check" in c:
        rows.append(("ping CPU per check", "%.1f us" % c["cpu_us_per_check"],
                     "every thread but the benchmark's, checks back to back"))
    spaced = get("ping/spaced_1ms")
    if spaced:
        rows.append(("ping alone (1 ms apart)", "median %.1f us, p99 %.1f us" % (spaced["median_us"], spaced["p99_us"]),
                     "mean %.1f us; CPU %.1f us per check, %.0f us/s between checks" % (
                         seconds(spaced) * 1e6, spaced["cpu_us_per_check"], spaced.get("idle_cpu_us_per_s", 0))))
    bare = get("ping/bare_hand_offs/spaced_1ms")
    if bare:
        rows.append(("ping floor alone (1 ms apart)", "median %.1f us, p99 %.1f us" % (bare["median_us"], bare["p99_us"]),
                     "the bare hand-offs and the echo after a pause; the echo alone after one: median %.1f us%s" % (
                         bare["baseline_median_us"], turns(bare)[1])))
    idle = get("ping/idle")
    if idle:
        rows.append(("module idle", "%.0f us CPU per s" % idle["idle_cpu_us_per_s"],
                     "every thread but the benchmark's, after a check, nothing happening"))
    if c and b:
        rows.append(("ping 127.0.0.1 vs one socket", "%.1f us" % (seconds(c) * 1e6),
                     "%.2fx baseline (%.1f us raw echo loop reusing one socket)" % (seconds(c) / seconds(b), seconds(b) * 1e6)))
    c = get("trace_gate")
    if c:
        rows.append(("trace gate (level 2 at 1)", "%.1f ns" % (seconds(c) * 1e9), ""))

    # The hand-off probe's lines (scripts/bench.sh): the native build's and the Windows
    # build's under Wine, each beside two plain threads waking each other on the same system,
    # at each count of cores the probe was pinned to.
    probes = {}
    probe_file = sys.argv[2] if len(sys.argv) > 2 else "bench-hand-off.json"
    if os.path.exists(probe_file):
        with open(probe_file) as f:
            for line in f:
                if line.strip():
                    probe = json.loads(line)
                    probes[(probe["build"], probe["cores"])] = probe
    for cores in sorted({c for _, c in probes}):
        native, wine = probes.get(("linux", cores)), probes.get(("win32", cores))
        for label, probe in (("hand-off (native)", native), ("hand-off (win32 under Wine)", wine)):
            if not probe:
                continue
            label = "%s, %d core%s" % (label, cores, "" if cores == 1 else "s")
            if "ns_per_woken_hand_off" in probe:
                rows.append((label.replace("hand-off", "hand-off waking a thread"),
                             "%.1f us" % (probe["ns_per_woken_hand_off"] / 1e3),
                             "median post to start after a 2 ms pause%s" % (
                                 "; %.1fx the native build's" % (
                                     probe["ns_per_woken_hand_off"] / native["ns_per_woken_hand_off"])
                                 if probe is wine and native else "")))
            rows.append((label, "%.2f us" % (probe["ns_per_hand_off"] / 1e3),
                         "%.2fx two plain threads (%.2f us); runs %.2f-%.2f us%s" % (
                             probe["ns_per_hand_off"] / probe["baseline_ns_per_hand_off"],
                             probe["baseline_ns_per_hand_off"] / 1e3, probe["ns_per_hand_off_min"] / 1e3,
                             probe["ns_per_hand_off_max"] / 1e3,
                             "; %.1fx the native build's" % (probe["ns_per_hand_off"] / native["ns_per_hand_off"])
                             if probe is wine and native else "")))

    # The cores the run may use (a taskset counts), beside the machine's.
    allowed = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None
    machine = context.get("num_cpus") or os.cpu_count()
    cores = "%d of %s" % (allowed, machine) if allowed and allowed != machine else str(machine)
    print("rdx_bench on %s cores (%s)" % (cores, context.get("date", "")))
    width = max(len(r[0]) for r in rows) if rows else 0
    for name, figure, versus in rows:
        print("  %-*s  %-36s %s" % (width, name, figure, versus))


if __name__ == "__main__":
    main()

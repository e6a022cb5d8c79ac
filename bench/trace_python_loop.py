#!/usr/bin/env python3
"""The same rebuild as `rdx-trace --summary` as a plain Python loop: each line split into
its parts (time, thread, tag, component, place, function, text), the accessor's attempts,
steps, retries, connections and giving up, and the fatal reports counted; one summary line.
The baseline of the trace_tool bench rows."""
import json
import sys

STEP_REPLIES = {"initAdminReply": "admin", "initPrintReply": "print", "initTransReply": "trans",
                "initScanReply": "scan", "setEventNotificationsReply": "events"}


def main(path):
    s = {"attempts": 0, "connected": 0, "retries": 0, "gaveUp": 0, "fatals": 0, "lines": 0, "unplaced": 0}
    failed = {name: 0 for name in STEP_REPLIES.values()}
    with open(path, "rb") as f:
        for raw in f:
            s["lines"] += 1
            line = raw.rstrip(b"\r\n").decode("utf-8", "replace")
            if len(line) > 24 and line[23] == "Z" and line[10] == "T":
                close = line.find(") [", 25)
                if close < 0:
                    s["unplaced"] += 1
                    continue
                line = line[close + 2:]
            if not line.startswith("["):
                s["unplaced"] += 1
                continue
            tag, _, rest = line.partition("] ")
            if tag == "[SYSLOG":
                continue
            parts = rest.split(" ", 2)
            if len(parts) < 3:
                s["unplaced"] += 1
                continue
            function, _, text = parts[2].partition(": ")
            function = function.rstrip(":")
            if tag == "[FATAL":
                s["fatals"] += 1
                continue
            name = function.rsplit("::", 1)[-1]
            if text == "Accessor::openPorts":
                s["attempts"] += 1
            elif text == "connectSequenceComplete":
                s["connected"] += 1
            elif text.startswith("Accessor: scheduleRetry() Retrying in "):
                s["retries"] += 1
            elif text == "Accessor::retry FAIL":
                s["gaveUp"] += 1
            elif name in STEP_REPLIES and "[result=" in text:
                if not text.split("[result=", 1)[1].startswith("1]"):
                    failed[STEP_REPLIES[name]] += 1
    s.update({"failed" + k.capitalize(): v for k, v in failed.items()})
    print(json.dumps(s))


if __name__ == "__main__":
    main(sys.argv[1])

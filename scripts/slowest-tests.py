#!/usr/bin/env python3
"""Prints the slowest tests of a ctest run beside their time-outs.

Usage: scripts/slowest-tests.py JUNIT_FILE PRESET [COUNT]

JUNIT_FILE is what `ctest --output-junit` wrote; PRESET names the test preset whose
time-out applies (CMakePresets.json). A test past half its time-out is marked: on a
slower or busier machine it is the first to fail.
"""
import json
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def preset_timeout(preset):
    presets = json.loads((Path(__file__).resolve().parent.parent / "CMakePresets.json").read_text())
    for p in presets.get("testPresets", []):
        if p["name"] == preset:
            return p.get("execution", {}).get("timeout")
    return None


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    junit, preset = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) == 4 else 5
    timeout = preset_timeout(preset)
    cases = [(float(c.get("time", 0)), c.get("name", "?")) for c in ET.parse(junit).getroot().iter("testcase")]
    cases.sort(reverse=True)
    total = sum(t for t, _ in cases)
    limit = f"{timeout} s" if timeout else "none"
    print(f"slowest of {len(cases)} tests ({preset}, time-out {limit}, {total:.0f} s of test time in all):")
    for seconds, name in cases[:count]:
        share = f" ({100 * seconds / timeout:.0f}% of its time-out)" if timeout else ""
        mark = "  PAST HALF ITS TIME-OUT" if timeout and seconds > timeout / 2 else ""
        print(f"  {seconds:7.1f} s{share}  {name}{mark}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

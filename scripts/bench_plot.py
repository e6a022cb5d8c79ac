#!/usr/bin/env python3
"""Writes bench-latency.svg: the latency distributions (CDF) of the event and request paths
beside the bare two-hop pipeline timed in turns with them, from the samples the same bench
run saved (RDX_BENCH_SAMPLES_DIR).
Usage: bench_plot.py SAMPLES_DIR OUT.svg [OUT.png]"""
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def cdf(values_ns):
    xs = sorted(v / 1000.0 for v in values_ns)
    n = len(xs)
    return xs, [(i + 1) / n for i in range(n)]


def cores_text():
    """The cores the run may use (a taskset counts), beside the machine's."""
    machine = os.cpu_count()
    allowed = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else machine
    return "%d of %d cores" % (allowed, machine) if allowed != machine else "%d cores" % machine


def main():
    samples_dir, out = sys.argv[1], sys.argv[2]
    paths = [("event_path", "event path (engine event to client)"),
             ("request_path", "request path (client call to service send)")]
    found = [(name, title, os.path.join(samples_dir, name + ".samples.json")) for name, title in paths]
    found = [f for f in found if os.path.exists(f[2])]
    if not found:
        print("bench_plot: no samples in %s, no plot" % samples_dir, file=sys.stderr)
        return 1
    fig, axes = plt.subplots(1, len(found), figsize=(6.4 * len(found), 4.6), squeeze=False)
    for ax, (name, title, path) in zip(axes[0], found):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        top = 0.0
        for key, label, color in (("path", "through the module", "tab:blue"),
                                  ("baseline", "bare two-hop pipeline (baseline)", "tab:gray")):
            xs, ys = cdf(data[key])
            median = xs[len(xs) // 2]
            top = max(top, xs[min(len(xs) - 1, int(len(xs) * 0.99))])
            ax.step(xs, ys, where="post", color=color,
                    label="%s: median %.1f µs, n=%d" % (label, median, len(xs)))
            ax.axvline(median, color=color, linestyle=":", linewidth=1)
        # The 99th percentile of the slower one bounds the axis: the tail past it is a few points.
        ax.set_xlim(0, top * 1.1)
        ax.set_ylim(0, 1.0)
        ax.set_xlabel("latency (µs)")
        ax.set_ylabel("fraction of samples at or below")
        ax.set_title("%s, timed in turns" % title, fontsize=10)
        ax.grid(True, alpha=0.3)
        ax.legend(loc="lower right", fontsize=8)
    fig.suptitle("rdx_bench latency CDFs (same run, %s)" % cores_text(), fontsize=11)
    fig.tight_layout()
    fig.savefig(out)
    if len(sys.argv) > 3:
        fig.savefig(sys.argv[3], dpi=90)
    print("wrote %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main())

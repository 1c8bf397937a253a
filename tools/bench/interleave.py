#!/usr/bin/python3
"""Runs two or more builds of brunvale_bench in turn on one pinned core and prints, per
benchmark, the median and the range of each build's times over the rounds.

    tools/bench/interleave.py --core 9 --rounds 5 --filter 'policy_batch_of|levelStep' \\
        before=/tmp/before/build/release/brunvale_bench after=build/release/brunvale_bench

Each round runs every build once, in the order given, so a change in the machine's load hits
every build alike. Times are the benchmark's own (real time, in its unit); a counter can be
read instead with --counter NAME.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys


def run(binary, core, bench_filter, min_time, extra):
    cmd = ["taskset", "-c", str(core), binary, "--benchmark_filter=" + bench_filter,
           "--benchmark_min_time=%s" % min_time, "--benchmark_format=json"] + extra
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("builds", nargs="+", help="NAME=PATH of a brunvale_bench")
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--filter", required=True, help="--benchmark_filter for every run")
    ap.add_argument("--min-time", default="0.5")
    ap.add_argument("--counter", help="report this user counter instead of the real time")
    ap.add_argument("--extra", action="append", default=[], help="more arguments for every run")
    a = ap.parse_args()
    builds = []
    for b in a.builds:
        name, sep, path = b.partition("=")
        if not sep:
            sys.exit("builds are NAME=PATH, got " + b)
        builds.append((name, path))
    times = {}  # (benchmark, build) -> list
    units = {}
    order = []
    for r in range(a.rounds):
        for name, path in builds:
            for b in run(path, a.core, a.filter, a.min_time, a.extra):
                key = b["name"]
                if key not in units:
                    order.append(key)
                    units[key] = a.counter or b.get("time_unit", "")
                value = b[a.counter] if a.counter else b["real_time"]
                times.setdefault((key, name), []).append(value)
        print("round %d of %d done" % (r + 1, a.rounds), file=sys.stderr, flush=True)
    head = "| benchmark | " + " | ".join("%s: median (range)" % n for n, _ in builds) + " |"
    print(head)
    print("|---" * (len(builds) + 1) + "|")
    for key in order:
        cells = []
        for name, _ in builds:
            v = times.get((key, name), [])
            if not v:
                cells.append("-")
                continue
            cells.append("%.4g %s (%.4g–%.4g)" % (statistics.median(v), units[key], min(v), max(v)))
        print("| %s | %s |" % (key, " | ".join(cells)))
    print("core %d, %d rounds, %d cores online, load average %s" %
          (a.core, a.rounds, os.cpu_count(), " ".join("%.1f" % x for x in os.getloadavg())))


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Plays one headless match per seed and level with the player bot and prints the results as
the Markdown table of docs/balance.md.

Usage: python3 tools/balance/bot_table.py [build/release/brunvale] [--seeds 40] [--levels 5]
       [--first-seed 1] [--pref KEY=VALUE ...]

Each run starts from a fresh store at the level given (levelnumkey), so the first level scene
sends it on to that level's arena, and plays until the first result (600 s at most)."""
import argparse
import collections
import concurrent.futures
import json
import os
import shutil
import subprocess
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def one(binary, level, seed, prefs):
    data = tempfile.mkdtemp(prefix="bv_balance_")
    try:
        args = [binary, "--headless", "--scene", "DadeVevuvLevel1", "--player", "bot", "--matches", "1",
                "--seed", str(seed), "--pref", f"levelnumkey={level}", "--json", "--data-dir", data]
        for p in prefs:
            args += ["--pref", p]
        out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
        matches = json.loads(out.strip().splitlines()[-1])["matches"]
        if not matches:
            return level, ("unfinished", ""), 600.0
        m = matches[0]
        return level, (m["result"], m["reason"]), m["sim_seconds"]
    finally:
        shutil.rmtree(data, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "release", "brunvale"))
    ap.add_argument("--seeds", type=int, default=40)
    ap.add_argument("--first-seed", type=int, default=1)
    ap.add_argument("--levels", type=int, default=5)
    ap.add_argument("--pref", action="append", default=[])
    a = ap.parse_args()
    jobs = [(lv, s) for lv in range(a.levels) for s in range(a.first_seed, a.first_seed + a.seeds)]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as ex:
        results = list(ex.map(lambda j: one(a.binary, j[0], j[1], a.pref), jobs))
    print(f"| level | wins of {a.seeds} | won by hold | won by elimination | lost by death | lost by hold "
          "| unfinished | median match (s) |")
    print("|---|---|---|---|---|---|---|---|")
    for lv in range(a.levels):
        rows = [r for r in results if r[0] == lv]
        c = collections.Counter(r[1] for r in rows)
        wins = c[("Won", "hold")] + c[("Won", "eliminated")]
        median = sorted(r[2] for r in rows)[len(rows) // 2]
        print(f"| {lv} | {wins} | {c[('Won', 'hold')]} | {c[('Won', 'eliminated')]} | {c[('Lost', 'death')]} "
              f"| {c[('Lost', 'hold')]} | {c[('unfinished', '')]} | {median:.0f} |")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Plays the models of the four difficulty steps against each other and the scripted chaser with
`brunvale --eval` (several games at once) and prints the evaluation table of docs/training.md.

    /usr/bin/python3 tools/trainer/eval_table.py --game build/release/brunvale --episodes 200 --seeds 7,8,9,10,11

`--steps A,B,C,D` evaluates other model files as steps 0 to 3 (default: the committed
assets/models/kart_step{0..3}.onnx); `--pairs 1:0,2:1` plays only those pairings. With several
seeds each pairing plays `--episodes` episodes per seed and the counts are added up; the share
of decided episodes and its 95 % Wilson interval are taken over the sum. `--json FILE` writes
the rows as JSON too. The goals (each step against the one before: at least 60 % of the decided
episodes with the interval's low end at or above 55 %; step 3 against the chaser: at least
65 %) are marked in the last column.
"""
import argparse
import concurrent.futures
import json
import math
import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PAIRS = [(3, 0), (1, 0), (2, 1), (3, 2), (3, "chaser"), (2, "chaser"), (0, "chaser")]


def wilson(k, n, z=1.96):
    if n <= 0:
        return 0.0, 0.0
    p = k / n
    d = 1 + z * z / n
    c = (p + z * z / (2 * n)) / d
    h = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / d
    return max(0.0, c - h), min(1.0, c + h)


def goal(a, b, share, low):
    """The training-arena goal a pairing has, and whether it holds; None for no goal."""
    if b == "chaser":
        return (share >= 0.65) if a == 3 else None
    if a == b + 1:
        return share >= 0.60 and low >= 0.55
    return None


def parse_pairs(text):
    out = []
    for item in text.split(","):
        a, b = item.split(":")
        out.append((int(a), b if b == "chaser" else int(b)))
    return out


def run_eval(cmd):
    """Runs one `brunvale --eval ... --json` and gives its summary."""
    out = subprocess.run(cmd, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(cmd), out.returncode, out.stderr.strip()[-400:]))
    return json.loads(out.stdout.strip().splitlines()[-1])


def play(game, first, second, episodes, seed):
    return run_eval([game, "--eval", "--models", first + "," + second, "--episodes", str(episodes), "--seed", str(seed),
                     "--json"])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--game", default="build/release/brunvale")
    ap.add_argument("--models", default=os.path.join(ROOT, "assets", "models"), help="folder of kart_step{0..3}.onnx")
    ap.add_argument("--steps", default="", help="four model files for steps 0 to 3 (instead of --models)")
    ap.add_argument("--pairs", default="", help="pairings as A:B (step numbers or 'chaser'), comma-separated")
    ap.add_argument("--episodes", type=int, default=200, help="episodes per pairing and seed")
    ap.add_argument("--seed", type=int, default=None, help="one seed (the same as --seeds S)")
    ap.add_argument("--seeds", default="1", help="comma-separated seeds")
    ap.add_argument("--jobs", type=int, default=7, help="games at once")
    ap.add_argument("--json", default="", help="also write the rows to this file")
    args = ap.parse_args()
    m = args.steps.split(",") if args.steps else [os.path.join(args.models, "kart_step%d.onnx" % i) for i in range(4)]
    if len(m) != 4:
        ap.error("--steps takes four model files")
    pairs = parse_pairs(args.pairs) if args.pairs else PAIRS
    seeds = [args.seed] if args.seed is not None else [int(s) for s in args.seeds.split(",")]
    start = time.time()
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as ex:
        for a, b in pairs:
            second = m[b] if isinstance(b, int) else b
            for s in seeds:
                jobs[(a, b, s)] = ex.submit(play, args.game, m[a], second, args.episodes, s)
    print("| Karts 1, 3, 5, 7 | Karts 2, 4, 6, 8 | Episodes | Decided | Wins | Share of decided | 95 % interval "
          "| Mean reward | Goal |")
    print("|---|---|---|---|---|---|---|---|---|")
    rows, ok = [], True
    for a, b in pairs:
        try:
            res = [jobs[(a, b, s)].result() for s in seeds]
        except RuntimeError as e:
            print(e, file=sys.stderr)
            ok = False
            continue
        eps = sum(j["episodes"] for j in res)
        dec = sum(j["decided"] for j in res)
        wa = sum(j["models"][0]["wins"] for j in res)
        wb = sum(j["models"][1]["wins"] for j in res)
        ra = sum(j["models"][0]["mean_reward"] for j in res) / len(res)
        rb = sum(j["models"][1]["mean_reward"] for j in res) / len(res)
        share = wa / (wa + wb) if wa + wb else 0.0
        low, high = wilson(wa, wa + wb)
        g = goal(a, b, share, low)
        name_b = "step %d" % b if isinstance(b, int) else b
        mark = "-" if g is None else ("met" if g else "NOT met")
        print("| step %d | %s | %d | %d | %d : %d | %.1f %% | [%.1f, %.1f] | %.2f : %.2f | %s |" %
              (a, name_b, eps, dec, wa, wb, 100 * share, 100 * low, 100 * high, ra, rb, mark))
        rows.append({"first": a, "second": b, "episodes": eps, "decided": dec, "wins": [wa, wb], "share": share,
                     "interval": [low, high], "mean_reward": [ra, rb], "goal": g})
    print("(%.0f s wall, %d episodes per pairing and seed, seeds %s)" %
          (time.time() - start, args.episodes, ",".join(str(s) for s in seeds)))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"models": m, "seeds": seeds, "episodes": args.episodes, "rows": rows}, f, indent=1)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

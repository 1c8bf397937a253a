#!/usr/bin/python3
"""Plays the committed models against each other and the scripted chaser with `brunvale --eval`
(several games at once) and prints the evaluation table of docs/training.md.

    /usr/bin/python3 tools/trainer/eval_table.py --game build/release/brunvale --episodes 200 --seed 1
"""
import argparse
import json
import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--game", default="build/release/brunvale")
    ap.add_argument("--models", default=os.path.join(ROOT, "assets", "models"))
    ap.add_argument("--episodes", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    m = [os.path.join(args.models, "kart_step%d.onnx" % i) for i in range(4)]
    pairs = [(3, 0), (1, 0), (2, 1), (3, 2), (3, "chaser"), (2, "chaser"), (0, "chaser")]
    runs = []
    start = time.time()
    for a, b in pairs:
        first = m[a]
        second = m[b] if isinstance(b, int) else b
        cmd = [args.game, "--eval", "--models", first + "," + second, "--episodes", str(args.episodes),
               "--seed", str(args.seed), "--json"]
        runs.append(((a, b), subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)))
    print("| Karts 1, 3, 5, 7 | Karts 2, 4, 6, 8 | Episodes | Decided | Wins | Share of decided | Mean reward |")
    print("|---|---|---|---|---|---|---|")
    ok = True
    for (a, b), p in runs:
        out, _ = p.communicate()
        if p.returncode != 0:
            print("eval failed for", a, b, file=sys.stderr)
            ok = False
            continue
        j = json.loads(out.strip().splitlines()[-1])
        x, y = j["models"]
        name_b = "step %d" % b if isinstance(b, int) else b
        print("| step %d | %s | %d | %d | %d : %d | %.1f %% : %.1f %% | %.2f : %.2f |" %
              (a, name_b, j["episodes"], j["decided"], x["wins"], y["wins"], 100 * x["share"], 100 * y["share"],
               x["mean_reward"], y["mean_reward"]))
    print("(%.0f s wall, seed %d)" % (time.time() - start, args.seed))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

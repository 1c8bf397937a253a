#!/usr/bin/python3
"""The level ladder: level matches of levels 0 to 4 with the player bot on the player's kart and
the level's own opponents (`brunvale --eval --scene DadeVevuvLevelN --models bot`), one game per
level at once, printed as the Markdown table of docs/training.md.

    /usr/bin/python3 tools/trainer/level_ladder.py --game build/release/brunvale --matches 200 --seed 5001

`--steps A,B,C,D` puts other model files on the opponents, the one of the level's difficulty
step (level 0: A, level 1: B, level 2: C, levels 3 and 4: D), instead of the committed models.
`--json FILE` writes the rows as JSON too. The last lines check the ladder's goals: the bot's
win rate falls level by level, at level 0 an opponent takes the lollipop in at least half of the
matches, and no match runs into the time cap.
"""
import argparse
import concurrent.futures
import json
import sys
import time

from eval_table import run_eval

LEVELS = 5


def play(game, level, opponents, matches, seed):
    models = "bot" + ("," + opponents if opponents else "")
    return run_eval([game, "--eval", "--scene", "DadeVevuvLevel%d" % (level + 1), "--models", models, "--episodes",
                     str(matches), "--seed", str(seed), "--json"])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--game", default="build/release/brunvale")
    ap.add_argument("--steps", default="", help="four model files for difficulty steps 0 to 3")
    ap.add_argument("--matches", type=int, default=200)
    ap.add_argument("--seed", type=int, default=5001)
    ap.add_argument("--jobs", type=int, default=5)
    ap.add_argument("--json", default="")
    args = ap.parse_args()
    steps = args.steps.split(",") if args.steps else []
    if steps and len(steps) != 4:
        ap.error("--steps takes four model files")
    start = time.time()
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as ex:
        futs = [ex.submit(play, args.game, lv, steps[min(lv, 3)] if steps else "", args.matches, args.seed)
                for lv in range(LEVELS)]
        res = [f.result() for f in futs]
    print("| level | opponents | matches | bot wins | share of decided | 95 % interval | won by hold | lost by death "
          "| lost by hold | time cap | an opponent took the lollipop | mean match (s) | longest (s) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for lv, j in enumerate(res):
        low, high = j["interval"]
        print("| %d | %d on step %d | %d | %d | %.1f %% | [%.1f, %.1f] | %d | %d | %d | %d | %d | %.0f | %.0f |" % (
            lv, 1 if lv == 0 else (3 if lv == 1 else 7), min(lv, 3), j["matches"], j["wins"], 100 * j["share"],
            100 * low, 100 * high, j["wins_by"].get("hold", 0), j["losses_by"].get("death", 0),
            j["losses_by"].get("hold", 0), j["undecided_by"].get("time", 0), j["opponent_took_lollipop"],
            j["mean_match_seconds"], j["longest_match_seconds"]))
    print("(%.0f s wall, seed %d%s)" % (time.time() - start, args.seed, ", steps " + args.steps if steps else ""))
    rates = [j["wins"] / j["matches"] for j in res]
    falling = all(a > b for a, b in zip(rates, rates[1:]))
    took = res[0]["opponent_took_lollipop"] * 2 >= res[0]["matches"]
    capped = sum(j["undecided_by"].get("time", 0) for j in res)
    print("goal: the bot's win rate falls level by level: %s (%s)" %
          ("met" if falling else "NOT met", ", ".join("%.1f %%" % (100 * r) for r in rates)))
    print("goal: at level 0 an opponent takes the lollipop in at least half of the matches: %s (%d of %d)" %
          ("met" if took else "NOT met", res[0]["opponent_took_lollipop"], res[0]["matches"]))
    print("goal: no match runs into the time cap: %s (%d of %d)" %
          ("met" if capped == 0 else "NOT met", capped, sum(j["matches"] for j in res)))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"seed": args.seed, "steps": steps, "levels": res}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())

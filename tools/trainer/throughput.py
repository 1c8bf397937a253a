#!/usr/bin/python3
"""Training throughput: environment steps per second with 1, 2, 4, ... training processes.

    /usr/bin/python3 tools/trainer/throughput.py --game build/release/brunvale --processes 1,2,4,15

For each count N it starts N `brunvale --train` games on TrainArena, each driven over the
trainer protocol by its own Python worker sending random actions (no learning, so the figure
is what the games and the protocol can deliver), runs them for --seconds of wall time and
prints, summed over the N games: physics steps (environment steps) per second, protocol
exchanges per second and agent decisions per second.

    /usr/bin/python3 tools/trainer/throughput.py --learner 60 --games 12 --per-group 3

measures the whole trainer instead (train.py --benchmark: rollout groups and the learner
updating at once): agent decisions per second, the learner process's CPU share and the load
average of the machine.
"""
import argparse
import multiprocessing as mp
import os
import random
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import brunvale_env as bve  # noqa: E402


def worker(game, scene, seed, seconds, time_scale, out):
    env = bve.BrunvaleEnv(scene=scene, game=game, behavior_name="KartAgent", time_scale=time_scale, seed=seed,
                          timeout=60.0)
    rng = random.Random(seed)
    n = env.layout.agent_count
    env.reset()
    first_step = env.last_info["step"]
    exchanges = decisions = 0
    start = time.time()
    try:
        while time.time() - start < seconds:
            actions = [rng.randrange(3) for _ in range(n)]
            bve.write_frame(env.sock, bve.ACTIONS, struct.pack("<I%di" % n, n, *actions))
            _, _, _, info = env._read_step()
            exchanges += 1
            decisions += sum(info["decide"])
        wall = time.time() - start
        out.put((info["step"] - first_step, exchanges, decisions, wall))
    finally:
        env.close()


def measure(args, count):
    out = mp.Queue()
    procs = [mp.Process(target=worker, args=(args.game, args.scene, args.seed * 1000 + i, args.seconds,
                                             args.time_scale, out)) for i in range(count)]
    for p in procs:
        p.start()
    results = [out.get(timeout=args.seconds + 120) for _ in procs]
    for p in procs:
        p.join()
    steps = sum(r[0] / r[3] for r in results)
    exchanges = sum(r[1] / r[3] for r in results)
    decisions = sum(r[2] / r[3] for r in results)
    return steps, exchanges, decisions


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--game", default="build/release/brunvale")
    ap.add_argument("--scene", default="TrainArena")
    ap.add_argument("--processes", default="1,2,4,%d" % os.cpu_count(),
                    help="comma-separated counts of training processes")
    ap.add_argument("--seconds", type=float, default=15.0, help="wall time per count")
    ap.add_argument("--time-scale", type=float, default=1000.0,
                    help="game time per real second the games may run at (high: as fast as they can)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--learner", type=float, default=0, metavar="SECONDS",
                    help="measure train.py (learning) for this long instead of random actions")
    ap.add_argument("--games", type=int, default=12, help="with --learner: TrainArena games")
    ap.add_argument("--per-group", type=int, default=3, help="with --learner: games per rollout process")
    ap.add_argument("--threads", type=int, default=2, help="with --learner: learner threads")
    ap.add_argument("--out", default="build/train-benchmark", help="with --learner: folder of the run")
    args = ap.parse_args()
    if args.learner > 0:
        cmd = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "train.py"),
               "--out", args.out, "--runner", "processes", "--benchmark", repr(args.learner),
               "--set", "game=" + args.game, "--set", "seed=%d" % args.seed,
               "--set", "games.arena=%d" % args.games, "--set", "games.mixed=0",
               "--set", "games.per_group=%d" % args.per_group, "--set", "ppo.threads=%d" % args.threads]
        print("load average before: %.1f %.1f %.1f" % os.getloadavg(), flush=True)
        return subprocess.call(cmd)
    print("| processes | physics steps/s | per process | exchanges/s | agent decisions/s |")
    print("|---|---|---|---|---|")
    for count in [int(c) for c in args.processes.split(",") if c]:
        steps, exchanges, decisions = measure(args, count)
        print("| %d | %.0f | %.0f | %.0f | %.0f |" % (count, steps, steps / count, exchanges, decisions), flush=True)


if __name__ == "__main__":
    sys.exit(main())

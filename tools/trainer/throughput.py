#!/usr/bin/python3
"""Training throughput: environment steps per second with 1, 2, 4, ... training processes.

    /usr/bin/python3 tools/trainer/throughput.py --game build/release/brunvale --processes 1,2,4,15

For each count N it starts N `brunvale --train` games on TrainArena, each driven over the
trainer protocol by its own Python worker sending random actions (no learning, so the figure
is what the games and the protocol can deliver), runs them for --seconds of wall time and
prints, summed over the N games: physics steps (environment steps) per second, that sum over
N times the one-game figure of the same run ("of linear"), protocol exchanges per second and
agent decisions per second.

Each game and its worker share one core of their own: the two take turns, one waiting while
the other runs, so on one core they lose nothing to each other and nothing to waking a partner
on another core. The cores are the N that other programs used least over the second before the
count starts (on a shared machine the first N cores may be the busy ones: another run pinned
there halves the games it meets); --cores 0,1,2 names them instead, --no-pin leaves placement
to the scheduler. "others on the cores" is the processor time other programs took on the
chosen cores while the games ran, in cores: where it is above 0 the games lost that much. The worker reads every STEP frame whole and
checks its size, but turns only the flags into Python values; a trainer would read the
observations into its own arrays.

"steps per CPU second" divides the steps by the processor time the games and their workers
used (user and system, from /proc): it stays flat as N grows when nothing in the games or the
protocol gets in the others' way, whatever else the machine is running.

--rounds R measures every count R times in turn, each round against its own one-game figure.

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


def cpu_seconds(pid):
    """User and system time of a process so far (Linux), or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return None


def worker(game, scene, seed, seconds, time_scale, core, out):
    if core is not None:
        os.sched_setaffinity(0, {core})  # the game started below inherits it
    env = bve.BrunvaleEnv(scene=scene, game=game, behavior_name="KartAgent", time_scale=time_scale, seed=seed,
                          timeout=60.0)
    rng = random.Random(seed)
    n = env.layout.agent_count
    record = env._record.size
    env.reset()
    first_step = step = env.last_info["step"]
    exchanges = decisions = 0
    game_cpu = cpu_seconds(env.process.pid)
    own_cpu = time.process_time()
    cores_before = cpu_times()
    start = time.time()
    try:
        while time.time() - start < seconds:
            actions = [rng.randrange(3) for _ in range(n)]
            bve.write_frame(env.sock, bve.ACTIONS, struct.pack("<I%di" % n, n, *actions))
            ftype, payload = bve.read_frame(env.sock)
            if ftype != bve.STEP:
                raise bve.ProtocolError("expected STEP, got " + bve.FRAME_NAMES[ftype])
            step, count = struct.unpack_from("<QI", payload, 0)
            if count != n or len(payload) != 12 + count * record:
                raise bve.ProtocolError("STEP frame of %d bytes for %d agents" % (len(payload), count))
            exchanges += 1
            decisions += sum(f & bve.DECIDE for f in payload[12::record])
        wall = time.time() - start
        cores_after = cpu_times()
        game_end = cpu_seconds(env.process.pid)
        cpu = None if game_cpu is None or game_end is None else game_end - game_cpu + time.process_time() - own_cpu
        busy = {c: cores_after[c][0] - cores_before[c][0] for c in cores_after if c in cores_before}
        out.put((step - first_step, exchanges, decisions, wall, cpu, busy))
    finally:
        env.close()


def cpu_times():
    """Busy and total jiffies of each core so far (Linux), or {}."""
    out = {}
    try:
        with open("/proc/stat") as f:
            for line in f:
                if line.startswith("cpu") and line[3].isdigit():
                    name, *v = line.split()
                    v = [int(x) for x in v[:8]]
                    out[int(name[3:])] = (sum(v) - v[3] - v[4], sum(v))
    except (OSError, ValueError):
        pass
    return out


def idlest_cores(count, sample=1.0):
    """The `count` usable cores that were busy least over `sample` seconds, busiest last."""
    usable = sorted(os.sched_getaffinity(0))
    a = cpu_times()
    time.sleep(sample)
    b = cpu_times()

    def busy(c):
        if c not in a or c not in b or b[c][1] == a[c][1]:
            return 0.0
        return (b[c][0] - a[c][0]) / (b[c][1] - a[c][1])

    ranked = sorted(usable, key=lambda c: (busy(c), c))
    return [ranked[i % len(ranked)] for i in range(count)]


def measure(args, count):
    out = mp.Queue()
    if args.no_pin:
        cores = [None] * count
    elif args.cores:
        named = [int(c) for c in args.cores.split(",") if c]
        cores = [named[i % len(named)] for i in range(count)]
    else:
        cores = idlest_cores(count)
    procs = [mp.Process(target=worker, args=(args.game, args.scene, args.seed * 1000 + i, args.seconds,
                                             args.time_scale, cores[i], out))
             for i in range(count)]
    load = os.getloadavg()[0]
    for p in procs:
        p.start()
    results = [out.get(timeout=args.seconds + 120) for _ in procs]
    for p in procs:
        p.join()
    steps = sum(r[0] / r[3] for r in results)
    exchanges = sum(r[1] / r[3] for r in results)
    decisions = sum(r[2] / r[3] for r in results)
    cpu = None if any(r[4] is None for r in results) else sum(r[4] for r in results)
    per_cpu = sum(r[0] for r in results) / cpu if cpu else None
    others = None
    if cpu is not None and not args.no_pin:
        # Busy time on the chosen cores over the runs' own windows, less the games' and workers'.
        used = sorted(set(cores))
        busy = sum(r[5].get(c, 0) for r in results for c in used) / len(results) / os.sysconf("SC_CLK_TCK")
        wall = sum(r[3] for r in results) / len(results)
        others = max(0.0, (busy - cpu) / wall) if busy else None
    return {"steps": steps, "exchanges": exchanges, "decisions": decisions, "per_cpu": per_cpu, "cores": cores,
            "load": load, "others": others}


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
    ap.add_argument("--no-pin", action="store_true", help="let the scheduler place games and workers")
    ap.add_argument("--cores", default="", help="comma-separated cores for the games, in order (default: the least busy)")
    ap.add_argument("--rounds", type=int, default=1, help="measure every count this many times in turn")
    args = ap.parse_args()
    if args.learner > 0:
        cmd = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "train.py"),
               "--out", args.out, "--runner", "processes", "--benchmark", repr(args.learner),
               "--set", "game=" + args.game, "--set", "seed=%d" % args.seed,
               "--set", "games.arena=%d" % args.games, "--set", "games.mixed=0",
               "--set", "games.per_group=%d" % args.per_group, "--set", "ppo.threads=%d" % args.threads]
        print("load average before: %.1f %.1f %.1f" % os.getloadavg(), flush=True)
        return subprocess.call(cmd)
    print("%d cores usable, %s, load average %s" % (
        len(os.sched_getaffinity(0)),
        "unpinned" if args.no_pin else "each game and its worker on one core (%s)" % (
            "cores " + args.cores if args.cores else "the least busy cores"),
        " ".join("%.1f" % x for x in os.getloadavg())))
    print("| round | processes | physics steps/s | per process | of linear | exchanges/s | agent decisions/s "
          "| steps per CPU second | cores | load average at start | others on the cores |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    counts = [int(c) for c in args.processes.split(",") if c]
    for rnd in range(1, args.rounds + 1):
        one = None
        for count in counts:
            m = measure(args, count)
            if count == 1 and one is None:
                one = m["steps"]
            linear = "%.2f" % (m["steps"] / (count * one)) if one else "-"
            cores = "-" if m["cores"][0] is None else ",".join(str(c) for c in m["cores"])
            print("| %d | %d | %.0f | %.0f | %s | %.0f | %.0f | %s | %s | %.1f | %s |" % (
                rnd, count, m["steps"], m["steps"] / count, linear, m["exchanges"], m["decisions"],
                "%.0f" % m["per_cpu"] if m["per_cpu"] else "-", cores, m["load"],
                "%.2f" % m["others"] if m["others"] is not None else "-"), flush=True)


if __name__ == "__main__":
    sys.exit(main())

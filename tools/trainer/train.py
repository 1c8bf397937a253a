#!/usr/bin/python3
"""Trains the kart policy with PPO against headless Brunvale games (docs/training.md).

    /usr/bin/python3 tools/trainer/train.py --seed 7 --out build/train-7

starts several `brunvale --train` processes on free loopback ports (TrainArena: eight learning
karts; TrainArenaMixed: four learning karts against four scripted chasers; league games: four
learning karts against four karts driven by frozen earlier policies), trains one small
MLP policy (one discrete branch of three choices: straight, left, right) for all of them, prints
progress, writes a CSV learning curve and a PNG plot, and exports ONNX checkpoints at the
requested decision counts (the last one is the final model).

Needs PyTorch (Debian's python3-torch, run with /usr/bin/python3).
"""
import argparse
import csv
import math
import os
import random
import signal
import struct
import subprocess
import sys
import time

import torch
import torch.nn as nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import brunvale_env as bve  # noqa: E402

# Layout of the observation (see src/ai/kart_sensor.h and docs/training.md).
OBS_POINT = 3          # the lollipop (or, for the carrier, its own kart) in world coordinates
S = OBS_POINT          # start of the KartSensor slice
I_CARRY = S + 0
I_OTHER_CARRIES = S + 1
I_FWD_X, I_FWD_Z = S + 17, S + 18
I_HOLD = S + 19
I_DEAD = S + 23
SENSOR_SIZE = 24

# What the trainer optimises: the game's own rewards (8 pickup, 6 steal, -1 robbed, 3 hold win,
# 20 last survivor), scaled down so that stealing back and forth does not pay more than winning,
# plus terms that point at the match's goal; per decision unless said otherwise.
GAME_SCALE = 0.25
CARRY_BONUS = 0.05     # while carrying the lollipop (12.5 over a 20 s hold)
LOST_PENALTY = -3.0    # once, when the lollipop is taken away
WIN_BONUS = 20.0       # once, on a hold win or as the last survivor
LOSS_PENALTY = -5.0    # once, when another kart wins the episode
DEATH_PENALTY = -5.0   # once, on death (the episode ends for the agent)


class Policy(nn.Module):
    """Observation normalisation (running statistics, frozen into the export), two hidden
    layers, action logits and a value head."""

    def __init__(self, obs_size, hidden=128, actions=3):
        super().__init__()
        self.register_buffer("mean", torch.zeros(obs_size))
        self.register_buffer("inv_std", torch.ones(obs_size))
        self.body = nn.Sequential(nn.Linear(obs_size, hidden), nn.Tanh(), nn.Linear(hidden, hidden), nn.Tanh())
        self.pi = nn.Linear(hidden, actions)
        self.v = nn.Linear(hidden, 1)
        nn.init.orthogonal_(self.pi.weight, 0.01)
        nn.init.zeros_(self.pi.bias)

    def forward(self, x):
        h = self.body((x - self.mean) * self.inv_std)
        return self.pi(h), self.v(h).squeeze(-1)


class Logits(nn.Module):
    """What the game runs: observation in, action logits out (the game takes the largest)."""

    def __init__(self, policy):
        super().__init__()
        self.p = policy

    def forward(self, obs):
        return self.p(obs)[0]


class RunningStats:
    def __init__(self, n):
        self.count = 1e-4
        self.mean = torch.zeros(n, dtype=torch.float64)
        self.var = torch.ones(n, dtype=torch.float64)

    def update(self, x):
        x = x.double()
        bm, bv, bc = x.mean(0), x.var(0, unbiased=False), x.shape[0]
        d = bm - self.mean
        tot = self.count + bc
        self.mean = self.mean + d * bc / tot
        self.var = (self.var * self.count + bv * bc + d * d * self.count * bc / tot) / tot
        self.count = tot


def export_onnx(policy, path, obs_size):
    model = Logits(policy).eval()
    dummy = torch.zeros(1, obs_size)
    with torch.no_grad():
        torch.onnx.export(model, dummy, path, input_names=["obs"], output_names=["logits"],
                          dynamic_axes={"obs": {0: "batch"}, "logits": {0: "batch"}}, opset_version=13)


class Env:
    """One game process with the per-agent bookkeeping of the trainer."""

    def __init__(self, index, game, scene, seed, time_scale):
        self.index = index
        self.scene = scene
        # League games: the karts of odd agent index (Kart2, Kart4, ... as --eval deals them) follow
        # a frozen policy drawn from the league after each decided episode; only the others learn.
        self.league = None
        self.opponent = None
        self.env = bve.BrunvaleEnv(scene=scene, game=game, behavior_name="KartAgent", time_scale=time_scale,
                                   seed=seed, timeout=60.0)
        self.n = self.env.layout.agent_count
        self.obs, _, _, self.info = None, None, None, None
        self.pending = [None] * self.n        # (obs, action, logp, value, shaping so far) awaiting its reward
        self.dead = [False] * self.n          # died; waits for its episode end
        self.last_carry = [0.0] * self.n
        self.ep_reward = [0.0] * self.n       # game reward of the running episode
        self.actions = [0] * self.n

    def frozen(self, i):
        return self.league is not None and i % 2 == 1

    def draw_opponent(self):
        if self.league:
            self.opponent = random.choice(self.league)

    def first(self):
        obs = self.env.reset()
        info = self.env.last_info
        self.result = (obs, [0.0] * self.n, [False] * self.n, info)

    def send(self):
        flat = struct.pack("<I%di" % self.n, self.n, *self.actions)
        bve.write_frame(self.env.sock, bve.ACTIONS, flat)

    def receive(self):
        self.result = self.env._read_step()

    def close(self):
        try:
            self.env.close()
        except Exception:
            pass


def sensor_zero(o):
    return all(abs(v) < 1e-12 for v in o[S:S + SENSOR_SIZE])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--game", default="build/release/brunvale", help="path to the built brunvale")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--out", default="build/train", help="folder for the CSV, the plot and the models")
    ap.add_argument("--envs", type=int, default=6, help="games running TrainArena")
    ap.add_argument("--mixed-envs", type=int, default=2, help="games running TrainArenaMixed (against chasers)")
    ap.add_argument("--league-envs", type=int, default=0,
                    help="games running TrainArena with half the karts on frozen --league policies")
    ap.add_argument("--league", default="",
                    help="comma-separated policy_K.pt files the league games draw their opponents from "
                         "(a file named twice is drawn twice as often)")
    ap.add_argument("--time-scale", type=float, default=20.0)
    ap.add_argument("--checkpoints", default="30000,300000,1500000,5000000",
                    help="agent decisions at which models are exported (the last ends the run)")
    ap.add_argument("--rollout", type=int, default=128, help="exchanges per game between updates")
    ap.add_argument("--lr", type=float, default=3e-4)
    ap.add_argument("--gamma", type=float, default=0.995)
    ap.add_argument("--lam", type=float, default=0.95)
    ap.add_argument("--clip", type=float, default=0.2)
    ap.add_argument("--epochs", type=int, default=4)
    ap.add_argument("--minibatch", type=int, default=2048)
    ap.add_argument("--entropy", type=float, default=0.01)
    ap.add_argument("--hidden", type=int, default=128)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--max-minutes", type=float, default=0,
                    help="wall-time budget: when it is spent, the remaining checkpoints are written at once")
    ap.add_argument("--resume", help="policy_K.pt of an earlier run to go on from (its normalisation included)")
    ap.add_argument("--start-decisions", type=int, default=0,
                    help="decisions already made by the resumed policy (the count and checkpoints go on from there)")
    ap.add_argument("--first-index", type=int, default=0, help="index of the first checkpoint file written")
    ap.add_argument("--names", default="kart_step{i}.onnx", help="checkpoint file names")
    args = ap.parse_args()

    checkpoints = [int(float(c)) for c in args.checkpoints.split(",")]
    os.makedirs(args.out, exist_ok=True)
    random.seed(args.seed)
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)

    # A terminated trainer still closes its games.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    envs = []
    try:
        league_files = [f for f in args.league.split(",") if f]
        if args.league_envs and not league_files:
            ap.error("--league-envs needs --league")
        for i in range(args.envs + args.mixed_envs + args.league_envs):
            scene = "TrainArenaMixed" if args.envs <= i < args.envs + args.mixed_envs else "TrainArena"
            envs.append(Env(i, args.game, scene, args.seed * 1000 + i, args.time_scale))
        obs_size = envs[0].env.layout.observation_size
        if args.league_envs:
            league = load_league(league_files, obs_size, args.hidden)
            for e in envs[args.envs + args.mixed_envs:]:
                e.league = league
                e.draw_opponent()
        print("train: %d games (%d TrainArena, %d TrainArenaMixed, %d league), %d observations, seed %d" %
              (len(envs), args.envs, args.mixed_envs, args.league_envs, obs_size, args.seed), flush=True)
        policy = Policy(obs_size, args.hidden)
        stats = RunningStats(obs_size)
        if args.resume:
            policy.load_state_dict(torch.load(args.resume))
            stats.mean = policy.mean.double().clone()
            stats.var = (1.0 / policy.inv_std.double() ** 2).clone()
            stats.count = 1e6
            print("train: going on from %s" % args.resume, flush=True)
        opt = torch.optim.Adam(policy.parameters(), lr=args.lr, eps=1e-5)
        for e in envs:
            e.first()
        run(args, envs, policy, opt, stats, obs_size, checkpoints)
    finally:
        for e in envs:
            e.close()


def load_league(files, obs_size, hidden):
    cache, league = {}, []
    for f in files:
        if f not in cache:
            p = Policy(obs_size, hidden)
            p.load_state_dict(torch.load(f))
            p.eval()
            cache[f] = p
        league.append(cache[f])
    return league


def run(args, envs, policy, opt, stats, obs_size, checkpoints):
    start = time.time()
    decisions = args.start_decisions
    next_ck = 0
    curve_path = os.path.join(args.out, "curve.csv")
    curve = open(curve_path, "w", newline="")
    w = csv.writer(curve)
    w.writerow(["update", "decisions", "wall_seconds", "episodes", "mean_episode_reward", "hold_wins",
                "survivor_wins", "deaths", "mixed_decided", "mixed_agent_wins", "league_decided", "league_agent_wins",
                "policy_loss", "value_loss",
                "entropy"])
    if checkpoints and checkpoints[0] <= 0:
        export_onnx(policy, os.path.join(args.out, args.names.format(i=args.first_index)), obs_size)
        print("train: checkpoint 0 at 0 decisions", flush=True)
        next_ck = 1
    update = 0
    while next_ck < len(checkpoints):
        # Per agent (env index, agent index): list of finished transitions.
        trajs = {}
        ep_rewards, hold_wins, surv_wins, deaths, mixed_decided, mixed_wins = [], 0, 0, 0, 0, 0
        league_decided, league_wins = 0, 0
        for _ in range(args.rollout):
            # 1. Read every game's record and book rewards and episode ends.
            batch_obs, batch_who = [], []
            frozen_obs = {}
            for e in envs:
                obs, rewards, dones, info = e.result
                decided_end = False
                agent_won = False
                for i in range(e.n):
                    flags = info["flags"][i]
                    done = bool(flags & bve.DONE)
                    decide = bool(flags & bve.DECIDE)
                    key = (e.index, i)
                    if e.frozen(i):
                        if done and not (flags & bve.INTERRUPTED):
                            decided_end = True
                        if decide:
                            frozen_obs.setdefault(id(e.opponent), (e.opponent, []))[1].append((obs[i], e, i))
                        continue
                    if done:
                        interrupted = bool(flags & bve.INTERRUPTED)
                        fo = info["final_obs"][i]
                        r = rewards[i]
                        e.ep_reward[i] += r
                        shaped = GAME_SCALE * r
                        died = e.dead[i] or (interrupted and sensor_zero(fo)) or fo[I_DEAD] > 0.5
                        if not interrupted:
                            decided_end = True
                            if fo[I_CARRY] > 0.5 and fo[I_HOLD] > 0.99:
                                shaped += WIN_BONUS
                                hold_wins += 1
                                agent_won = True
                            elif r >= 19.5:
                                shaped += WIN_BONUS
                                surv_wins += 1
                                agent_won = True
                            else:
                                shaped += LOSS_PENALTY
                        if e.pending[i] is not None:
                            p = e.pending[i]
                            if died and not e.dead[i]:
                                shaped += DEATH_PENALTY
                                deaths += 1
                            terminal = (not interrupted) or died
                            boot = 0.0
                            if not terminal:
                                with torch.no_grad():
                                    boot = float(policy(torch.tensor([fo], dtype=torch.float32))[1][0])
                            trajs.setdefault(key, []).append((p[0], p[1], p[2], p[3], p[4] + shaped, True, boot))
                            e.pending[i] = None
                        ep_rewards.append(e.ep_reward[i])
                        e.ep_reward[i] = 0.0
                        e.dead[i] = False
                        e.last_carry[i] = 0.0
                    if decide:
                        o = obs[i]
                        if not done and e.pending[i] is not None:
                            p = e.pending[i]
                            r = rewards[i]
                            e.ep_reward[i] += r
                            shaped = GAME_SCALE * r + (CARRY_BONUS if o[I_CARRY] > 0.5 else 0.0)
                            if e.last_carry[i] > 0.5 and o[I_CARRY] < 0.5:
                                shaped += LOST_PENALTY
                            if o[I_DEAD] > 0.5:
                                # Died: the agent's last transition ends here.
                                shaped += DEATH_PENALTY
                                deaths += 1
                                trajs.setdefault(key, []).append((p[0], p[1], p[2], p[3], p[4] + shaped, True, 0.0))
                                e.pending[i] = None
                                e.dead[i] = True
                            else:
                                trajs.setdefault(key, []).append((p[0], p[1], p[2], p[3], p[4] + shaped, False, None))
                                e.pending[i] = None
                        elif not done and e.dead[i]:
                            e.ep_reward[i] += rewards[i]
                        e.last_carry[i] = o[I_CARRY]
                        if not e.dead[i] and o[I_DEAD] < 0.5:
                            batch_obs.append(o)
                            batch_who.append((e, i))
                        else:
                            e.actions[i] = 0
                if decided_end and e.scene == "TrainArenaMixed":
                    mixed_decided += 1
                    mixed_wins += 1 if agent_won else 0
                if decided_end and e.league is not None:
                    league_decided += 1
                    league_wins += 1 if agent_won else 0
                if decided_end:
                    e.draw_opponent()
            # 2. One forward pass for every deciding agent of every game.
            if batch_obs:
                x = torch.tensor(batch_obs, dtype=torch.float32)
                with torch.no_grad():
                    logits, values = policy(x)
                    dist = torch.distributions.Categorical(logits=logits)
                    acts = dist.sample()
                    logps = dist.log_prob(acts)
                for k, (e, i) in enumerate(batch_who):
                    a = int(acts[k])
                    e.actions[i] = a
                    e.pending[i] = (batch_obs[k], a, float(logps[k]), float(values[k]), 0.0)
                decisions += len(batch_obs)
            # Frozen opponents play as the game would run them: the largest logit.
            for opp, items in frozen_obs.values():
                with torch.no_grad():
                    acts = opp(torch.tensor([o for o, _, _ in items], dtype=torch.float32))[0].argmax(-1)
                for k, (_, e, i) in enumerate(items):
                    e.actions[i] = int(acts[k])
            # 3. Actions out to every game, then their next records in.
            for e in envs:
                e.send()
            for e in envs:
                e.receive()

        # Advantages per agent trajectory (GAE); a trajectory cut by the rollout bootstraps from
        # the value of the agent's pending decision.
        obs_l, act_l, logp_l, adv_l, ret_l = [], [], [], [], []
        for (ei, i), tr in trajs.items():
            e = envs[ei]
            tail = e.pending[i][3] if e.pending[i] is not None else 0.0
            gae = 0.0
            advs = [0.0] * len(tr)
            for t in range(len(tr) - 1, -1, -1):
                o, a, lp, v, r, done, boot = tr[t]
                if done:
                    nv = boot
                    gae = 0.0
                else:
                    nv = tr[t + 1][3] if t + 1 < len(tr) else tail
                delta = r + args.gamma * nv - v
                gae = delta + args.gamma * args.lam * gae
                advs[t] = gae
            for t, (o, a, lp, v, r, done, boot) in enumerate(tr):
                obs_l.append(o)
                act_l.append(a)
                logp_l.append(lp)
                adv_l.append(advs[t])
                ret_l.append(advs[t] + v)
        if not obs_l:
            continue
        O = torch.tensor(obs_l, dtype=torch.float32)
        # Normalisation follows the observations seen so far.
        stats.update(O)
        policy.mean.copy_(stats.mean.float())
        policy.inv_std.copy_((1.0 / torch.sqrt(stats.var + 1e-6)).float().clamp(max=1e3))
        A = torch.tensor(act_l)
        LP = torch.tensor(logp_l)
        ADV = torch.tensor(adv_l)
        RET = torch.tensor(ret_l)
        ADV = (ADV - ADV.mean()) / (ADV.std() + 1e-8)
        n = O.shape[0]
        pl_sum = vl_sum = ent_sum = 0.0
        batches = 0
        for _ in range(args.epochs):
            perm = torch.randperm(n)
            for s in range(0, n, args.minibatch):
                idx = perm[s:s + args.minibatch]
                logits, v = policy(O[idx])
                dist = torch.distributions.Categorical(logits=logits)
                lp = dist.log_prob(A[idx])
                ratio = torch.exp(lp - LP[idx])
                s1 = ratio * ADV[idx]
                s2 = torch.clamp(ratio, 1 - args.clip, 1 + args.clip) * ADV[idx]
                pl = -torch.min(s1, s2).mean()
                vl = 0.5 * ((v - RET[idx]) ** 2).mean()
                ent = dist.entropy().mean()
                loss = pl + 0.5 * vl - args.entropy * ent
                opt.zero_grad()
                loss.backward()
                nn.utils.clip_grad_norm_(policy.parameters(), 0.5)
                opt.step()
                pl_sum += float(pl)
                vl_sum += float(vl)
                ent_sum += float(ent)
                batches += 1
        update += 1
        wall = time.time() - start
        mean_ep = sum(ep_rewards) / len(ep_rewards) if ep_rewards else float("nan")
        w.writerow([update, decisions, round(wall, 1), len(ep_rewards), round(mean_ep, 3), hold_wins, surv_wins,
                    deaths, mixed_decided, mixed_wins, league_decided, league_wins, round(pl_sum / batches, 5), round(vl_sum / batches, 4),
                    round(ent_sum / batches, 4)])
        curve.flush()
        mix = ("%d/%d" % (mixed_wins, mixed_decided)) if mixed_decided else "-"
        lea = ("%d/%d" % (league_wins, league_decided)) if league_decided else "-"
        print("update %4d  decisions %9d  %6.0f s  episodes %4d  mean reward %7.2f  hold wins %3d  survivors %3d  "
              "deaths %4d  vs chasers %s  vs league %s  entropy %.3f" %
              (update, decisions, wall, len(ep_rewards), mean_ep, hold_wins, surv_wins, deaths, mix, lea,
               ent_sum / batches), flush=True)
        out_of_time = args.max_minutes > 0 and wall > args.max_minutes * 60
        while next_ck < len(checkpoints) and (decisions >= checkpoints[next_ck] or out_of_time):
            path = os.path.join(args.out, args.names.format(i=args.first_index + next_ck))
            export_onnx(policy, path, obs_size)
            torch.save(policy.state_dict(), os.path.join(args.out, "policy_%d.pt" % (args.first_index + next_ck)))
            check_model(args.game, path)
            print("train: checkpoint %d at %d decisions, %.0f s: %s" % (next_ck, decisions, wall, path), flush=True)
            next_ck += 1
    curve.close()
    plot(curve_path, os.path.join(args.out, "curve.png"))
    print("train: done in %.0f s, %d decisions" % (time.time() - start, decisions), flush=True)


def check_model(game, path):
    """Our own inference must load the exported file and drive the training scene with it."""
    r = subprocess.run([game, "--eval", "--models", path, "--episodes", "1", "--seed", "1", "--json"],
                       capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        raise RuntimeError("brunvale cannot run %s: %s" % (path, r.stderr.strip()))


def plot(csv_path, png_path):
    rows = list(csv.DictReader(open(csv_path)))
    if not rows:
        return
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("train: matplotlib is not installed; no plot", flush=True)
        return
    x = [int(r["decisions"]) / 1e6 for r in rows]

    def smooth(v, k=10):
        out, acc = [], []
        for a in v:
            acc.append(a)
            acc = acc[-k:]
            out.append(sum(acc) / len(acc))
        return out

    rew = [float(r["mean_episode_reward"]) if r["mean_episode_reward"] != "nan" else 0.0 for r in rows]
    def shares(decided, won, k=100):
        # Wins over decided episodes of the last k updates (single updates decide too few).
        out = []
        for i in range(len(rows)):
            part = rows[max(0, i - k + 1):i + 1]
            d = sum(int(r.get(decided) or 0) for r in part)
            out.append(sum(int(r.get(won) or 0) for r in part) / d if d else float("nan"))
        return out

    fig, ax = plt.subplots(1, 2, figsize=(11, 4))
    ax[0].plot(x, smooth(rew))
    ax[0].set_xlabel("agent decisions (millions)")
    ax[0].set_ylabel("mean episode reward (game rewards)")
    ax[0].grid(alpha=0.3)
    ax[1].plot(x, shares("mixed_decided", "mixed_agent_wins"), label="against the chasers")
    if any(int(r.get("league_decided") or 0) for r in rows):
        ax[1].plot(x, shares("league_decided", "league_agent_wins"), label="against the league")
    ax[1].axhline(0.5, color="grey", lw=0.8, ls="--")
    ax[1].set_xlabel("agent decisions (millions)")
    ax[1].set_ylabel("share of decided episodes won by learners")
    ax[1].legend()
    ax[1].grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(png_path, dpi=90)


if __name__ == "__main__":
    sys.exit(main())

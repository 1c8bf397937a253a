#!/usr/bin/python3
"""Trains the kart policy with PPO against headless Brunvale games (docs/training.md).

    /usr/bin/python3 tools/trainer/train.py --config run.json --out build/train/r1
    /usr/bin/python3 tools/trainer/train.py --resume build/train/r1/state_2.pt --out build/train/r1
    /usr/bin/python3 tools/trainer/train.py --config run.json --out DIR --scheduler tcp://HOST:8786

A run is described by one JSON file (every hyper-parameter, reward constant, seed and game
count; the schema is in docs/training.md); the resolved configuration is written to
OUT/config.json. The games are split into groups; each group runs in its own process (a local
Dask cluster, the workers of a Dask scheduler, or plain processes without Dask), starts its
own `brunvale --train` games on its own loopback, batches the observations of its games into
one forward pass, and sends finished trajectories to the learner, which updates the policy
while the groups already play the next rollout.

At each checkpoint (agent decisions) the trainer exports ONNX, saves the full state (weights,
normalisation, optimiser, random state, league), snapshots the policy into the league, and
evaluates the checkpoint against the chaser and the earlier checkpoints with `brunvale --eval`
in the background (eval.csv, curve.png).

Needs PyTorch and numpy (Debian's python3-torch; run with /usr/bin/python3); Dask's
distributed (python3-distributed) for --scheduler and the local cluster.
"""
import argparse
import copy
import csv
import json
import math
import os
import random
import re
import signal
import struct
import subprocess
import sys
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import torch
import torch.nn as nn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import brunvale_env as bve  # noqa: E402

# Layout of the observation (see src/ai/kart_sensor.h and docs/training.md).
OBS_POINT = 3          # the lollipop (or, for the carrier, its own kart) in world coordinates
S = OBS_POINT          # start of the KartSensor slice
I_CARRY = S + 0
I_OTHER_CARRY = S + 1
I_HOLD = S + 19
I_DEAD = S + 23
SENSOR_SIZE = 24

# ---------------------------------------------------------------------------------------------
# Configuration

DEFAULTS = {
    "seed": 7,
    "game": "build/release/brunvale",
    "games": {
        "arena": 6,           # TrainArena: eight learning karts
        "mixed": 2,           # TrainArenaMixed: four learners against four scripted chasers
        "league": 0,          # TrainArena with the odd karts on frozen league policies
        "extra": [],          # more games: {"scene": NAME, "count": N, "league": false}, e.g. TrainDuel
        "per_group": 2,       # games per rollout process
        "time_scale": 20.0,
        "timeout": 60.0,      # the longest a game and the trainer wait for each other (s)
    },
    "ppo": {
        "rollout": 128,       # exchanges per game between updates
        "lr": 3e-4,
        "adam_eps": 1e-5,
        "gamma": 0.995,
        "lam": 0.95,
        "clip": 0.2,
        "epochs": 4,
        "minibatch": 2048,
        "entropy": 0.01,
        "value_coef": 0.5,
        "max_grad_norm": 0.5,
        "hidden": 128,
        "threads": 4,         # learner threads
        "value_warmup": 0,    # first updates of the run that train the value head alone
    },
    # The game's own rewards (8 pickup, 6 steal, -1 robbed, 3 hold win, 20 last survivor) are
    # scaled down so that stealing back and forth does not pay more than winning; the other
    # terms point at the match's goal.
    "reward": {
        "game_scale": 0.25,
        "carry_bonus": 0.05,  # per decision while carrying
        "lost_penalty": -3.0,  # once, when the lollipop is taken away
        "win_bonus": 20.0,    # once, on a hold win or as the last survivor
        "loss_penalty": -5.0,  # once, when another kart wins the episode
        "death_penalty": -5.0,  # once, on death
        "free_penalty": -0.02,  # per decision while no kart carries the lollipop (it waits on its stand)
        # In a game against chasers or the league, the share of the win bonus a learner gets
        # when another learner wins: 0 counts it as a loss, 1 as its own win.
        "team_share": 0.0,
    },
    "league": {
        "files": [],          # policy_K.pt / state_K.pt files the league starts with
        "snapshots": True,    # add the policy to the league at every checkpoint
        "keep": 6,            # snapshots kept (the oldest leave first; files always stay)
    },
    "checkpoints": [30000, 300000, 1500000, 5000000],
    "names": "kart_step{i}.onnx",
    "first_index": 0,
    "max_minutes": 0,         # wall-time budget; when spent, the remaining checkpoints are written
    "eval": {
        "episodes": 100,      # per pairing; 0: only check that the game loads the model
        "seed": 1000,
        "chaser": True,
        "earlier": True,      # against every earlier checkpoint of this run
        "models": [],         # and these model files (or "chaser")
        "jobs": 2,            # evaluations running at once
    },
}


class ConfigError(ValueError):
    pass


def merge_config(base, override, where, path=""):
    """`override` (parsed from `where`) over `base`; unknown fields and wrong types are errors."""
    out = copy.deepcopy(base)
    if not isinstance(override, dict):
        raise ConfigError("%s: %s must be an object" % (where, ("field '%s'" % path.rstrip(".")) if path else "the top level"))
    for k, v in override.items():
        name = path + k
        if k not in base:
            raise ConfigError("%s: unknown field '%s'" % (where, name))
        b = base[k]
        if isinstance(b, dict):
            out[k] = merge_config(b, v, where, name + ".")
        elif isinstance(b, bool):
            if not isinstance(v, bool):
                raise ConfigError("%s: field '%s' must be true or false" % (where, name))
            out[k] = v
        elif isinstance(b, (int, float)):
            if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
                raise ConfigError("%s: field '%s' must be a number" % (where, name))
            if isinstance(b, int):
                if v != int(v):
                    raise ConfigError("%s: field '%s' must be a whole number" % (where, name))
                out[k] = int(v)
            else:
                out[k] = float(v)
        elif isinstance(b, str):
            if not isinstance(v, str):
                raise ConfigError("%s: field '%s' must be a string" % (where, name))
            out[k] = v
        elif isinstance(b, list):
            if not isinstance(v, list):
                raise ConfigError("%s: field '%s' must be a list" % (where, name))
            out[k] = v
    return out


def check_config(cfg, where):
    g, p = cfg["games"], cfg["ppo"]
    for name, v in (("games.arena", g["arena"]), ("games.mixed", g["mixed"]), ("games.league", g["league"])):
        if v < 0:
            raise ConfigError("%s: field '%s' must not be negative" % (where, name))
    for k, x in enumerate(g["extra"]):
        name = "games.extra[%d]" % k
        if not isinstance(x, dict) or set(x) - {"scene", "count", "league"} or "scene" not in x:
            raise ConfigError("%s: field '%s' must be an object with 'scene', 'count' and 'league'" % (where, name))
        if not isinstance(x["scene"], str) or not re.fullmatch(r"[A-Za-z0-9_]+", x["scene"]):
            raise ConfigError("%s: field '%s.scene' must be a scene name" % (where, name))
        c = x.get("count", 1)
        if isinstance(c, bool) or not isinstance(c, int) or c < 0:
            raise ConfigError("%s: field '%s.count' must be a whole number, not negative" % (where, name))
        if not isinstance(x.get("league", False), bool):
            raise ConfigError("%s: field '%s.league' must be true or false" % (where, name))
    if g["arena"] + g["mixed"] + g["league"] + sum(x.get("count", 1) for x in g["extra"]) < 1:
        raise ConfigError("%s: games: at least one game is needed" % where)
    for name in ("per_group",):
        if g[name] < 1:
            raise ConfigError("%s: field 'games.%s' must be at least 1" % (where, name))
    for name in ("rollout", "epochs", "minibatch", "hidden", "threads"):
        if p[name] < 1:
            raise ConfigError("%s: field 'ppo.%s' must be at least 1" % (where, name))
    if isinstance(p["value_warmup"], bool) or not isinstance(p["value_warmup"], int) or p["value_warmup"] < 0:
        raise ConfigError("%s: field 'ppo.value_warmup' must be a whole number, not negative" % where)
    if not cfg["checkpoints"] or any(isinstance(c, bool) or not isinstance(c, (int, float)) for c in cfg["checkpoints"]):
        raise ConfigError("%s: field 'checkpoints' must be a non-empty list of decision counts" % where)
    if any(b < a for a, b in zip(cfg["checkpoints"], cfg["checkpoints"][1:])):
        raise ConfigError("%s: field 'checkpoints' must not decrease" % where)
    if any(not isinstance(f, str) for f in cfg["league"]["files"] + cfg["eval"]["models"]):
        raise ConfigError("%s: fields 'league.files' and 'eval.models' list file names" % where)
    cfg["checkpoints"] = [int(c) for c in cfg["checkpoints"]]


def apply_sets(cfg, sets):
    """--set a.b=VALUE (VALUE in JSON; a bare word is a string)."""
    for s in sets:
        if "=" not in s:
            raise ConfigError("--set %s: expected FIELD=VALUE" % s)
        key, raw = s.split("=", 1)
        try:
            val = json.loads(raw)
        except ValueError:
            val = raw
        override = val
        for part in reversed(key.split(".")):
            override = {part: override}
        cfg = merge_config(cfg, override, "--set " + s)
    return cfg


def load_config(path, sets=()):
    cfg = copy.deepcopy(DEFAULTS)
    if path:
        try:
            with open(path) as f:
                data = json.load(f)
        except OSError as e:
            raise ConfigError("%s: cannot read: %s" % (path, e.strerror))
        except ValueError as e:
            raise ConfigError("%s: not JSON: %s" % (path, e))
        cfg = merge_config(cfg, data, path)
    cfg = apply_sets(cfg, sets)
    check_config(cfg, path or "the configuration")
    return cfg


def game_seed(cfg, segment, index):
    return cfg["seed"] * 100000 + segment * 1000 + index


# ---------------------------------------------------------------------------------------------
# Policy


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


def to_numpy_state(policy):
    return {k: v.detach().numpy().copy() for k, v in policy.state_dict().items()}


def policy_from_state(state, obs_size, hidden):
    p = Policy(obs_size, hidden)
    p.load_state_dict({k: torch.from_numpy(np.asarray(v)) for k, v in state.items()})
    p.eval()
    return p


def read_policy_file(path):
    """Weights of a policy_K.pt, or of a state_K.pt (its policy)."""
    try:
        data = torch.load(path)
    except (OSError, RuntimeError) as e:
        raise ConfigError("%s: cannot read the policy: %s" % (path, e))
    if isinstance(data, dict) and "policy" in data:
        data = data["policy"]
    return {k: v.numpy().copy() if torch.is_tensor(v) else v for k, v in data.items()}


# ---------------------------------------------------------------------------------------------
# Rollout groups: run in their own process (Dask worker or plain process)


def record_dtype(n):
    return np.dtype([("flags", "u1"), ("reward", "<f4"), ("obs", "<f4", (n,)), ("final", "<f4", (n,))])


WINS = ("hold", "survivor")


def end_kind(flag, reward, final):
    """How an agent's episode ended: "hold" or "survivor" (its win), "loss", or None while it
    runs or when it was cut short."""
    if not flag & bve.DONE or flag & bve.INTERRUPTED:
        return None
    if final[I_CARRY] > 0.5 and final[I_HOLD] > 0.99:
        return "hold"
    return "survivor" if reward >= 19.5 else "loss"


class Game:
    """One game process and the per-agent bookkeeping of the trainer."""

    def __init__(self, index, game, scene, league, seed, cfg):
        self.index = index
        self.scene = scene
        self.league = league      # its odd agents follow a frozen league policy
        self.opponent = None
        g = cfg["games"]
        self.env = bve.BrunvaleEnv(scene=scene, game=game, behavior_name="KartAgent", time_scale=g["time_scale"],
                                   seed=seed, timeout=g["timeout"])
        self.n = self.env.layout.agent_count
        self.obs_size = self.env.layout.observation_size
        self.dtype = record_dtype(self.obs_size)
        self.pending = [None] * self.n        # (obs, action, logp, value) awaiting its reward
        self.dead = [False] * self.n          # died; waits for its episode end
        self.last_carry = [0.0] * self.n
        self.ep_reward = [0.0] * self.n       # game reward of the running episode
        self.actions = [0] * self.n
        self.step0 = None
        self.step = 0
        self.read()

    def frozen(self, i):
        return self.league and i % 2 == 1

    def sided(self):
        """Its learners play together against chasers or the league, not against each other."""
        return self.league or self.scene.endswith("Mixed")

    def send(self):
        bve.write_frame(self.env.sock, bve.ACTIONS, struct.pack("<I%di" % self.n, self.n, *self.actions))

    def read(self):
        ftype, payload = bve.read_frame(self.env.sock)
        if ftype == bve.ERROR:
            raise bve.ProtocolError("game %d gave up: %s" % (self.index, payload.decode("utf-8", "replace")))
        if ftype != bve.STEP:
            raise bve.ProtocolError("game %d: expected STEP, got %s" % (self.index, bve.FRAME_NAMES[ftype]))
        step, count = struct.unpack_from("<QI", payload, 0)
        if count != self.n or len(payload) != 12 + count * self.dtype.itemsize:
            raise bve.ProtocolError("game %d: STEP frame of %d bytes for %d agents" % (self.index, len(payload), count))
        self.records = np.frombuffer(payload, dtype=self.dtype, offset=12, count=count)
        if self.step0 is None:
            self.step0 = step
        self.step = step

    def close(self):
        try:
            self.env.close()
        except Exception:
            pass


class Group:
    """A few games played by one copy of the policy. Each call of rollout() plays `rollout`
    exchanges per game with the weights it is given and returns the finished transitions with
    their advantages."""

    def __init__(self, cfg, plan):
        # plan: one (global game index, scene, league game) per game
        torch.set_num_threads(1)
        self.cfg = cfg
        self.plan = plan
        self.games = []
        self.policy = None
        self.league = []

    def start_segment(self, segment, group_index):
        """(Re)starts the games for a segment of the run, seeded from the run seed and the segment."""
        self.close()
        cfg = self.cfg
        seed = game_seed(cfg, segment, 500 + group_index)
        self.gen = torch.Generator().manual_seed(seed)
        self.rng = random.Random(seed)
        self.games = [Game(i, cfg["game"], scene, league, game_seed(cfg, segment, i), cfg)
                      for i, scene, league in self.plan]
        self.policy = Policy(self.games[0].obs_size, cfg["ppo"]["hidden"])
        return self.games[0].obs_size

    def set_league(self, league_states):
        """The frozen policies the league games draw their opponents from; each draws one now."""
        n, hidden = self.games[0].obs_size, self.cfg["ppo"]["hidden"]
        self.league = [policy_from_state(s, n, hidden) for s in league_states]
        for g in self.games:
            self.draw_opponent(g)
        return True

    def draw_opponent(self, g):
        if g.league and self.league:
            g.opponent = self.rng.randrange(len(self.league))

    def rollout(self, weights):
        t0, c0 = time.time(), time.process_time()
        self.policy.load_state_dict({k: torch.from_numpy(v) for k, v in weights.items()})
        rw = self.cfg["reward"]
        gs, carry_bonus, lost_pen = rw["game_scale"], rw["carry_bonus"], rw["lost_penalty"]
        win_bonus, loss_pen, death_pen = rw["win_bonus"], rw["loss_penalty"], rw["death_penalty"]
        free_pen = rw["free_penalty"]
        team_win = loss_pen + rw["team_share"] * (win_bonus - loss_pen)
        trajs = {}
        st = {"episode_rewards": [], "hold_wins": 0, "survivor_wins": 0, "deaths": 0, "mixed_decided": 0,
              "mixed_wins": 0, "league_decided": 0, "league_wins": 0, "decisions": 0}
        for g in self.games:
            g.step0 = g.step
        for _ in range(self.cfg["ppo"]["rollout"]):
            rows, who, boots, frozen = [], [], [], {}
            for g in self.games:
                rec = g.records
                flags = rec["flags"].tolist()
                rewards = rec["reward"].tolist()
                obs, final = rec["obs"], rec["final"]
                decided_end = agent_won = False
                side_won = g.sided() and any(not g.frozen(i) and end_kind(flags[i], rewards[i], final[i]) in WINS
                                             for i in range(g.n))
                for i in range(g.n):
                    f = flags[i]
                    done = f & bve.DONE
                    decide = f & bve.DECIDE
                    if g.frozen(i):
                        if done and not (f & bve.INTERRUPTED):
                            decided_end = True
                        if decide:
                            frozen.setdefault(g.opponent, []).append((g, i, obs[i]))
                        continue
                    key = (g.index, i)
                    r = rewards[i]
                    if done:
                        interrupted = f & bve.INTERRUPTED
                        fo = final[i]
                        g.ep_reward[i] += r
                        shaped = gs * r
                        died = g.dead[i] or fo[I_DEAD] > 0.5 or (
                            interrupted and not np.any(np.abs(fo[S:S + SENSOR_SIZE]) >= 1e-12))
                        if not interrupted:
                            decided_end = True
                            kind = end_kind(f, r, fo)
                            if kind in WINS:
                                shaped += win_bonus
                                st[kind + "_wins"] += 1
                                agent_won = True
                            else:
                                shaped += team_win if side_won else loss_pen
                        p = g.pending[i]
                        if p is not None:
                            if died and not g.dead[i]:
                                shaped += death_pen
                                st["deaths"] += 1
                            terminal = (not interrupted) or died
                            t = [p[0], p[1], p[2], p[3], p[4] + shaped, True, 0.0]
                            trajs.setdefault(key, []).append(t)
                            if not terminal:
                                boots.append((t, fo))
                            g.pending[i] = None
                        st["episode_rewards"].append(g.ep_reward[i])
                        g.ep_reward[i] = 0.0
                        g.dead[i] = False
                        g.last_carry[i] = 0.0
                    if decide:
                        o = obs[i]
                        carry = float(o[I_CARRY])
                        dead_now = o[I_DEAD] > 0.5
                        p = g.pending[i]
                        if not done and p is not None:
                            g.ep_reward[i] += r
                            shaped = gs * r + (carry_bonus if carry > 0.5 else 0.0)
                            if carry < 0.5 and o[I_OTHER_CARRY] < 0.5:
                                shaped += free_pen
                            if g.last_carry[i] > 0.5 and carry < 0.5:
                                shaped += lost_pen
                            if dead_now:
                                shaped += death_pen
                                st["deaths"] += 1
                                trajs.setdefault(key, []).append([p[0], p[1], p[2], p[3], p[4] + shaped, True, 0.0])
                                g.dead[i] = True
                            else:
                                trajs.setdefault(key, []).append([p[0], p[1], p[2], p[3], p[4] + shaped, False, None])
                            g.pending[i] = None
                        elif not done and g.dead[i]:
                            g.ep_reward[i] += r
                        g.last_carry[i] = carry
                        if not g.dead[i] and not dead_now:
                            rows.append(o)
                            who.append((g, i))
                        else:
                            g.actions[i] = 0
                if decided_end:
                    if g.scene.endswith("Mixed"):
                        st["mixed_decided"] += 1
                        st["mixed_wins"] += 1 if agent_won else 0
                    if g.league:
                        st["league_decided"] += 1
                        st["league_wins"] += 1 if agent_won else 0
                    self.draw_opponent(g)
            # One forward pass for every deciding agent of every game of the group, and the
            # bootstrap values of the episodes cut short.
            if rows or boots:
                x = torch.from_numpy(np.stack(rows + [fo for _, fo in boots]))
                with torch.no_grad():
                    logits, values = self.policy(x)
                k = len(rows)
                if k:
                    logp_all = torch.log_softmax(logits[:k], -1)
                    acts = torch.multinomial(logp_all.exp(), 1, generator=self.gen).squeeze(1)
                    logps = logp_all.gather(1, acts.unsqueeze(1)).squeeze(1).tolist()
                    acts = acts.tolist()
                    vals = values[:k].tolist()
                    for j, (g, i) in enumerate(who):
                        g.actions[i] = acts[j]
                        g.pending[i] = (rows[j], acts[j], logps[j], vals[j], 0.0)
                    st["decisions"] += k
                for j, (t, _) in enumerate(boots):
                    t[6] = float(values[k + j])
            # Frozen opponents play as the game would run them: the largest logit.
            for opp, items in frozen.items():
                with torch.no_grad():
                    a = self.league[opp](torch.from_numpy(np.stack([o for _, _, o in items])))[0].argmax(-1).tolist()
                for j, (g, i, _) in enumerate(items):
                    g.actions[i] = a[j]
            for g in self.games:
                g.send()
            for g in self.games:
                g.read()
        out = self.advantages(trajs)
        out.update(st)
        out["steps"] = sum(g.step - g.step0 for g in self.games)
        out["wall"] = time.time() - t0
        out["cpu"] = time.process_time() - c0
        return out

    def advantages(self, trajs):
        """GAE per agent trajectory; a trajectory cut by the rollout bootstraps from the value
        of the agent's pending decision."""
        gamma, lam = self.cfg["ppo"]["gamma"], self.cfg["ppo"]["lam"]
        obs_l, act_l, logp_l, adv_l, ret_l = [], [], [], [], []
        by_index = {g.index: g for g in self.games}
        for (gi, i) in sorted(trajs):
            tr = trajs[(gi, i)]
            pend = by_index[gi].pending[i]
            tail = pend[3] if pend is not None else 0.0
            gae = 0.0
            advs = [0.0] * len(tr)
            for t in range(len(tr) - 1, -1, -1):
                o, a, lp, v, r, done, boot = tr[t]
                if done:
                    nv = boot
                    gae = 0.0
                else:
                    nv = tr[t + 1][3] if t + 1 < len(tr) else tail
                delta = r + gamma * nv - v
                gae = delta + gamma * lam * gae
                advs[t] = gae
            for t, (o, a, lp, v, r, done, boot) in enumerate(tr):
                obs_l.append(o)
                act_l.append(a)
                logp_l.append(lp)
                adv_l.append(advs[t])
                ret_l.append(advs[t] + v)
        n = self.games[0].obs_size
        return {"obs": np.stack(obs_l).astype(np.float32) if obs_l else np.zeros((0, n), np.float32),
                "act": np.asarray(act_l, dtype=np.int64), "logp": np.asarray(logp_l, dtype=np.float32),
                "adv": np.asarray(adv_l, dtype=np.float32), "ret": np.asarray(ret_l, dtype=np.float32)}

    def close(self):
        for g in self.games:
            g.close()
        self.games = []
        return True


def _serve_group(conn, cfg, plan):
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    group = Group(cfg, plan)
    try:
        while True:
            try:
                name, args = conn.recv()
            except EOFError:
                return
            if name == "stop":
                group.close()
                conn.send(("ok", None))
                return
            try:
                conn.send(("ok", getattr(group, name)(*args)))
            except Exception:
                conn.send(("error", traceback.format_exc()))
    finally:
        group.close()


class ProcessRunner:
    """Each group in its own plain process (no Dask)."""

    def __init__(self, cfg, groups):
        import multiprocessing as mp
        ctx = mp.get_context("spawn")
        self.links = []
        for plan in groups:
            a, b = ctx.Pipe()
            p = ctx.Process(target=_serve_group, args=(b, cfg, plan), daemon=True)
            p.start()
            self.links.append((p, a))
        self.where = ["process %d" % p.pid for p, _ in self.links]

    def call(self, gi, name, *args):
        p, conn = self.links[gi]
        conn.send((name, args))

        def result():
            kind, value = conn.recv()
            if kind == "error":
                raise RuntimeError("rollout group %d (%s): %s" % (gi, self.where[gi], value))
            return value
        return result

    def close(self):
        for p, conn in self.links:
            try:
                conn.send(("stop", ()))
                conn.recv()
            except (OSError, EOFError):
                pass
            p.join(timeout=30)
            if p.is_alive():
                p.kill()


class DaskRunner:
    """Each group an actor on a worker of a Dask scheduler (one group per worker thread, spread
    round-robin over the workers)."""

    def __init__(self, cfg, groups, scheduler, local_workers):
        from distributed import Client, LocalCluster
        # Workers load the rollout code as the module "train" (with brunvale_env beside it), not
        # as this script's __main__.
        import train as module
        self.cluster = None
        if scheduler:
            self.client = Client(scheduler, timeout=60)
            for f in ("brunvale_env.py", "train.py"):
                self.client.upload_file(os.path.join(HERE, f))
        else:
            os.environ["PYTHONPATH"] = HERE + os.pathsep + os.environ.get("PYTHONPATH", "")
            self.cluster = LocalCluster(n_workers=local_workers, threads_per_worker=1, processes=True,
                                        dashboard_address=None, host="127.0.0.1")
            self.client = Client(self.cluster)
        workers = sorted(self.client.scheduler_info()["workers"])
        if not workers:
            raise RuntimeError("the Dask scheduler has no workers")
        self.where = [workers[i % len(workers)] for i in range(len(groups))]
        futs = [self.client.submit(module.Group, cfg, plan, actor=True, workers=[w], allow_other_workers=False, pure=False)
                for plan, w in zip(groups, self.where)]
        self.actors = [f.result() for f in futs]

    def call(self, gi, name, *args):
        fut = getattr(self.actors[gi], name)(*args)
        return fut.result

    def close(self):
        try:
            for f in [a.close() for a in self.actors]:
                f.result()
        except Exception:
            pass
        self.actors = []
        self.client.close()
        if self.cluster is not None:
            self.cluster.close()


def league_games(cfg):
    g = cfg["games"]
    return g["league"] + sum(x.get("count", 1) for x in g["extra"] if x.get("league"))


def game_groups(cfg):
    g = cfg["games"]
    plan = []
    for i in range(g["arena"] + g["mixed"] + g["league"]):
        if g["arena"] <= i < g["arena"] + g["mixed"]:
            plan.append((i, "TrainArenaMixed", False))
        else:
            plan.append((i, "TrainArena", i >= g["arena"] + g["mixed"]))
    for x in g["extra"]:
        for _ in range(x.get("count", 1)):
            plan.append((len(plan), x["scene"], bool(x.get("league", False))))
    k = g["per_group"]
    return [plan[i:i + k] for i in range(0, len(plan), k)]


# ---------------------------------------------------------------------------------------------
# Learner


class Learner:
    def __init__(self, cfg, obs_size):
        p = cfg["ppo"]
        self.cfg = cfg
        self.obs_size = obs_size
        torch.manual_seed(cfg["seed"])
        self.policy = Policy(obs_size, p["hidden"])
        self.stats = RunningStats(obs_size)
        self.opt = torch.optim.Adam(self.policy.parameters(), lr=p["lr"], eps=p["adam_eps"])
        self.gen = torch.Generator().manual_seed(cfg["seed"])
        self.update = 0
        self.decisions = 0
        self.next_ck = 0
        self.segment = 0
        self.league = []          # [(name, numpy state)]
        self.snapshots = 0

    def state(self):
        return {"config": self.cfg, "policy": self.policy.state_dict(), "optimizer": self.opt.state_dict(),
                "stats": (self.stats.count, self.stats.mean, self.stats.var), "generator": self.gen.get_state(),
                "update": self.update, "decisions": self.decisions, "next_checkpoint": self.next_ck,
                "segment": self.segment, "league": self.league, "snapshots": self.snapshots}

    def start_league(self):
        """The league from league.files; without any, until the first checkpoint the league
        games play against the policy the run starts with."""
        self.league = [(os.path.basename(f), read_policy_file(f)) for f in self.cfg["league"]["files"]]
        self.snapshots = 0
        if league_games(self.cfg) and not self.league:
            self.league, self.snapshots = [("start", to_numpy_state(self.policy))], 1

    def restore(self, st):
        self.policy.load_state_dict(st["policy"])
        self.opt.load_state_dict(st["optimizer"])
        # The saved optimiser carries the old run's rate; the configuration's, --set included, holds.
        for group in self.opt.param_groups:
            group["lr"], group["eps"] = self.cfg["ppo"]["lr"], self.cfg["ppo"]["adam_eps"]
        self.stats.count, self.stats.mean, self.stats.var = st["stats"]
        self.gen.set_state(st["generator"])
        self.update, self.decisions = st["update"], st["decisions"]
        self.next_ck, self.segment = st["next_checkpoint"], st["segment"]
        self.league, self.snapshots = st["league"], st["snapshots"]

    def learn(self, batches):
        p = self.cfg["ppo"]
        O = torch.from_numpy(np.concatenate([b["obs"] for b in batches]))
        if O.shape[0] == 0:
            return None
        A = torch.from_numpy(np.concatenate([b["act"] for b in batches]))
        LP = torch.from_numpy(np.concatenate([b["logp"] for b in batches]))
        ADV = torch.from_numpy(np.concatenate([b["adv"] for b in batches]))
        RET = torch.from_numpy(np.concatenate([b["ret"] for b in batches]))
        # Normalisation follows the observations seen so far.
        self.stats.update(O)
        with torch.no_grad():
            self.policy.mean.copy_(self.stats.mean.float())
            self.policy.inv_std.copy_((1.0 / torch.sqrt(self.stats.var + 1e-6)).float().clamp(max=1e3))
        ADV = (ADV - ADV.mean()) / (ADV.std() + 1e-8)
        n = O.shape[0]
        pl_sum = vl_sum = ent_sum = 0.0
        count = 0
        params = list(self.policy.parameters())
        # A policy read from an exported model has no value head yet: judged by a critic of
        # zeros its own good moves look as bad as its mistakes, so the first updates fit the
        # value head alone and leave the policy as it is.
        warmup = self.update < p["value_warmup"]
        for _ in range(p["epochs"]):
            perm = torch.randperm(n, generator=self.gen)
            for s in range(0, n, p["minibatch"]):
                idx = perm[s:s + p["minibatch"]]
                if warmup:
                    with torch.no_grad():
                        h = self.policy.body((O[idx] - self.policy.mean) * self.policy.inv_std)
                    vl = 0.5 * ((self.policy.v(h).squeeze(-1) - RET[idx]) ** 2).mean()
                    self.opt.zero_grad()
                    vl.backward()
                    self.opt.step()
                    vl_sum += float(vl)
                    count += 1
                    continue
                logits, v = self.policy(O[idx])
                logp_all = torch.log_softmax(logits, -1)
                lp = logp_all.gather(1, A[idx].unsqueeze(1)).squeeze(1)
                ratio = torch.exp(lp - LP[idx])
                s1 = ratio * ADV[idx]
                s2 = torch.clamp(ratio, 1 - p["clip"], 1 + p["clip"]) * ADV[idx]
                pl = -torch.min(s1, s2).mean()
                vl = 0.5 * ((v - RET[idx]) ** 2).mean()
                ent = -(logp_all.exp() * logp_all).sum(-1).mean()
                loss = pl + p["value_coef"] * vl - p["entropy"] * ent
                self.opt.zero_grad()
                loss.backward()
                nn.utils.clip_grad_norm_(params, p["max_grad_norm"])
                self.opt.step()
                pl_sum += float(pl)
                vl_sum += float(vl)
                ent_sum += float(ent)
                count += 1
        self.update += 1
        return pl_sum / count, vl_sum / count, ent_sum / count


CURVE_FIELDS = ["update", "decisions", "wall_seconds", "episodes", "mean_episode_reward", "hold_wins",
                "survivor_wins", "deaths", "mixed_decided", "mixed_agent_wins", "league_decided", "league_agent_wins",
                "policy_loss", "value_loss", "entropy", "decisions_per_second"]
EVAL_FIELDS = ["checkpoint", "decisions", "model", "opponent", "episodes", "wins", "losses", "undecided", "share",
               "low", "high", "wins_by", "losses_by", "undecided_by"]


def open_csv(path, fields, keep_until_update=None):
    """A CSV to append to; on resume, rows after the resumed update are dropped."""
    rows = []
    if keep_until_update is not None and os.path.exists(path):
        with open(path, newline="") as f:
            rows = [r for r in csv.DictReader(f) if keep_until_update(r)]
    f = open(path, "w", newline="")
    w = csv.DictWriter(f, fieldnames=fields)
    w.writeheader()
    for r in rows:
        w.writerow({k: r.get(k, "") for k in fields})
    f.flush()
    return f, w


class Evaluator:
    """Plays each checkpoint against the chaser and the earlier checkpoints in the background."""

    def __init__(self, cfg, out, resumed_update):
        self.cfg = cfg
        self.pool = ThreadPoolExecutor(max_workers=max(1, cfg["eval"]["jobs"]))
        self.lock = threading.Lock()
        self.jobs = []
        self.errors = []
        path = os.path.join(out, "eval.csv")
        keep = None
        if resumed_update is not None:
            last = cfg["first_index"] + resumed_update - 1

            def keep(r):
                return int(r["checkpoint"]) <= last
        self.f, self.w = open_csv(path, EVAL_FIELDS, keep)

    def submit(self, index, decisions, path, earlier):
        ev = self.cfg["eval"]
        if ev["episodes"] <= 0:
            self.jobs.append(self.pool.submit(self.check, path))
            return
        opponents = (["chaser"] if ev["chaser"] else []) + (earlier if ev["earlier"] else []) + ev["models"]
        for opp in opponents:
            self.jobs.append(self.pool.submit(self.play, index, decisions, path, opp))

    def check(self, path):
        r = subprocess.run([self.cfg["game"], "--eval", "--models", path, "--episodes", "1", "--seed", "1", "--json"],
                           capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            self.errors.append("brunvale cannot run %s: %s" % (path, r.stderr.strip()))

    def play(self, index, decisions, path, opp):
        ev = self.cfg["eval"]
        cmd = [self.cfg["game"], "--eval", "--models", path + "," + opp, "--episodes", str(ev["episodes"]),
               "--seed", str(ev["seed"]), "--json"]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=3600)
        if r.returncode != 0:
            self.errors.append("%s: exit status %d: %s" % (" ".join(cmd), r.returncode, r.stderr.strip()))
            return
        j = json.loads(r.stdout.strip().splitlines()[-1])
        m = j["models"][0]
        row = {"checkpoint": index, "decisions": decisions, "model": os.path.basename(path),
               "opponent": os.path.basename(opp), "episodes": j["episodes"], "wins": m["wins"], "losses": m["losses"],
               "undecided": m["undecided"], "share": round(m["share"], 4),
               "low": round(m["interval"][0], 4), "high": round(m["interval"][1], 4),
               "wins_by": json.dumps(m["wins_by"], sort_keys=True), "losses_by": json.dumps(m["losses_by"], sort_keys=True),
               "undecided_by": json.dumps(m["undecided_by"], sort_keys=True)}
        with self.lock:
            self.w.writerow(row)
            self.f.flush()
        print("eval: %s against %s: %d wins, %d losses, %d undecided, %.1f %% [%.1f, %.1f]" %
              (row["model"], row["opponent"], m["wins"], m["losses"], m["undecided"], 100 * m["share"],
               100 * m["interval"][0], 100 * m["interval"][1]), flush=True)

    def finish(self):
        for j in self.jobs:
            j.result()
        self.pool.shutdown()
        self.f.close()
        if self.errors:
            raise RuntimeError("evaluation failed:\n" + "\n".join(self.errors))


def start_runner(args, cfg, groups):
    if args.runner == "processes":
        return ProcessRunner(cfg, groups)
    workers = args.local_workers or len(groups)
    return DaskRunner(cfg, groups, args.scheduler, workers)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--config", help="JSON file of the run (fields left out keep their defaults)")
    ap.add_argument("--set", action="append", default=[], metavar="FIELD=VALUE",
                    help="override one field, e.g. --set ppo.lr=1e-4 --set games.arena=4 (repeatable)")
    ap.add_argument("--out", default="build/train", help="folder for the configuration, CSVs, plot, models and states")
    ap.add_argument("--resume", help="state_K.pt of a run to go on from (its configuration, with --set over it); "
                                     "a bare policy_K.pt restores the weights and normalisation only")
    ap.add_argument("--fresh-league", action="store_true",
                    help="with --resume of a state: the league starts again from league.files, without snapshots")
    ap.add_argument("--scheduler", help="address of a Dask scheduler whose workers run the games")
    ap.add_argument("--runner", choices=["dask", "processes"],
                    help="where rollout groups run without --scheduler: a local Dask cluster (default when "
                         "python3-distributed is installed) or plain processes")
    ap.add_argument("--local-workers", type=int, default=0, help="workers of the local Dask cluster (default: one per group)")
    ap.add_argument("--benchmark", type=float, default=0, metavar="SECONDS",
                    help="train for this long without checkpoints or evaluation and report decisions per second")
    ap.add_argument("--no-overlap", action="store_true", help="wait for each update before the next rollout")
    args = ap.parse_args(argv)

    try:
        resume_state = None
        if args.resume:
            try:
                resume_state = torch.load(args.resume)
            except (OSError, RuntimeError) as e:
                ap.error("%s: cannot read: %s" % (args.resume, e))
        if resume_state is not None and "optimizer" in resume_state:
            cfg = merge_config(DEFAULTS, resume_state["config"], args.resume)
            if args.config:
                cfg = merge_config(cfg, load_raw(args.config), args.config)
            cfg = apply_sets(cfg, args.set)
            check_config(cfg, args.resume)
        else:
            cfg = load_config(args.config, args.set)
        if args.benchmark > 0:
            cfg["checkpoints"] = [10 ** 15]
            cfg["max_minutes"] = args.benchmark / 60.0
            cfg["eval"]["episodes"] = 0
    except ConfigError as e:
        print("train: %s" % e, file=sys.stderr)
        return 2
    if args.scheduler:
        args.runner = "dask"
    if args.runner is None:
        try:
            import distributed  # noqa: F401
            args.runner = "dask"
        except ImportError:
            args.runner = "processes"

    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "config.json"), "w") as f:
        json.dump(cfg, f, indent=2, sort_keys=True)
        f.write("\n")
    torch.set_num_threads(cfg["ppo"]["threads"])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    groups = game_groups(cfg)
    runner = None
    try:
        runner = start_runner(args, cfg, groups)
        return run(args, cfg, runner, groups, resume_state)
    except ConfigError as e:
        print("train: %s" % e, file=sys.stderr)
        return 2
    finally:
        if runner is not None:
            runner.close()


def load_raw(path):
    try:
        with open(path) as f:
            return json.load(f)
    except OSError as e:
        raise ConfigError("%s: cannot read: %s" % (path, e.strerror))
    except ValueError as e:
        raise ConfigError("%s: not JSON: %s" % (path, e))


def run(args, cfg, runner, groups, resume_state):
    out = args.out
    full_resume = resume_state is not None and "optimizer" in resume_state
    start = time.time()
    def start_segment(learner):
        calls = [runner.call(gi, "start_segment", learner.segment, gi) for gi in range(len(groups))]
        size = [c() for c in calls][0]
        league = [s for _, s in learner.league]
        for c in [runner.call(gi, "set_league", league) for gi in range(len(groups))]:
            c()
        return size

    # The observation size comes from the games' HELLO, so the games start before the policy.
    segment = resume_state["segment"] if full_resume else 0
    sizes = [c() for c in [runner.call(gi, "start_segment", segment, gi) for gi in range(len(groups))]]
    obs_size = sizes[0]
    learner = Learner(cfg, obs_size)
    if full_resume:
        learner.restore(resume_state)
        if args.fresh_league:
            learner.start_league()
        print("train: going on from %s (update %d, %d decisions)" % (args.resume, learner.update, learner.decisions),
              flush=True)
    else:
        if resume_state is not None:
            learner.policy.load_state_dict(resume_state)
            learner.stats.mean = learner.policy.mean.double().clone()
            learner.stats.var = (1.0 / learner.policy.inv_std.double() ** 2).clone()
            learner.stats.count = 1e6
            print("train: weights and normalisation from %s (no optimiser or random state)" % args.resume, flush=True)
        learner.start_league()
    league = [s for _, s in learner.league]
    for c in [runner.call(gi, "set_league", league) for gi in range(len(groups))]:
        c()
    g = cfg["games"]
    extra = "".join(", %d %s%s" % (x.get("count", 1), x["scene"], " league" if x.get("league") else "") for x in g["extra"])
    print("train: %d games (%d TrainArena, %d TrainArenaMixed, %d league%s) in %d groups on %s, %d observations, seed %d" %
          (sum(len(gr) for gr in groups), g["arena"], g["mixed"], g["league"], extra, len(groups),
           "Dask" if args.runner == "dask" else "processes", obs_size, cfg["seed"]), flush=True)

    checkpoints = cfg["checkpoints"]
    resumed_update = learner.update if full_resume else None
    curve_f, curve_w = open_csv(os.path.join(out, "curve.csv"), CURVE_FIELDS,
                                (lambda r: int(r["update"]) <= resumed_update) if full_resume else None)
    evaluator = Evaluator(cfg, out, learner.next_ck if full_resume else None)
    ck_paths = [os.path.join(out, cfg["names"].format(i=cfg["first_index"] + k)) for k in range(len(checkpoints))]
    wall_before = resume_state.get("wall", 0.0) if full_resume else 0.0

    def checkpoint(wall):
        k = learner.next_ck
        path = ck_paths[k]
        index = cfg["first_index"] + k
        export_onnx(learner.policy, path, obs_size)
        torch.save(learner.policy.state_dict(), os.path.join(out, "policy_%d.pt" % index))
        learner.next_ck += 1
        if cfg["league"]["snapshots"] and league_games(cfg):
            learner.league.append(("step%d" % index, to_numpy_state(learner.policy)))
            learner.snapshots += 1
            files = len(cfg["league"]["files"])
            while learner.snapshots > cfg["league"]["keep"] and len(learner.league) > files:
                learner.league.pop(files if files else 0)
                learner.snapshots -= 1
        learner.segment += 1
        st = learner.state()
        st["wall"] = wall_before + wall
        torch.save(st, os.path.join(out, "state_%d.pt" % index))
        evaluator.submit(index, learner.decisions, path, [p for p in ck_paths[:k] if os.path.exists(p)])
        print("train: checkpoint %d at %d decisions, %.0f s: %s" % (index, learner.decisions, wall, path), flush=True)

    if checkpoints[0] <= 0 and learner.next_ck == 0:
        checkpoint(0.0)
        start_segment(learner)

    overlap = not args.no_overlap
    bench_start = None
    bench_decisions = 0
    cpu0 = None
    pending = None
    weights = to_numpy_state(learner.policy)
    while learner.next_ck < len(checkpoints):
        if pending is None:
            pending = [runner.call(gi, "rollout", weights) for gi in range(len(groups))]
        batches = [c() for c in pending]
        pending = None
        if bench_start is None:
            # Game start-up and the first rollout are left out of the speed figures.
            bench_start, cpu0 = time.time(), time.process_time()
            load0 = os.getloadavg()
        else:
            bench_decisions += sum(b["decisions"] for b in batches)
        learner.decisions += sum(b["decisions"] for b in batches)
        wall = time.time() - start
        out_of_time = cfg["max_minutes"] > 0 and wall > cfg["max_minutes"] * 60
        crossing = out_of_time or learner.decisions >= checkpoints[learner.next_ck]
        if overlap and not crossing:
            # The next rollout plays with the weights of the update before this one.
            pending = [runner.call(gi, "rollout", weights) for gi in range(len(groups))]
        losses = learner.learn(batches)
        weights = to_numpy_state(learner.policy)
        wall = time.time() - start
        eps = [r for b in batches for r in b["episode_rewards"]]
        tot = {k: sum(b[k] for b in batches) for k in ("hold_wins", "survivor_wins", "deaths", "mixed_decided",
                                                       "mixed_wins", "league_decided", "league_wins", "decisions")}
        rate = sum(b["decisions"] for b in batches) / max(1e-9, max(b["wall"] for b in batches))
        if losses is not None:
            mean_ep = sum(eps) / len(eps) if eps else float("nan")
            curve_w.writerow({"update": learner.update, "decisions": learner.decisions,
                              "wall_seconds": round(wall_before + wall, 1), "episodes": len(eps),
                              "mean_episode_reward": round(mean_ep, 3), "hold_wins": tot["hold_wins"],
                              "survivor_wins": tot["survivor_wins"], "deaths": tot["deaths"],
                              "mixed_decided": tot["mixed_decided"], "mixed_agent_wins": tot["mixed_wins"],
                              "league_decided": tot["league_decided"], "league_agent_wins": tot["league_wins"],
                              "policy_loss": round(losses[0], 5), "value_loss": round(losses[1], 4),
                              "entropy": round(losses[2], 4), "decisions_per_second": round(rate)})
            curve_f.flush()
            mix = ("%d/%d" % (tot["mixed_wins"], tot["mixed_decided"])) if tot["mixed_decided"] else "-"
            lea = ("%d/%d" % (tot["league_wins"], tot["league_decided"])) if tot["league_decided"] else "-"
            print("update %4d  decisions %9d  %6.0f s  %6.0f/s  episodes %4d  mean reward %7.2f  hold wins %3d  "
                  "survivors %3d  deaths %4d  vs chasers %s  vs league %s  entropy %.3f" %
                  (learner.update, learner.decisions, wall, rate, len(eps), mean_ep, tot["hold_wins"],
                   tot["survivor_wins"], tot["deaths"], mix, lea, losses[2]), flush=True)
        if crossing:
            while learner.next_ck < len(checkpoints) and (learner.decisions >= checkpoints[learner.next_ck] or out_of_time):
                checkpoint(wall)
            if learner.next_ck < len(checkpoints):
                start_segment(learner)
    end = time.time()
    curve_f.close()
    if bench_start is not None and end > bench_start:
        span = end - bench_start
        cpu = time.process_time() - cpu0
        load1 = os.getloadavg()
        print("train: speed: %d decisions in %.1f s: %.0f decisions/s; learner process CPU %.0f %% of one core "
              "(%.1f %% of %d cores); load average %.1f at the start, %.1f at the end (1 min)" %
              (bench_decisions, span, bench_decisions / span, 100 * cpu / span, 100 * cpu / span / os.cpu_count(),
               os.cpu_count(), load0[0], load1[0]), flush=True)
    evaluator.finish()
    plot(os.path.join(out, "curve.csv"), os.path.join(out, "eval.csv"), os.path.join(out, "curve.png"))
    print("train: done in %.0f s, %d decisions" % (end - start, learner.decisions), flush=True)
    return 0


def plot(csv_path, eval_path, png_path):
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
    evals = list(csv.DictReader(open(eval_path))) if os.path.exists(eval_path) else []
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

    fig, ax = plt.subplots(1, 3, figsize=(16, 4))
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
    # Checkpoint evaluations: against the chaser, and against the previous checkpoint.
    series = {}
    for r in evals:
        opp = r["opponent"]
        label = "against the chaser" if opp == "chaser" else None
        if label is None:
            try:
                prev = int(r["checkpoint"]) - 1
                label = "against the previous checkpoint" if opp == os.path.basename(
                    r["model"]).replace(str(r["checkpoint"]), str(prev), 1) else "against " + opp
            except ValueError:
                label = "against " + opp
        series.setdefault(label, []).append((int(r["decisions"]) / 1e6, float(r["share"]), float(r["low"]),
                                             float(r["high"])))
    for label, pts in sorted(series.items()):
        if label.startswith("against step") or (label.startswith("against ") and len(series) > 4 and
                                                label not in ("against the chaser", "against the previous checkpoint")):
            continue
        pts.sort()
        xs = [p[0] for p in pts]
        ax[2].errorbar(xs, [p[1] for p in pts], yerr=[[p[1] - p[2] for p in pts], [p[3] - p[1] for p in pts]],
                       marker="o", capsize=3, label=label)
    ax[2].axhline(0.5, color="grey", lw=0.8, ls="--")
    ax[2].set_ylim(0, 1)
    ax[2].set_xlabel("agent decisions (millions)")
    ax[2].set_ylabel("checkpoint's share of decided episodes (95 %)")
    if series:
        ax[2].legend()
    ax[2].grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(png_path, dpi=90)


if __name__ == "__main__":
    sys.exit(main())

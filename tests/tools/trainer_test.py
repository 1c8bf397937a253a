"""The trainer's run configuration and its resume: a run resumed from a checkpoint's state
makes the same updates as the run that was never stopped. Skipped without PyTorch or the game."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TRAIN = os.path.join(ROOT, "tools", "trainer", "train.py")
GAME = os.environ.get("BRUNVALE_BIN", os.path.join(ROOT, "build", "release", "brunvale"))

try:
    import numpy  # noqa: F401
    import torch
    HAVE_TORCH = True
except ImportError:
    HAVE_TORCH = False

# A tiny run: one TrainArena game and one league game in two rollout processes, a few updates
# per checkpoint, no evaluation.
TINY = {"seed": 5, "game": GAME,
        "games": {"arena": 1, "mixed": 0, "league": 1, "per_group": 1},
        "ppo": {"rollout": 12, "minibatch": 48, "epochs": 2, "hidden": 16, "threads": 1},
        "checkpoints": [150, 350, 550], "eval": {"episodes": 0}}


def train(*args, cwd=None):
    r = subprocess.run([sys.executable, TRAIN] + list(args), capture_output=True, text=True, timeout=300, cwd=cwd)
    return r.returncode, r.stdout, r.stderr


@unittest.skipUnless(HAVE_TORCH, "PyTorch is not installed")
class TrainerConfig(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_bad_configuration_names_the_file_and_the_field(self):
        cases = [
            ('{"ppo": {"lrr": 0.1}}', "unknown field 'ppo.lrr'"),
            ('{"reward": {"win_bonus": "big"}}', "field 'reward.win_bonus' must be a number"),
            ('{"games": {"arena": 1.5}}', "field 'games.arena' must be a whole number"),
            ('{"games": {"arena": -1}}', "field 'games.arena' must not be negative"),
            ('{"ppo": 3}', "field 'ppo' must be an object"),
            ('{"checkpoints": [100, 50]}', "field 'checkpoints' must not decrease"),
            ('{"league": {"snapshots": 1}}', "field 'league.snapshots' must be true or false"),
            ('{"seed": 1,', "not JSON"),
            ('{"games": {"extra": [{"count": 2}]}}', "field 'games.extra[0]' must be an object"),
            ('{"games": {"extra": [{"scene": "../x", "count": 1}]}}', "field 'games.extra[0].scene' must be a scene name"),
            ('{"games": {"extra": [{"scene": "TrainDuel", "count": -1}]}}', "field 'games.extra[0].count' must be a whole"),
            ('{"games": {"extra": [{"scene": "TrainDuel", "league": 1}]}}', "field 'games.extra[0].league' must be true"),
            ('{"ppo": {"value_warmup": -1}}', "field 'ppo.value_warmup' must be a whole number"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                path = self.write("run.json", text)
                rc, out, err = train("--config", path, "--out", os.path.join(self.dir, "out"))
                self.assertEqual(rc, 2, err)
                self.assertIn(path, err)
                self.assertIn(message, err)
        rc, _, err = train("--config", os.path.join(self.dir, "missing.json"), "--out", self.dir)
        self.assertEqual(rc, 2)
        self.assertIn("missing.json: cannot read", err)
        rc, _, err = train("--set", "ppo.gamma=near", "--out", self.dir)
        self.assertEqual(rc, 2)
        self.assertIn("field 'ppo.gamma' must be a number", err)


@unittest.skipUnless(HAVE_TORCH, "PyTorch is not installed")
@unittest.skipUnless(os.access(GAME, os.X_OK), "the game is not built")
class TrainerResume(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def test_resumed_run_matches_the_unbroken_run_bit_for_bit(self):
        cfg_path = os.path.join(self.dir, "run.json")
        with open(cfg_path, "w") as f:
            json.dump(TINY, f)
        whole, part = os.path.join(self.dir, "whole"), os.path.join(self.dir, "part")
        rc, out, err = train("--config", cfg_path, "--out", whole, "--runner", "processes", "--set", "ppo.lr=1e-3")
        self.assertEqual(rc, 0, err)
        # Every field of the run is written down, the override included.
        with open(os.path.join(whole, "config.json")) as f:
            saved = json.load(f)
        self.assertEqual(saved["ppo"]["lr"], 1e-3)
        self.assertEqual(saved["reward"]["win_bonus"], 20.0)
        self.assertEqual(saved["seed"], 5)
        states = [torch.load(os.path.join(whole, "state_%d.pt" % k)) for k in range(3)]
        self.assertEqual(states[2]["config"], saved)
        self.assertLess(states[0]["update"], states[2]["update"])
        # The league took a snapshot at each checkpoint.
        self.assertEqual([name for name, _ in states[2]["league"]], ["start", "step0", "step1", "step2"])

        rc, out, err = train("--resume", os.path.join(whole, "state_0.pt"), "--out", part, "--runner", "processes")
        self.assertEqual(rc, 0, err)
        for k in (1, 2):
            a = torch.load(os.path.join(whole, "state_%d.pt" % k))
            b = torch.load(os.path.join(part, "state_%d.pt" % k))
            self.assertEqual((a["update"], a["decisions"]), (b["update"], b["decisions"]))
            for name, t in a["policy"].items():
                self.assertTrue(torch.equal(t, b["policy"][name]), "checkpoint %d: %s differs" % (k, name))
            sa, sb = a["optimizer"]["state"], b["optimizer"]["state"]
            self.assertEqual(sorted(sa), sorted(sb))
            for i in sa:
                for key in ("exp_avg", "exp_avg_sq"):
                    self.assertTrue(torch.equal(sa[i][key], sb[i][key]), "checkpoint %d: Adam %s differs" % (k, key))
            self.assertTrue(torch.equal(a["generator"], b["generator"]))
        # A run that restarts its optimiser from scratch drifts apart: the comparison above can fail.
        st = torch.load(os.path.join(whole, "state_0.pt"))
        st["optimizer"]["state"] = {}
        fresh = os.path.join(self.dir, "fresh_state.pt")
        torch.save(st, fresh)
        other = os.path.join(self.dir, "other")
        rc, out, err = train("--resume", fresh, "--out", other, "--runner", "processes",
                             "--set", "checkpoints=[150, 350]")
        self.assertEqual(rc, 0, err)
        a = torch.load(os.path.join(whole, "policy_1.pt"))
        b = torch.load(os.path.join(other, "policy_1.pt"))
        self.assertFalse(all(torch.equal(a[n], b[n]) for n in a))

    def test_value_warmup_leaves_the_policy_as_it_was(self):
        # A policy read from an exported model, with no value head: the first updates fit the
        # value head and change neither the body nor the action logits.
        sys.path.insert(0, os.path.join(ROOT, "tools", "trainer"))
        import train as trainer
        torch.manual_seed(3)
        start = trainer.Policy(81, TINY["ppo"]["hidden"]).state_dict()
        start["pi.weight"] = torch.randn_like(start["pi.weight"])
        start["v.weight"].zero_()
        start["v.bias"].zero_()
        path = os.path.join(self.dir, "start.pt")
        torch.save(start, path)
        cfg_path = os.path.join(self.dir, "run.json")
        with open(cfg_path, "w") as f:
            json.dump(dict(TINY, checkpoints=[150]), f)
        out = os.path.join(self.dir, "warm")
        rc, _, err = train("--config", cfg_path, "--resume", path, "--out", out, "--runner", "processes",
                           "--set", "ppo.value_warmup=1000", "--set", "ppo.lr=1e-2")
        self.assertEqual(rc, 0, err)
        end = torch.load(os.path.join(out, "policy_0.pt"))
        for name in ("body.0.weight", "body.0.bias", "body.2.weight", "body.2.bias", "pi.weight", "pi.bias"):
            self.assertTrue(torch.equal(start[name], end[name]), name)
        self.assertGreater(float(end["v.weight"].abs().sum()), 0.0)

    def test_resume_takes_the_learning_rate_of_the_configuration(self):
        # The optimiser's saved state carries its rate; a --set ppo.lr on resume must win over it.
        sys.path.insert(0, os.path.join(ROOT, "tools", "trainer"))
        import train as trainer
        cfg = trainer.merge_config(trainer.DEFAULTS, TINY, "tiny")
        saved = trainer.Learner(cfg, 81).state()
        lower = trainer.apply_sets(cfg, ["ppo.lr=1e-5"])
        learner = trainer.Learner(lower, 81)
        learner.restore(saved)
        self.assertEqual([g["lr"] for g in learner.opt.param_groups], [1e-5])


@unittest.skipUnless(HAVE_TORCH, "PyTorch is not installed")
class TrainerEpisodeEnds(unittest.TestCase):
    def test_how_an_episode_ended(self):
        sys.path.insert(0, os.path.join(ROOT, "tools", "trainer"))
        import numpy as np
        import train as trainer
        import brunvale_env as bve

        def final(carry=0.0, hold=0.0):
            o = np.zeros(trainer.OBS_POINT + trainer.SENSOR_SIZE, np.float32)
            o[trainer.I_CARRY], o[trainer.I_HOLD] = carry, hold
            return o
        cases = [
            (0, 0.0, final(), None),                                        # still running
            (bve.DONE | bve.INTERRUPTED, 20.0, final(1, 1), None),          # cut short by the time limit
            (bve.DONE, 3.0, final(1, 1), "hold"),
            (bve.DONE, 3.0, final(1, 0.5), "loss"),                         # carrying, but not for long enough
            (bve.DONE, 20.0, final(), "survivor"),
            (bve.DONE, -1.0, final(), "loss"),
        ]
        for flag, reward, fo, want in cases:
            self.assertEqual(trainer.end_kind(flag, reward, fo), want, (flag, reward))


if __name__ == "__main__":
    if not HAVE_TORCH:
        print("skipped: PyTorch is not installed")
        sys.exit(77)
    unittest.main()

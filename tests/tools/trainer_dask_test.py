"""Rollouts on Dask's distributed scheduler: a scheduler and its workers as separate processes,
each worker starting its own games, with one worker and then two. The run prints the decisions
per second of each; how they scale is a benchmark (docs/training.md), not a pass mark here, as
the machines are shared. Skipped without PyTorch, distributed or the game."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TRAIN = os.path.join(ROOT, "tools", "trainer", "train.py")
GAME = os.environ.get("BRUNVALE_BIN", os.path.join(ROOT, "build", "release", "brunvale"))

try:
    import numpy  # noqa: F401
    import torch  # noqa: F401
    import distributed  # noqa: F401
    HAVE_DEPS = True
except ImportError:
    HAVE_DEPS = False


@unittest.skipUnless(HAVE_DEPS, "PyTorch or distributed is not installed")
@unittest.skipUnless(os.access(GAME, os.X_OK), "the game is not built")
class DaskWorkers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.procs = []
        self.addCleanup(self.stop_all)
        sched_file = os.path.join(self.dir, "scheduler.json")
        self.start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                    "--no-dashboard", "--scheduler-file", sched_file])
        self.sched_file = sched_file
        deadline = time.time() + 60
        while not os.path.exists(sched_file) and time.time() < deadline:
            time.sleep(0.2)
        self.assertTrue(os.path.exists(sched_file), "the scheduler did not start")
        import json
        time.sleep(0.2)
        with open(sched_file) as f:
            self.address = json.load(f)["address"]

    def start(self, cmd):
        # Each worker runs in its own folder, as on its own host.
        cwd = tempfile.mkdtemp(dir=self.dir)
        p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def add_worker(self, count):
        self.start([sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", self.sched_file,
                    "--nthreads", "1", "--host", "127.0.0.1", "--no-dashboard", "--no-nanny",
                    "--name", "w%d" % count])
        from distributed import Client
        with Client(self.address, timeout=30) as c:
            c.wait_for_workers(count, timeout=60)

    def speed(self, out):
        # Two groups of two games; the learner is light, so the games and the rollouts set the pace.
        cmd = [sys.executable, TRAIN, "--scheduler", self.address, "--out", out, "--benchmark", "12",
               "--set", "game=" + GAME, "--set", "games.arena=4", "--set", "games.mixed=0",
               "--set", "games.per_group=2", "--set", "ppo.rollout=64", "--set", "ppo.epochs=1",
               "--set", "ppo.minibatch=4096", "--set", "ppo.hidden=32", "--set", "ppo.threads=1"]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        m = re.search(r"speed: \d+ decisions in [\d.]+ s: (\d+) decisions/s", r.stdout)
        self.assertIsNotNone(m, r.stdout)
        self.assertTrue(os.path.exists(os.path.join(out, "kart_step0.onnx")))
        return int(m.group(1)), r.stdout

    def test_training_runs_across_one_worker_and_then_two(self):
        self.add_worker(1)
        one, log1 = self.speed(os.path.join(self.dir, "one"))
        self.assertIn("in 2 groups on Dask", log1)
        self.add_worker(2)
        two, log2 = self.speed(os.path.join(self.dir, "two"))
        print("one worker %d decisions/s, two workers %d decisions/s (%.2fx), load average %.1f" %
              (one, two, two / one, os.getloadavg()[0]))
        self.assertIn("in 2 groups on Dask", log2)
        self.assertGreater(one, 0)
        self.assertGreater(two, 0)


if __name__ == "__main__":
    if not HAVE_DEPS:
        print("skipped: PyTorch or distributed is not installed")
        sys.exit(77)
    unittest.main()

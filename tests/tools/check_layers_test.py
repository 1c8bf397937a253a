"""The layer check names the include that breaks a rule, and passes this tree."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import check_layers  # noqa: E402

CMAKE = """
bv_module(bv_platform platform/core LIBS json)
bv_module(bv_physics platform/physics DEPS bv_platform)
bv_module(bv_kart kart DEPS bv_physics)
bv_module(bv_match match DEPS bv_kart
          LIBS other)
"""


def tree(files):
    d = tempfile.mkdtemp()
    with open(os.path.join(d, "CMakeLists.txt"), "w") as f:
        f.write(CMAKE)
    for path, text in files.items():
        full = os.path.join(d, "src", path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return d


class LayerCheck(unittest.TestCase):
    def test_this_tree_keeps_its_layers(self):
        self.assertEqual(check_layers.check(ROOT), [])

    def test_each_broken_rule_is_named_with_file_and_line(self):
        cases = [
            ("kart/a.cpp", '#include "platform/core/x.h"\n#include "match/m.h"\n',
             'src/kart/a.cpp:2: includes "match/m.h": kart (bv_kart) may include only'),
            ("platform/physics/b.cpp", '#include "kart/k.h"\n', "platform/physics (bv_physics)"),
            ("match/c.cpp", '#include "kart/internal/w.h"\n', "private to bv_kart"),
            ("match/d.cpp", '#include "../kart/k.h"\n', 'without ".."'),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                problems = check_layers.check(tree({path: text}))
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_allowed_includes_pass(self):
        d = tree({
            "match/a.cpp": '#include "kart/k.h"\n#include "platform/core/x.h"\n#include "match/internal/own.h"\n',
            "kart/internal/w.cpp": '#include "kart/internal/w.h"\n#include "beside.h"\n',
        })
        self.assertEqual(check_layers.check(d), [])

    def test_the_command_fails_on_a_broken_rule(self):
        d = tree({"kart/a.cpp": '#include "match/m.h"\n'})
        r = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "check_layers.py"), "--root", d],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("src/kart/a.cpp:1", r.stdout)


if __name__ == "__main__":
    unittest.main()

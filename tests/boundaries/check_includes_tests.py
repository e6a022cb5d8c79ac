#!/usr/bin/env python3
"""The include check against the tree, and against copies of it with one include added."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../.."))
CHECK = os.path.join(ROOT, "scripts", "check-includes.py")
COPIED = ["cmake", "credential", "dvcprx", "platform", "proglibs", "tools", "tests/support"]
GENERIC = "dvcprx/tarvo/dvcstatus/rdx_tarvo2/protocols/generic/src"
W6K = "dvcprx/tarvo/dvcstatus/rdx_tarvo2/protocols/w6k/src"


def run(root):
    done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout


class TreeTest(unittest.TestCase):
    def test_the_tree_keeps_its_boundaries(self):
        code, out = run(ROOT)
        self.assertEqual((code, out), (0, ""))


# file, the line added to it, what the check prints (None: the check passes)
CASES = [
    ("a module file includes the host's header", f"{GENERIC}/settings.cpp", '#include "platform/platform.h"',
     'includes "platform/platform.h" (platform/platform.h): part generic may not include part platform'),
    ("the same through a relative path", f"{W6K}/accessorw6k.cpp", '#include "../../../../../../../platform/platform.h"',
     "(platform/platform.h): part w6k may not include part platform"),
    ("the same in angle brackets", f"{GENERIC}/tuif.cpp", "#  include <platform/platform.h>",
     "(platform/platform.h): part generic may not include part platform"),
    ("an interface includes the platform", "proglibs/interfaces/vel2.h", '#include "platform/sim/engine.h"',
     "part interfaces may not include part platform"),
    ("the platform includes the module", "platform/core/settings.cpp", f'#include "{GENERIC}/settings.h"',
     "part platform may not include part generic"),
    ("a tool includes a test helper", "tools/rdx-token/main.cpp", '#include "tests/support/settings.h"',
     "(tests/support/settings.h), which is in no part"),
    ("an include that names no file", f"{GENERIC}/ping.cpp", '#include "missing.h"',
     '"missing.h" names no file of the tree'),
    ("the variant includes the generic classes", f"{W6K}/tuifw6k.cpp", f'#include "{GENERIC}/ping.h"', None),
    ("a module file includes the settings interface", f"{GENERIC}/board.cpp",
     '#include "proglibs/interfaces/settings.h"', None),
    ("a system header", f"{GENERIC}/fmvl.cpp", "#include <vector>", None),
]


class AddedIncludeTest(unittest.TestCase):
    def test_cases(self):
        for name, path, line, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as copy:
                for folder in COPIED:
                    shutil.copytree(os.path.join(ROOT, folder), os.path.join(copy, folder))
                with open(os.path.join(copy, path), encoding="utf-8") as f:
                    number = sum(1 for _ in f) + 1
                with open(os.path.join(copy, path), "a", encoding="utf-8") as f:
                    f.write(line + "\n")
                code, out = run(copy)
                if expected is None:
                    self.assertEqual((code, out), (0, ""))
                else:
                    self.assertEqual(code, 1, out)
                    # One finding, naming the file and the added line.
                    findings = out.splitlines()
                    self.assertEqual(len(findings), 1, out)
                    self.assertTrue(findings[0].startswith(f"{path}:{number}: "), out)
                    self.assertIn(expected, findings[0])


if __name__ == "__main__":
    unittest.main()

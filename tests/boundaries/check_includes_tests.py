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
    ("the platform includes the module", "platform/core/settings.cpp", '#include "generic/settings.h"',
     "part platform may not include part generic"),
    ("the platform through another part's root", f"{GENERIC}/fmvl.cpp", '#include "interfaces/../../platform/platform.h"',
     "(platform/platform.h): part generic may not include part platform"),
    ("a tool includes a test helper", "tools/rdx-token/main.cpp", '#include "tests/support/settings.h"',
     "(tests/support/settings.h), which is in no part"),
    ("an include that names no file", f"{GENERIC}/ping.cpp", '#include "missing.h"',
     '"missing.h" names no file of the tree'),
    ("a path from the repository root, which no target searches", f"{GENERIC}/board.cpp",
     '#include "proglibs/interfaces/settings.h"', '"proglibs/interfaces/settings.h" names no file of the tree'),
    ("a header beside the file, by its bare name", f"{GENERIC}/ping.cpp", '#include "tuif.h"',
     f'({GENERIC}/tuif.h): spell it "generic/tuif.h"'),
    ("a test helper beside its test, by its bare name", "tests/support/fatal_check.cpp", '#include "fixtures.h"',
     '(tests/support/fixtures.h): spell it "tests/support/fixtures.h"'),
    ("the variant includes the generic classes", f"{W6K}/tuifw6k.cpp", '#include "generic/ping.h"', None),
    ("a module file includes the settings interface", f"{GENERIC}/board.cpp", '#include "interfaces/settings.h"',
     None),
    ("a system header", f"{GENERIC}/fmvl.cpp", "#include <vector>", None),
]


# As above, with a file added beside: a header that an include beside it could also mean.
SHADOWED = ("tools/rdx-token/main.cpp", '#include "credential/wipe.h"', "tools/rdx-token/credential/wipe.h",
            '"credential/wipe.h" names both tools/rdx-token/credential/wipe.h (beside the file) and credential/wipe.h')


class AddedIncludeTest(unittest.TestCase):
    def check_added(self, path, line, expected, extra=None):
        with tempfile.TemporaryDirectory() as copy:
            for folder in COPIED:
                shutil.copytree(os.path.join(ROOT, folder), os.path.join(copy, folder))
            if extra:
                os.makedirs(os.path.dirname(os.path.join(copy, extra)), exist_ok=True)
                with open(os.path.join(copy, extra), "w", encoding="utf-8") as f:
                    f.write("#pragma once\n")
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

    def test_cases(self):
        for name, path, line, expected in CASES:
            with self.subTest(name):
                self.check_added(path, line, expected)

    def test_an_include_both_beside_the_file_and_through_a_root(self):
        path, line, extra, expected = SHADOWED
        self.check_added(path, line, expected, extra)


if __name__ == "__main__":
    unittest.main()

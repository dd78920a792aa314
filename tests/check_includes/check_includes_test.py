#!/usr/bin/env python3
"""scripts/check-includes.py on small fake trees, and on the real one.

Usage: check_includes_test.py SCRIPT SOURCE_ROOT
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = None
SOURCE_ROOT = None

# A clean fake tree: three rooms, bottom up, each declaring what it includes.
BASE_TREE = {
    "src/CMakeLists.txt": "set(kivalo_rooms base middle top)\n",
    "src/base/CMakeLists.txt": "kivalo_library(kivalo_base SOURCES base.h base.cpp)\n",
    "src/base/base.h": "#pragma once\n#include <string>\n",
    "src/base/base.cpp": '#include "base/base.h"\n',
    "src/middle/CMakeLists.txt": textwrap.dedent("""\
        # the middle room
        kivalo_library(kivalo_middle
          SOURCES middle.h middle.cpp
          DEPS kivalo_base Threads::Threads)
        """),
    "src/middle/middle.h": '#pragma once\n#include "base/base.h"\n',
    "src/middle/middle.cpp": '#include "middle/middle.h"\n',
    "src/top/CMakeLists.txt":
        "kivalo_library(kivalo_top QT SOURCES top.cpp DEPS kivalo_middle kivalo_base Qt6::Widgets)\n",
    "src/top/top.cpp": '#include <QWidget>\n#include "middle/middle.h"\n#include "base/base.h"\n',
    "tools/runner/CMakeLists.txt":
        "add_executable(runner main.cpp)\ntarget_link_libraries(runner PRIVATE kivalo_middle)\n",
    "tools/runner/main.cpp": '#include "middle/middle.h"\nint main() {}\n',
    "tests/middle/middle_test.cpp": '#include "middle/middle.h"\n#include "support/helper.h"\n',
}


def run_check(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckIncludes(unittest.TestCase):
    def test_clean_fake_tree_passes(self):
        code, out = run_check(BASE_TREE)
        self.assertEqual(code, 0, out)

    def test_faults_fail_naming_file_and_line(self):
        # (what is changed, the line the script must print)
        cases = [
            ("upward include",
             {"src/base/base.cpp": '#include "base/base.h"\n#include "middle/middle.h"\n'},
             "src/base/base.cpp:2: room base includes middle, which is above it"),
            ("include of a room below that is not declared",
             {"src/top/CMakeLists.txt":
                  "kivalo_library(kivalo_top QT SOURCES top.cpp DEPS kivalo_middle)\n"},
             "src/top/top.cpp:3: room top includes base, which kivalo_top does not declare"),
            ("upward declaration",
             {"src/base/CMakeLists.txt":
                  "kivalo_library(kivalo_base SOURCES base.cpp DEPS kivalo_top)\n"},
             "src/base/CMakeLists.txt: DEPS names kivalo_top, which is not below base"),
            ("Qt in a room without QT",
             {"src/middle/middle.cpp": '#include "middle/middle.h"\n#include <QString>\n'},
             "src/middle/middle.cpp:2: room middle has no Qt but includes #include <QString>"),
            ("folder that is no room",
             {"src/stray/CMakeLists.txt": "kivalo_library(kivalo_stray SOURCES s.cpp)\n"},
             "src/CMakeLists.txt: src/stray is not in kivalo_rooms"),
            ("tool including a room it does not link",
             {"tools/runner/main.cpp": '#include "top/top.h"\nint main() {}\n'},
             "tools/runner/main.cpp:1: tool runner includes top but does not link kivalo_top"),
            ("test including a room above the one it tests",
             {"tests/middle/middle_test.cpp": '#include "middle/middle.h"\n#include "top/x.h"\n'},
             "tests/middle/middle_test.cpp:2: tests of middle include top, which is above it"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                code, out = run_check({**BASE_TREE, **change})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_real_tree_passes(self):
        done = subprocess.run([sys.executable, SCRIPT, SOURCE_ROOT], capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    SCRIPT, SOURCE_ROOT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)

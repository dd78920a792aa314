#!/usr/bin/env python3
"""scripts/check-sizes.py on small fake trees.

Usage: check_sizes_test.py SCRIPT
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def body(lines):
    """`lines` statement lines, as a function body has them."""
    return "".join(f"    x += {i};\n" for i in range(lines))


def function(name, lines, above=""):
    """A function of exactly `lines` lines (head and closing brace included)."""
    return f"{above}int {name}(int x) {{\n{body(lines - 3)}    return x;\n}}\n"


def run_check(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckSizes(unittest.TestCase):
    def test_units_within_the_limits_pass(self):
        code, out = run_check({
            "src/a/a.cpp": "#include <x>\n\nnamespace k {\n" + function("Fits", 80) + "}\n",
            "tools/t/main.cpp": "// short\n" * 600,
            # Tests are not checked.
            "tests/a/a_test.cpp": function("Long", 200) + "// x\n" * 700,
        })
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "")

    def test_long_units_are_named_with_file_and_line(self):
        cases = [
            ("function at namespace level",
             {"src/a/a.cpp": "#include <x>\nnamespace k {\n\n" + function("Long", 81) + "}\n"},
             "src/a/a.cpp:4: Long is 81 lines (more than 80)"),
            ("member function defined in its class, braces in strings and comments",
             {"tools/t/t.h": "#pragma once\nclass C {\npublic:\n    C() = default;\n"
                             "    int Member(int x) {\n        const char* s = \"}\";\n"
                             "        // }\n        char c = '}';\n"
                             + body(76) + "        return x;\n    }\n};\n"},
             "tools/t/t.h:5: Member is 82 lines (more than 80)"),
            ("qualified name and constructor",
             {"src/a/a.cpp": "A::A(int y) : y_(y) {\n" + body(90) + "}\n"},
             "src/a/a.cpp:1: A::A is 92 lines (more than 80)"),
            ("long file",
             {"src/a/a.h": "#pragma once\n" + "int x;\n" * 650},
             "src/a/a.h: 651 lines (more than 600)"),
        ]
        for name, tree, expected in cases:
            with self.subTest(name):
                code, out = run_check(tree)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertEqual(len(out.splitlines()), 1, out)

    def test_a_reason_above_lets_a_long_unit_through(self):
        code, out = run_check({
            "src/a/a.cpp": "// The a room.\n//\n// Kept long: generated tables, one per line.\n"
                           + "int x;\n" * 700
                           + function("Long", 120, "// Reads every field.\n"
                                                   "// Kept long: one switch over the kinds.\n"),
        })
        self.assertEqual(code, 0, out)

    def test_a_reason_elsewhere_does_not_count(self):
        code, out = run_check({
            "src/a/a.cpp": "int y;\n// Kept long: not at the top\n" + "int x;\n" * 700
                           + "// Kept long: for another function\nint z;\n" + function("F", 90),
        })
        self.assertEqual(code, 1, out)
        self.assertIn("src/a/a.cpp: ", out)
        self.assertIn(": F is 90 lines", out)

    def test_initialisers_and_lambdas_are_not_functions(self):
        table = "const Rule kRules[] = {\n" + "    {[](int x) { return x; }},\n" * 100 + "};\n"
        lam = "auto f = [](int x) {\n" + body(100) + "    return x;\n};\n"
        enum = "enum class E {\n" + "    A,\n" * 100 + "};\n"
        code, out = run_check({"src/a/a.cpp": table + lam + enum})
        self.assertEqual(code, 0, out)

    def test_limits_can_be_given(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "src/a"))
            with open(os.path.join(root, "src/a/a.cpp"), "w", encoding="utf-8") as f:
                f.write(function("F", 30))
            done = subprocess.run([sys.executable, SCRIPT, root, "--max-function-lines", "20",
                                   "--max-file-lines", "10"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("src/a/a.cpp: 30 lines (more than 10)", done.stdout)
        self.assertIn("src/a/a.cpp:1: F is 30 lines (more than 20)", done.stdout)


if __name__ == "__main__":
    SCRIPT = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""Keeps the units of src/ and tools/ small enough to read.

Lists every source file (.h, .cpp, ...) of src/ and tools/ longer than 600 lines and every
function longer than 80 lines (from the first line of its head to its closing brace),
naming file and line. A file or function may be longer when a comment says why: for a
file, a comment line in the comment block at its top; for a function, a comment line in
the comment block right above its head; either line starts with "Kept long:" and gives
the reason, e.g.

    // Kept long: one switch over every reply kind reads best in one piece.
    void CTalluxLib::OnReply(...) {

Functions are found by their braces (comments, strings and character literals skipped):
a brace block at namespace or class level whose head has a parameter list and no "=" is
a function; lambdas and blocks inside a function count as part of it.

Usage: check-sizes.py [ROOT] [--max-file-lines N] [--max-function-lines N]
(ROOT: the source tree, default the one holding this script). Exit 0 when nothing is too
long, 1 with one line per unit otherwise.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
FOLDERS = ("src", "tools")
MARKER_RE = re.compile(r"^\s*(//+|/?\*+)\s*Kept long:\s*\S")
COMMENT_LINE_RE = re.compile(r"^\s*(//|/\*|\*)")
NAMESPACE_RE = re.compile(r'\bnamespace\b|\bextern\s*"C(\+\+)?"\s*$')
CLASS_RE = re.compile(r"\b(class|struct|union)\b")
ENUM_RE = re.compile(r"\benum\b")
CONTROL_RE = re.compile(r"^(if|for|while|switch|catch|do|else|try)\b")
NAME_RE = re.compile(r"([~A-Za-z_][A-Za-z_0-9:<>~]*(?:operator\s*[^\s(]+)?)\s*\($")


def blank_out(text):
    """The text with comments, strings and character literals replaced by blanks (line
    breaks kept, so offsets and line numbers stay)."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def head_kind(head):
    """What a brace block opened after `head` (the code since the last ; { or }) is:
    "scope" (namespace, extern "C", class), "function" or "other"."""
    head = " ".join(head.split())
    head = re.sub(r"^\s*(template\s*<[^{]*?>\s*)+", "", head)
    head = re.sub(r"^(public|private|protected)\s*:\s*", "", head)
    if not head:
        return "other"
    if NAMESPACE_RE.search(head):
        return "scope"
    if ENUM_RE.search(head):
        return "other"
    if "(" not in head:
        return "scope" if CLASS_RE.search(head) else "other"
    if CONTROL_RE.match(head):
        return "other"
    depth = 0
    for ch in head:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif ch == "=" and depth == 0:
            return "other"  # an initialiser, maybe holding lambdas
    if CLASS_RE.match(head) and head.find("(") > head.find(":") >= 0:
        return "scope"  # class X : public Y<Z(int)>
    return "function"


def function_name(head):
    head = " ".join(head.split())
    first = head.find("(")
    m = NAME_RE.search(head[: first + 1]) if first >= 0 else None
    return m.group(1) if m else head[:40]


def has_marker(lines, first_line):
    """True when the comment block right above line `first_line` (1-based) holds the mark."""
    k = first_line - 2
    while k >= 0 and COMMENT_LINE_RE.match(lines[k]):
        if MARKER_RE.match(lines[k]):
            return True
        k -= 1
    return False


def file_has_marker(lines):
    for line in lines:
        if not line.strip():
            continue
        if not COMMENT_LINE_RE.match(line):
            return False
        if MARKER_RE.match(line):
            return True
    return False


def long_functions(text, limit):
    """(line, name, length) of every function longer than `limit` lines."""
    code = blank_out(text)
    lines = text.splitlines()
    found = []
    stack = []  # kinds of the open blocks
    head_start = 0  # offset where the current head began
    func_start_line = None
    func_head = ""
    for i, ch in enumerate(code):
        if ch in ";{}":
            if ch == "{":
                inside_function = any(k in ("function", "other") for k in stack)
                if inside_function:
                    stack.append("other")
                else:
                    head = code[head_start:i]
                    kind = head_kind(head)
                    # A preprocessor line in the head (e.g. after #include) is no part of it.
                    head_lines = head.split("\n")
                    while head_lines and (not head_lines[0].strip() or
                                          head_lines[0].lstrip().startswith("#")):
                        head_lines.pop(0)
                    if kind == "function":
                        stripped = "\n".join(head_lines)
                        offset = i - len(stripped)
                        func_start_line = code.count("\n", 0, offset) + 1
                        func_head = stripped
                    stack.append(kind)
            elif ch == "}":
                kind = stack.pop() if stack else "other"
                if kind == "function" and func_start_line is not None:
                    end_line = code.count("\n", 0, i) + 1
                    length = end_line - func_start_line + 1
                    if length > limit and not has_marker(lines, func_start_line):
                        found.append((func_start_line, function_name(func_head), length))
                    func_start_line = None
            head_start = i + 1
        elif ch == ":" and not any(k in ("function", "other") for k in stack):
            # "public:" and the like end a head, but "::" and a constructor's ":" do not.
            before = code[head_start:i].strip()
            if before in ("public", "private", "protected") and code[i + 1:i + 2] != ":":
                head_start = i + 1
    return found


def check(root, max_file, max_function):
    faults = []
    for folder in FOLDERS:
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                lines = text.splitlines()
                if len(lines) > max_file and not file_has_marker(lines):
                    faults.append(f"{rel}: {len(lines)} lines (more than {max_file}); split "
                                  "it, or say why at its top (\"Kept long: ...\")")
                for line, func, length in long_functions(text, max_function):
                    faults.append(f"{rel}:{line}: {func} is {length} lines (more than "
                                  f"{max_function}); split it, or say why above it "
                                  "(\"Kept long: ...\")")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root", nargs="?",
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--max-file-lines", type=int, default=600)
    parser.add_argument("--max-function-lines", type=int, default=80)
    args = parser.parse_args()
    faults = check(args.root, args.max_file_lines, args.max_function_lines)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

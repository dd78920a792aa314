#!/usr/bin/env python3
"""Holds the #include lines to the rooms of src/.

A room is a folder of src/ built as one library, kivalo_<room>. src/CMakeLists.txt lists
the rooms from the bottom up (set(kivalo_rooms ...)), and each room's CMakeLists.txt
declares the rooms it uses in its kivalo_library(kivalo_<room> [QT] SOURCES ... DEPS ...)
call. This script reads both and fails, naming file and line, when

  - a file of src/<room>/ includes "other/..." where other is a room above <room>, or a
    room below that <room> does not declare in DEPS;
  - a room declares a room above it (or itself, or one that does not exist) in DEPS;
  - a room without QT includes a Qt header (<Q...>);
  - a file of tools/<tool>/ includes a room its CMakeLists.txt does not link;
  - a file of tests/<room>/ includes a room above <room> (the simulator excepted: tests
    of any room may use it as the stand-in for the device);
  - a folder of src/ is missing from the list, or the list names a missing folder.

Usage: check-includes.py [ROOT]   (ROOT: the source tree, default the one holding this
script). Exit 0 when the tree keeps the rules, 1 with one line per fault otherwise.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Rooms that tests of any room may use: the device simulator stands in for the hardware.
TEST_STAND_INS = {"sim"}
QT_INCLUDE_RE = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]+|Qt[A-Za-z]+/[^>]*)>")


def strip_cmake_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def cmake_calls(text, command):
    """The argument lists (as token lists) of every call of `command` in CMake text."""
    text = strip_cmake_comments(text)
    calls = []
    for match in re.finditer(r"\b%s\s*\(" % re.escape(command), text):
        depth = 1
        pos = match.end()
        while pos < len(text) and depth:
            if text[pos] == "(":
                depth += 1
            elif text[pos] == ")":
                depth -= 1
            pos += 1
        calls.append(text[match.end():pos - 1].split())
    return calls


class Faults:
    def __init__(self, root):
        self.root = root
        self.lines = []

    def add(self, path, line, message):
        rel = os.path.relpath(path, self.root)
        self.lines.append("%s:%d: %s" % (rel, line, message) if line else "%s: %s" % (rel, message))


def read_rooms(root, faults):
    """Room order (bottom first) and, per room, (declared rooms, QT flag)."""
    src = os.path.join(root, "src")
    top = os.path.join(src, "CMakeLists.txt")
    with open(top, encoding="utf-8") as f:
        sets = [c for c in cmake_calls(f.read(), "set") if c and c[0] == "kivalo_rooms"]
    if not sets:
        faults.add(top, 0, "no set(kivalo_rooms ...) listing the rooms from the bottom up")
        return [], {}
    order = sets[0][1:]

    folders = sorted(d for d in os.listdir(src)
                     if os.path.isfile(os.path.join(src, d, "CMakeLists.txt")))
    for d in folders:
        if d not in order:
            faults.add(top, 0, "src/%s is not in kivalo_rooms" % d)
    rooms = {}
    for position, room in enumerate(order):
        cmake = os.path.join(src, room, "CMakeLists.txt")
        if not os.path.isfile(cmake):
            faults.add(top, 0, "kivalo_rooms names '%s' but src/%s/CMakeLists.txt is missing"
                       % (room, room))
            continue
        with open(cmake, encoding="utf-8") as f:
            calls = [c for c in cmake_calls(f.read(), "kivalo_library")
                     if c and c[0] == "kivalo_" + room]
        if not calls:
            faults.add(cmake, 0, "no kivalo_library(kivalo_%s ...) call" % room)
            rooms[room] = (set(), False)
            continue
        args = calls[0][1:]
        deps, qt, keyword = set(), False, None
        for token in args:
            if token in ("SOURCES", "DEPS"):
                keyword = token
            elif token == "QT":
                qt = True
            elif keyword == "DEPS" and token.startswith("kivalo_"):
                dep = token[len("kivalo_"):]
                if dep not in order:
                    faults.add(cmake, 0, "DEPS names %s, which is no room" % token)
                elif order.index(dep) >= position:
                    faults.add(cmake, 0, "DEPS names %s, which is not below %s"
                               % (token, room))
                else:
                    deps.add(dep)
        rooms[room] = (deps, qt)
    return order, rooms


def source_files(folder):
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            yield number, line


def included_room(line, order):
    match = INCLUDE_RE.match(line)
    if not match or "/" not in match.group(1):
        return None
    first = match.group(1).split("/", 1)[0]
    return first if first in order else None


def check_src(root, order, rooms, faults):
    for room in order:
        if room not in rooms:
            continue
        deps, qt = rooms[room]
        for path in source_files(os.path.join(root, "src", room)):
            for number, line in includes(path):
                if not qt and QT_INCLUDE_RE.match(line):
                    faults.add(path, number, "room %s has no Qt but includes %s"
                               % (room, line.strip()))
                other = included_room(line, order)
                if other is None or other == room:
                    continue
                if order.index(other) > order.index(room):
                    faults.add(path, number, "room %s includes %s, which is above it"
                               % (room, other))
                elif other not in deps:
                    faults.add(path, number,
                               "room %s includes %s, which kivalo_%s does not declare in DEPS"
                               % (room, other, room))


def check_tools(root, order, faults):
    tools = os.path.join(root, "tools")
    if not os.path.isdir(tools):
        return
    for tool in sorted(os.listdir(tools)):
        cmake = os.path.join(tools, tool, "CMakeLists.txt")
        if not os.path.isfile(cmake):
            continue
        with open(cmake, encoding="utf-8") as f:
            linked = set(re.findall(r"\bkivalo_([a-z_]+)", strip_cmake_comments(f.read())))
        for path in source_files(os.path.join(tools, tool)):
            for number, line in includes(path):
                other = included_room(line, order)
                if other is not None and other not in linked:
                    faults.add(path, number, "tool %s includes %s but does not link kivalo_%s"
                               % (tool, other, other))


def check_tests(root, order, faults):
    tests = os.path.join(root, "tests")
    if not os.path.isdir(tests):
        return
    for room in order:
        folder = os.path.join(tests, room)
        if not os.path.isdir(folder):
            continue
        for path in source_files(folder):
            for number, line in includes(path):
                other = included_room(line, order)
                if other is None or other in TEST_STAND_INS:
                    continue
                if order.index(other) > order.index(room):
                    faults.add(path, number, "tests of %s include %s, which is above it"
                               % (room, other))


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    faults = Faults(root)
    order, rooms = read_rooms(root, faults)
    check_src(root, order, rooms, faults)
    check_tools(root, order, faults)
    check_tests(root, order, faults)
    for line in faults.lines:
        print(line)
    if faults.lines:
        print("check-includes: %d fault(s); rooms from the bottom up: %s"
              % (len(faults.lines), " ".join(order)), file=sys.stderr)
        return 1
    print("check-includes: ok (%s)" % " < ".join(order))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

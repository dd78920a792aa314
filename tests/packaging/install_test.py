#!/usr/bin/env python3
"""Installs the build into a temporary root (DESTDIR) under a prefix the build was not
configured for, and checks what landed there: the exact file list, the installed programs'
--help and --version run from the installed place, the desktop entry (desktop-file-validate
and the keys the desktop relies on), the metainfo (appstreamcli validate), the icons, the
man pages and the udev rule. Exit 0 when all holds; every fault is printed.
"""

import argparse
import configparser
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

PREFIX = "/opt/kivalo-install-test"


class Faults:
    def __init__(self):
        self.lines = []

    def add(self, text):
        self.lines.append(text)
        print("FAULT: " + text, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                          timeout=120, **kwargs)


def expected_files(args):
    files = {"lib/udev/rules.d/" + args.udev_rule,
             "share/doc/kivalo/README.md", "share/doc/kivalo/copyright",
             "share/doc/kivalo/changelog.gz"}
    for program in args.programs:
        files.add("bin/" + program)
        files.add("share/man/man1/%s.1.gz" % program)
    if "KivaloVk" in args.programs:
        files.add("share/applications/%s.desktop" % args.app_id)
        files.add("share/metainfo/%s.metainfo.xml" % args.app_id)
        for size in args.icon_sizes:
            files.add("share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, args.app_id))
        files.add("share/icons/hicolor/scalable/apps/%s.svg" % args.app_id)
    return files


def installed_files(root):
    found = set()
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            found.add(os.path.relpath(os.path.join(dirpath, name), root))
    return found


def check_programs(args, prefix, work, faults):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work,
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_RUNTIME_DIR=work)
    # Only the installed tree on the path: nothing of the build is found by name.
    env["PATH"] = os.path.join(prefix, "bin") + ":/usr/bin:/bin"
    readelf = shutil.which("readelf")
    for program in args.programs:
        path = os.path.join(prefix, "bin", program)
        if not os.access(path, os.X_OK):
            faults.add("%s is not executable" % path)
            continue
        result = run([program, "--help"], cwd=work, env=env)
        if result.returncode != 0 or not result.stdout.strip():
            faults.add("installed %s --help: status %d, %d bytes of output, stderr %r"
                       % (program, result.returncode, len(result.stdout), result.stderr[-300:]))
        result = run([program, "--version"], cwd=work, env=env)
        want = "%s (Kivalo) %s\n" % (program, args.version)
        if result.returncode != 0 or result.stdout.decode("utf-8", "replace") != want:
            faults.add("installed %s --version: status %d, printed %r, expected %r"
                       % (program, result.returncode, result.stdout, want))
        if readelf:
            dynamic = run([readelf, "-d", path]).stdout.decode("utf-8", "replace")
            for line in dynamic.splitlines():
                if "RPATH" in line or "RUNPATH" in line:
                    faults.add("installed %s keeps a library search path: %s"
                               % (program, line.strip()))


def check_archive_report(args, prefix, work, faults):
    """`kivalo-archive report` runs kivalo-archive-report from its own folder: installed, both
    are in bin/, and the report helper answers through kivalo-archive."""
    if not {"kivalo-archive", "kivalo-archive-report"} <= set(args.programs):
        return
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work, PATH="/usr/bin:/bin")
    result = run([os.path.join(prefix, "bin", "kivalo-archive"), "report", "--version"],
                 cwd=work, env=env)
    want = "kivalo-archive-report (Kivalo) %s\n" % args.version
    if result.returncode != 0 or result.stdout.decode("utf-8", "replace") != want:
        faults.add("installed kivalo-archive report --version: status %d, printed %r, stderr %r,"
                   " expected %r" % (result.returncode, result.stdout, result.stderr[-300:], want))


def check_desktop_entry(args, prefix, faults):
    path = os.path.join(prefix, "share/applications/%s.desktop" % args.app_id)
    tool = shutil.which("desktop-file-validate")
    if tool is None:
        faults.add("desktop-file-validate is missing (Debian package desktop-file-utils)")
    else:
        result = run([tool, path])
        output = (result.stdout + result.stderr).decode("utf-8", "replace")
        if result.returncode != 0 or re.search(r"\berror:", output):
            faults.add("desktop-file-validate %s: status %d\n%s"
                       % (path, result.returncode, output))
    entry = configparser.RawConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    with open(path, encoding="utf-8") as f:
        entry.read_file(f)
    main = entry["Desktop Entry"]
    expect = {"Type": "Application", "Categories": "Science;Education;",
              "StartupWMClass": "KivaloVk", "Icon": args.app_id, "Exec": "KivaloVk"}
    for key, value in expect.items():
        if main.get(key) != value:
            faults.add("desktop entry: %s=%r, expected %r" % (key, main.get(key), value))
    for key in ("Name", "Name[ja]", "Comment", "Comment[ja]"):
        if not main.get(key):
            faults.add("desktop entry: %s is missing" % key)
    if main.get("Name") == main.get("Name[ja]"):
        faults.add("desktop entry: Name[ja] is not Japanese: %r" % main.get("Name[ja]"))
    # The plain entry never starts the simulator; the demo action does.
    if "--simulate" in main.get("Exec", ""):
        faults.add("desktop entry: the plain entry starts the simulator: %s" % main.get("Exec"))
    actions = [a for a in main.get("Actions", "").split(";") if a]
    demo = [entry["Desktop Action " + a] for a in actions if "Desktop Action " + a in entry]
    if len(demo) != 1 or demo[0].get("Exec") != "KivaloVk --simulate" or \
            not demo[0].get("Name[ja]"):
        faults.add("desktop entry: expected one action 'KivaloVk --simulate' with a Japanese "
                   "name, found %r" % actions)
    if not os.path.isfile(os.path.join(prefix, "bin", main.get("Exec", "").split(" ")[0])):
        faults.add("desktop entry: Exec names no installed program: %s" % main.get("Exec"))


def check_metainfo(args, prefix, faults):
    path = os.path.join(prefix, "share/metainfo/%s.metainfo.xml" % args.app_id)
    tool = shutil.which("appstreamcli")
    if tool is None:
        faults.add("appstreamcli is missing (Debian package appstream)")
    else:
        result = run([tool, "validate", "--no-net", path])
        if result.returncode != 0:
            faults.add("appstreamcli validate %s: status %d\n%s" % (
                path, result.returncode, (result.stdout + result.stderr).decode("utf-8",
                                                                                "replace")))
    component = ElementTree.parse(path).getroot()
    if component.findtext("id") != args.app_id:
        faults.add("metainfo: id %r, expected %r" % (component.findtext("id"), args.app_id))
    if component.findtext("launchable") != args.app_id + ".desktop":
        faults.add("metainfo: launchable %r" % component.findtext("launchable"))
    versions = [r.get("version") for r in component.iter("release")]
    if versions[:1] != [args.version]:
        faults.add("metainfo: releases %r, expected %s first" % (versions, args.version))
    binaries = sorted(b.text for b in component.iter("binary"))
    if binaries != sorted(args.programs):
        faults.add("metainfo: provides %r, expected %r" % (binaries, sorted(args.programs)))


def check_icons(args, prefix, faults):
    for size in args.icon_sizes:
        path = os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/%s.png"
                            % (size, size, args.app_id))
        with open(path, "rb") as f:
            header = f.read(24)
        if header[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", header[16:24]) != (size,
                                                                                        size):
            faults.add("icon %s is not a %d x %d PNG" % (path, size, size))
    svg = os.path.join(prefix, "share/icons/hicolor/scalable/apps/%s.svg" % args.app_id)
    if ElementTree.parse(svg).getroot().tag != "{http://www.w3.org/2000/svg}svg":
        faults.add("icon %s is no SVG" % svg)


def check_man_pages_and_rule(args, prefix, faults):
    for program in args.programs:
        path = os.path.join(prefix, "share/man/man1/%s.1.gz" % program)
        with gzip.open(path, "rt", encoding="utf-8") as f:
            text = f.read()
        title = re.search(r'^\.TH "([^"]*)" "1" "[^"]*" "Kivalo ([^"]*)"', text, re.M)
        if not title or title.group(1) != program.upper() or title.group(2) != args.version:
            faults.add("man page %s: title line %r" % (path, title and title.group(0)))
    rule = os.path.join(prefix, "lib/udev/rules.d", args.udev_rule)
    with open(rule, encoding="utf-8") as f:
        rules = [line for line in f if line.strip() and not line.startswith("#")]
    if not rules or not all('ENV{ID_MM_DEVICE_IGNORE}="1"' in line and 'SUBSYSTEM=="tty"' in line
                            for line in rules):
        faults.add("udev rule %s does not set ID_MM_DEVICE_IGNORE for tty devices: %r"
                   % (rule, rules))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--programs", required=True, type=lambda s: [p for p in s.split(",") if p])
    parser.add_argument("--icon-sizes", required=True,
                        type=lambda s: [int(x) for x in s.split(",")])
    parser.add_argument("--udev-rule", required=True)
    args = parser.parse_args()

    faults = Faults()
    work = tempfile.mkdtemp(prefix="kivalo-install-test-")
    try:
        destdir = os.path.join(work, "root")
        result = run(["cmake", "--install", args.build_dir, "--prefix", PREFIX],
                     env=dict(os.environ, DESTDIR=destdir))
        if result.returncode != 0:
            faults.add("cmake --install failed (status %d):\n%s" % (
                result.returncode, (result.stdout + result.stderr).decode("utf-8", "replace")))
            return 1
        prefix = destdir + PREFIX
        outside = installed_files(destdir) - {os.path.join(PREFIX[1:], f)
                                              for f in installed_files(prefix)}
        for path in sorted(outside):
            faults.add("installed outside the prefix: /%s" % path)
        found, expected = installed_files(prefix), expected_files(args)
        for path in sorted(expected - found):
            faults.add("not installed: %s" % path)
        for path in sorted(found - expected):
            faults.add("installed but not expected: %s" % path)
        if expected - found:
            return 1

        check_programs(args, prefix, work, faults)
        check_archive_report(args, prefix, work, faults)
        if "KivaloVk" in args.programs:
            check_desktop_entry(args, prefix, faults)
            check_metainfo(args, prefix, faults)
            check_icons(args, prefix, faults)
        check_man_pages_and_rule(args, prefix, faults)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if faults.lines:
        print("%d fault(s)" % len(faults.lines))
        return 1
    print("installed tree under %s: %d programs, all checks passed" % (PREFIX, len(args.programs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
